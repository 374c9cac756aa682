// Whole stagings through the simulated controller and host: the queue, the
// batches, the hand-overs, what the repository partition holds afterwards,
// and the clean-up of every failure.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const REPO = "kvipm-state/parts/TRV022";

std::string patterned(std::size_t bytes, unsigned seed)
{
    std::string text(bytes, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = static_cast<char>(x >> 24);
    }
    return text;
}

// The digest of a text by md5sum (the build's listed file tool), computed in
// the given folder.
std::string md5sum(const std::string& folder, const std::string& text)
{
    std::string file = folder + "/.md5sum-input";
    std::ofstream(file, std::ios::binary) << text;
    const std::string tools = SimHost::defaultToolsDir();
    ProcessResult result = runProcess({tools + "/sh", "-c", "\"$0\" < .md5sum-input", tools + "/md5sum"}, folder);
    fs::remove(file);
    return result.out.size() >= 32 ? result.out.substr(0, 32) : "md5sum failed";
}

std::string golden(const std::string& name, const std::map<std::string, std::string>& digests)
{
    std::string text = readFile(std::string(GOLDEN_DIR) + "/" + name);
    for (const auto& digest : digests) {
        std::string mark = "@" + digest.first + "@";
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), digest.second);
    }
    return text;
}

const std::string PACKAGE =
    "<?xml version=\"1.0\"?>\n<SoftwareComponent>\n<SupportedDevices><Device componentID=\"1234\"/>"
    "</SupportedDevices>\n</SoftwareComponent>\n";

struct Staging {
    explicit Staging(const std::string& name) : sim(name)
    {
        sim.partitions({"type=static bit=0 label=TRV022", "type=static bit=1 label=TRV023"});
        fs::create_directories(REPO);
        std::ofstream("package.xml") << PACKAGE;
        digests["package.xml"] = md5sum(sim.workDir(), PACKAGE);
        fs::create_directories("images");
    }
    std::string image(const std::string& name, const std::string& content)
    {
        std::ofstream("images/" + name, std::ios::binary) << content;
        digests[name] = md5sum(sim.workDir(), content);
        contents[name] = content;
        return sim.workDir() + "/images/" + name;
    }
    // The staging road of the update driver; "ok", or the step that failed
    // and the Kavl code.
    std::string run(const std::vector<std::string>& paths, const std::function<void()>& beforeComplete = {})
    {
        secureTarvo tarvo;
        std::string result = "ok";
        if (!tarvo.m_initOk)
            result = "construct";
        else if (!tarvo.secureTarvoInit())
            result = "init";
        else if (!tarvo.StartCopyFile())
            result = "start";
        for (const std::string& path : paths) {
            if (result == "ok" && !tarvo.AddNFile(path))
                result = "add";
        }
        if (result == "ok" && beforeComplete)
            beforeComplete();
        if (result == "ok" && !tarvo.CompleteCopyFile())
            result = "complete";
        if (result == "ok" && !tarvo.EndCopyFile())
            result = "end";
        code = tarvo.getKAVLError();
        transactionOpen = tarvo.transactionOpen();
        return result == "ok" ? result : result + " " + std::to_string(code);
    }
    std::string stored(const std::string& relative) const { return readFile(std::string(REPO) + "/" + relative); }
    std::string doc(int n) const { return readFile("kvipm-state/docs/" + std::to_string(n) + "-update.xml"); }
    std::vector<std::string> requests(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& request : sim.requests()) {
            if (request.compare(0, prefix.size(), prefix) == 0)
                found.push_back(request);
        }
        return found;
    }
    // Every attach waited once 1 s (before its first mount try) and once 10 s.
    void expectWaitsPerAttach()
    {
        std::size_t attaches = requests("c0 a2 05").size();
        const std::vector<unsigned>& sleeps = sim.host().sleeps();
        EXPECT_EQ(static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), 1u)), attaches);
        EXPECT_EQ(static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), 10u)), attaches);
        EXPECT_EQ(sleeps.size(), 2 * attaches);
    }
    void expectClean()
    {
        EXPECT_FALSE(sim.anyViolation());
        EXPECT_FALSE(sim.anyToolViolation());
        EXPECT_FALSE(transactionOpen);
    }

    KavlSim sim;
    std::map<std::string, std::string> digests;
    std::map<std::string, std::string> contents;
    uint8_t code = 0;
    bool transactionOpen = true;
};

}  // namespace

TEST(KavlStage, NewComponent)
{
    Staging s("kavl-stage-new");
    std::string a = s.image("a.bin", patterned(5000, 1));
    std::string b = s.image("b.bin", patterned(70000, 2));
    EXPECT_EQ(s.run({a, b}), "ok");
    EXPECT_EQ(s.code, KAVL_OK_CODE);
    EXPECT_EQ(s.doc(1), golden("stage-new-component.xml", s.digests));
    EXPECT_FALSE(fs::exists("kvipm-state/docs/2-update.xml"));
    EXPECT_EQ(s.stored("1234/current/package.xml"), PACKAGE);
    EXPECT_EQ(s.stored("1234/current/a.bin"), s.contents["a.bin"]);
    EXPECT_EQ(s.stored("1234/current/b.bin"), s.contents["b.bin"]);
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/1234/previous"));
    // 75 KiB of copies: one drop box of 1 MiB + 96 KiB (35 chunks), created and deleted.
    EXPECT_EQ(s.requests("c0 a2 07"), (std::vector<std::string>{"c0 a2 07 01 10 23 00 53 45 43 55 50 44 40"}));
    EXPECT_EQ(s.requests("c0 a2 08").size(), 1u);
    EXPECT_FALSE(fs::exists("kvipm-state/parts/dynamic-0"));
    // TRV022 for the listing and the verification, the drop box once.
    EXPECT_EQ(s.requests("c0 a2 05").size(), 3u);
    s.expectWaitsPerAttach();
    s.expectClean();
}

TEST(KavlStage, SecondStagingRotatesCurrentIntoPrevious)
{
    Staging s("kavl-stage-rotate");
    fs::create_directories(std::string(REPO) + "/1234/previous");
    fs::create_directories(std::string(REPO) + "/1234/current");
    std::ofstream(std::string(REPO) + "/1234/previous/older.bin") << "older";
    std::ofstream(std::string(REPO) + "/1234/current/old.bin") << "old";
    std::string a = s.image("a.bin", patterned(3000, 3));
    EXPECT_EQ(s.run({a}), "ok");
    EXPECT_EQ(s.doc(1), golden("stage-rotation.xml", s.digests));
    EXPECT_EQ(s.stored("1234/previous/old.bin"), "old");
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/1234/previous/older.bin"));
    EXPECT_FALSE(fs::exists(std::string(REPO) + "/1234/current/old.bin"));
    EXPECT_EQ(s.stored("1234/current/a.bin"), s.contents["a.bin"]);
    s.expectWaitsPerAttach();
    s.expectClean();
}

// 40 MiB: the largest drop box (928 chunks), the package manifest in the
// first batch, then one piece per batch, the second appended.
TEST(KavlStage, LargeImageGoesInPieces)
{
    Staging s("kavl-stage-split");
    const std::size_t size = 40u << 20;
    std::string content = patterned(size, 4);
    std::string big = s.image("big.bin", content);
    s.digests["FileChunk0"] = md5sum(s.sim.workDir(), content.substr(0, 28u << 20));
    s.digests["FileChunk1"] = md5sum(s.sim.workDir(), content.substr(28u << 20));
    EXPECT_EQ(s.run({big}), "ok");
    EXPECT_EQ(s.requests("c0 a2 07"), (std::vector<std::string>{"c0 a2 07 01 10 a0 03 53 45 43 55 50 44 40"}));
    EXPECT_EQ(s.sim.stateValue("handovers"), "3");
    EXPECT_EQ(s.doc(1), golden("stage-split-1.xml", s.digests));
    EXPECT_EQ(s.doc(2), golden("stage-split-2.xml", s.digests));
    EXPECT_EQ(s.doc(3), golden("stage-split-3.xml", s.digests));
    EXPECT_TRUE(s.stored("1234/current/big.bin") == content) << "the stored file differs from the source";
    s.expectWaitsPerAttach();
    s.expectClean();
}

TEST(KavlStage, NamesWithShellAndXmlCharacters)
{
    Staging s("kavl-stage-names");
    const std::string name = "R&D 'v2'; $(id).bin";
    std::string path = s.image(name, "odd name");
    s.digests["name"] = s.digests[name];
    EXPECT_EQ(s.run({path}), "ok");
    EXPECT_EQ(s.doc(1), golden("stage-odd-names.xml", s.digests));
    EXPECT_EQ(s.stored("1234/current/" + name), "odd name");
    s.expectClean();
}

// Each failure ends with the completion's own code and its clean-up: what is
// detached and deleted afterwards. The knobs are set once the queue is made.
// A failure after the controller carried out the batch also deletes what
// "current" then holds: the repository is attached and detached for its
// listing, and a drop box (the one left, after 25) is detached and deleted.
// After a first hand-over answered as failed the repository is attached and
// detached to see whether the controller carried it out all the same.
TEST(KavlStage, FailuresEndWithTheirCodeAndCleanUp)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> knobs;
        const char* result;
        std::size_t dropBoxDetaches;   // detach requests of the completion naming no static partition
        std::size_t deletes;
        std::size_t repositoryDetaches;
        bool withdrawn;                // after a hand-over: what "current" holds is deleted
    };
    const Case cases[] = {
        {"create refused", {{"cc.a2.07", "1"}}, "complete 14", 1, 1, 0, false},
        {"drop-box attach refused", {{"cc.a2.05", "1"}}, "complete 14", 1, 1, 0, false},
        {"detach refused", {{"cc.a2.06", "1"}}, "complete 23", 1, 0, 0, false},
        {"hand-over refused", {{"doc.refuse", "1"}}, "complete 24", 1, 1, 1, false},
        {"delete refused", {{"cc.a2.08", "1"}}, "complete 25", 1, 1, 0, true},
        {"entry skipped", {{"doc.skip", "4"}}, "complete 47", 1, 1, 1, true},
        {"byte flipped", {{"doc.flip", "4"}}, "complete 47", 1, 1, 1, true},
    };
    for (const Case& c : cases) {
        Staging s("kavl-stage-fault");
        std::string a = s.image("a.bin", patterned(2000, 5));
        std::string result = s.run({a}, [&]() {
            for (const auto& knob : c.knobs)
                s.sim.knob(knob.first, knob.second);
            s.sim.clearControllerLog();
        });
        EXPECT_EQ(result, c.result) << c.what;
        std::size_t dropBox = 0;
        std::size_t repository = 0;
        for (const std::string& request : s.requests("c0 a2 06")) {
            // Bytes 5-6: the static mask.
            if (request.substr(15, 5) == "00 00")
                ++dropBox;
            else
                ++repository;
        }
        const std::size_t withdrawal = c.withdrawn ? 1 : 0;
        EXPECT_EQ(dropBox, c.dropBoxDetaches + withdrawal) << c.what;
        EXPECT_EQ(repository, c.repositoryDetaches + withdrawal) << c.what;
        EXPECT_EQ(s.requests("c0 a2 08").size(), c.deletes + withdrawal) << c.what;
        // The withdrawal makes a drop box of its own, but for the one left after 25.
        const bool dropBoxLeft = c.result == std::string("complete 25");
        EXPECT_EQ(s.requests("c0 a2 07").size(), 1 + (c.withdrawn && !dropBoxLeft ? 1 : 0)) << c.what;
        if (c.withdrawn) {
            EXPECT_TRUE(fs::is_empty(std::string(REPO) + "/1234/current")) << c.what;
        }
        EXPECT_FALSE(s.transactionOpen) << c.what;
        EXPECT_FALSE(s.sim.anyViolation()) << c.what;
        if (c.repositoryDetaches == 0) {
            EXPECT_FALSE(fs::exists(std::string(REPO) + "/1234/current/a.bin") && c.result != std::string("complete 25")
                         && c.result != std::string("complete 23"))
                << c.what;
        }
    }
}

// A staging that fails after the controller carried out a batch leaves no
// copy in "current" that a later staging could take for a whole one: the next
// good staging keeps the copy staged whole before as the rollback copy. The
// refused batch needs three: package.xml, then the image in two pieces. A
// first hand-over answered as failed may have been carried out all the same
// (the controller acts before it answers): "current" shows whether it was.
TEST(KavlStage, FailedStagingNeverReplacesTheRollbackCopy)
{
    struct Case {
        const char* what;
        std::size_t size;  // of the image the failing staging stages
        // A value "+n": the n-th hand-over of the failing staging. A hand-over
        // is five requests, the last of which answers for it.
        std::vector<std::pair<std::string, std::string>> knobs;
        const char* result;
        const char* wholeAfter;  // where the copy staged whole lies right after the failure
    };
    // The failing staging's queue: dirmake previous, two moves, package.xml,
    // then the image as order 5.
    const Case cases[] = {
        {"third batch refused", (28u << 20) + (1u << 20), {{"doc.refuse", "+3"}}, "complete 24", "previous"},
        {"byte flipped", 3000, {{"doc.flip", "5"}}, "complete 47", "previous"},
        {"copy skipped", 3000, {{"doc.skip", "5"}}, "complete 47", "previous"},
        {"first hand-over carried out, answered as failed", 3000,
         {{"pending.a2.09", "0"}, {"pollstatus.a2.09", "1"}, {"times.a2.09", "5"}}, "complete 24", "previous"},
        {"first hand-over refused", 3000, {{"doc.refuse", "+1"}}, "complete 24", "current"},
    };
    for (const Case& c : cases) {
        Staging s("kavl-stage-keep");
        const std::string whole = patterned(4000, 7);
        EXPECT_EQ(s.run({s.image("FW1.rom", whole)}), "ok") << c.what;
        std::string failing = s.image("FW1.rom", patterned(c.size, 8));
        EXPECT_EQ(s.run({failing}, [&]() {
            for (const auto& knob : c.knobs) {
                std::string value = knob.second;
                if (value[0] == '+')
                    value = std::to_string(std::stoi(s.sim.stateValue("handovers")) + std::stoi(value.substr(1)));
                s.sim.knob(knob.first, value);
            }
        }), c.result) << c.what;
        for (const auto& knob : c.knobs)
            s.sim.clearKnob(knob.first);
        // Right after the failure the copy staged before is the rollback copy.
        EXPECT_TRUE(s.stored(std::string("1234/") + c.wholeAfter + "/FW1.rom") == whole) << c.what;

        const std::string next = patterned(5000, 9);
        EXPECT_EQ(s.run({s.image("FW1.rom", next)}), "ok") << c.what;
        std::string previous = s.stored("1234/previous/FW1.rom");
        EXPECT_EQ(previous.size(), whole.size()) << c.what;
        EXPECT_TRUE(previous == whole) << c.what << ": previous/FW1.rom is not the copy staged whole";
        EXPECT_EQ(s.stored("1234/previous/package.xml"), PACKAGE) << c.what;
        EXPECT_TRUE(s.stored("1234/current/FW1.rom") == next) << c.what;
        EXPECT_FALSE(s.sim.anyViolation()) << c.what;
    }
}

// The simulated host, except that the first command holding the text throws
// as an allocation that fails would.
class ThrowingHost : public SimHost {
public:
    ThrowingHost(KavlSim& sim, std::string text)
        : SimHost(sim.hostFile(""), SIM_BIN_DIR), m_text(std::move(text)), m_previous(setHost(this))
    {
    }
    ~ThrowingHost() override { setHost(m_previous); }
    int runCommand(const std::string& command) override
    {
        if (!m_thrown && command.find(m_text) != std::string::npos) {
            m_thrown = true;
            throw std::bad_alloc();
        }
        return SimHost::runCommand(command);
    }

private:
    std::string m_text;
    Host* m_previous;
    bool m_thrown = false;
};

// Anything but a Kavl code inside the completion: 31, named at the
// completion's own place, the transaction closed, no clean-up.
TEST(KavlStage, InternalErrorIsNamedAtTheCompletion)
{
    Staging s("kavl-stage-internal");
    s.sim.debugMarker();
    std::string a = s.image("a.bin", "a");
    std::unique_ptr<ThrowingHost> throwing;
    std::string result = s.run({a}, [&]() {
        throwing = std::make_unique<ThrowingHost>(s.sim, "FileChunk");
        s.sim.clearControllerLog();
    });
    EXPECT_EQ(result, "complete 31");
    EXPECT_FALSE(s.transactionOpen);
    // Created and attached; neither detached nor deleted by the completion
    // (the end of the session detaches nothing either).
    EXPECT_EQ(s.requests("c0 a2 07").size(), 1u);
    EXPECT_EQ(s.requests("c0 a2 05").size(), 1u);
    EXPECT_TRUE(s.requests("c0 a2 06").empty());
    EXPECT_TRUE(s.requests("c0 a2 08").empty());
    std::vector<std::string> lines = s.sim.debugLines();
    auto internal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("KAVL internal error") != std::string::npos;
    });
    ASSERT_NE(internal, lines.end());
    ASSERT_NE(internal, lines.begin());
    EXPECT_NE(internal->find("common/source/CompleteCopyFile.cpp:"), std::string::npos) << *internal;
    EXPECT_NE((internal - 1)->find("common/source/CompleteCopyFile.cpp:"), std::string::npos) << *(internal - 1);
    EXPECT_NE((internal - 1)->find(": copyPayload failed"), std::string::npos) << *(internal - 1);
}

// A source cut short after it was queued: the second piece finds nothing.
TEST(KavlStage, ShrunkSplitSourceFailsWith27)
{
    Staging s("kavl-stage-shrunk");
    std::string big = s.image("big.bin", patterned(30u << 20, 6));
    std::string result = s.run({big}, [&]() {
        std::ofstream("images/big.bin", std::ios::binary | std::ios::trunc) << patterned(10u << 20, 6);
        s.sim.clearControllerLog();
    });
    EXPECT_EQ(result, "complete 27");
    // Two hand-overs (folders and manifest; the first piece), then the
    // failing batch's drop box is detached and deleted. What "current" holds
    // is then deleted: the repository attached and detached for its listing,
    // a drop box of its own detached, handed over and deleted.
    EXPECT_EQ(s.sim.stateValue("handovers"), "3");
    EXPECT_EQ(s.requests("c0 a2 06").size(), 3u + 2u);
    EXPECT_EQ(s.requests("c0 a2 08").size(), 1u + 1u);
    EXPECT_TRUE(fs::is_empty(std::string(REPO) + "/1234/current"));
    EXPECT_FALSE(s.sim.anyViolation());
}

TEST(KavlStage, UnusableComponentIdAttachesNothing)
{
    const char* const packages[] = {
        "<SoftwareComponent><SupportedDevices><Device componentID=\"../x\"/></SupportedDevices></SoftwareComponent>",
        "<SoftwareComponent><SupportedDevices><Device/></SupportedDevices></SoftwareComponent>",
    };
    for (const char* package : packages) {
        Staging s("kavl-stage-id");
        std::ofstream("package.xml", std::ios::trunc) << package;
        std::string a = s.image("a.bin", "a");
        EXPECT_EQ(s.run({a}), "add 53") << package;
        EXPECT_TRUE(s.requests("c0 a2 05").empty()) << package;
        EXPECT_FALSE(s.sim.anyViolation());
    }
}

// Nothing staged: nothing to carry out, no drop box, the transaction closed.
TEST(KavlStage, EmptyListCompletesAtOnce)
{
    Staging s("kavl-stage-empty");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.secureTarvoInit());
    ASSERT_TRUE(tarvo.StartCopyFile());
    s.sim.clearControllerLog();
    EXPECT_TRUE(tarvo.CompleteCopyFile());
    EXPECT_FALSE(tarvo.transactionOpen());
    EXPECT_TRUE(s.sim.requests().empty());
}

// The verification names its partition by the first entry's slot; one past
// the table is a failed attach (37), which the completion reports as 47.
TEST(KavlStage, FirstSlotBeyondTheTableFailsTheVerification)
{
    Staging s("kavl-stage-slot");
    s.sim.debugMarker();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.secureTarvoInit());
    ASSERT_TRUE(tarvo.StartCopyFile());
    ASSERT_TRUE(tarvo.AddFile("", "trv999/x", dirmake));
    ASSERT_EQ(tarvo.cfgEntries()[0].partIndex, 999);
    // The controller refuses the path of another partition; pass it over.
    s.sim.knob("doc.skip", "1");
    EXPECT_FALSE(tarvo.CompleteCopyFile());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_COPYVERIFYFAIL);
    std::vector<std::string> texts = s.sim.debugTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Attach partition failed"), texts.end());
    EXPECT_TRUE(s.requests("c0 a2 05 01 10 00 01").empty()) << "no static partition is attached";
    EXPECT_FALSE(s.sim.anyViolation());
}

// A source that could not be read was recorded as "-1"; a target that
// cannot be read is never taken as its copy.
TEST(KavlStage, UnreadableSourceIsNeverVerified)
{
    Staging s("kavl-stage-unreadable");
    std::string a = s.image("a.bin", "secret");
    s.sim.host().m_unreadableFiles = {a};
    // The controller passes over the entry (its digest "-1" would fail its
    // check), so no copy reaches the partition.
    s.sim.knob("doc.skip", "4");
    EXPECT_EQ(s.run({a}), "complete 47");
}

// The drop box's size: the copies' sizes, at least 64 KiB, in 32 KiB chunks,
// plus 1 MiB, at most 29 MiB; appended and xkwa files do not count. The
// controller refuses to create it here, so only the create request is seen.
TEST(KavlStage, DropBoxSizeFollowsTheCopies)
{
    struct Case {
        const char* what;
        std::vector<std::pair<exmlMode, std::size_t>> files;
        const char* chunks;   // bytes 5-6 of the create request
    };
    const Case cases[] = {
        {"nothing copied", {}, "22 00"},
        {"50 KiB", {{filecopy, 50 << 10}}, "22 00"},
        {"100 KiB", {{filecopy, 100 << 10}}, "24 00"},
        {"appends and xkwa", {{filecopy, 50 << 10}, {fileappend, 10 << 20}, {xkwa, 10 << 20}}, "22 00"},
        {"40 MiB", {{filecopy, 20 << 20}, {filecopy, 20 << 20}}, "a0 03"},
    };
    for (const Case& c : cases) {
        Staging s("kavl-stage-size");
        secureTarvo tarvo;
        ASSERT_TRUE(tarvo.secureTarvoInit());
        ASSERT_TRUE(tarvo.StartCopyFile());
        ASSERT_TRUE(tarvo.AddFile("", "trv022/1", dirmake));
        int n = 0;
        for (const auto& file : c.files) {
            std::string name = "f" + std::to_string(n++);
            s.image(name, std::string(file.second, 'x'));
            ASSERT_TRUE(tarvo.AddFile("images/" + name, file.first == xkwa ? "" : "trv022/1/" + name, file.first));
        }
        s.sim.knob("cc.a2.07", "1");
        s.sim.clearControllerLog();
        EXPECT_FALSE(tarvo.CompleteCopyFile());
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_NODYNPRESENT);
        EXPECT_EQ(s.requests("c0 a2 07"),
                  (std::vector<std::string>{std::string("c0 a2 07 01 10 ") + c.chunks + " 53 45 43 55 50 44 40"}))
            << c.what;
    }
}
