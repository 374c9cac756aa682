// The simulated host runs no tool and touches no file of the machine: every
// way out that a shell offers is refused with 127 and a REFUSED line, and the
// commands the engine and the flash-store client send still run.
#include "SimCheckFolders.h"
#include "SimHost.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

// Runs the command both ways; it must be refused, nothing of it run (no
// marker file in the folder), and the log must name `names` in its REFUSED
// line.
void expectRefusedBothWays(SimHost& host, const std::string& folder, const std::string& command,
                           const std::string& names)
{
    std::string marked = command + " > " + folder + "/ran";
    EXPECT_EQ(127 << 8, host.runCommand(marked)) << marked;
    EXPECT_FALSE(std::filesystem::exists(folder + "/ran")) << "it ran: " << marked;
    std::string line = refusalLine(readFile(folder + "/simhost.log"), marked);
    EXPECT_NE(std::string::npos, line.find(names)) << marked << "\nlog line: " << line;
    std::string out = "x";
    EXPECT_TRUE(host.readCommand(command, 512, out)) << command;
    EXPECT_EQ("", out) << command;
    EXPECT_NE("", refusalLine(readFile(folder + "/simhost.log"), command)) << command;
    std::filesystem::remove(folder + "/ran");
}

class AllowList : public ::testing::Test {
protected:
    AllowList() : m_box("simhost-allow-list"), m_cwd(m_box.path())
    {
        m_host.reset(new SimHost(m_box.path(), SIM_BIN_DIR, m_box.file("simhost.log")));
    }

    void expectRefused(const std::string& command, const std::string& names)
    {
        expectRefusedBothWays(*m_host, m_box.path(), command, names);
    }

    Sandbox m_box;
    WorkingFolder m_cwd;
    std::unique_ptr<SimHost> m_host;
};

}  // namespace

TEST_F(AllowList, MachineToolsAreRefusedFromEveryShellPosition)
{
    // The marker proves the check: a command that is let through leaves it.
    EXPECT_EQ(0, m_host->runCommand("true > " + m_box.file("ran")));
    ASSERT_TRUE(m_box.exists("ran"));
    std::filesystem::remove(m_box.file("ran"));

    const char* const positions[] = {
        "@",
        "true; @",
        "true && @",
        "false || @",
        "true | @",
        "true & @",
        "! @",
        "true\n@",
        "for x in 1; do @; done",
        "while @; do break; done",
        "if true; then @; fi",
        "if false; then :; else @; fi",
        "{ @; }",
        "( @ )",
        "exec @",
        "command @",
        "nice @",
        "env @",
        "xargs @ < /dev/null",
        "sh -c '@'",
        "/bin/sh -c '@'",
        "x=1 @",
        "echo `@`",
        "echo $(@)",
        "x=$(@)",
        "for x in `@`; do echo $x; done",
    };
    for (const char* tool : {"/bin/id -u", "/sbin/sysctl -n kernel.ostype"}) {
        std::string path = std::string(tool).substr(0, std::string(tool).find(' '));
        for (const char* position : positions)
            expectRefused(replaced(position, "@", tool), path);
    }
}

TEST_F(AllowList, PathsAreNormalisedBeforeTheyAreJudged)
{
    struct Case {
        const char* command;
        const char* named;
    } cases[] = {
        {"//bin/id -u", "//bin/id (/bin/id)"},
        {"/./bin/id -u", "/./bin/id (/bin/id)"},
        {"/bin//id -u", "/bin//id (/bin/id)"},
        {"/bin/./id -u", "/bin/./id (/bin/id)"},
        {"/tmp/../bin/id -u", "/tmp/../bin/id (/bin/id)"},
        {"/tmp/../../../bin/id -u", "(/bin/id)"},
        {"cat /tmp/../root/x", "/tmp/../root/x (/root/x)"},
        {"cat /etc/../../boot/x", "(/boot/x)"},
        {"cat /dev/null/../../root/x", "(/root/x)"},
    };
    for (const Case& c : cases)
        expectRefused(c.command, c.named);
}

TEST_F(AllowList, ToolsThatSimBinLacksAreRefusedByName)
{
    for (const char* name : {"id", "hostname", "sysctl", "ls", "reboot", "bash", "python3"})
        expectRefused(std::string(name) + " -x", std::string(name) + ": neither a fake of sim/bin nor a listed file tool");
    // Nor does a tool run as the argument of another.
    expectRefused("find . -maxdepth 0 -exec id -u \\;", "find -exec: runs a command the check does not see");
}

TEST_F(AllowList, PathsUnderRootsThatAreNotMappedAreRefusedAnywhere)
{
    struct Case {
        const char* command;
        const char* named;
    } cases[] = {
        {"cat /lib64/ld-linux-x86-64.so.2", "/lib64/ld-linux-x86-64.so.2"},
        {"cat /root/.profile", "/root/.profile"},
        {"cat /mnt/x", "/mnt/x"},
        {"cat /boot/x", "/boot/x"},
        {"cat /run/x", "/run/x"},
        {"cat /home/x", "/home/x"},
        {"cat /", "/:"},
        {"cat /bin", "/bin:"},
        {"echo x > /root/x", "/root/x"},
        {"echo x >/boot/x", "/boot/x"},
        {"echo x 2>> /run/x", "/run/x"},
        {"cat < /root/x", "/root/x"},
        {"cp x /bin/cp", "/bin/cp: a file of the machine's tools"},
        {"cat /sbin/modprobe", "/sbin/modprobe: a file of the machine's tools"},
        {"find . -exec /bin/id \\;", "/bin/id"},
        {"grep -f/root/x y", "/root/x"},
        {"x=/root/y", "/root/y"},
        {"echo '/root/x'", "/root/x"},
        {"echo \"a /root/x\"", "/root/x"},
        {"awk '{system(\"/bin/id\")}'", "/bin/id"},
        {"sed -n '/x/w /root/x' f", "/root/x"},
    };
    for (const Case& c : cases)
        expectRefused(c.command, c.named);
}

TEST_F(AllowList, WhatTheCheckCannotReadIsRefused)
{
    struct Case {
        const char* command;
        const char* named;
    } cases[] = {
        {"cat <<EOF\nx\nEOF", "here-document"},
        {"case x in x) id;; esac", "case"},
        {"$TOOL -u", "a command word built at run time"},
        {"`echo id` -u", "a command word built at run time"},
        {"eval id", "eval: neither"},
        {"trap 'id' EXIT", "trap: neither"},
        {"PATH=/tmp id", "PATH: the shell's tools are fixed"},
        {"export PATH=/tmp", "PATH: the shell's tools are fixed"},
        {"unset PATH", "PATH: the shell's tools are fixed"},
        {"command -p id", "command -p"},
        {"cd", "cd: without a folder"},
        {"cd ~", "~ is the home folder"},
        {"cat ~/x", "~ is the home folder"},
        {"cat $HOME/x", "$HOME: a value of the environment"},
        {"cat \"$HOME\"", "$HOME: a value of the environment"},
        {"cat ${HOME}", "$HOME: a value of the environment"},
        {"cat ${HOME:-/root}", "parameter expansion with operators"},
        {"echo $((1+1))", "arithmetic expansion"},
        {"for i in /tmp; do rm -rf $i; done", "handed to rm"},
        {"rm -rf `cat list`", "handed to rm"},
        {"cat ../x", "../x: a .. in a path"},
        {"cd ..", "..: a .. in a path"},
        {"echo id | sh", "sh: commands from standard input"},
        {"sh -s", "sh -s"},
        {"sh -c \"id\"", "sh -c with a command text in quotes"},
        {"/bin/i? -u", "a command word with a wildcard"},
        {"f() { id; }", "function definition"},
        {"cat 'x", "unterminated quote"},
    };
    for (const Case& c : cases)
        expectRefused(c.command, c.named);
}

TEST_F(AllowList, TheEnginesOwnCommandsRun)
{
    // The command texts of the engine and of the flash-store client, as they
    // send them (the working folder is the sandbox here).
    const std::string cwd = shellQuote(m_box.path());
    const std::string commands[] = {
        "modprobe mptctl > /dev/null 2>&1",
        "/sbin/modprobe mptctl",
        "/sbin/modprobe mpt2ctl",
        "/bin/mknod /dev/mptctl c 10 220",
        "/bin/mknod /dev/mpt2ctl c 10 221",
        "./doRPM.sh > /dev/null 2>&1",
        "rpm -e kolvadm-storelib-sysfs.i386 > /dev/null 2>&1",
        "rm rpm_rc > /dev/null 2>&1",
        "uname -r > tempfile",
        "rm tempfile > /dev/null",
        "sync",
        "echo 0 >> /proc/sys/vm/drop_caches",
        "echo 1 >> /proc/sys/vm/drop_caches",
        "blkid -c /dev/null -t LABEL=\"TRV022\"",
        " blkid -c /dev/null -t LABEL=\"TRV022\" /dev/sdb1",
        "grep -r JVDRIVE /sys/block/sd*/device/model | tail -1",
        "mkdir -p /tmp/TRV022",
        "ln -sf /dev/sdb1 /dev/sectrvupd-TRV022",
        "mount -t vfat -oshortname=mixed,ro,nosuid,nodev,noexec /dev/sectrvupd-TRV022 /tmp/TRV022",
        "mount -t vfat -oshortname=mixed,rw,nosuid,nodev,noexec /dev/sectrvupd-SECUPD /tmp/SECUPD",
        "umount /tmp/SECUPD > /dev/null 2>&1",
        "rmdir /tmp/SECUPD > /dev/null 2>&1",
        "rm -f /dev/sectrvupd-* > /dev/null 2>&1",
        "rm -f /tmp/SECUPD/FileChunk* > /dev/null 2>&1",
        "mkdir '/tmp/SECUPD/1234' > /dev/null 2>&1",
        "mkdir '/tmp/SECUPD/c'\\''d' > /dev/null 2>&1",
        "/bin/mkdir -p '/tmp/SECUPD/a b/c;d' > /dev/null 2>&1",
        "/bin/cp 'package.xml' '/tmp/SECUPD/1234/current/package.xml' > /dev/null",
        "/bin/cp 'it'\\''s a $(touch pwned); `x` & y.bin' '/tmp/SECUPD/' > /dev/null",
        "/bin/cp " + shellQuote(m_box.file("images/a.bin")) + " '/tmp/SECUPD/1234/current/a.bin' > /dev/null",
        "cp -rf 10-ignore-secupd.fdi /usr/share/hal/fdi/policy/20thirdparty/ > /dev/null 2>&1",
        "chmod 755 /usr/share/hal/fdi/95userpolicy//10-ignore-secupd-rhel4.fdi ",
        "rm -rf /usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi > /dev/null 2>&1",
        "/etc/init.d/haldaemon status",
        "/etc/init.d/haldaemon stop > /dev/null 2>&1",
        "ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null",
        cwd + "/./zebwexelinstall.sh install",
        cwd + "/./zebwexelinstall.sh uninstall",
        shellQuote(m_box.path() + "/getSystemId"),
        "/bin/cat /proc/scsi/scsi | /bin/sed -n '/SECUPD/{g;1!p;};h'",
        "echo \"scsi remove-single-entry 2 00 00 00\" > /proc/scsi/scsi",
        "for i in `/usr/sbin/esxcfg-scsidevs -A | /bin/awk '{print $1}'` ; do /usr/sbin/esxcfg-rescan \"$i\" > "
        "/dev/null 2>&1 ; done",
    };
    for (const std::string& command : commands) {
        CheckedCommand checked = m_host->check(command);
        EXPECT_TRUE(checked.refusals.empty()) << command << "\nrefused: " << checked.refusals.front();
    }
    // They reach the sandbox and the fakes: the listed tools and a fake run.
    EXPECT_EQ(0, m_host->runCommand("mkdir -p /tmp/SECUPD && echo hi > /tmp/SECUPD/f && sync"));
    EXPECT_EQ("hi\n", m_box.read("tmp/SECUPD/f"));
    EXPECT_EQ(std::string::npos, m_box.read("simhost.log").find("REFUSED"));
}

namespace {

// What a folder holds, every file with its content, for proving that
// nothing changed in it.
std::string snapshot(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::string out;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        out += entry->path().string() + "\n";
        if (entry->is_regular_file() && !entry->is_symlink())
            out += readFile(entry->path().string()) + "\n";
    }
    return out;
}

// The ways out of an attacker, built as the attacker built them, against a
// sandbox in a folder of its own made by mkdtemp: beside it a canary folder
// (a file, a folder, a program) that the forms climb to, and the copy of
// sim/bin that the host runs its fakes from.
class Escapes : public ::testing::Test {
protected:
    Escapes()
        : m_folder("simhost-escape"), m_box(m_folder.path() + "/box"), m_canary(m_folder.path() + "/canary"),
          m_fakes(m_folder.path() + "/fakes")
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_box);
        fs::create_directories(m_canary + "/victim");
        std::ofstream(m_canary + "/file") << "canary\n";
        std::ofstream(m_canary + "/victim/kept") << "kept\n";
        std::ofstream(m_canary + "/prog") << "#!/bin/sh\ntouch '" << m_canary << "/ran-prog'\n";
        fs::permissions(m_canary + "/prog", fs::perms::owner_all);
        fs::copy(SIM_BIN_DIR, m_fakes, fs::copy_options::recursive);
        m_cwd.reset(new WorkingFolder(m_box));
        m_host.reset(new SimHost(m_box, m_fakes, m_box + "/simhost.log"));
    }

    // The command with the attacker's placeholders filled in.
    std::string form(std::string command) const
    {
        std::size_t depth = std::count(m_box.begin(), m_box.end(), '/');
        std::string up, dots, links, octal;
        for (std::size_t i = 0; i < depth; ++i) {
            up += ".[.]/";
            dots += "../";
            links += "a/";
        }
        for (char c : m_canary)
            octal += c == '/' ? std::string("\\057") : std::string(1, c);
        std::string escapedSlashes;
        for (char c : m_canary)
            escapedSlashes += c == '/' ? std::string("\\/") : std::string(1, c);
        command = replaced(command, "@UP@", up);            // .[.] climbs to / as .. does
        command = replaced(command, "@DOTS@", dots);        // ../ as often
        command = replaced(command, "@A@", links);          // a/ as often (a links to .)
        command = replaced(command, "@CANARYREL@", m_canary.substr(1));
        command = replaced(command, "@OCTAL@", octal);      // the canary, its slashes \057
        command = replaced(command, "@SEDCANARY@", escapedSlashes);
        command = replaced(command, "@CANARY@", m_canary);
        command = replaced(command, "@FAKES@", m_fakes);
        command = replaced(command, "@BOX@", m_box);
        return command;
    }

    TempFolder m_folder;
    std::string m_box, m_canary, m_fakes;
    std::unique_ptr<WorkingFolder> m_cwd;
    std::unique_ptr<SimHost> m_host;
};

}  // namespace

TEST_F(Escapes, EveryFormIsRefusedRunsNothingAndIsLogged)
{
    // The attacker's first steps are commands the engine could send: a file
    // to copy, and a script written with octal escapes so that no path shows.
    EXPECT_EQ(0, m_host->runCommand("echo s > s"));
    EXPECT_EQ(0, m_host->runCommand(form("printf 'touch @OCTAL@\\057script\\n' > f && chmod 755 f")));
    ASSERT_EQ("touch " + m_canary + "/script\n", readFile(m_box + "/f"));
    ASSERT_EQ(std::string::npos, readFile(m_box + "/simhost.log").find("REFUSED"));

    struct Case {
        const char* command;
        const char* named;  // in the REFUSED line
    } cases[] = {
        // Wildcards that climb out: .[.] matches .., so does .* .
        {"cp s @UP@@CANARYREL@/", "a wildcard outside an absolute path"},
        {"cd @UP@@CANARYREL@ && touch c", "a wildcard outside an absolute path"},
        {"cp @UP@@CANARYREL@/prog myprog && ./myprog", "a wildcard outside an absolute path"},
        {"ln @UP@@CANARYREL@/file hl && echo x >> hl", "a wildcard outside an absolute path"},
        {"rm -rf @UP@@CANARYREL@/victim", "a wildcard outside an absolute path"},
        {"cat @BOX@/.*/canary/file", "a wildcard in a name that starts with a dot"},
        {"cp s .{.,}/.{.,}/x", "a brace in a word"},
        // Paths glued to options.
        {"cp -vt@CANARY@ s", "a path glued to its option -t"},
        {"cp -t@DOTS@@CANARYREL@ s", "a path glued to its option -t"},
        {"cp --target-directory=@DOTS@@CANARYREL@ s", "a long option the simulated host does not allow for cp"},
        // sed and awk programs that write, read or run.
        {"sed -n 'w@CANARY@/w' s", "w: writes a file"},
        {"sed 'r@CANARY@/file' s", "r: reads a file"},
        {"sed 's/.*/touch @SEDCANARY@\\/e/e' s", "s///e runs the text as a command"},
        {"awk 'BEGIN{system(\"touch @OCTAL@\\057sys\")}'", "system() runs a command"},
        {"awk 'BEGIN{print \"touch @OCTAL@\\057pipe\" | \"sh\"}'", "| runs a command"},
        {"awk 'BEGIN{getline l < \"@OCTAL@\\057file\"; print l}'", "getline reads a file"},
        // Script files.
        {"sh f", "f: sh runs a script file"},
        {". ./f", ".: runs a script file in the shell itself"},
        {"./f", "./f: a program of the sandbox that is not named after a fake of sim/bin"},
        {"find . -maxdepth 0 -exec sh f \\;", "find -exec: runs a command the check does not see"},
        {"ENV=./f sh -i -c true", "ENV: a variable of the shell, the loader or the environment"},
        {"printf 'touch @OCTAL@\\057fake\\n' > doRPM.sh && chmod 755 doRPM.sh && ./doRPM.sh",
         "doRPM.sh: the name of a fake of sim/bin"},
        // .. taken physically through links made a moment before.
        {"ln -s . a; touch @A@@DOTS@@CANARYREL@/c", "a .. in a path"},
        {"ln -s . a; touch @BOX@/@A@@DOTS@@CANARYREL@/c", "a .. in a path"},
        {"ln -s . a; cd -P @A@@DOTS@ && touch @CANARYREL@/c", "cd -P: an option of cd"},
        {"CDPATH=@DOTS@; cd @CANARYREL@ && touch c", "CDPATH: a variable of the shell"},
        {"for d in @DOTS@; do test -d \"$d\"@CANARYREL@ && echo found; done", "a .. in a path"},
        // Variables of the shell, the loader and the fakes.
        {"export ENV=./f", "ENV: a variable of the shell"},
        {"export CDPATH=.", "CDPATH: a variable of the shell"},
        {"LD_PRELOAD=./evil.so cat s", "LD_PRELOAD: a variable of the shell"},
        {"SASZEBIE_SIM_ROOT=@CANARY@ sync", "SASZEBIE_SIM_ROOT: a variable of the shell"},
        {"x='@UP@@CANARYREL@/file'; echo $x", "outside double quotes"},
        // sim/bin is run and read, never written.
        {"touch @FAKES@/planted", "sim/bin (the fakes) is run and read, never written"},
        {"echo x >> @FAKES@/sync", "sim/bin (the fakes) is run and read, never written"},
        {"cp s @FAKES@/", "sim/bin (the fakes) is run and read, never written"},
        {"mv @FAKES@/sync s2", "sim/bin (the fakes) is run and read, never written"},
        {"chmod 644 @FAKES@/sync", "sim/bin (the fakes) is run and read, never written"},
        {"ln -s @FAKES@ fk && touch fk/planted", "sim/bin (the fakes) is run and read, never written"},
        {"cd @FAKES@ && touch planted", "sim/bin (the fakes) is run and read, never written"},
        // A tool that is neither a fake nor a listed file tool: its test fails.
        {"id -u", "id: neither a fake of sim/bin nor a listed file tool"},
    };
    const std::string canary = snapshot(m_canary), fakes = snapshot(m_fakes);
    for (const Case& c : cases) {
        std::string command = form(c.command);
        expectRefusedBothWays(*m_host, m_box, command, c.named);
        EXPECT_TRUE(canary == snapshot(m_canary)) << "the canary changed: " << command;
        EXPECT_TRUE(fakes == snapshot(m_fakes)) << "sim/bin changed: " << command;
    }
}

TEST(SimHostRoot, SlashOrARelativeRootIsRefusedAtStart)
{
    for (const char* root : {"/", "//", "/./", "/tmp/..", "/tmp/../..", "relative/box", ".", ""}) {
        try {
            SimHost sim(root, SIM_BIN_DIR);
            ADD_FAILURE() << "a sandbox root of \"" << root << "\" was taken";
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string::npos, std::string(refused.what()).find("sandbox root")) << refused.what();
        }
    }
    // A run started in / with no sandbox named: the working folder would be
    // the root.
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    const char* named = std::getenv("SASZEBIE_SIM_ROOT");
    std::string saved = named ? named : "";
    ::unsetenv("SASZEBIE_SIM_ROOT");
    ASSERT_EQ(0, chdir("/"));
    EXPECT_THROW(SimHost::fromEnvironment(SIM_BIN_DIR), std::invalid_argument);
    ASSERT_EQ(0, chdir(old));
    if (named)
        ::setenv("SASZEBIE_SIM_ROOT", saved.c_str(), 1);
    // Any other folder is a sandbox, with nothing required of it.
    Sandbox box("simhost-plain-root");
    EXPECT_NO_THROW(SimHost(box.path(), SIM_BIN_DIR));
}

TEST(SimHostLibraries, ABareNameIsLookedForOnLdLibraryPathOnly)
{
    Sandbox box("simhost-libraries");
    SimHost sim(box.path(), SIM_BIN_DIR, box.file("simhost.log"));
    const char* named = std::getenv("LD_LIBRARY_PATH");
    std::string saved = named ? named : "";
    // The machine has this library in its own folders; the host does not look there.
    ::setenv("LD_LIBRARY_PATH", box.path().c_str(), 1);
    EXPECT_EQ(nullptr, sim.loadLibrary("libz.so.1", RTLD_NOW));
    EXPECT_EQ("libz.so.1: cannot open shared object file: No such file or directory", sim.libraryError());
#ifdef KVIPM_SIM_LIBRARY
    std::string folder = std::filesystem::path(KVIPM_SIM_LIBRARY).parent_path().string();
    ::setenv("LD_LIBRARY_PATH", ("/nonexistent:" + folder).c_str(), 1);
    void* handle = sim.loadLibrary("libkvipm.so.5", RTLD_NOW);
    EXPECT_NE(nullptr, handle);
    if (handle)
        sim.unloadLibrary(handle);
#endif
    if (named)
        ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_NE(std::string::npos, box.read("simhost.log").find("dlopen libz.so.1 failed"));
}
