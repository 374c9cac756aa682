// The simulated controller's own partition service, which the attach, drop-box
// and hash operations will drive: partitions kept as folders, the drop box
// created and deleted, the hash text collected, knobs that hold n times.
#include "KavlSim.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// A flash-store request built by hand from its layout: handle in 3-4, the
// parameter bytes from 5 on.
unsigned char send(secureTarvo& tarvo, uint8_t sub, std::vector<uint8_t> parameters, uint16_t reqLen, uint16_t rspLen)
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, tarvo.session().handle);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        IPMIReqBuf.data[5 + i] = parameters[i];
    return tarvo.IPMIRequest(sub, &IPMIReqBuf, reqLen, rspLen);
}

std::string partitionsFile(const KavlSim& sim)
{
    return readFile(sim.workDir() + "/kvipm-state/partitions");
}

}  // namespace

TEST(KavlSimController, DropBoxLifeAndAttachState)
{
    KavlSim sim("kavl-sim-dropbox");
    sim.partitions({"type=static bit=0 label=TRV022"});
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_TRUE(std::filesystem::is_directory(sim.workDir() + "/kvipm-state/parts/TRV022"));

    // Create: 928 chunks (29 MiB), label SECUPD, attribute 0x40.
    EXPECT_EQ(send(tarvo, CREATEDYNPART, {0xA0, 0x03, 'S', 'E', 'C', 'U', 'P', 'D', 0x40}, 14, 9), 0);
    EXPECT_EQ(partitionsFile(sim), "type=static bit=0 label=TRV022 attached=0\n"
                                   "type=dynamic bit=0 label=SECUPD chunks=928 attached=0\n");
    EXPECT_EQ(tarvo.getDynPartIndexInfo(), 0x0001);
    EXPECT_TRUE(tarvo.getDynPartInfo(0x0001));
    EXPECT_EQ(tarvoPartInfo[0].mask, 0x0100);

    // Attach the drop box and the repository; a drop box that is attached is not deleted.
    EXPECT_EQ(send(tarvo, ATTACHPART, {0x00, 0x01, 0, 0, 0x00, 0x01}, 13, 7), 0);
    EXPECT_EQ(partitionsFile(sim), "type=static bit=0 label=TRV022 attached=1\n"
                                   "type=dynamic bit=0 label=SECUPD chunks=928 attached=1\n");
    EXPECT_EQ(send(tarvo, DELETEDYNPART, {0x00, 0x01}, 11, 11), TARVO_PARTITIONS_ATTACHED);
    // Detach all of both kinds, then delete.
    EXPECT_EQ(send(tarvo, DETACHPART, {0x00, 0xFF, 0, 0, 0x00, 0xFF}, 13, 7), 0);
    EXPECT_EQ(send(tarvo, DELETEDYNPART, {0x00, 0x01}, 11, 11), 0);
    EXPECT_EQ(partitionsFile(sim), "type=static bit=0 label=TRV022 attached=0\n");
    EXPECT_EQ(send(tarvo, DELETEDYNPART, {0x00, 0x01}, 11, 11), TARVO_FAILURE);  // nothing left to delete
    // Attaching a partition the controller does not have fails.
    EXPECT_EQ(send(tarvo, ATTACHPART, {0x00, 0x02, 0, 0, 0, 0}, 13, 7), TARVO_FAILURE);
    EXPECT_FALSE(sim.anyViolation());

    // A delete asks for 11 response bytes, never 7: the drop box stays.
    EXPECT_EQ(send(tarvo, CREATEDYNPART, {0x01, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40}, 14, 9), 0);
    EXPECT_EQ(send(tarvo, DELETEDYNPART, {0x00, 0x01}, 11, 7), TARVO_INVALID);
    EXPECT_TRUE(sim.anyViolation());
    EXPECT_EQ(partitionsFile(sim), "type=static bit=0 label=TRV022 attached=0\n"
                                   "type=dynamic bit=0 label=SECUPD chunks=1 attached=0\n");
}

TEST(KavlSimController, HashTextIsCollectedFromHeaderAndFourDataRequests)
{
    KavlSim sim("kavl-sim-hash");
    // A detached drop box holding a manifest without entries: its digest is
    // the text handed over, so the fourth request is carried out.
    sim.partitions({"type=static bit=0 label=TRV022", "type=dynamic bit=0 label=SECUPD chunks=34"});
    const std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TARVO_Update>\n</TARVO_Update>\n\n";
    std::filesystem::create_directories("kvipm-state/parts/dynamic-0");
    std::ofstream("kvipm-state/parts/dynamic-0/update.xml") << manifest;
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    const std::string md5 = md5wrapper().getHashFromString(manifest);
    EXPECT_EQ(send(tarvo, UPDATEHASH, {0, 0x00, 0x01}, 13, 7), 0);
    for (std::size_t part = 0; part < 4; ++part) {
        std::vector<uint8_t> parameters(11, 0);
        parameters[0] = 1;
        std::string piece = md5.substr(part * 10, 10);
        for (std::size_t i = 0; i < piece.size(); ++i)
            parameters[1 + i] = static_cast<uint8_t>(piece[i]);
        EXPECT_EQ(send(tarvo, UPDATEHASH, parameters, 17, 7), 0);
    }
    EXPECT_EQ(sim.stateValue("hash"), md5);
    EXPECT_EQ(sim.stateValue("hash_mask"), "1");
    // Upper-case digits are not what the controller takes.
    EXPECT_EQ(send(tarvo, UPDATEHASH, {1, 'A', 'B'}, 17, 7), TARVO_INVALID);
    EXPECT_TRUE(sim.anyViolation());
}

TEST(KavlSimController, AKnobCanHoldForSomeRequestsOnly)
{
    KavlSim sim("kavl-sim-times");
    sim.knob("cc.a2.00", "1");
    sim.knob("times.a2.00", "2");
    secureTarvo tarvo;
    EXPECT_FALSE(tarvo.BeginTarvoSession(1200));
    EXPECT_FALSE(tarvo.BeginTarvoSession(1200));
    EXPECT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(sim.stateValue("cc.a2.00"), "");
    EXPECT_EQ(sim.stateValue("sessions"), "1");
}

TEST(KavlSimController, TheScenarioFileNamesTheStateFolder)
{
    KavlSim sim("kavl-sim-scenario");
    std::filesystem::create_directories(sim.workDir() + "/server-b");
    std::ofstream(sim.workDir() + "/server-b/controller") << "type=1\n";
    std::ofstream(sim.workDir() + "/kvipm.scenario") << "# the second server\nstate=server-b\n";
    secureTarvo tarvo;
    EXPECT_EQ(tarvo.IsTarvoPresent(), TarvoLite);
    EXPECT_NE(readFile(sim.workDir() + "/server-b/kvipm.log").find("REQ req=4 rsp=6 data=c0 ad 00 00"),
              std::string::npos);
    EXPECT_TRUE(sim.requests().empty());  // the default folder was not used
}

TEST(KavlSimController, KnobNumbersAreDecimalOrHexadecimalWithPrefix)
{
    KavlSim sim("kavl-sim-numbers");
    secureTarvo tarvo;
    // The power-supply count answers the knob's value; 2 when it is not a number.
    struct { const char* text; int count; } table[] = {
        {"010", 10}, {"08", 8}, {"0x10", 16}, {"0X1f", 31}, {"7", 7},
        {"0x", 2}, {"12abc", 2}, {"0x1g", 2}, {"", 2}, {"-", 2},
    };
    for (const auto& row : table) {
        sim.knob("ps_count", row.text);
        int count = -1;
        EXPECT_EQ(tarvo.getPSCount(count), 0) << row.text;
        EXPECT_EQ(count, row.count) << row.text;
    }
    // A negative value: a status word below -1 means the controller answered.
    sim.knob("status.cmd.ad", "-010");
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 6), 0);
    EXPECT_EQ(IPMIReqBuf.status, -10);
}

TEST(KavlSimController, APartitionLabelMustBeAPlainFolderName)
{
    KavlSim sim("kavl-sim-labels");
    const char* refused[] = {"../escaped", "..", ".", "a/b", "/abs", "TRV.22", "label=", "TRV\\022"};
    std::vector<std::string> lines = {"type=static bit=0 label=TRV_0-2"};
    for (std::size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
        lines.push_back("type=static bit=" + std::to_string(i + 1) + " label=" + refused[i]);
    lines.push_back("type=dynamic bit=0 label=../dyn chunks=1");
    lines.push_back("type=static bit=7");  // no label at all
    sim.partitions(lines);
    secureTarvo tarvo;  // one request: the controller reads its state

    // Only the plain label is kept; each other line is logged and dropped.
    EXPECT_EQ(partitionsFile(sim), "type=static bit=0 label=TRV_0-2 attached=0\n");
    std::size_t violations = 0;
    for (const std::string& line : sim.controllerLog())
        violations += line.compare(0, 9, "VIOLATION") == 0;
    EXPECT_EQ(violations, sizeof refused / sizeof refused[0] + 2);
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(sim.workDir() + "/kvipm-state/parts"))
        folders.push_back(entry.path().filename().string());
    EXPECT_EQ(folders, std::vector<std::string>{"TRV_0-2"});
    EXPECT_FALSE(std::filesystem::exists(sim.workDir() + "/kvipm-state/escaped"));
    EXPECT_FALSE(std::filesystem::exists(sim.workDir() + "/kvipm-state/b"));
}

namespace {

// A row of sim/README.md's request table: data bytes 0, 1, 2 and 5, lengths.
struct ListedRequest {
    int netfn, command, sub, kind;
    unsigned reqLen, rspLen;
};

std::string hexByte(int value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

int hexCell(const std::string& cell)
{
    std::istringstream words(cell);
    std::string text;
    return words >> text ? std::stoi(text, nullptr, 16) : -1;
}

std::vector<ListedRequest> listedRequests()
{
    std::istringstream readme(readFile(std::string(SOURCE_DIR) + "/sim/README.md"));
    std::vector<ListedRequest> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(readme, line)) {
        if (line == "### Requests")
            inTable = true;
        else if (inTable && line.compare(0, 3, "###") == 0)
            break;
        if (!inTable || line.compare(0, 2, "| ") != 0 || line.compare(0, 4, "| 0 ") == 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream fields(line.substr(1));
        std::string cell;
        while (std::getline(fields, cell, '|'))
            cells.push_back(cell + " ");
        ListedRequest row{hexCell(cells[0]), hexCell(cells[1]), hexCell(cells[2]), hexCell(cells[3]), 0, 0};
        std::sscanf(cells[4].c_str(), " %u / %u", &row.reqLen, &row.rspLen);
        rows.push_back(row);
    }
    return rows;
}

// The controller's complaint about a request built with these bytes and
// lengths (the rest 0), or "" when it has none.
std::string complaint(KavlSim& sim, int netfn, int command, int sub, int kind, unsigned reqLen, unsigned rspLen)
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    block.reqType = IPMI_REQTYPE;
    block.rsSlaveAddr = TARVO_BMC_ADD;
    block.reqLen = reqLen;
    block.rspLen = rspLen;
    block.data[0] = static_cast<uint8_t>(netfn);
    block.data[1] = static_cast<uint8_t>(command);
    block.data[2] = static_cast<uint8_t>(sub < 0 ? 0 : sub);
    block.data[5] = static_cast<uint8_t>(kind < 0 ? 0 : kind);
    sim.clearControllerLog();
    pfnCommand(&block, &block);
    for (const std::string& line : sim.controllerLog()) {
        if (line.compare(0, 10, "VIOLATION ") == 0)
            return line.substr(10);
    }
    return "";
}

bool isKnown(const std::string& why)
{
    return why.compare(0, 16, "unknown request ") != 0 && why.find("is neither header nor data") == std::string::npos;
}

}  // namespace

// sim/README.md's request table and the controller's agree: every request it
// lists is known with its lengths and refused with others, and every request
// it does not list is unknown.
TEST(KavlSimController, TheRequestsAreThoseTheReadmeLists)
{
    KavlSim sim("kavl-sim-readme-requests");
    secureTarvo tarvo;
    ASSERT_NE(pfnCommand, nullptr);
    std::vector<ListedRequest> rows = listedRequests();
    ASSERT_EQ(rows.size(), 19u);
    for (const ListedRequest& row : rows) {
        std::string at = hexByte(row.netfn) + " " + hexByte(row.command) + " " + hexByte(row.sub);
        std::string why = complaint(sim, row.netfn, row.command, row.sub, row.kind, row.reqLen, row.rspLen);
        EXPECT_TRUE(isKnown(why) && why.find("lengths") == std::string::npos) << at << ": " << why;
        why = complaint(sim, row.netfn, row.command, row.sub, row.kind, row.reqLen + 1, row.rspLen);
        std::string expected = std::to_string(row.reqLen + 1) + "/" + std::to_string(row.rspLen) + ", expected "
                               + std::to_string(row.reqLen) + "/" + std::to_string(row.rspLen);
        EXPECT_NE(why.find("lengths " + expected), std::string::npos) << at << ": " << why;
    }
    auto listed = [&rows](int netfn, int command, int sub, int kind) {
        for (const ListedRequest& row : rows) {
            if (row.netfn == netfn && row.command == command && (row.sub < 0 || row.sub == sub)
                && (row.kind < 0 || row.kind == kind))
                return true;
        }
        return false;
    };
    // Every command of both network functions, and every sub-command of the
    // flash-store command with either kind byte.
    for (int netfn : {0xC0, 0x18}) {
        for (int command = 0; command < 256; ++command) {
            if (command == 0xA2 && netfn == 0xC0)
                continue;
            bool known = isKnown(complaint(sim, netfn, command, 0, 0, 2, 0));
            EXPECT_EQ(known, listed(netfn, command, 0, 0)) << hexByte(netfn) << " " << hexByte(command);
        }
    }
    for (int sub = 0; sub < 256; ++sub) {
        for (int kind : {0, 1, 2}) {
            bool known = isKnown(complaint(sim, 0xC0, 0xA2, sub, kind, 7, 7));
            EXPECT_EQ(known, listed(0xC0, 0xA2, sub, kind)) << "c0 a2 " << hexByte(sub) << " kind " << kind;
        }
    }
}
