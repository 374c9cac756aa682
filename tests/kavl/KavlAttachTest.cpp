// Attaching and detaching partitions and the drop box, through the simulated
// controller, which presents attached partitions as disks of the simulated
// host, and the fake blkid, mount and umount.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A session with the partition table read, as secureTarvoInit leaves it.
void openSession(secureTarvo& tarvo)
{
    // The table read fills tarvoPartInfo; without it a slot such as 22 is refused, as
    // RefusalsBeforeAnyRequest shows. In a helper a failed ASSERT returns only from the helper, so
    // the calling test is marked failed but runs on.
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    ASSERT_TRUE(tarvo.getPartInfo(tarvo.getPartIndexInfo()));
}

// Take the number of sleeps before the action and pass it as from: the host's list covers the
// whole test, and opening a session may already have added to it. The index must not exceed the
// current size.
std::vector<unsigned> sleepsSince(KavlSim& sim, std::size_t from)
{
    const std::vector<unsigned>& all = sim.host().sleeps();
    return std::vector<unsigned>(all.begin() + static_cast<long>(from), all.end());
}

}  // namespace

TEST(KavlDropBox, CreateAttachWriteDetachDelete)
{
    KavlSim sim("kavl-dropbox-cycle");
    secureTarvo tarvo;
    openSession(tarvo);
    sim.clearControllerLog();
    sim.clearToolLog();
    std::size_t sleepsBefore = sim.host().sleeps().size();

    unsigned int granted = 0;
    // The label argument does not reach the controller: the partition is named SECUPD although
    // another text is passed. The size is 1114112 bytes, exactly 34 chunks of 32768, so nothing is
    // added by rounding.
    ASSERT_TRUE(tarvo.CreateDropBox("any label", 1048576 + 65536, &granted));
    EXPECT_EQ(granted, 34u * 32768u);
    EXPECT_EQ(tarvoPartInfo[0].mask, 0x0100);
    EXPECT_EQ(tarvoPartInfo[0].present, 1);
    EXPECT_EQ(tarvo.curPartition(), "SECUPD");

    // The arguments are the static mask, the dynamic mask and the row of tarvoPartInfo. The drop
    // box has only a dynamic bit and lives in row 0.
    ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
    EXPECT_EQ(tarvo.curPartition(), "/dev/sectrvupd-SECUPD");
    // One second goes with the single mount try and ten seconds follow the successful mount; the
    // disk is found without waiting.
    EXPECT_EQ(sleepsSince(sim, sleepsBefore), (std::vector<unsigned>{1, 10}));
    EXPECT_EQ(fs::read_symlink(sim.hostFile("/dev/sectrvupd-SECUPD")), sim.hostFile("/dev/sdb"));
    // The stream is a temporary, so the file is closed at the end of this statement and its text
    // is on the partition before the detach.
    std::ofstream(sim.hostFile("/tmp/SECUPD/update.xml")) << "<update/>\n";

    ASSERT_TRUE(tarvo.DetachPartition(0, tarvoPartInfo[0].mask, 0));
    EXPECT_EQ(tarvo.curPartition(), "");
    EXPECT_EQ(readFile(sim.workDir() + "/kvipm-state/parts/dynamic-0/update.xml"), "<update/>\n");
    EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/SECUPD")));
    EXPECT_FALSE(fs::is_symlink(sim.hostFile("/dev/sectrvupd-SECUPD")));
    EXPECT_FALSE(fs::exists(sim.hostFile("/sys/block/sdb"))) << "the detached disk is gone from the host";

    ASSERT_TRUE(tarvo.DeleteDropBox());
    EXPECT_EQ(tarvoPartInfo[0].mask, 0x0100) << "row 0 keeps the last drop box's mask";
    // The same a2 03 request goes out before and after the create (a2 07): the bit that is new in
    // the second reading belongs to the drop box. Masks travel low byte first, so 0x0100 becomes
    // 00 01. In an attach or detach a dynamic mask fills the last four bytes, a static one the
    // four before them.
    std::vector<std::string> requests = {
        "c0 a2 03 01 10 00 00",
        "c0 a2 07 01 10 22 00 53 45 43 55 50 44 40",  // 34 chunks, "SECUPD", USB key
        "c0 a2 03 01 10 00 00",
        "c0 a2 04 01 10 80 00 00 00",                 // the new dynamic bit 0
        "c0 a2 05 01 10 00 00 00 00 00 01 00 00",
        "c0 a2 06 01 10 00 00 00 00 00 01 00 00",
        "c0 a2 08 01 10 00 01 00 00 00 00",
    };
    EXPECT_EQ(sim.requests(), requests);
    std::vector<std::string> tools = {
        "blkid -c /dev/null -t LABEL=SECUPD",
        "sync",
        "mount -t vfat -oshortname=mixed,rw,nosuid,nodev,noexec /dev/sectrvupd-SECUPD /tmp/SECUPD",
        "umount /tmp/SECUPD",
        "sync",
    };
    EXPECT_EQ(sim.toolLog(), tools);
    EXPECT_EQ(readFile(sim.hostFile("/proc/sys/vm/drop_caches")), "0\n1\n0\n");
    EXPECT_FALSE(sim.anyViolation());
    EXPECT_FALSE(sim.anyToolViolation());
    EXPECT_TRUE(sim.onlyFakeTools());
}

TEST(KavlDropBox, ANewDropBoxStartsEmpty)
{
    KavlSim sim("kavl-dropbox-empty");
    secureTarvo tarvo;
    openSession(tarvo);
    unsigned int granted = 0;
    ASSERT_TRUE(tarvo.CreateDropBox("SECUPD", 65536, &granted));
    ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
    std::ofstream(sim.hostFile("/tmp/SECUPD/left-over")) << "x";
    ASSERT_TRUE(tarvo.DetachPartition(0, tarvoPartInfo[0].mask, 0));
    ASSERT_TRUE(tarvo.DeleteDropBox());
    ASSERT_TRUE(tarvo.CreateDropBox("SECUPD", 65536, &granted));
    ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
    EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/SECUPD/left-over")));
    EXPECT_TRUE(fs::is_empty(sim.hostFile("/tmp/SECUPD")));
}

TEST(KavlDropBox, SizesAndChunks)
{
    // The chunk count is the size divided by 32768, rounded up, and is sent low byte first. 32769
    // needs 2 chunks, so 65536 bytes are granted; 0x7FFF8000 gives 65535, ff ff on the wire. One
    // byte more would need 65536 chunks, which two bytes cannot hold.
    struct Case { unsigned int size; bool ok; const char* chunkBytes; unsigned int granted; } cases[] = {
        {32768, true, "01 00", 32768},
        {32769, true, "02 00", 65536},
        {1048576 + 65536, true, "22 00", 34u * 32768u},
        {0x7FFF8000u, true, "ff ff", 0x7FFF8000u},
        // Over 65535 chunks the count no longer fits its field: refused as
        // too large, like more than 2 GiB.
        {0x7FFF8001u, false, nullptr, 0},
        {0x80000000u, false, nullptr, 0},
        {0x80000001u, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-dropbox-size");
        sim.debugMarker();
        {
            secureTarvo tarvo;
            openSession(tarvo);
            sim.clearControllerLog();
            unsigned int granted = 12345;
            EXPECT_EQ(tarvo.CreateDropBox("SECUPD", c.size, &granted), c.ok) << c.size;
            EXPECT_EQ(granted, c.granted) << c.size;
            std::vector<std::string> requests = sim.requests();
            if (c.ok) {
                ASSERT_GE(requests.size(), 2u);
                EXPECT_EQ(requests[1], std::string("c0 a2 07 01 10 ") + c.chunkBytes + " 53 45 43 55 50 44 40") << c.size;
            } else {
                EXPECT_EQ(tarvo.getKAVLError(), KAVL_SIZEGT2GB) << c.size;
                // The size is refused after the first a2 03 reading but before the create, so no
                // a2 07 is sent.
                EXPECT_EQ(requests, (std::vector<std::string>{"c0 a2 03 01 10 00 00"})) << c.size;
            }
        }
        if (!c.ok) {
            EXPECT_TRUE(hasText(sim.debugTexts(), "KAVL size greater than 2GB")) << c.size;
        }
    }
}

TEST(KavlDropBox, NoNewBitGives35AndOneDeleteOfMask0)
{
    KavlSim sim("kavl-dropbox-nobit");
    secureTarvo tarvo;
    openSession(tarvo);
    tarvoPartInfo[0].mask = 0x0400;  // left by an earlier drop box
    sim.knob("cc.a2.07", "0");      // accepted, but nothing is created
    sim.clearControllerLog();
    unsigned int granted = 1;
    EXPECT_FALSE(tarvo.CreateDropBox("SECUPD", 32768, &granted));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_DYNPARTEXISTS);
    EXPECT_EQ(granted, 0u);
    // Row 0 is cleared before the delete goes out, so that request carries mask 0 instead of the
    // stale 0x0400 and does not name the earlier drop box. The four requests are reading, create,
    // reading, delete.
    EXPECT_EQ(tarvoPartInfo[0].mask, 0);
    std::vector<std::string> requests = sim.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3], "c0 a2 08 01 10 00 00 00 00 00 00");
}

TEST(KavlDropBox, WithoutSessionNothingIsSent)
{
    KavlSim sim("kavl-dropbox-nosession");
    secureTarvo tarvo;
    sim.clearControllerLog();
    unsigned int granted = 7;
    EXPECT_FALSE(tarvo.CreateDropBox("SECUPD", 32768, &granted));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_EQ(granted, 0u);
    EXPECT_FALSE(tarvo.DeleteDropBox());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_FALSE(tarvo.AttachPartition(0, 0x0100, 0));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_FALSE(tarvo.DetachPartition(0, 0x0100, 0));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    // Unlike the four calls above, DetachAll reports success without a session; only the error
    // code tells that nothing was done.
    EXPECT_TRUE(tarvo.DetachAll());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_TRUE(sim.requests().empty());
}

TEST(KavlDropBox, RefusedDeleteGives44)
{
    KavlSim sim("kavl-dropbox-delete-refused");
    secureTarvo tarvo;
    openSession(tarvo);
    tarvoPartInfo[0].mask = 0x0200;  // no such drop box any more
    EXPECT_FALSE(tarvo.DeleteDropBox());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_DELDYNPARTERR);
    // The delete sends the mask found in row 0, here 0x0200 as 00 02.
    EXPECT_EQ(sim.requests().back(), "c0 a2 08 01 10 00 02 00 00 00 00");
}

TEST(KavlAttach, RepositoryMountedReadOnlyWithItsFilesThenDetached)
{
    KavlSim sim("kavl-attach-trv022");
    fs::create_directories(sim.workDir() + "/kvipm-state/parts/TRV022/VKB31/current");
    std::ofstream(sim.workDir() + "/kvipm-state/parts/TRV022/VKB31/current/package.xml") << "<pkg/>";
    secureTarvo tarvo;
    openSession(tarvo);
    sim.clearControllerLog();
    sim.clearToolLog();

    ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
    // The row keeps the mount point with a closing slash, while the mount and umount commands use
    // the path without it. The link checked below points at sdb1: the repository is mounted from a
    // partition of the disk, the drop box from the whole disk sdb.
    EXPECT_EQ(tarvoPartInfo[22].mountPoint, "/tmp/TRV022/");
    EXPECT_EQ(tarvo.curPartition(), "/dev/sectrvupd-TRV022");
    EXPECT_EQ(readFile(sim.hostFile("/tmp/TRV022/VKB31/current/package.xml")), "<pkg/>");
    EXPECT_EQ(fs::read_symlink(sim.hostFile("/dev/sectrvupd-TRV022")), sim.hostFile("/dev/sdb1"));

    ASSERT_TRUE(tarvo.DetachTarvoPartition("TRV022"));
    EXPECT_EQ(tarvoPartInfo[22].mountPoint, "");
    EXPECT_EQ(tarvo.curPartition(), "");
    EXPECT_FALSE(fs::exists(sim.hostFile("/tmp/TRV022")));
    for (const auto& entry : fs::directory_iterator(sim.hostFile("/dev")))
        EXPECT_EQ(entry.path().filename().string().find("sectrvupd-"), std::string::npos) << entry.path();
    std::vector<std::string> requests = {
        "c0 a2 05 01 10 00 01 00 00 00 00 00 00",
        "c0 a2 06 01 10 00 01 00 00 00 00 00 00",
    };
    EXPECT_EQ(sim.requests(), requests);
    std::vector<std::string> tools = {
        "blkid -c /dev/null -t LABEL=TRV022",
        "sync",
        "mount -t vfat -oshortname=mixed,ro,nosuid,nodev,noexec /dev/sectrvupd-TRV022 /tmp/TRV022",
        "umount /tmp/TRV022",
        "sync",
    };
    EXPECT_EQ(sim.toolLog(), tools);
    EXPECT_FALSE(sim.anyViolation());
    EXPECT_FALSE(sim.anyToolViolation());
    EXPECT_TRUE(sim.onlyFakeTools());
    // The commands as the client sends them: POSIX redirects, the mount
    // directory removed with rmdir, the mount without set-user-id, device or
    // program files.
    std::vector<std::string> commands = {
        "blkid -c /dev/null -t LABEL=\"TRV022\"",
        "mkdir -p /tmp/TRV022",
        "ln -sf /dev/sdb1 /dev/sectrvupd-TRV022",
        "sync",
        "echo 0 >> /proc/sys/vm/drop_caches",
        "echo 1 >> /proc/sys/vm/drop_caches",
        "mount -t vfat -oshortname=mixed,ro,nosuid,nodev,noexec /dev/sectrvupd-TRV022 /tmp/TRV022",
        "umount /tmp/TRV022 > /dev/null 2>&1",
        "rmdir /tmp/TRV022 > /dev/null 2>&1",
        "sync",
        "echo 0 >> /proc/sys/vm/drop_caches",
        "rm -f /dev/sectrvupd-* > /dev/null 2>&1",
    };
    std::vector<std::string> sent = sim.host().commands();
    // Only the tail is compared, so that commands sent before the attach do not matter.
    // Subtracting the length requires at least twelve commands to have been sent.
    EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(commands.size()), sent.end()), commands);
}

TEST(KavlAttach, ADiskNeverFoundCostsFiveRoundsOfSearchesAndSixDetaches)
{
    KavlSim sim("kavl-attach-never");
    secureTarvo tarvo;
    openSession(tarvo);
    sim.knob("disk_shows", "never");
    sim.clearControllerLog();
    std::size_t sleepsBefore = sim.host().sleeps().size();

    EXPECT_FALSE(tarvo.AttachTarvoPartition("TRV022"));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_ATTACHPARTFAIL) << "27 of the attach becomes 37";
    std::vector<std::string> requests = sim.requests();
    // Each of the five rounds ends in a detach and one more follows when the attach gives up; 5 +
    // 6 = 11 leaves no room for another request.
    EXPECT_EQ(countPrefix(requests, "c0 a2 05 01 10 00 01"), 5u);
    EXPECT_EQ(countPrefix(requests, "c0 a2 06 01 10 00 01"), 6u);
    EXPECT_EQ(requests.size(), 11u);
    // This is 300 sleeps of 5 seconds: 60 searches for the disk in each of 5 rounds.
    EXPECT_EQ(sleepsSince(sim, sleepsBefore), std::vector<unsigned>(5 * 60, 5)) << "no mount try, no final pause";
    EXPECT_EQ(tarvoPartInfo[22].mountPoint, "");
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlAttach, AMountFailingTwiceTakesThreeAttaches)
{
    KavlSim sim("kavl-attach-twice");
    sim.toolKnob("mount_fail", "120");  // two mounts of 60 tries each
    secureTarvo tarvo;
    openSession(tarvo);
    sim.clearControllerLog();
    std::size_t sleepsBefore = sim.host().sleeps().size();

    ASSERT_TRUE(tarvo.AttachTarvoPartition(22));
    std::vector<std::string> requests = sim.requests();
    EXPECT_EQ(countPrefix(requests, "c0 a2 05"), 3u);
    EXPECT_EQ(countPrefix(requests, "c0 a2 06"), 2u);
    // Each mount try costs one second: 60 + 60 failed tries and the one that succeeds make 121,
    // then comes the ten-second pause.
    std::vector<unsigned> sleeps(121, 1);
    sleeps.push_back(10);
    EXPECT_EQ(sleepsSince(sim, sleepsBefore), sleeps);
    EXPECT_EQ(tarvoPartInfo[22].mountPoint, "/tmp/TRV022/");
    EXPECT_TRUE(fs::exists(sim.hostFile("/tmp/TRV022")));
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlAttach, TheDropBoxRetriesDetachTheDropBox)
{
    // Each failed mount of the drop box is followed by a detach of the drop
    // box alone.
    KavlSim sim("kavl-attach-dyn-retry");
    // Sixty failures use up exactly one mount, so the second attach succeeds on its first try.
    sim.toolKnob("mount_fail", "60");
    secureTarvo tarvo;
    openSession(tarvo);
    unsigned int granted = 0;
    ASSERT_TRUE(tarvo.CreateDropBox("SECUPD", 32768, &granted));
    sim.clearControllerLog();
    ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
    std::vector<std::string> requests = {
        "c0 a2 05 01 10 00 00 00 00 00 01 00 00",
        "c0 a2 06 01 10 00 00 00 00 00 01 00 00",
        "c0 a2 05 01 10 00 00 00 00 00 01 00 00",
    };
    EXPECT_EQ(sim.requests(), requests);
    EXPECT_EQ(tarvo.curPartition(), "/dev/sectrvupd-SECUPD");
}

TEST(KavlAttach, StaticRetriesUnmountTheirOwnPartition)
{
    // A retry's detach names the slot being attached: it unmounts /tmp/TRV022
    // and clears row 22, not row 0 and /tmp/SECUPD.
    KavlSim sim("kavl-attach-retry-slot");
    sim.toolKnob("mount_fail", "60");
    secureTarvo tarvo;
    openSession(tarvo);
    sim.clearToolLog();
    ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
    std::vector<std::string> tools = sim.toolLog();
    EXPECT_EQ(countPrefix(tools, "umount /tmp/TRV022"), 1u);
    EXPECT_EQ(countPrefix(tools, "umount /tmp/SECUPD"), 0u);
    EXPECT_EQ(tarvoPartInfo[22].mountPoint, "/tmp/TRV022/");
}

TEST(KavlAttach, RefusalsBeforeAnyRequest)
{
    KavlSim sim("kavl-attach-refusals");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.clearControllerLog();
    // Slot 22 was not reported by the controller: no partition table read.
    EXPECT_FALSE(tarvo.AttachTarvoPartition("TRV022"));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INVTARVOPART);
    EXPECT_FALSE(tarvo.DetachTarvoPartition("TRV022"));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INVTARVOPART);
    EXPECT_FALSE(tarvo.AttachTarvoPartition(static_cast<unsigned short>(257)));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INVTARVOPART);
    // The slot is checked even when only a dynamic mask is given, so a drop box call also needs a
    // valid row number.
    EXPECT_FALSE(tarvo.AttachPartition(0, 0x0100, 300));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INVTARVOPART);
    EXPECT_FALSE(tarvo.DetachPartition(0, 0x0100, 300));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INVTARVOPART);
    EXPECT_TRUE(sim.requests().empty());
}

TEST(KavlAttach, RefusedRequests)
{
    KavlSim sim("kavl-attach-refused");
    secureTarvo tarvo;
    openSession(tarvo);
    // The knob makes the simulator answer request a2 05 with completion code 1. A refused attach
    // request ends the call at once, unlike a disk that is not found or a mount that fails, which
    // lead to further rounds.
    sim.knob("cc.a2.05", "1");
    sim.clearControllerLog();
    EXPECT_FALSE(tarvo.AttachPartition(0x0100, 0, 22));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_ATTACHPARTFAIL);
    EXPECT_EQ(sim.requests().size(), 1u) << "no retry of the request, no detach";

    sim.clearKnob("cc.a2.05");
    ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
    // The refusal starts only now, after a good attach, so there is a mount point and a link to
    // keep: both are given up only once the controller has accepted the detach.
    sim.knob("cc.a2.06", "1");
    EXPECT_FALSE(tarvo.DetachTarvoPartition("TRV022"));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_DETACHFAILED);
    EXPECT_EQ(tarvoPartInfo[22].mountPoint, "/tmp/TRV022/") << "unchanged when the request fails";
    EXPECT_TRUE(fs::is_symlink(sim.hostFile("/dev/sectrvupd-TRV022")));
}

TEST(KavlAttach, DetachWithTheHostUndetectedStillSendsTheRequest)
{
    KavlSim sim("kavl-detach-undetected");
    // This is set before the client is constructed, so that osType gives -1 from the start. A
    // session and the reading of the partition table still work in that state.
    sim.host().m_setUserIdResult = -1;  // not root: no host OS
    secureTarvo tarvo;
    ASSERT_EQ(tarvo.osType(), -1);
    openSession(tarvo);
    sim.clearControllerLog();
    sim.clearToolLog();
    EXPECT_TRUE(tarvo.DetachTarvoPartition("TRV022"));
    EXPECT_EQ(sim.requests(), (std::vector<std::string>{"c0 a2 06 01 10 00 01 00 00 00 00 00 00"}));
    EXPECT_TRUE(sim.toolLog().empty()) << "nothing unmounted";
}

TEST(KavlAttach, DriveNames)
{
    KavlSim sim("kavl-drive-names");
    secureTarvo tarvo;
    std::string drive;
    EXPECT_TRUE(tarvo.getPartDrive("TRV022", &drive));
    EXPECT_EQ(drive, "/tmp/TRV022/");
    // The call gets no buffer size, so the caller must provide room: /tmp/SECUPD/ is 12
    // characters, plus the NUL at index 12. The x left at index 13 shows that the rest is not
    // padded. No session is open here, so building the name needs none.
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_TRUE(tarvo.getDynPartDrive("SECUPD", buffer));
    EXPECT_EQ(std::string(buffer), "/tmp/SECUPD/");
    EXPECT_EQ(buffer[12], '\0');
    EXPECT_EQ(buffer[13], 'x');
}

TEST(KavlAttach, SizeIsMeasuredOnce)
{
    KavlSim sim("kavl-size-once");
    secureTarvo tarvo;
    openSession(tarvo);
    sim.clearControllerLog();
    ASSERT_TRUE(tarvo.CalculateTarvoPartitionSize(22));
    uint32_t total = tarvoPartInfo[22].totalBytes;
    EXPECT_GT(total, 0u);
    EXPECT_EQ(tarvoPartInfo[22].usedBytes + tarvoPartInfo[22].freeBytes, total);
    // Slot 23 is not attached at all: the figures measured for slot 22 are written into its row,
    // so the request count stays at one attach and one detach.
    ASSERT_TRUE(tarvo.CalculateTarvoPartitionSize(23));
    EXPECT_EQ(tarvoPartInfo[23].totalBytes, total) << "the first measurement is written again";
    EXPECT_EQ(sim.requests().size(), 2u) << "one attach and one detach";
    EXPECT_FALSE(tarvo.CalculateTarvoPartitionSize(257));
    // An invalid slot gives the attach failure code here, not KAVL_INVTARVOPART as the attach and
    // detach calls do.
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_ATTACHPARTFAIL);
}

TEST(KavlDropBox, DebugLinesOfAnAttachAndDetach)
{
    KavlSim sim("kavl-dropbox-debug");
    sim.debugMarker();
    {
        secureTarvo tarvo;
        openSession(tarvo);
        unsigned int granted = 0;
        ASSERT_TRUE(tarvo.CreateDropBox("SECUPD", 65536, &granted));
        // Emptying the log after the create makes the comparison start with the attach.
        std::ofstream("KAVL_DBG.log", std::ios::trunc);
        ASSERT_TRUE(tarvo.AttachPartition(0, tarvoPartInfo[0].mask, 0));
        ASSERT_TRUE(tarvo.DetachPartition(0, tarvoPartInfo[0].mask, 0));
    }
    // Without the transport's lines (its own tests cover them): the dumps,
    // the handle and the completion texts with the empty line each leaves.
    std::vector<std::string> texts;
    bool afterCompletion = false;
    for (const std::string& text : sim.debugTexts()) {
        // An empty line is dropped only directly after an OSTREL line; the one that follows the
        // blkid output is kept and expected. That is why the flag is updated after it has been
        // used, not before.
        bool transport = text.compare(0, 3, " 0x") == 0 || text.compare(0, 16, "New Tarvo Handle") == 0
                         || text.compare(0, 6, "OSTREL") == 0 || (afterCompletion && text.empty());
        afterCompletion = text.compare(0, 6, "OSTREL") == 0;
        if (!transport)
            texts.push_back(text);
    }
    // The list is cut to the 13 expected lines, so anything logged after the detach, up to the
    // client's destruction, is not compared. The min keeps resize from padding a shorter list with
    // empty strings.
    texts.resize(std::min<std::size_t>(texts.size(), 13));
    std::vector<std::string> expected = {
        "blkid -c /dev/null -t LABEL=\"SECUPD\"",
        "blkid -c /dev/null -t LABEL=\"SECUPD\"",
        "/dev/sdb: LABEL=\"SECUPD\" TYPE=\"vfat\"",
        "",
        "/dev/sdb",
        "Mounting partition /dev/sectrvupd-SECUPD on /tmp/SECUPD",
        "mount -t vfat -oshortname=mixed,rw,nosuid,nodev,noexec /dev/sectrvupd-SECUPD /tmp/SECUPD",
        "Dynamic Partition Mounted",
        "AttachPartition succeeded",
        "-- umountDynPartition Entry",
        "getLinuxOSVer OS Version previously set",
        "dynamic partition umounted.",
        "DetachPartition succeeded",
    };
    EXPECT_EQ(texts, expected);
}
