// What the management controller answers the flash-store client, on any
// bytes: the IPMI answers of the flash-store commands (type, access state,
// session, the partition index and the partition table, attach and detach,
// the drop box, the hash hand-over and its status poll, the state flag) and
// of the raw queries (server kind, firmware version, power supplies), and the
// journal answer "output.xml" that the controller leaves in the drop box. A
// client is set up, asks a journal query or a dependency check, writes a
// journal entry, stages an image or asks for a power cycle, and is deleted,
// against a controller
// whose answers come from the input (one of those operations a run); once a
// kind of request has no answer left, the controller answers it as a healthy
// one would. Every operation
// must end, store one of the client's error codes on failure, and a journal
// query that succeeds must hand back the answer file's text.
//
// Input: a byte of options (bits 0-1: the journal query, 12 to 14; bit 2: a
// Red Hat 5 host, else the embedded one; bit 3: the journal entry for the
// package rather than a device string; bits 4-6, modulo 5: the operation
// after the set-up: the journal query, the dependency check, the journal
// entry, the staging of an image, or the power cycle and the power-supply
// queries), the answer file as a length-prefixed
// part, then the controller's answers, each: the command (data[1]), the
// sub-command (data[2] of the request, 0 for the raw queries), a byte whose
// top bit says the library did not carry the request out and whose low
// seven bits are the status word (0x7F: -1), the number of data bytes (at
// most 40) and those bytes, which replace the start of the response.
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "HostPaths.h"
#include "kavl.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    U8 command = 0;
    U8 subCommand = 0;
    bool carried = true;
    int32_t status = 0;
    std::string data;
    bool taken = false;
};

// The controller: the input's answers by kind of request, in order, and a
// healthy controller behind them.
struct Controller {
    std::vector<Answer> answers;
    bool dropBox = false;          // the drop box exists
    unsigned long requests = 0;
};

Controller g_controller;

U8 subCommandOf(const VorIPMICmdIoctlReq& block)
{
    return block.data[1] == TARVO_IPMI_OEM_CMD ? block.data[2] : 0;
}

// A healthy controller: one static partition (TRV022, bit 0), the drop box
// at dynamic bit 0 once it is made, every command done at once.
void answerHealthy(VorIPMICmdIoctlReq& block)
{
    block.status = 0;
    const U8 command = block.data[1];
    const U8 sub = subCommandOf(block);
    if (command != TARVO_IPMI_OEM_CMD) {
        block.data[2] = 0;   // completion: done
        block.data[3] = command == BMCFWVERSION_CMD ? 2 : 0;   // full flash store, enabled, firmware 2.30
        block.data[4] = command == BMCFWVERSION_CMD ? 30 : 0;
        return;
    }
    block.data[2] = TARVO_SUCCESS;
    switch (sub) {
    case BEGINTARVOSESS:
        block.data[3] = 0x34;
        block.data[4] = 0x12;
        break;
    case GETPARTINDEX:
        // Both bitmaps big-endian: TRV022 at bit 0, the drop box at bit 0.
        block.data[5] = 0;
        block.data[6] = 0x01;
        block.data[9] = 0;
        block.data[10] = g_controller.dropBox ? 0x01 : 0;
        break;
    case GETPARTINFO:
        std::memcpy(block.data + 7, block.data[5] == dynamicPartType ? "SECUPD" : "TRV022", 6);
        break;
    case CREATEDYNPART:
        g_controller.dropBox = true;
        break;
    case DELETEDYNPART:
        g_controller.dropBox = false;
        break;
    case GETTARVOSTATUS:
        block.data[5] = TARVO_SUCCESS;
        break;
    default:
        break;
    }
}

unsigned short command(VorIPMICmdIoctlReq* request, VorIPMICmdIoctlReq* response)
{
    if (request != response || request->reqLen > IPMI_DATASIZE || request->rspLen > IPMI_DATASIZE)
        std::abort();   // the client sends one block, within its data area
    ++g_controller.requests;
    const U8 cmd = request->data[1];
    const U8 sub = subCommandOf(*request);
    for (Answer& answer : g_controller.answers) {
        if (answer.taken || answer.command != cmd || answer.subCommand != sub)
            continue;
        answer.taken = true;
        if (!answer.carried)
            return 0;
        answerHealthy(*request);
        request->status = answer.status;
        std::memcpy(request->data, answer.data.data(), std::min<std::size_t>(answer.data.size(), IPMI_DATASIZE));
        return 1;
    }
    answerHealthy(*request);
    return 1;
}

// The host side of the flash store: the attached partition is /dev/sdb1 on
// a flash-store disk; mkdir and rmdir of a mount folder act in the folder;
// the system id program answers; everything else succeeds.
int answerCommand(const std::string& text, std::string& output)
{
    FuzzHost& host = FuzzHost::instance();
    const std::string command = text.compare(0, 1, " ") == 0 ? text.substr(1) : text;
    if (command.compare(0, 5, "blkid") == 0) {
        output = "/dev/sdb1: LABEL=\"SECUPD\" TYPE=\"vfat\"\n";
        return 0;
    }
    if (command.compare(0, 9, "mkdir -p ") == 0) {
        ::mkdir(host.path(command.substr(9)).c_str(), 0700);
        return 0;
    }
    if (command.find("getSystemId") != std::string::npos) {
        output = "Server\nSystem ID: 0x0235\n";
        return 0;
    }
    return 0;
}

void resetClientState()
{
    // What a process starts with: no partition found, nothing attached.
    for (spartInfo& row : tarvoPartInfo) {
        row.mask = 0;
        row.present = 0;
        std::string().swap(row.mountPoint);
    }
    VELXAlreadyInstalled = 0;
    JvlRequest.clear();
    std::vector<cfgEntry>().swap(JvlRequest);
}

bool knownCode(uint8_t code)
{
    return code <= KAVL_ESX_USBARBITRATOR_SERVICE_RUNNING;
}

void prepareHost()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    FuzzHost& host = FuzzHost::instance();
    host.commands = answerCommand;
    host.addLibrary(KvipmLibraryName, {{KvipmEntryPoint, reinterpret_cast<void*>(&command)}});
    host.writeHostFile("/sys/block/sdb/device/model", "JVDRIVE\n");
    host.writeHostFile(hostpath::ZRT_VERSION, "ZRT_MAJOR_VERSION=3\n");
    std::filesystem::create_directories(host.hostFile("/proc/sys/vm"));
    host.writeWorkFile("FW1.rom", std::string(3000, '\x5A'));
    host.writeWorkFile("package.xml",
                       "<SoftwareComponent vendorVersion=\"2.10\"><Name><Display lang=\"en\">Backplane, 2.10</Display>"
                       "</Name><ComponentType value=\"FRMW\"/><SupportedDevices><Device componentID=\"11204\"/>"
                       "</SupportedDevices></SoftwareComponent>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    prepareHost();
    FuzzHost& host = FuzzHost::instance();
    fuzzengine::InputReader input(data, size);
    const U8 options = input.byte();
    const std::string answerFile = input.part();
    g_controller = Controller();
    while (!input.empty()) {
        Answer answer;
        answer.command = input.byte();
        answer.subCommand = input.byte();
        const U8 status = input.byte();
        answer.carried = (status & 0x80) == 0;
        answer.status = (status & 0x7F) == 0x7F ? -1 : (status & 0x7F);
        const std::size_t length = input.byte() % (IPMI_DATASIZE + 1);
        for (std::size_t i = 0; i < length; ++i)
            answer.data += static_cast<char>(input.byte());
        g_controller.answers.push_back(answer);
    }

    // The host: the release file is changed only when the host changes.
    static bool redHatNow = true;
    const bool redHat = (options & 4) != 0;
    if (redHat != redHatNow) {
        if (redHat)
            host.writeHostFile(hostpath::REDHAT_RELEASE, "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n");
        else
            host.removeHostFile(hostpath::REDHAT_RELEASE);
        redHatNow = redHat;
    }
    // The controller leaves its answer in the drop box.
    const std::string dropBox = host.hostFile("/tmp/SECUPD");
    ::mkdir(host.hostFile("/tmp").c_str(), 0755);
    ::mkdir(dropBox.c_str(), 0700);
    std::ofstream(dropBox + "/output.xml", std::ios::binary | std::ios::trunc)
        .write(answerFile.data(), static_cast<std::streamsize>(answerFile.size()));
    resetClientState();

    {
        secureTarvo client;
        if (!knownCode(client.getKAVLError()))
            std::abort();
        if (client.m_initOk && client.secureTarvoInit()) {
            // One operation a run: each is a whole exchange with the controller.
            switch (((options >> 4) & 7) % 5) {
            case 0: {
                std::stringstream journal;
                const exmlMode query = static_cast<exmlMode>(jvl_query_current_records + (options & 3) % 3);
                if (client.QueryJVL(journal, query) && journal.str() != answerFile.substr(0, answerFile.find('\0')))
                    std::abort();   // the query hands back the answer file's text
                break;
            }
            case 1: {
                std::stringstream dependencies;
                client.doDepCheck(dependencies, jvl_query_dependency);
                break;
            }
            case 2: {
                const std::string device = (options & 8) != 0
                    ? std::string()
                    : "<Device vendorID=\"1000\" deviceID=\"0060\" display=\"Temvar RAID 8i\"><Application "
                      "componentType=\"FRMW\" version=\"12.0.1\"/></Device>";
                client.UpdateJVL("0", jvl_update_records, device);
                break;
            }
            case 3: {
                // Staging one image into the repository partition.
                if (client.StartCopyFile() && client.AddNFile(FuzzHost::instance().workFile("FW1.rom")))
                    client.CompleteCopyFile();
                client.EndCopyFile();
                break;
            }
            default: {
                client.regPowerCycle();
                int count = 0;
                unsigned int version = 0;
                unsigned int flag = 0;
                std::string text;
                client.getPSCount(count);
                client.getPSUVersion(0, version, text, flag);
                break;
            }
            }
        }
        if (!knownCode(client.getKAVLError()))
            std::abort();
    }
    resetClientState();
    g_controller = Controller();
    return 0;
}

namespace {

std::string answer(U8 command, U8 subCommand, U8 status, const std::string& data)
{
    return std::string{static_cast<char>(command), static_cast<char>(subCommand), static_cast<char>(status),
                       static_cast<char>(data.size())}
           + data;
}

std::string seed(U8 options, const std::string& answerFile, const std::string& answers)
{
    return std::string(1, static_cast<char>(options)) + fuzzengine::partOf(answerFile) + answers;
}

// The first bytes of a response: the network function, the command, the
// completion code, then what follows.
std::string response(U8 command, U8 completion, const std::string& rest = "")
{
    return std::string{static_cast<char>(TARVO_NETFUN_LUN + 4), static_cast<char>(command),
                       static_cast<char>(completion)}
           + rest;
}

}  // namespace

std::vector<std::string> fuzzSeeds()
{
    const std::string records = "<?xml version=\"1.0\"?><Records><Device componentID=\"11204\" version=\"2.10\"/>"
                                "</Records>";
    const std::string passed = "<?xml version=\"1.0\"?><DepCheck><status>0</status></DepCheck>";
    const std::string failed = "<?xml version=\"1.0\"?><DepCheck><status>3</status><text>a&amp;b</text></DepCheck>";
    std::vector<std::string> seeds;
    // A healthy controller throughout, on both hosts, for each query.
    const U8 query = 0x00, check = 0x10, entry = 0x20, stage = 0x30, power = 0x40;
    seeds.push_back(seed(query, records, ""));
    seeds.push_back(seed(query | 4 | 1, records, ""));
    seeds.push_back(seed(check | 4, passed, ""));
    seeds.push_back(seed(check, failed, ""));
    seeds.push_back(seed(entry, "", ""));
    seeds.push_back(seed(entry | 8 | 4, "", ""));
    seeds.push_back(seed(stage, "", ""));
    seeds.push_back(seed(stage | 4, "", ""));
    seeds.push_back(seed(power, "", ""));
    // Two partitions in the index, one of them with a label of another kind,
    // and a drop box made at another bit.
    std::string table;
    table += answer(TARVO_IPMI_OEM_CMD, GETPARTINDEX, 0,
                    response(TARVO_IPMI_OEM_CMD, 0, std::string("\x34\x12\x00\x03\x00\x00\x00\x00", 8)));
    table += answer(TARVO_IPMI_OEM_CMD, GETPARTINFO, 0, response(TARVO_IPMI_OEM_CMD, 0, std::string(4, '\0') + "TRV022"));
    table += answer(TARVO_IPMI_OEM_CMD, GETPARTINFO, 0, response(TARVO_IPMI_OEM_CMD, 0, std::string(4, '\0') + "XYZ9"));
    seeds.push_back(seed(entry, records, table));
    // Commands that keep working: the drop box and the hash hand-over answer
    // PENDING, then the status poll says done.
    std::string pending;
    pending += answer(TARVO_IPMI_OEM_CMD, CREATEDYNPART, 0, response(TARVO_IPMI_OEM_CMD, TARVO_PENDING));
    pending += answer(TARVO_IPMI_OEM_CMD, GETTARVOSTATUS, 0,
                      response(TARVO_IPMI_OEM_CMD, 0, std::string("\x34\x12\x02", 3)));
    pending += answer(TARVO_IPMI_OEM_CMD, UPDATEHASH, 0, response(TARVO_IPMI_OEM_CMD, TARVO_INPROCESS));
    seeds.push_back(seed(query | 2, std::string("<Records>\0junk", 14), pending));
    // Refusals: a session already in progress, a library that fails, a
    // status word of a busy controller, a disabled flash store.
    std::string refused;
    refused += answer(TARVO_IPMI_OEM_CMD, BEGINTARVOSESS, 0, response(TARVO_IPMI_OEM_CMD, TARVO_SESSION_IN_PROGRESS));
    seeds.push_back(seed(query, records, refused));
    seeds.push_back(seed(0, records, answer(GETTARVOACCESSSTATE, 0, 0, response(GETTARVOACCESSSTATE, 0, "\x01"))));
    seeds.push_back(seed(4, records, answer(GETTARVOTYPE, 0, 0x80, "")));
    seeds.push_back(seed(entry, records, answer(TARVO_IPMI_OEM_CMD, ATTACHPART, 3, "")));
    seeds.push_back(seed(check, "", answer(BMCFWVERSION_CMD, 0, 0, response(BMCFWVERSION_CMD, 0, "\x01\x10"))));
    seeds.push_back(seed(power, "", answer(TARVO_IPMI_OEM_CMD, SETFLAGSTATUS, 0, response(TARVO_IPMI_OEM_CMD, 1))));
    seeds.emplace_back("");
    return seeds;
}
