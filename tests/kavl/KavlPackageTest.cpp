// Package staging: the component id from package.xml, the folder listings,
// and (with the repository partition attached) the queue of the first call.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The devices text goes into the root element as raw XML, so callers must do their own escaping,
// as the case with shell characters does with &amp;. SoftwareComponent is the root get_comp_id
// accepts; the "other root" case skips this helper to show that another root is refused.
std::string package(const std::string& devices)
{
    return "<?xml version=\"1.0\"?>\n<SoftwareComponent>\n" + devices + "</SoftwareComponent>\n";
}

}  // namespace

// Each row gets its own simulator and its own package.xml, then checks three results together: the
// return value, the id written out, and the stored error code. The failing rows share one code, so
// the row's label in the message is what tells them apart.
TEST(KavlPackage, ComponentIdFromPackageXml)
{
    struct Case {
        const char* what;
        std::string xml;   // empty: no package.xml at all
        const char* id;    // null: 53
    };
    // Where several ids exist, the first in text order is expected, not the smallest number: "10"
    // sorts before "9" because '1' comes before '9'. The refused rows also show that Device must
    // be a direct child of SupportedDevices, and that an id holding a path separator or made of
    // dots fails, since the id becomes a folder name in the repository.
    const Case cases[] = {
        {"one id", package("<SupportedDevices><Device componentID=\"1234\"/></SupportedDevices>"), "1234"},
        {"text order", package("<SupportedDevices><Device componentID=\"9\"/><Device componentID=\"10\"/>"
                               "</SupportedDevices>"), "10"},
        {"several lists", package("<SupportedDevices><Device/></SupportedDevices>"
                                  "<SupportedDevices><Device componentID=\"B7\"/></SupportedDevices>"), "B7"},
        {"names with shell characters", package("<SupportedDevices><Device componentID=\"a&amp;b'; $(x)\"/>"
                                                "</SupportedDevices>"), "a&b'; $(x)"},
        {"no file", "", nullptr},
        {"not well-formed", "<SoftwareComponent><SupportedDevices>", nullptr},
        {"other root", "<Package><SupportedDevices><Device componentID=\"1\"/></SupportedDevices></Package>", nullptr},
        {"no componentID", package("<SupportedDevices><Device id=\"1\"/></SupportedDevices>"), nullptr},
        {"empty componentID", package("<SupportedDevices><Device componentID=\"\"/></SupportedDevices>"), nullptr},
        {"no SupportedDevices", package("<Device componentID=\"1\"/>"), nullptr},
        {"deeper Device", package("<SupportedDevices><Group><Device componentID=\"1\"/></Group></SupportedDevices>"),
         nullptr},
        {"id climbing out", package("<SupportedDevices><Device componentID=\"../x\"/></SupportedDevices>"), nullptr},
        {"id of dots", package("<SupportedDevices><Device componentID=\"..\"/></SupportedDevices>"), nullptr},
        {"id with backslash", package("<SupportedDevices><Device componentID=\"a\\b\"/></SupportedDevices>"), nullptr},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-package-id");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before get_comp_id reads it.
        if (!c.xml.empty())
            std::ofstream("package.xml") << c.xml;
        // The constructor already sends a type request to the controller, so the simulator has to
        // exist first.
        secureTarvo tarvo;
        // A marker value: on failure get_comp_id must leave the caller's string as it was, which
        // the check against "kept" below proves.
        std::string id = "kept";
        bool found = tarvo.get_comp_id(id);
        EXPECT_EQ(found, c.id != nullptr) << c.what;
        EXPECT_EQ(id, c.id ? c.id : "kept") << c.what;
        EXPECT_EQ(tarvo.getKAVLError(), c.id ? KAVL_OK_CODE : KAVL_PACKAGEXMLERROR) << c.what;
    }
}

TEST(KavlPackage, ListingNamesEverythingButDotsUnsorted)
{
    KavlSim sim("kavl-package-list");
    // The simulator maps the product's path to a real folder on the host. The test fills that
    // folder directly but asks for the listing by the product's path.
    std::string folder = sim.host().path("/tmp/TRV022/") + "77";
    fs::create_directories(folder + "/current");
    std::ofstream(folder + "/.hidden") << "";
    std::ofstream(folder + "/previous") << "";
    secureTarvo tarvo;
    // The old element must be gone afterwards, which shows that the listing replaces the vector's
    // content and does not append to it.
    std::vector<std::string> names = {"stale"};
    // Backslashes separate like slashes.
    ASSERT_TRUE(tarvo.system_specific_list_dir("/tmp/TRV022\\77", names));
    // The listing promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "current", "previous"}));
    // Listing a regular file fails, and it also empties the vector, which still held three names
    // from the call before.
    EXPECT_FALSE(tarvo.system_specific_list_dir("/tmp/TRV022/77/previous", names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INTERROR);
    // The lookup compares whole names and minds their case, and an empty list contains nothing,
    // not even the empty name.
    EXPECT_TRUE(string_in_list("current", {"previous", "current"}));
    EXPECT_FALSE(string_in_list("Current", {"previous", "current"}));
    EXPECT_FALSE(string_in_list("", {}));
}

namespace {

struct Queue {
    explicit Queue(const std::string& name,
                   const std::vector<std::string>& partitions = {"type=static bit=0 label=TRV022",
                                                                 "type=static bit=1 label=TRV023"})
        : sim(name)
    {
        sim.partitions(partitions);
        fs::create_directories(repo);
        std::ofstream("package.xml") << package("<SupportedDevices><Device componentID=\"9\"/>"
                                                "<Device componentID=\"10\"/></SupportedDevices>");
        for (const char* image : {"a.bin", "b.bin", "c.bin"})
            std::ofstream(image) << image;
        tarvo.reset(new secureTarvo);
        EXPECT_TRUE(tarvo->secureTarvoInit());
    }
    // mode destination, one entry a line (source too for moves).
    std::vector<std::string> queued() const
    {
        std::vector<std::string> found;
        for (const cfgEntry& entry : tarvo->cfgEntries()) {
            std::string line = std::to_string(entry.order) + " " + std::to_string(entry.mode) + " ";
            if (entry.mode == filemove || entry.mode == filecopy)
                line += entry.source + " > ";
            found.push_back(line + entry.destination);
        }
        return found;
    }
    // The rotation's entries, then package.xml and a.bin copied into
    // "current": what the first call queues.
    void expectRotationThenFirstImage(std::vector<std::string> rotation, const char* what) const
    {
        std::size_t n = rotation.size();
        rotation.push_back(std::to_string(n + 1) + " 1 package.xml > trv022/10/current/package.xml");
        rotation.push_back(std::to_string(n + 2) + " 1 a.bin > trv022/10/current/a.bin");
        EXPECT_EQ(queued(), rotation) << what;
    }
    std::size_t attached() const
    {
        std::size_t count = 0;
        for (const std::string& request : sim.requests())
            count += request.compare(0, 8, "c0 a2 05") == 0;
        return count;
    }
    KavlSim sim;
    std::string repo = "kvipm-state/parts/TRV022";
    std::unique_ptr<secureTarvo> tarvo;
};

}  // namespace

TEST(KavlPackage, FirstCallQueuesTheRotationLaterCallsTheirImage)
{
    // The old state has one file in each subfolder. The first image must therefore queue p1's
    // entry in previous, the move of c1 from current to previous, and package.xml, all ahead of
    // the image itself, so that current is cleared before new files arrive.
    Queue q("kavl-queue-rotation");
    fs::create_directories(q.repo + "/10/previous");
    fs::create_directories(q.repo + "/10/current");
    std::ofstream(q.repo + "/10/previous/p1") << "";
    std::ofstream(q.repo + "/10/current/c1") << "";
    ASSERT_TRUE(q.tarvo->StartCopyFile());
    ASSERT_TRUE(q.tarvo->AddNFile(q.sim.workDir() + "/a.bin"));
    // A path with backslashes: the base name follows the last separator.
    fs::create_directories("dir\\sub");
    // This relies on a host where a backslash is an ordinary character in file names: the folder
    // is called dir\sub and the file x\b.bin. The queue keeps that source unchanged but names the
    // destination b.bin.
    std::ofstream("dir\\sub/x\\b.bin") << "b";
    ASSERT_TRUE(q.tarvo->AddNFile("dir\\sub/x\\b.bin"));
    ASSERT_TRUE(q.tarvo->AddNFile("c.bin"));
    ASSERT_TRUE(q.tarvo->AddNFile("c.bin"));   // the same image again: nothing new
    std::vector<std::string> expected = {
        "1 5 trv022/10/previous/p1",
        "2 3 trv022/10/current/c1 > trv022/10/previous/c1",
        "3 1 package.xml > trv022/10/current/package.xml",
        "4 1 " + q.sim.workDir() + "/a.bin > trv022/10/current/a.bin",
    };
    std::vector<std::string> found = q.queued();
    // Guards the begin() + 4 below, which would run past the end of a shorter queue.
    ASSERT_GE(found.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 4), expected);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[4], "5 1 dir\\sub/x\\b.bin > trv022/10/current/b.bin");
    EXPECT_EQ(found[5], "6 1 c.bin > trv022/10/current/c.bin");
    // Four calls cause one attach: the repository is looked at for the first image only.
    EXPECT_EQ(q.attached(), 1u);
    EXPECT_FALSE(q.sim.anyViolation());
}

TEST(KavlPackage, FoldersMissingAreMade)
{
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        std::vector<std::string> queued;
    };
    const Case cases[] = {
        {"new component", {}, {"1 8 trv022/10", "2 8 trv022/10/current"}},
        {"neither subfolder", {"10"}, {"1 8 trv022/10/previous", "2 8 trv022/10/current"}},
        {"no previous", {"10/current"}, {"1 8 trv022/10/previous"}},
        {"no current", {"10/previous"}, {"1 8 trv022/10/current"}},
        {"both empty", {"10/previous", "10/current"}, {}},
    };
    for (const Case& c : cases) {
        Queue q("kavl-queue-folders");
        for (const std::string& folder : c.folders)
            fs::create_directories(q.repo + "/" + folder);
        ASSERT_TRUE(q.tarvo->StartCopyFile());
        ASSERT_TRUE(q.tarvo->AddNFile("a.bin")) << c.what;
        q.expectRotationThenFirstImage(c.queued, c.what);
    }
}

// "previous" is emptied only for a "current" that holds something to take
// its place: with "current" empty or missing its copy stays.
TEST(KavlPackage, PreviousStaysWhenCurrentHoldsNothing)
{
    struct Case {
        const char* what;
        bool currentFolder;
        std::vector<std::string> queued;
    };
    const Case cases[] = {
        {"current empty", true, {}},
        {"current missing", false, {"1 8 trv022/10/current"}},
    };
    for (const Case& c : cases) {
        Queue q("kavl-queue-keep");
        fs::create_directories(q.repo + "/10/previous");
        std::ofstream(q.repo + "/10/previous/p1") << "";
        if (c.currentFolder)
            fs::create_directories(q.repo + "/10/current");
        ASSERT_TRUE(q.tarvo->StartCopyFile());
        ASSERT_TRUE(q.tarvo->AddNFile("a.bin")) << c.what;
        q.expectRotationThenFirstImage(c.queued, c.what);
    }
}

TEST(KavlPackage, FailuresOfTheFirstCall)
{
    {
        // "previous" is a file: its listing fails, the partition is detached.
        Queue q("kavl-queue-previous-file");
        fs::create_directories(q.repo + "/10");
        // A regular file takes the place of the folder, so the name is found but cannot be listed.
        std::ofstream(q.repo + "/10/previous") << "";
        ASSERT_TRUE(q.tarvo->StartCopyFile());
        EXPECT_FALSE(q.tarvo->AddNFile("a.bin"));
        EXPECT_EQ(q.tarvo->getKAVLError(), KAVL_INTERROR);
        std::vector<std::string> requests = q.sim.requests();
        EXPECT_EQ(requests.back().compare(0, 8, "c0 a2 06"), 0) << "the partition is detached last";
    }
    {
        // No transaction: the repository is still looked at, then 9.
        Queue q("kavl-queue-no-transaction");
        // StartCopyFile was not called, so the order error is expected, and the attach made on the
        // way must still be paired with a detach as the last request.
        EXPECT_FALSE(q.tarvo->AddNFile("a.bin"));
        EXPECT_EQ(q.tarvo->getKAVLError(), KAVL_ADDORDERERROR);
        EXPECT_EQ(q.attached(), 1u);
        EXPECT_EQ(q.sim.requests().back().compare(0, 8, "c0 a2 06"), 0);
    }
}

// The partition table is the process's: this case has a process of its own.
TEST(KavlPackage, NoRepositoryPartitionQueuesNothing)
{
    {
        // The controller has no slot 22: the attach's code, nothing queued.
        Queue q("kavl-queue-no-slot", {"type=static bit=1 label=TRV023"});
        ASSERT_TRUE(q.tarvo->StartCopyFile());
        EXPECT_FALSE(q.tarvo->AddNFile("a.bin"));
        EXPECT_EQ(q.tarvo->getKAVLError(), KAVL_INVTARVOPART);
        EXPECT_TRUE(q.tarvo->cfgEntries().empty());
        // The call fails before any attach request goes out, so there is nothing to detach.
        EXPECT_EQ(q.attached(), 0u);
    }
}
