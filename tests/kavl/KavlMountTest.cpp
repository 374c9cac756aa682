// Finding, mounting and unmounting attached partitions on the simulated host.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A disk of the host made by hand: its model and one stand-in device carrying
// a label, whose contents are the given folder.
void presentDisk(KavlSim& sim, const std::string& disk, const std::string& model, const std::string& device,
                 const std::string& label, const std::string& folder)
{
    // The model search greps these files, so the model text decides whether a disk counts as the
    // flash store: "JVDRIVE" does, "USBKEY" does not.
    writeHostFile(sim, "/sys/block/" + disk + "/device/model", model + "\n");
    // The local disk is always present, so the model search has to choose. A second call for the
    // same sim just writes the same text again.
    writeHostFile(sim, "/sys/block/sda/device/model", "LOCALDISK\n");
    fs::create_directories(folder);
    // The simulated blkid answers with this label, and a mount of the device shows the contents of
    // this folder.
    writeHostFile(sim, "/dev/" + device, "label=" + label + "\nfolder=" + folder + "\ncapacity=0\n");
}

}  // namespace

TEST(KavlExecuteCmd, OutputUpTo512BytesAndTheFirstNul)
{
    KavlSim sim("kavl-executecmd");
    EXPECT_EQ(executeCmd("printf 'abc'"), "abc");
    // printf pads the number to 600 digits, of which the first 512 are kept.
    EXPECT_EQ(executeCmd("printf '%0600d' 0").size(), 512u);
    // The shell's printf turns \000 into a zero byte, so five bytes are written and the text ends
    // after two.
    EXPECT_EQ(executeCmd("printf 'ab\\000cd'"), "ab");
    EXPECT_EQ(executeCmd("true"), "");
}

TEST(KavlDevicePath, LabelSearchGivesTheDeviceAsBlkidPrintsIt)
{
    KavlSim sim("kavl-devpath-label");
    presentDisk(sim, "sdc", "JVDRIVE", "sdc1", "SECUPD", sim.workDir() + "/box");
    // Whole disk asked for, partition 1 found: used as blkid prints it.
    EXPECT_EQ(getDevicePath("SECUPD", false), "/dev/sdc1");
    EXPECT_EQ(getDevicePath("SECUPD", true), "/dev/sdc1");
    // Found in the first round, so there was no pause.
    EXPECT_TRUE(sim.host().sleeps().empty());
    // An empty label gives an empty path instead of matching some unlabelled device.
    EXPECT_EQ(getDevicePath("", true), "");
}

TEST(KavlDevicePath, ACopyOfTheLabelOnAnotherDiskIsPassedOver)
{
    // A USB key carrying a copy of the label comes first in the label search:
    // only the flash-store disk, found by its model, is taken.
    struct Case { const char* label; bool partition; const char* keyDevice; const char* expected; } cases[] = {
        {"TRV022", true, "sdb1", "/dev/sdc1"},
        {"SECUPD", false, "sdb", "/dev/sdc"},
    };
    // Each case gets its own sim, so its command list starts empty and can be compared as a whole.
    for (const Case& c : cases) {
        KavlSim sim("kavl-devpath-usbkey");
        // Being sdb, the key is listed before sdc, which makes it the first answer to the label
        // search.
        presentDisk(sim, "sdb", "USBKEY", c.keyDevice, c.label, sim.workDir() + "/key");
        presentDisk(sim, "sdc", "JVDRIVE", std::string("sdc") + (c.partition ? "1" : ""), c.label,
                    sim.workDir() + "/flash");
        EXPECT_EQ(getDevicePath(c.label, c.partition), c.expected) << c.label;
        EXPECT_TRUE(sim.host().sleeps().empty()) << c.label;
        // The order matters: the label search comes first, the model search then names the
        // candidate, and the last command asks whether that candidate really carries the label.
        // The leading blank of the last one is part of the command text.
        std::vector<std::string> commands = {
            std::string("blkid -c /dev/null -t LABEL=\"") + c.label + "\"",
            "grep -r JVDRIVE /sys/block/sd*/device/model | tail -1",
            std::string(" blkid -c /dev/null -t LABEL=\"") + c.label + "\" " + c.expected,
        };
        EXPECT_EQ(sim.host().commands(), commands) << c.label;
    }
}

TEST(KavlDevicePath, TheAvailabilityCheckAsksForTheLabel)
{
    // The only flash-store disk carries another label: the candidate of the
    // model search is never taken, and after 60 rounds nothing is found.
    KavlSim sim("kavl-devpath-otherlabel");
    presentDisk(sim, "sdb", "JVDRIVE", "sdb1", "TRV023", sim.workDir() + "/other");
    // blkid as the availability check was first written answers for the
    // device whatever its label (LABEL=... is taken for a missing device).
    EXPECT_NE(executeCmd(" blkid -c /dev/null LABEL=\"TRV022\" /dev/sdb1"), "");
    // The same device is refused for one label and accepted for the other, so the label alone
    // decides.
    EXPECT_FALSE(IsDeviceAvailable("TRV022", "/dev/sdb1"));
    EXPECT_TRUE(IsDeviceAvailable("TRV023", "/dev/sdb1"));
    sim.host().sleeps();
    std::size_t before = sim.host().sleeps().size();
    EXPECT_EQ(getDevicePath("TRV022", true), "");
    // With 5 seconds a round, a missing disk costs the caller 60 * 5 = 300 seconds before the
    // empty path comes back.
    EXPECT_EQ(sim.host().sleeps().size() - before, 60u);
    EXPECT_EQ(std::count(sim.host().sleeps().begin(), sim.host().sleeps().end(), 5u), 60);
}

TEST(KavlDevicePath, ADiskThatShowsLateIsFoundInALaterRound)
{
    KavlSim sim("kavl-devpath-late");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // The partition list is read before attaching by label; the other tests that attach TRV022
    // keep this order too.
    tarvo.getPartInfo(tarvo.getPartIndexInfo());
    sim.knob("disk_shows", "2");
    // Beginning the session may have paused already, so only the pauses after this point are
    // compared.
    std::size_t before = sim.host().sleeps().size();
    ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
    std::vector<unsigned> sleeps(sim.host().sleeps().begin() + static_cast<long>(before), sim.host().sleeps().end());
    // The two pauses of 5 are search rounds in which the disk was not there yet; the 1 is the
    // pause before the mount try.
    EXPECT_EQ(sleeps, (std::vector<unsigned>{5, 5, 1, 10}));
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlMount, MountDirectoryMustBeOurOwnPrivateDirectory)
{
    // /tmp is writable by everyone: a link, another user's directory, or one
    // others may write to is not mounted on.
    enum Kind { absent, ownPrivate, link, groupWritable, othersWritable, otherOwner, plainFile };
    struct Case { Kind kind; bool mounted; } cases[] = {
        {absent, true}, {ownPrivate, true}, {link, false}, {groupWritable, false}, {othersWritable, false},
        {otherOwner, false}, {plainFile, false},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-mount-dir");
        sim.debugMarker();
        std::string dir = sim.hostFile("/tmp/TRV022");
        fs::create_directories(sim.hostFile("/tmp"));
        switch (c.kind) {
        case absent: break;
        case ownPrivate: fs::create_directory(dir); ::chmod(dir.c_str(), 0700); break;
        // A link to a folder of the host (one out of the sandbox is refused by the host itself).
        case link: fs::create_directory(sim.hostFile("/tmp/elsewhere")); fs::create_directory_symlink(sim.hostFile("/tmp/elsewhere"), dir); break;
        case groupWritable: fs::create_directory(dir); ::chmod(dir.c_str(), 0775); break;
        case othersWritable: fs::create_directory(dir); ::chmod(dir.c_str(), 0757); break;
        case otherOwner: {
            fs::create_directory(dir);
            ::chmod(dir.c_str(), 0755);
            // The client acts as another user than the one who made the directory.
            struct stat info {};
            ASSERT_EQ(::stat(dir.c_str(), &info), 0);
            sim.host().m_effectiveUserId = info.st_uid + 1;
            break;
        }
        case plainFile: std::ofstream(dir) << "x"; break;
        }
        presentDisk(sim, "sdb", "JVDRIVE", "sdb1", "TRV022", sim.workDir() + "/flash");
        std::ofstream(sim.workDir() + "/flash/f") << "data";
        {
            secureTarvo tarvo;
            EXPECT_EQ(tarvo.mountStatPartition("TRV022"), c.mounted) << c.kind;
            if (c.mounted)
                EXPECT_EQ(readFile(sim.hostFile("/tmp/TRV022/f")), "data") << c.kind;
            else
                EXPECT_EQ(countPrefix(sim.toolLog(), "mount "), 0u) << c.kind;
        }
        if (!c.mounted) {
            EXPECT_TRUE(hasText(sim.debugTexts(), "mkdir failed")) << c.kind;
            EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/elsewhere/f"))) << c.kind;
        }
    }
}

TEST(KavlMount, SixtyFailedTriesCleanUp)
{
    KavlSim sim("kavl-mount-sixty");
    sim.debugMarker();
    presentDisk(sim, "sdb", "JVDRIVE", "sdb", "SECUPD", sim.workDir() + "/box");
    // "always" fails every mount, so the loop has to end by its own limit.
    sim.toolKnob("mount_fail", "always");
    {
        secureTarvo tarvo;
        std::size_t before = sim.host().sleeps().size();
        EXPECT_FALSE(tarvo.mountDynPartition());
        std::vector<unsigned> sleeps(sim.host().sleeps().begin() + static_cast<long>(before),
                                     sim.host().sleeps().end());
        // Sixty entries of value 1; a pause of another length, or one more after the last try,
        // would make the lists differ.
        EXPECT_EQ(sleeps, std::vector<unsigned>(60, 1)) << "each try after a pause of 1 second";
        EXPECT_EQ(tarvo.curPartition(), "");
    }
    EXPECT_EQ(countPrefix(sim.toolLog(), "mount "), 60u);
    // A failed mount must leave neither the mount directory nor the device link, or the next
    // attempt would start from leftovers.
    EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/SECUPD")));
    // is_symlink looks at the link itself; exists would miss one whose target is gone.
    EXPECT_FALSE(fs::is_symlink(sim.hostFile("/dev/sectrvupd-SECUPD")));
    std::vector<std::string> texts = sim.debugTexts();
    // The text appears after the last try as well, hence 60 and not 59.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Mount Failed. Re-trying"), 60);
    EXPECT_TRUE(hasText(texts, "mount failed"));
    // The mount's flush (sync, 0, 1), then the clean-up's (sync, 0).
    EXPECT_EQ(readFile(sim.hostFile("/proc/sys/vm/drop_caches")), "0\n1\n0\n");
    EXPECT_EQ(countPrefix(sim.toolLog(), "sync"), 2u);
}

TEST(KavlMount, ABusyUnmountKeepsTheDropBoxFiles)
{
    // The directory is removed with rmdir: after a busy umount the files
    // below it belong to the still-mounted drop box.
    KavlSim sim("kavl-mount-busy");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    unsigned int granted = 0;
    ASSERT_TRUE(tarvo.CreateDropBox("SECUPD", 65536, &granted));
    // This attach also mounts the drop box, so the file written next goes through the mount
    // directory.
    ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
    std::ofstream(sim.hostFile("/tmp/SECUPD/FileChunk1")) << "piece";
    // Only one umount is refused as busy; the one after it goes through.
    sim.toolKnob("umount_busy", "1");
    // The result is true and the current partition is cleared although the drop box is still
    // mounted, so callers cannot take true as proof that it was unmounted.
    EXPECT_TRUE(tarvo.unmountDynPartition());
    EXPECT_EQ(tarvo.curPartition(), "");
    EXPECT_EQ(readFile(sim.hostFile("/tmp/SECUPD/FileChunk1")), "piece");
    // The next unmount succeeds and writes the file into the drop box.
    EXPECT_TRUE(tarvo.unmountDynPartition());
    EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/SECUPD")));
    // The simulator carries files into the partition's folder at unmount, so the piece arriving
    // here shows that the busy try did not delete it.
    EXPECT_EQ(readFile(sim.workDir() + "/kvipm-state/parts/dynamic-0/FileChunk1"), "piece");
    EXPECT_FALSE(sim.anyToolViolation());
}

TEST(KavlMount, UnmountOfWhatIsNotMountedRemovesTheDirectory)
{
    KavlSim sim("kavl-mount-notmounted");
    // Made by hand with nothing mounted on it, as an interrupted run could leave it.
    fs::create_directories(sim.hostFile("/tmp/TRV022"));
    secureTarvo tarvo;
    // The failing umount does not count as a failure: what matters is that the directory is gone.
    EXPECT_TRUE(tarvo.unmountStatPartition("TRV022"));
    EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/TRV022")));
}

TEST(KavlMount, CacheFlushesExceptOnEsx3)
{
    struct Case { const char* release; const char* line; bool flushes; } cases[] = {
        {"/etc/vmware-release", "VMware ESX Server 3", false},
        {"/etc/vmware-release", "VMware ESX 4.0", true},
        {"/etc/SuSE-release", "SUSE Linux Enterprise Server 10 (i586)", true},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-mount-flush");
        // The release file tells the program which system it runs on, so it must be in place
        // before the secureTarvo is constructed.
        sim.release(c.release, c.line);
        presentDisk(sim, "sdb", "JVDRIVE", "sdb1", "TRV022", sim.workDir() + "/flash");
        secureTarvo tarvo;
        // Drops whatever the constructor ran, so that only the mount and the unmount are counted.
        sim.clearToolLog();
        ASSERT_TRUE(tarvo.mountStatPartition("TRV022")) << c.line;
        ASSERT_TRUE(tarvo.unmountStatPartition("TRV022")) << c.line;
        // One sync for the mount and one for the unmount make 2; without flushing there is none.
        EXPECT_EQ(countPrefix(sim.toolLog(), "sync"), c.flushes ? 2u : 0u) << c.line;
        // The file does not exist until something writes to it, so its presence alone shows a
        // flush.
        EXPECT_EQ(fs::exists(sim.hostFile("/proc/sys/vm/drop_caches")), c.flushes) << c.line;
    }
}

TEST(KavlMount, AChangedReadOnlyMountIsAViolationOfTheSimulator)
{
    KavlSim sim("kavl-mount-ro-changed");
    presentDisk(sim, "sdb", "JVDRIVE", "sdb1", "TRV022", sim.workDir() + "/flash");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.mountStatPartition("TRV022"));
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the unmount.
    std::ofstream(sim.hostFile("/tmp/TRV022/new")) << "x";
    // The unmount itself still succeeds; the forbidden change is noted in the simulator's log, and
    // the disk's folder stays as it was.
    ASSERT_TRUE(tarvo.unmountStatPartition("TRV022"));
    EXPECT_TRUE(sim.anyToolViolation());
    EXPECT_FALSE(fs::exists(sim.workDir() + "/flash/new"));
}

TEST(KavlMount, ADropBoxOverfilledIsAViolationOfTheSimulator)
{
    KavlSim sim("kavl-mount-overfull");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    unsigned int granted = 0;
    ASSERT_TRUE(tarvo.CreateDropBox("SECUPD", 32768, &granted));
    ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
    // 40000 bytes do not fit the 32768 asked for, but the write goes to an ordinary directory and
    // succeeds; the excess is noticed only when the partition is detached.
    std::ofstream(sim.hostFile("/tmp/SECUPD/big")) << std::string(40000, 'x');
    ASSERT_TRUE(tarvo.DetachPartition(0, tarvoPartInfo[0].mask, 0));
    EXPECT_TRUE(sim.anyToolViolation());
    // An overfilled drop box is not carried over, so later steps cannot go on with contents a real
    // one could not hold.
    EXPECT_FALSE(fs::exists(sim.workDir() + "/kvipm-state/parts/dynamic-0/big"));
}

TEST(KavlSimulatedHost, BlkidAnswersAsUtilLinux)
{
    KavlSim sim("kavl-sim-blkid");
    presentDisk(sim, "sdb", "JVDRIVE", "sdb1", "TRV022", sim.workDir() + "/flash");
    std::string out;
    // runCommand gives the wait status, which holds the exit code in its high byte: exit code 2
    // becomes 2 << 8 = 512.
    EXPECT_EQ(host().runCommand("blkid -c /dev/null -t LABEL=\"TRV023\" > /dev/null"), 2 << 8);
    EXPECT_EQ(host().runCommand("blkid -c /dev/null LABEL=\"TRV022\" > /dev/null"), 2 << 8)
        << "a LABEL= word is no device";
    EXPECT_EQ(host().runCommand("blkid -c /dev/null /dev/sdx > /dev/null"), 2 << 8);
    // The missing /dev/sdx is left out of the answer without spoiling the line for /dev/sdb1.
    ASSERT_TRUE(host().readCommand("blkid -c /dev/null -t TYPE=vfat /dev/sdb1 /dev/sdx", 512, out));
    EXPECT_EQ(out, "/dev/sdb1: LABEL=\"TRV022\" TYPE=\"vfat\"\n");
    ASSERT_TRUE(host().readCommand("blkid", 512, out));
    EXPECT_EQ(out, "/dev/sdb1: LABEL=\"TRV022\" TYPE=\"vfat\"\n");
}

TEST(KavlSimulatedHost, ScsiEntriesRemovedOnlyForDetachedDisks)
{
    KavlSim sim("kavl-sim-scsi");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    tarvo.getPartInfo(tarvo.getPartIndexInfo());
    ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
    // The attached disk's own entry, a device that does not exist, the host's
    // own disk.
    for (const char* line : {"scsi remove-single-entry 2 0 0 0", "scsi remove-single-entry 5 0 0 0",
                             "scsi remove-single-entry 0 0 0 0"}) {
        // Cleared for each line, so a violation from the line before cannot make this one pass.
        sim.clearControllerLog();
        std::ofstream(sim.hostFile("/proc/scsi/scsi")) << line << "\n";
        // The written line is dealt with by the time this call returns, so it has to come between
        // the write and the checks.
        ASSERT_TRUE(tarvo.IsTarvoEnabled());
        EXPECT_TRUE(sim.anyViolation()) << line;
        // Both entries must survive each of the three lines: scsi2 is the attached disk, scsi0 the
        // host's own.
        EXPECT_NE(readFile(sim.hostFile("/proc/scsi/scsi")).find("Host: scsi2 "), std::string::npos) << line;
        EXPECT_NE(readFile(sim.hostFile("/proc/scsi/scsi")).find("Host: scsi0 "), std::string::npos) << line;
    }
    // Detached, its entry may go.
    ASSERT_TRUE(tarvo.DetachTarvoPartition("TRV022"));
    // The refused lines above left violations in the log, which would fail the check that there
    // are none now.
    sim.clearControllerLog();
    std::ofstream(sim.hostFile("/proc/scsi/scsi")) << "scsi remove-single-entry 2 0 0 0\n";
    ASSERT_TRUE(tarvo.IsTarvoEnabled());
    EXPECT_FALSE(sim.anyViolation());
    // The same line that was refused while the disk was attached now removes the entry.
    EXPECT_EQ(readFile(sim.hostFile("/proc/scsi/scsi")).find("Host: scsi2 "), std::string::npos);
}

TEST(KavlSimulatedHost, AColdResetTakesTheDisksAway)
{
    // A blank in the sandbox's path: the controller reads the mount line's
    // escaped folder (\040) back as the folder.
    KavlSim sim("kavl-sim reset");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    tarvo.getPartInfo(tarvo.getPartIndexInfo());
    ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
    ASSERT_TRUE(std::filesystem::exists(sim.hostFile("/dev/sdb1")));
    rstOstrel();
    EXPECT_FALSE(std::filesystem::exists(sim.hostFile("/dev/sdb1")));
    EXPECT_FALSE(std::filesystem::exists(sim.hostFile("/sys/block/sdb")));
    EXPECT_TRUE(std::filesystem::exists(sim.hostFile("/sys/block/sda"))) << "the local disk stays";
    EXPECT_TRUE(hasText(sim.controllerLog(), "NOTE TRV022 taken away while mounted at /tmp/TRV022"));
}
