/*
 * Puts a SimHost on a sandbox folder made for the test and checks what comes back for the fixed
 * paths of a host. path() and mapCommand() are checked by the text they return, runCommand() and
 * readCommand() by exit status, output and the files or log lines left in the sandbox. One test
 * installs its host with setHost() and works through host(); the others call the object directly.
 * The installed host and the working folder belong to the whole process, so a test that changes
 * one puts it back at its end.
 */
#include "SimCheckFolders.h"
#include "SimHost.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {


}  // namespace

TEST(SimHost, MapsFixedPathsIntoTheSandboxOnly)
{
    Sandbox box("simhost-paths");
    SimHost sim(box.path(), SIM_BIN_DIR);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/etc/redhat-release", box.path() + "/etc/redhat-release"},
        {"/proc/mpt/ioc0", box.path() + "/proc/mpt/ioc0"},
        {"/tmp/TRV022", box.path() + "/tmp/TRV022"},
        {"/dev/mptctl", box.path() + "/dev/mptctl"},
        {"/dev/null", "/dev/null"},
        {box.path() + "/x", box.path() + "/x"},
        // Neither the host's nor the sandbox's (the working folder lies
        // outside it): refused.
        {"./libstorelib.so", ""},
        {"relative/file", ""},
        {"/home/user", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, sim.path(c.in)) << c.in;
}

TEST(SimHost, RewritesFixedPathsInCommands)
{
    Sandbox box("simhost-commands");
    SimHost sim(box.path(), SIM_BIN_DIR);
    const std::string r = box.path();
    // The cases fix where a path starts and ends in a command. One after a blank or an opening
    // quote gets the sandbox put before it, and the | after /proc/scsi/scsi is left alone. The
    // /tmp in a/tmp/b is the middle of a relative path and stays, as do /dev/null and paths
    // already in the sandbox.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"modprobe mptctl > /dev/null 2>&1", "modprobe mptctl > /dev/null 2>&1"},
        {"mount -o ro /dev/sectrvupd-TRV022 /tmp/TRV022", "mount -o ro " + r + "/dev/sectrvupd-TRV022 " + r + "/tmp/TRV022"},
        {"cp x.fdi '/usr/share/hal/fdi/policy/'", "cp x.fdi '" + r + "/usr/share/hal/fdi/policy/'"},
        {"cat /proc/scsi/scsi|grep x", "cat " + r + "/proc/scsi/scsi|grep x"},
        {"echo a/tmp/b", "echo a/tmp/b"},
        {"ls " + r + "/tmp", "ls " + r + "/tmp"},
        {"'" + r + "'/./zebwexelinstall.sh install", "'" + r + "'/./zebwexelinstall.sh install"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, sim.mapCommand(c.in)) << c.in;
}

TEST(SimHost, VirtualTimeAndRealShell)
{
    Sandbox box("simhost-time");
    SimHost sim(box.path(), SIM_BIN_DIR, box.file("host.log"));
    // The installed host is a local object, so the previous one has to go back before the test
    // returns, or host() would reach a destroyed object.
    Host* previous = setHost(&sim);
    host().sleepSeconds(5);
    host().sleepSeconds(1);
    // Two reads with no sleep between them must already differ: a loop that waits for the tick
    // count to move would otherwise never end.
    long a = host().processTicks();
    long b = host().processTicks();
    EXPECT_GT(b, a) << "the process clock advances so busy waits end";
    EXPECT_EQ((std::vector<unsigned>{5, 1}), sim.sleeps());
    // The sum of the two sleeps, 5 + 1; sleeps() keeps them one by one in call order.
    EXPECT_EQ(6u, sim.virtualSeconds());

    EXPECT_EQ(0, host().runCommand("mkdir -p /tmp/SECUPD && echo hi > /tmp/SECUPD/f"));
    EXPECT_EQ("hi\n", box.read("tmp/SECUPD/f")) << "the command ran inside the sandbox";
    std::string out;
    // The limit of 4 cuts the six characters to "abcd", and a cut output still counts as success.
    EXPECT_TRUE(host().readCommand("printf 'abcdef'", 4, out));
    EXPECT_EQ("abcd", out);
    EXPECT_NE(0, host().runCommand("exit 3"));
    setHost(previous);
    // Both lines are looked for as one string, so nothing else may be logged between the two
    // sleeps.
    EXPECT_NE(std::string::npos, box.read("host.log").find("sleep 5\nsleep 1\n"));
}

TEST(SimHost, SandboxUnderAMappedRootIsNotMappedTwice)
{
    // A sandbox may itself lie under /tmp: its own paths stay as they are.
    TempFolder made("simhost-tmp", "/tmp");
    const std::string box = made.path() + "/sandbox-x";
    SimHost sim(box, SIM_BIN_DIR);
    EXPECT_EQ(box + "/tmp/SECUPD", sim.path("/tmp/SECUPD"));
    EXPECT_EQ(box + "/f", sim.path(box + "/f"));
    // This neighbour shares the sandbox's name as a prefix, sandbox-x against sandbox-xyz, yet
    // lies outside it. A bare prefix comparison would leave it unmapped; as a path under /tmp it
    // belongs below the sandbox.
    EXPECT_EQ(box + made.path() + "/sandbox-xyz", sim.path(made.path() + "/sandbox-xyz"));
    EXPECT_EQ("cd '" + box + "' && ls " + box + "/tmp", sim.mapCommand("cd '" + box + "' && ls " + box + "/tmp"));
    EXPECT_EQ("'" + box + "'/./zebwexelinstall.sh", sim.mapCommand("'" + box + "'/./zebwexelinstall.sh"));
}

TEST(SimHost, TheWorkingFolderIsNotMappedEvenUnderAMappedRoot)
{
    // CI may check the project out under /tmp: a test's own folder stays as it is.
    TempFolder made("simhost-cwd", "/tmp");
    std::string folder = made.path() + "/it's a \"dir\" $HOME; x";
    std::filesystem::create_directories(folder);
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    // The working folder is process-wide. The checks up to the chdir back are EXPECTs, so a failed
    // one doesn't leave later tests in this folder.
    ASSERT_EQ(0, chdir(folder.c_str()));
    {
        SimHost sim(folder + "/root", SIM_BIN_DIR);
        // The folder lies under /tmp and would be mapped by that rule, but as the working folder
        // it must come back unchanged, quoting included.
        std::string installer = shellQuote(folder) + "/./zebwexelinstall.sh install";
        EXPECT_EQ(installer, sim.mapCommand(installer));
        EXPECT_EQ(folder + "/root/tmp/SECUPD", sim.path("/tmp/SECUPD"));
        // The sandbox's own name goes to the shell quoted: its quote, blanks,
        // $HOME and ; are no shell syntax.
        EXPECT_EQ("ls " + shellQuote(folder + "/root") + "/tmp/SECUPD", sim.mapCommand("ls /tmp/SECUPD"));
        std::filesystem::create_directories(folder + "/root/tmp/SECUPD");
        // The text comparison above can't show that the quoting works; status 0 here means the
        // shell really reached the folder whose name holds a quote, blanks and a semicolon.
        EXPECT_EQ(0, sim.runCommand("test -d /tmp/SECUPD"));
    }
    ASSERT_EQ(0, chdir(old));
}

TEST(SimHost, MapsAPathAfterABackquote)
{
    Sandbox box("simhost-backquote");
    SimHost sim(box.path(), SIM_BIN_DIR);
    // A fixed path after a backquote goes into the sandbox; a tool named by
    // its absolute path runs as sim/bin's fake, also there.
    EXPECT_EQ(sim.mapCommand("for i in `cat /proc/scsi/scsi` ; do echo $i ; done"),
              "for i in `cat " + box.path() + "/proc/scsi/scsi` ; do echo $i ; done");
    EXPECT_EQ(sim.mapCommand("for i in `/usr/sbin/esxcfg-scsidevs -A` ; do echo $i ; done"),
              std::string("for i in `") + SIM_BIN_DIR + "/esxcfg-scsidevs -A` ; do echo $i ; done");
}

TEST(SimHost, CommandOutputShowsTheHostsPaths)
{
    Sandbox box("simhost-unmap");
    SimHost sim(box.path(), SIM_BIN_DIR);
    box.write("sys/block/sdb/device/model", "JVDRIVE\n");
    // The second disk gives the wildcard two files to match, and with more than one file grep puts
    // the file name before each match. That name is the sandbox's real path, which must come back
    // as the host's.
    box.write("sys/block/sda/device/model", "LOCALDISK\n");
    std::string out;
    ASSERT_TRUE(sim.readCommand("grep -r JVDRIVE /sys/block/sd*/device/model | tail -1", 512, out));
    EXPECT_EQ(out, "/sys/block/sdb/device/model:JVDRIVE\n");
}

TEST(SimHost, RefusesMachineToolsThatSimBinLacks)
{
    // An empty tool folder: mount, umount, blkid, ps and sync would be the
    // machine's own.
    Sandbox box("simhost-refuse");
    std::filesystem::create_directories(box.file("bin"));
    SimHost sim(box.file("root"), box.file("bin"), box.file("host.log"));
    // What counts is whether the name stands where the shell would run it: first, after a
    // semicolon, inside backquotes or after then. The same name as an argument of echo or grep is
    // no reason to refuse.
    struct Case { const char* command; bool refused; } cases[] = {
        {"mount -t vfat /dev/sdb1 /tmp/x", true},
        {"umount /tmp/SECUPD > /dev/null 2>&1", true},
        {"sync", true},
        {"echo 0 >> /proc/sys/vm/drop_caches; sync", true},
        {"ps aux | grep -v grep | grep -q x > /dev/null", true},
        {"x=`blkid -c /dev/null`", true},
        {"if true; then sync; fi", true},
        {"echo mount umount sync", false},
        {"grep -q sync /dev/null", false},
        {"true", false},
    };
    for (const Case& c : cases) {
        if (c.refused) {
            // 127 is the shell's exit status for a command not found, and a wait status holds it
            // in the second byte: 127 << 8 is 32512.
            EXPECT_EQ(sim.runCommand(c.command), 127 << 8) << c.command;
            // Starting with "x" shows that a refused command empties the output rather than
            // leaving it untouched; the call itself still returns true.
            std::string out = "x";
            EXPECT_TRUE(sim.readCommand(c.command, 512, out)) << c.command;
            EXPECT_EQ(out, "") << c.command;
        } else {
            // Success is not asked for: the grep on /dev/null finds nothing and exits with 1,
            // which is still not the refusal's status.
            EXPECT_NE(sim.runCommand(c.command), 127 << 8) << c.command;
        }
    }
    EXPECT_NE(box.read("host.log").find("REFUSED sync"), std::string::npos);
    // With the fakes in sim/bin the same commands run.
    SimHost withFakes(box.file("root"), SIM_BIN_DIR);
    EXPECT_EQ(withFakes.runCommand("sync"), 0);
}
