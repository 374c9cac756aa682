// The fake host tools of sim/bin act only inside the simulated host's sandbox:
// a path outside it, given to them or read from a stand-in device or a knob,
// is a VIOLATION and nothing is done; their own folder is never written; and
// their mount lines escape blanks as the kernel's /proc/mounts does.
#include "SimCheckFolders.h"
#include "SimHost.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every entry below a folder with its kind and content, to see that nothing
// in it changed.
std::string snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string& seen = entries[entry.path().string()];
        if (entry.is_symlink())
            seen = "link " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            seen = "file " + readFile(entry.path().string());
        else
            seen = "folder";
    }
    std::string text;
    for (const auto& entry : entries)
        text += entry.first + ": " + entry.second + "\n";
    return text;
}

// A folder outside every sandbox, made by mkdtemp in /tmp, with a file and a
// folder in it, that no tool may touch.
class Canary {
public:
    Canary() : m_folder("simtools-canary", "/tmp"), m_path(m_folder.path())
    {
        if (m_path.empty())
            throw std::runtime_error("no canary folder in /tmp");
        write("keep", "canary\n");
        write("inner/keep", "canary too\n");
        m_before = snapshot(m_path);
    }
    const std::string& path() const { return m_path; }
    bool untouched() const { return snapshot(m_path) == m_before; }

private:
    void write(const std::string& relative, const std::string& text) const
    {
        fs::path file = m_path + "/" + relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    TempFolder m_folder;
    std::string m_path;
    std::string m_before;
};

// Runs a fake of sim/bin (or of a copy of it) on the simulated host of root.
ProcessResult runTool(const std::string& bin, const std::string& root, std::vector<std::string> argv,
                      const std::string& cwd)
{
    argv[0] = bin + "/" + argv[0];
    std::vector<std::pair<std::string, std::string>> env = {{"PATH", bin + ":" + SimHost::defaultToolsDir()}};
    if (!root.empty())
        env.emplace_back("SASZEBIE_SIM_ROOT", root);
    return runProcess(argv, cwd, env);
}

// A partition as the simulated controller presents it: its folder with one
// file, and the stand-in device dev/sdb1 naming folder.
void presentPartition(const Sandbox& box, const std::string& folder)
{
    box.write("parts/TRV022/old.txt", "old\n");
    box.write("dev/sdb1", "label=TRV022\nfolder=" + folder + "\ncapacity=0\n");
    fs::create_directories(box.file("tmp/TRV022"));
}

void mounted(const Sandbox& box, const std::string& dir)
{
    box.write("proc/mounts", box.file("dev/sdb1") + " " + dir + " vfat rw 0 0\n");
}

}  // namespace

TEST(SimTools, PathsOutsideTheSandboxAreViolations)
{
    Canary canary;
    struct Case {
        const char* name;
        std::function<void(const Sandbox&, const std::string& canary)> setUp;
        std::vector<std::string> argv;  // SB stands for the sandbox, CANARY for the canary folder
        std::string violation;          // the line's text after "VIOLATION "
    };
    const std::vector<Case> cases = {
        {"mount, the partition's folder outside",
         [](const Sandbox& box, const std::string& c) { presentPartition(box, c); },
         {"mount", "-t", "vfat", "-orw", "SB/dev/sdb1", "SB/tmp/TRV022"},
         "mount: the partition's folder CANARY lies outside the sandbox; nothing done"},
        {"mount, the partition's folder climbing out",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, box.file("parts/") + upToTheTop(box.file("parts")) + c.substr(1));
         },
         {"mount", "-t", "vfat", "-orw", "SB/dev/sdb1", "SB/tmp/TRV022"},
         "mount: the partition's folder CLIMBING lies outside the sandbox; nothing done"},
        {"mount, the partition's folder a link leading out",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, box.file("out"));
             fs::create_symlink(c, box.file("out"));
         },
         {"mount", "-t", "vfat", "-orw", "SB/dev/sdb1", "SB/tmp/TRV022"},
         "mount: the partition's folder /out lies outside the sandbox; nothing done"},
        {"mount, the mount point outside",
         [](const Sandbox& box, const std::string&) { presentPartition(box, box.file("parts/TRV022")); },
         {"mount", "-t", "vfat", "-orw", "SB/dev/sdb1", "CANARY"},
         "mount: the mount point CANARY lies outside the sandbox; nothing done"},
        {"mount, a link in the mount point leading out",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, box.file("parts/TRV022"));
             box.write("parts/TRV022/inner/new.txt", "new\n");
             fs::create_symlink(c + "/inner", box.file("tmp/TRV022/inner"));
         },
         {"mount", "-t", "vfat", "-orw", "SB/dev/sdb1", "SB/tmp/TRV022"},
         "mount: a link in the mount point /tmp/TRV022 lies outside the sandbox; nothing done"},
        {"mount, a folder of mount_blocks climbing out",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, box.file("parts/TRV022"));
             box.write("simtools.conf", "mount_blocks=" + upToTheTop(box.file("tmp/TRV022")) + c.substr(1) + "/made\n");
         },
         {"mount", "-t", "vfat", "-orw", "SB/dev/sdb1", "SB/tmp/TRV022"},
         "mount: the folder of mount_blocks /tmp/TRV022/BLOCKS lies outside the sandbox; nothing done"},
        {"umount, the partition's folder outside",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, c);
             box.write("tmp/TRV022/new.txt", "new\n");
             mounted(box, box.file("tmp/TRV022"));
         },
         {"umount", "SB/tmp/TRV022"},
         "umount: the partition's folder CANARY lies outside the sandbox; nothing done"},
        {"umount, the partition's folder a link leading out",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, box.file("out"));
             fs::create_symlink(c, box.file("out"));
             box.write("tmp/TRV022/new.txt", "new\n");
             mounted(box, box.file("tmp/TRV022"));
         },
         {"umount", "SB/tmp/TRV022"},
         "umount: the partition's folder /out lies outside the sandbox; nothing done"},
        {"umount, a stand-in without a folder",
         [](const Sandbox& box, const std::string&) {
             box.write("dev/sdb1", "label=TRV022\ncapacity=0\n");
             box.write("tmp/TRV022/new.txt", "new\n");
             mounted(box, box.file("tmp/TRV022"));
         },
         {"umount", "SB/tmp/TRV022"},
         "umount: the partition's folder (none) lies outside the sandbox; nothing done"},
        {"umount, the mount point outside",
         [](const Sandbox& box, const std::string& c) {
             presentPartition(box, box.file("parts/TRV022"));
             mounted(box, c);
         },
         {"umount", "CANARY"},
         "umount: the mount point CANARY lies outside the sandbox; nothing done"},
    };
    for (const Case& c : cases) {
        Sandbox box("simtools-outside");
        c.setUp(box, canary.path());
        const std::string before = snapshot(box.path());
        std::vector<std::string> argv;
        for (std::string word : c.argv) {
            if (word.compare(0, 2, "SB") == 0)
                word = box.path() + word.substr(2);
            argv.push_back(word == "CANARY" ? canary.path() : word);
        }
        ProcessResult run = runTool(SIM_BIN_DIR, box.path(), argv, box.path());
        EXPECT_EQ(run.exitCode, 32) << c.name << "\n" << run.err;
        EXPECT_TRUE(canary.untouched()) << c.name << "\n" << snapshot(canary.path());

        std::string violation = c.violation;
        // The log shows the host's paths, without the sandbox.
        const std::string outside = canary.path().substr(1);
        for (const auto& name : {std::make_pair("CANARY", canary.path()),
                                 std::make_pair("CLIMBING", "/parts/" + upToTheTop(box.file("parts")) + outside),
                                 std::make_pair("BLOCKS", upToTheTop(box.file("tmp/TRV022")) + outside + "/made")}) {
            std::size_t at = violation.find(name.first);
            if (at != std::string::npos)
                violation.replace(at, std::string(name.first).size(), name.second);
        }
        std::string log = box.read("simtools.log");
        EXPECT_NE(log.find("\nVIOLATION " + violation + "\n"), std::string::npos) << c.name << "\n" << log;
        // Nothing done in the sandbox either: only the log is new.
        fs::remove(box.file("simtools.log"));
        EXPECT_EQ(snapshot(box.path()), before) << c.name;
    }
}

TEST(SimTools, MountAndUnmountInsideTheSandbox)
{
    // The same hand-over as the table's, all of it inside: no violation.
    Sandbox box("simtools-inside");
    presentPartition(box, box.file("parts/TRV022"));
    ProcessResult run = runTool(SIM_BIN_DIR, box.path(),
                                {"mount", "-t", "vfat", "-orw", box.file("dev/sdb1"), box.file("tmp/TRV022")},
                                box.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(box.read("tmp/TRV022/old.txt"), "old\n");
    box.write("tmp/TRV022/new.txt", "new\n");
    run = runTool(SIM_BIN_DIR, box.path(), {"umount", box.file("tmp/TRV022")}, box.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(box.read("parts/TRV022/new.txt"), "new\n");
    EXPECT_TRUE(fs::is_empty(box.file("tmp/TRV022")));
    EXPECT_EQ(box.read("simtools.log").find("VIOLATION"), std::string::npos) << box.read("simtools.log");
}

TEST(SimTools, MountLinesEscapeBlanksAsTheKernelDoes)
{
    // A sandbox whose path holds a blank, a tab and a backslash, and a mount
    // point with a blank and a line end: /proc/mounts writes them as \040,
    // \011, \134 and \012, so its lines still split on blanks.
    Sandbox box("simtools mounts\twith\\escapes");
    presentPartition(box, box.file("parts/TRV022"));
    const std::string dir = box.file("tmp/TRV 022\nx");
    fs::create_directories(dir);
    const std::vector<std::string> mount = {"mount", "-t", "vfat", "-orw", box.file("dev/sdb1"), dir};
    ProcessResult run = runTool(SIM_BIN_DIR, box.path(), mount, box.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::string line = box.read("proc/mounts");
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    std::vector<std::string> fields;
    std::string word;
    for (char c : line.substr(0, line.size() - 1)) {
        if (c == ' ') {
            fields.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    fields.push_back(word);
    ASSERT_EQ(fields.size(), 6u) << line;
    const std::string escapedBox = "simtools\\040mounts\\011with\\134escapes";
    auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_TRUE(endsWith(fields[0], escapedBox + "-" + std::to_string(getpid()) + "/dev/sdb1")) << line;
    EXPECT_TRUE(endsWith(fields[1], escapedBox + "-" + std::to_string(getpid()) + "/tmp/TRV\\040022\\012x")) << line;
    EXPECT_EQ(fields[1].find('\t'), std::string::npos) << line;
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()),
              (std::vector<std::string>{"vfat", "rw", "0", "0"}));

    // Mounted already: the line is read back as the same folder.
    EXPECT_EQ(runTool(SIM_BIN_DIR, box.path(), mount, box.path()).exitCode, 32);
    box.write("tmp/TRV 022\nx/new.txt", "new\n");
    run = runTool(SIM_BIN_DIR, box.path(), {"umount", dir}, box.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(box.read("parts/TRV022/new.txt"), "new\n");
    EXPECT_EQ(box.read("proc/mounts"), "");
    EXPECT_EQ(box.read("simtools.log").find("VIOLATION"), std::string::npos) << box.read("simtools.log");
}

TEST(SimTools, NoToolWritesIntoItsOwnFolder)
{
    // A copy of sim/bin run as it is: with its own folder as the sandbox, or
    // with no sandbox from inside it. Each tool refuses (exit 2) and the
    // folder stays as it was; getSystemId only reads.
    Sandbox box("simtools-own-folder");
    const std::string bin = box.file("bin");
    fs::copy(SIM_BIN_DIR, bin, fs::copy_options::recursive);
    box.write("bin/zebwexel.conf", "library=" + bin + "/uname\n");
    ::unsetenv("SASZEBIE_SIM_ROOT");
    const std::string before = snapshot(bin);
    const std::map<std::string, std::vector<std::string>> args = {
        {"haldaemon", {"start"}}, {"zebwexelinstall.sh", {"install"}}, {"mount", {"-orw", "/dev/sdb1", "/tmp/x"}},
        {"umount", {"/tmp/x"}},   {"rpm", {"-i", "x.rpm"}},            {"modprobe", {"mptctl"}},
        {"uname", {"-r"}},        {"mknod", {"/dev/mptctl", "c", "10", "220"}},
        {"esxcfg-rescan", {"vmhba0"}}, {"esxcfg-scsidevs", {"-A"}},
    };
    for (const auto& entry : fs::directory_iterator(SIM_BIN_DIR)) {
        if (!entry.is_regular_file())
            continue;
        const std::string tool = entry.path().filename().string();
        std::vector<std::string> argv = {tool};
        auto known = args.find(tool);
        if (known != args.end())
            argv.insert(argv.end(), known->second.begin(), known->second.end());
        for (const std::string& root : {bin, std::string()}) {
            ProcessResult run = runTool(bin, root, argv, bin);
            if (tool != "getSystemId") {
                EXPECT_EQ(run.exitCode, 2) << tool << " with sandbox '" << root << "'\n" << run.out << run.err;
            }
            EXPECT_EQ(snapshot(bin), before) << tool << " with sandbox '" << root << "'";
        }
    }
}
