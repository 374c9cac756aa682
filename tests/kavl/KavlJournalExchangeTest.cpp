// The drop-box request exchange of the journal entry, the journal query and
// the dependency check, end to end through the simulated controller, its
// journal service and the fake host tools: the requests sent, the clean-up
// after each failure, the codes left, the answers read back.
#include "KavlSim.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

void openSession(secureTarvo& tarvo)
{
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    ASSERT_TRUE(tarvo.getPartInfo(tarvo.getPartIndexInfo()));
}

// The flash-store sub-command of each request, in order (index 03, create 07,
// info 04, attach 05, detach 06, hand-over 09, delete 08).
std::string subCommands(const std::vector<std::string>& requests)
{
    std::string subs;
    for (const std::string& request : requests) {
        if (request.compare(0, 6, "c0 a2 ") == 0)
            subs += (subs.empty() ? "" : " ") + request.substr(6, 2);
    }
    return subs;
}

std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

const std::string kEntryPrefix = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Records>";

// The exchange of one request: index, create, index, info, attach, detach,
// header and four data requests of the hand-over, delete.
const char* const kExchange = "03 07 03 04 05 06 09 09 09 09 09 08";

// A client with its debug file and an open session, the partition table read.
struct JournalSim {
    explicit JournalSim(const std::string& name) : sim(name, true)
    {
        openSession(tarvo);
        sim.clearControllerLog();
    }
    std::string journal() const { return readFile(sim.workDir() + "/kvipm-state/journal"); }
    struct MarkedSim : KavlSim {
        MarkedSim(const std::string& name, bool) : KavlSim(name) { debugMarker(); }
    } sim;
    secureTarvo tarvo;
};

}  // namespace

TEST(KavlJournalExchange, AnEntryIsRecordedThroughOneDropBox)
{
    JournalSim j("kavl-jvl-entry");
    ASSERT_TRUE(j.tarvo.UpdateJVL("0", jvl_update_records, "<Device a=\"1\"/>"));
    EXPECT_EQ(kExchange, subCommands(j.sim.requests()));
    // The drop box is sized to the entry plus 32 KiB: 2 chunks.
    std::string document = kEntryPrefix + "<Device a=\"1\" AgentID=\"3\"/></Records>";
    EXPECT_EQ("c0 a2 07 01 10 02 00 53 45 43 55 50 44 40", j.sim.requests()[1]);
    EXPECT_EQ("current 1 <Device a=\"1\" AgentID=\"3\"/>\nevent 1 jvl_update_records 1\n", j.journal());
    EXPECT_EQ(golden("jvl-request-update.xml"), readFile(j.sim.workDir() + "/kvipm-state/docs/1-update.xml"));
    ASSERT_EQ(1u, JvlRequest.size());
    EXPECT_EQ(md5wrapper().getHashFromString(document), JvlRequest[0].hash);
    EXPECT_EQ("input.xml", JvlRequest[0].source);

    std::vector<std::string> texts = j.sim.debugTexts();
    auto at = [&texts](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_LT(at("JVL entry: " + document), at("AttachPartition succeeded."));
    EXPECT_LT(at("AttachPartition succeeded."), at("Dynamic partition mount point found/tmp/SECUPD/"));
    EXPECT_LT(at("Dynamic partition mount point found/tmp/SECUPD/"), at("update.xml Contents: " + golden("jvl-request-update.xml")));
    EXPECT_LT(at("DetachPartition succeeded"), at("SecureTarvoCopy succeeded"));
    EXPECT_LT(at("SecureTarvoCopy succeeded"), at("DeleteDropBox succeeded"));
    EXPECT_EQ(texts.end(), std::find(texts.begin(), texts.end(), "UpdateJVL Failed."));
    // Three syncs of the exchange, and the mount's and the unmount's own.
    std::size_t syncs = 0;
    for (const std::string& command : j.sim.host().commands())
        syncs += command == "sync" ? 1 : 0;
    EXPECT_EQ(3u + 2u, syncs);
    EXPECT_FALSE(j.sim.anyViolation());
    EXPECT_FALSE(j.sim.anyToolViolation());
}

TEST(KavlJournalExchange, TheWholeInventoryCarriesTheEntrysDigest)
{
    JournalSim j("kavl-jvl-inventory");
    ASSERT_TRUE(j.tarvo.UpdateJVL("0", jvl_update_records, "<Device a=\"1\"/>"));
    ASSERT_TRUE(j.tarvo.UpdateJVL("0", jvl_update_entire_inventory, "<Device a=\"2\"/>"));
    EXPECT_EQ("history 1 <Device a=\"1\" AgentID=\"3\"/>\nevent 1 jvl_update_records 1\n"
              "current 2 <Device a=\"2\" AgentID=\"3\"/>\nevent 2 jvl_update_entire_inventory 1\n",
              j.journal());
    EXPECT_FALSE(j.sim.anyViolation());
}

TEST(KavlJournalExchange, EntryFailuresAndTheirCleanUp)
{
    struct Case {
        const char* what;
        const char* knob;
        const char* value;
        bool toolKnob;
        uint8_t code;
        std::string subs;    // the flash-store requests sent
        bool recorded;
        const char* lastLine = "UpdateJVL Failed.";
    } cases[] = {
        {"the drop box is not created", "cc.a2.07", "1", false, KAVL_DYNPARTERR, "03 07", false, "UpdateJVL failed"},
        {"the attach fails: detach, then delete", "cc.a2.05", "1", false, KAVL_NODYNPRESENT, "03 07 03 04 05 06 08",
         false},
        {"input.xml cannot be written: detach, then delete", "mount_blocks", "input.xml", true, KAVL_READWRITEERR,
         "03 07 03 04 05 06 08", false},
        // The drop box stays attached, so the controller refuses the delete:
        // the clean-up's own code stands.
        {"the detach fails: delete, refused", "cc.a2.06", "1", false, KAVL_DELDYNPARTERR,
         "03 07 03 04 05 06 08", false},
        {"the hand-over fails: delete", "doc.refuse", "1", false, KAVL_STCFAILED, "03 07 03 04 05 06 09 09 09 09 09 08",
         false},
        {"the final delete fails: nothing more", "cc.a2.08", "1", false, KAVL_DELETEDROPBOXERR, kExchange, true},
    };
    for (const Case& c : cases) {
        JournalSim j("kavl-jvl-entry-failures");
        if (c.toolKnob)
            j.sim.toolKnob(c.knob, c.value);
        else
            j.sim.knob(c.knob, c.value);
        EXPECT_FALSE(j.tarvo.UpdateJVL("0", jvl_update_records, "<Device a=\"1\"/>")) << c.what;
        EXPECT_EQ(c.code, j.tarvo.getKAVLError()) << c.what;
        EXPECT_EQ(c.subs, subCommands(j.sim.requests())) << c.what;
        EXPECT_EQ(c.recorded, !j.journal().empty()) << c.what;
        EXPECT_EQ(c.lastLine, j.sim.debugTexts().back()) << c.what;
    }
}

TEST(KavlJournalQuery, RecordsAreReadBackIntoTheCallersStream)
{
    JournalSim j("kavl-jvl-query");
    ASSERT_TRUE(j.tarvo.UpdateJVL("0", jvl_update_records, "<Device a=\"1\"/>"));
    j.sim.clearControllerLog();
    std::stringstream out;
    out << "before:";
    ASSERT_TRUE(j.tarvo.QueryJVL(out, jvl_query_current_records));
    std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Records><Device a=\"1\" AgentID=\"3\"/></Records>\n";
    EXPECT_EQ("before:" + answer, out.str());
    // Attached twice: once to write the request, once to read the answer.
    EXPECT_EQ("03 07 03 04 05 06 09 09 09 09 09 05 06 08", subCommands(j.sim.requests()));
    EXPECT_EQ("c0 a2 07 01 10 20 00 53 45 43 55 50 44 40", j.sim.requests()[1]) << "1 MiB: 32 chunks";
    std::vector<std::string> texts = j.sim.debugTexts();
    // The whole stream is logged; its first line is the first debug line.
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(),
                                     "Contents of Output.xmlbefore:<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ("QueryJVL succeeded", texts.back());
    EXPECT_FALSE(j.sim.anyViolation());
}

TEST(KavlJournalQuery, AnswerForms)
{
    struct Case {
        const char* form;
        bool ok;
        uint8_t code;
        std::string appended;
    } cases[] = {
        {"empty", true, KAVL_OK_CODE, ""},
        {"zero", true, KAVL_OK_CODE, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Events></Events>\n"},
        {"missing", false, KAVL_NOFILEFOUND, ""},
    };
    for (const Case& c : cases) {
        JournalSim j("kavl-jvl-query-forms");
        j.sim.knob("answer", c.form);
        std::stringstream out;
        EXPECT_EQ(c.ok, j.tarvo.QueryJVL(out, jvl_query_event_records)) << c.form;
        if (!c.ok) {
            EXPECT_EQ(c.code, j.tarvo.getKAVLError()) << c.form;
            // Detached and deleted after a missing answer.
            EXPECT_EQ("03 07 03 04 05 06 09 09 09 09 09 05 06 08", subCommands(j.sim.requests())) << c.form;
        }
        EXPECT_EQ(c.appended, out.str()) << c.form;
        EXPECT_FALSE(j.sim.anyViolation()) << c.form;
    }
}

TEST(KavlJournalQuery, RefusalsStillAttemptTheDelete)
{
    // No session: the handler's delete fails at once with 2 again.
    {
        KavlSim sim("kavl-jvl-query-nosession");
        secureTarvo tarvo;
        sim.clearControllerLog();
        std::stringstream out;
        EXPECT_FALSE(tarvo.QueryJVL(out, jvl_query_current_records));
        EXPECT_EQ(KAVL_NOTARVOSESS, tarvo.getKAVLError());
        EXPECT_TRUE(sim.requests().empty());
    }
    // Another mode: a delete goes out for the mask row 0 holds; refused, 44.
    for (exmlMode mode : {jvl_update_entire_inventory, jvl_query_dependency}) {
        JournalSim j("kavl-jvl-query-mode");
        std::stringstream out;
        EXPECT_FALSE(j.tarvo.QueryJVL(out, mode));
        EXPECT_EQ(KAVL_DELDYNPARTERR, j.tarvo.getKAVLError());
        EXPECT_EQ("08", subCommands(j.sim.requests()));
    }
    // The drop box is not created: its code stands, nothing is cleaned up.
    {
        JournalSim j("kavl-jvl-query-create");
        j.sim.knob("cc.a2.07", "1");
        std::stringstream out;
        EXPECT_FALSE(j.tarvo.QueryJVL(out, jvl_query_current_records));
        EXPECT_EQ(KAVL_DYNPARTERR, j.tarvo.getKAVLError());
        EXPECT_EQ("03 07", subCommands(j.sim.requests()));
        std::vector<std::string> texts = j.sim.debugTexts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ((std::vector<std::string>{"CreateDropBox failed", "QueryJVL failed"}),
                  std::vector<std::string>(texts.end() - 2, texts.end()));
    }
    // The final delete fails: a second attempt, and the stream holds the answer.
    JournalSim j("kavl-jvl-query-delete");
    j.sim.knob("cc.a2.08", "1");
    std::stringstream out;
    EXPECT_FALSE(j.tarvo.QueryJVL(out, jvl_query_current_records));
    EXPECT_EQ(KAVL_DELDYNPARTERR, j.tarvo.getKAVLError());
    EXPECT_EQ("03 07 03 04 05 06 09 09 09 09 09 05 06 08 08", subCommands(j.sim.requests()));
    EXPECT_NE(std::string::npos, out.str().find("<Records></Records>"));
}

TEST(KavlDependencyCheck, TheControllersVerdict)
{
    const std::string package = "<SoftwareComponent vendorVersion=\"1\"/>\n";
    struct Case {
        const char* what;
        const char* status;
        const char* form;
        int result;
        std::string appended;
    } cases[] = {
        {"passed", "0", "", 1, ""},
        {"failed: the body after the declaration", "1", "", 0,
         "\n<DependencyCheck><status>1</status></DependencyCheck>\n"},
        {"no declaration: handed back whole", "2", "nodecl", 0, "<DependencyCheck><status>2</status></DependencyCheck>"},
        {"empty: nothing appended", "0", "empty", 0, ""},
        {"a zero byte ends the answer", "4", "zero", 0, "\n<DependencyCheck><status>4</status></DependencyCheck>\n"},
    };
    for (const Case& c : cases) {
        JournalSim j("kavl-depcheck-verdict");
        std::ofstream(j.sim.workDir() + "/package.xml") << package;
        j.sim.knob("fw_major", "2");
        j.sim.knob("fw_minor", "20");
        j.sim.knob("dep.status", c.status);
        if (*c.form)
            j.sim.knob("answer", c.form);
        std::stringstream answer;
        EXPECT_EQ(c.result, j.tarvo.doDepCheck(answer, jvl_query_dependency)) << c.what;
        EXPECT_EQ(c.appended, answer.str()) << c.what;
        EXPECT_EQ(KAVL_OK_CODE, j.tarvo.getKAVLError()) << c.what;
        EXPECT_EQ("03 07 03 04 05 06 09 09 09 09 09 05 06 08", subCommands(j.sim.requests())) << c.what;
        EXPECT_FALSE(j.sim.anyViolation()) << c.what;
    }
}

TEST(KavlDependencyCheck, FailuresStoreTheirCode)
{
    // A mode other than 15 on a supporting controller: 54, and the delete the
    // handler sends for the mask row 0 holds is refused (44 stands).
    {
        JournalSim j("kavl-depcheck-mode");
        j.sim.knob("fw_major", "2");
        j.sim.knob("fw_minor", "20");
        std::stringstream answer;
        EXPECT_EQ(0, j.tarvo.doDepCheck(answer, jvl_query_current_records));
        EXPECT_EQ(KAVL_DELDYNPARTERR, j.tarvo.getKAVLError());
        EXPECT_EQ("08", subCommands(j.sim.requests()));
    }
    // No package.xml to copy: the controller refuses the hand-over (24).
    JournalSim j("kavl-depcheck-nopackage");
    j.sim.knob("fw_major", "2");
    j.sim.knob("fw_minor", "20");
    j.sim.knob("answer", "");
    std::stringstream answer;
    answer << "kept";
    EXPECT_EQ(0, j.tarvo.doDepCheck(answer, jvl_query_dependency));
    EXPECT_EQ(KAVL_STCFAILED, j.tarvo.getKAVLError());
    EXPECT_EQ("kept", answer.str());
}

TEST(KavlDependencyCheck, AFailedSupportQueryLetsTheCheckGoOn)
{
    JournalSim j("kavl-depcheck-query-failed");
    std::ofstream(j.sim.workDir() + "/package.xml") << "<SoftwareComponent/>\n";
    j.sim.knob("callfail.cmd.bf", "1");
    std::stringstream answer;
    EXPECT_EQ(1, j.tarvo.doDepCheck(answer, jvl_query_dependency));
    EXPECT_EQ("03 07 03 04 05 06 09 09 09 09 09 05 06 08", subCommands(j.sim.requests()));
    std::vector<std::string> texts = j.sim.debugTexts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Dependency Checking is supported by the Ostrel FW"));
    EXPECT_EQ("Dependency Check successful", texts.back());
}
