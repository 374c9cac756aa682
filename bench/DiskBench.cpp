// Benchmark of the disk family (not a test). A storage library of the
// benchmark's own answers from memory and counts the time spent inside it, so
// that the engine's own time is the run's time less the library's:
//   - an inventory of 16 RAID controllers with 256 SAS disks each;
//   - a segmented and a full download of a 16 MiB - 1 payload;
//   - the peak memory of an update with that payload in each mode.
// Waits are virtual (SimHost).
#include "BenchRun.h"
#include "DiskImageBuilder.h"
#include "SASHDD/SASHardDriveZEBDevice.h"
#include "SimHost.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"
#include "ZEBWrapper.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The library's answers read both sizes at call time. The inventory needs these defaults, so it
// runs first: the download rounds set both to 1 and leave them so.
int g_controllers = 16;
int g_disksPerController = 256;
// Grows with each call through timedEntry. A measurement sets it to zero just before its own
// start, so that the difference from the total is the engine's time alone.
double g_librarySeconds = 0;
unsigned long g_writeBuffers = 0;

// Fills the whole field: shorter text is padded with blanks, longer text is cut at width, and no
// terminating zero is written, as SCSI text fields expect.
void putText(U8* field, std::size_t width, const char* text)
{
    std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < width; ++i)
        field[i] = static_cast<U8>(i < n ? text[i] : ' ');
}

// Answers INQUIRY (0x12) and counts WRITE BUFFER (0x3B). Any other command succeeds with its data
// left as the caller had it.
U32 answerScsi(SL_SCSI_PASSTHRU_T* p)
{
    U8* data = slPassThruData(p);
    p->scsiStatus = 0;
    // Bit 0 of byte 1 asks for a vital product data page. With it clear this is the standard
    // INQUIRY, so the branches below need to look only at the page code in byte 2.
    if (p->cdb[0] == 0x12 && (p->cdb[1] & 1) == 0) {
        putText(data + 8, 8, "TEMVAR");
        putText(data + 16, 16, "TD300SAS06");
        putText(data + 32, 4, "SN03");
    } else if (p->cdb[0] == 0x12 && p->cdb[2] == 0x00) {
        // The list of supported pages: a length of 2, then the pages 0x00 and 0xDC, the two
        // answered here.
        data[3] = 2;
        data[4] = 0x00;
        data[5] = 0xDC;
    } else if (p->cdb[0] == 0x12 && p->cdb[2] == 0xDC) {
        // Every disk reports this same serial number; main counts it in the inventory document to
        // learn how many disks were listed.
        putText(data + 84, 8, "12345");
        data[286] = 0x04;
    } else if (p->cdb[0] == 0x3B) {
        ++g_writeBuffers;
    }
    return 0;
}

// Stands in for both library entry points. Replies whose structure is filled in are zeroed first,
// so that fields not set here read as zero.
U32 answer(SL_LIB_CMD_PARAM_T* b, bool raid)
{
    // Type and command are joined into one number with the type in the high byte: type 2, command
    // 0x10 gives 0x0210.
    switch (b->cmdType * 256 + b->cmd) {
    case 0x0000: {   // controller list
        SL_CTRL_LIST_T* list = static_cast<SL_CTRL_LIST_T*>(b->pData);
        std::memset(list, 0, sizeof *list);
        // Only the RAID entry point lists controllers. The other one leaves the count at zero, so
        // no controller is found twice.
        if (raid) {
            list->count = static_cast<U16>(g_controllers);
            for (int i = 0; i < g_controllers; ++i)
                list->ctrlId[i] = static_cast<U32>(i);
        }
        return 0;
    }
    case 0x0003:
        return 0x801A;   // no patrol read to suspend
    case 0x0009:
        return 0;
    case 0x0100: {
        MR_CTRL_INFO* info = static_cast<MR_CTRL_INFO*>(b->pData);
        std::memset(info, 0, sizeof *info);
        info->pci.vendorId = 0x1000;
        std::strcpy(info->productName, "Temvar RAID 8i");
        std::strcpy(info->packageVersion, "12.0.1-0091X");
        return 0;
    }
    case 0x010B:
        std::memset(b->pData, 0, b->dataSize);
        return 0;
    case 0x0104: {
        MR_PD_LIST* list = static_cast<MR_PD_LIST*>(b->pData);
        std::memset(list, 0, sizeof *list);
        list->count = static_cast<U32>(g_disksPerController);
        for (int i = 0; i < g_disksPerController; ++i) {
            list->addr[i].deviceId = static_cast<U16>(i);
            list->addr[i].scsiDevType = 0;
        }
        return 0;
    }
    case 0x0200: {
        MR_PD_INFO* info = static_cast<MR_PD_INFO*>(b->pData);
        std::memset(info, 0, sizeof *info);
        // The interface type sits in the top four bits of the 16-bit state, hence the shift by 12.
        info->state = static_cast<U16>(MR_PD_INTF_SAS << 12);
        return 0;
    }
    case 0x0207:
        std::memset(b->pData, 0, b->dataSize);
        return 0;
    case 0x0210:
        return SL_ERR_PD_NOT_IN_LD;
    case 0x0600:
        return answerScsi(static_cast<SL_SCSI_PASSTHRU_T*>(b->pData));
    default:
        return 0x8004;
    }
}

// The entry point takes nothing but the command block, so which library was called has to be fixed
// at compile time, one instance for each.
template <bool Raid>
U32 timedEntry(SL_LIB_CMD_PARAM_T* b)
{
    Clock::time_point start = Clock::now();
    U32 rc = answer(b, Raid);
    g_librarySeconds += std::chrono::duration<double>(Clock::now() - start).count();
    return rc;
}

// Only its address is used, as a library handle that is not null.
int g_handle;

// SimHost, with the benchmark's library in place of the files.
class BenchHost : public SimHost {
public:
    using SimHost::SimHost;
    void* loadLibrary(const std::string&, int) override { return &g_handle; }
    void* findSymbol(void*, const std::string& name) override
    {
        return name == "ProcessLibCommand" ? reinterpret_cast<void*>(&timedEntry<true>)
                                           : reinterpret_cast<void*>(&timedEntry<false>);
    }
    int unloadLibrary(void*) override { return 0; }
};

// The host lives on this stack frame; runProgramOnce uninstalls it before returning, so it
// outlasts the whole run.
int runOnce(const fs::path& dir, std::vector<std::string> args)
{
    BenchHost benchHost(dir.string(), SIM_BIN_DIR);
    return runProgramOnce(dir, benchHost, std::move(args));
}

// The figure is a high-water mark that never falls, so two readings show only how far a run rose
// above the earlier peak.
long peakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 16,777,215 bytes, the largest value that the 24-bit length field of WRITE BUFFER can hold.
const std::size_t kPayload = (std::size_t(1) << 24) - 1;

std::vector<unsigned char> largeImage()
{
    DiskImageLayout layout;
    layout.bodySize = kPayload - 16;
    return buildDiskImage(layout);
}

// The engine's own time of one download of the payload, best of five.
double downloadEngineSeconds(bool segmented, std::vector<unsigned char>& payload, unsigned long& commands)
{
    double best = 1e9;
    g_controllers = 1;
    g_disksPerController = 1;
    for (int i = 0; i < 5; ++i) {
        // A new talker and disk for each round, built before the counters are cleared, so that
        // their construction is left out of both times.
        ZEBStoreLibTalker talker;
        SASHardDriveZEBDevice disk(0, 0, MR_PD_INTF_SAS, &talker);
        g_librarySeconds = 0;
        g_writeBuffers = 0;
        Clock::time_point start = Clock::now();
        int status = disk.writeBuffer(payload.data(), static_cast<long>(payload.size()), segmented);
        double total = std::chrono::duration<double>(Clock::now() - start).count();
        if (status != 0)
            std::printf("download failed: %d\n", status);
        commands = g_writeBuffers;
        if (total - g_librarySeconds < best)
            best = total - g_librarySeconds;
    }
    return best;
}

}  // namespace

int main()
{
    fs::path base = fs::path(BUILD_DIR) / "bench-disk-work";
    fs::remove_all(base);
    fs::create_directories(base);

    // Inventory: 16 x 256 disks, best of three.
    fs::path inv = base / "inventory";
    fs::create_directories(inv);
    // bestTotal belongs to the run with the least engine time, which need not be the run with the
    // least total.
    double bestEngine = 1e9, bestTotal = 0;
    for (int i = 0; i < 3; ++i) {
        g_librarySeconds = 0;
        Clock::time_point start = Clock::now();
        runOnce(inv, {"-i", "-o", "out.xml"});
        double total = std::chrono::duration<double>(Clock::now() - start).count();
        if (total - g_librarySeconds < bestEngine) {
            bestEngine = total - g_librarySeconds;
            bestTotal = total;
        }
    }
    const int disks = 16 * 256;
    {
        std::ifstream out(inv / "out.xml");
        std::string doc((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        // Guards the timing: a run that listed too few disks would otherwise pass as a fast one.
        std::size_t records = 0;
        for (std::size_t at = doc.find("componentID=\"12345\""); at != std::string::npos;
             at = doc.find("componentID=\"12345\"", at + 1))
            ++records;
        if (records != static_cast<std::size_t>(disks))
            std::printf("the inventory lists %zu disks, not %d\n", records, disks);
    }
    // With 4096 disks, the budget of 100 us each allows 0.4096 s of engine time.
    std::printf("inventory of 16 controllers x 256 disks: %.4f s in all, %.4f s in the engine: %.2f us per disk "
                "(budget 100 us): %s\n",
                bestTotal, bestEngine, bestEngine * 1e6 / disks, bestEngine * 1e6 / disks <= 100 ? "within" : "OVER");

    // Downloads of a 16 MiB - 1 payload, the library answering at once.
    {
        fs::path work = base / "download";
        fs::create_directories(work);
        BenchHost benchHost(work.string(), SIM_BIN_DIR);
        setHost(&benchHost);
        std::vector<unsigned char> payload(kPayload, 0x5A);
        unsigned long commands = 0;
        double segmented = downloadEngineSeconds(true, payload, commands);
        // The 28 ms follow from ten line bits per byte: 16,777,215 x 10 / 6e9 s.
        std::printf("segmented download of %zu bytes: %lu commands, %.3f ms in the engine (budget 5 ms; a 6 Gb/s "
                    "link needs 28 ms): %s\n",
                    payload.size(), commands, segmented * 1e3, segmented * 1e3 <= 5 ? "within" : "OVER");
        double full = downloadEngineSeconds(false, payload, commands);
        std::printf("full download of %zu bytes: %lu command, %.3f ms in the engine\n", payload.size(), commands,
                    full * 1e3);
        // The host must be uninstalled before the block ends and destroys it.
        setHost(nullptr);
    }
    std::fflush(stdout);

    // Peak memory of an update with the large image, in a child each.
    const std::vector<unsigned char> image = largeImage();
    const double imageMiB = image.size() / 1048576.0;
    for (const char* marker : {"segmenteddownload", "fulldownload"}) {
        fs::path dir = base / marker;
        fs::create_directories(dir / "images");
        // An empty file named after the mode; apart from their folders, it is all that tells the
        // two runs' input apart.
        std::ofstream(dir / marker).close();
        std::ofstream(dir / "images" / "TD300.fwh", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // Text still buffered at the fork would be copied into the child and could be printed
        // twice.
        std::fflush(stdout);
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        pid_t pid = fork();
        if (pid == 0) {
            g_controllers = 1;
            g_disksPerController = 1;
            // Taken before the run, so that memory inherited from the parent, such as the image
            // vector, is not charged to it.
            long before = peakKiB();
            long rc = runOnce(dir, {"-u", "-s", "images", "-o", "out.xml"});
            long values[3] = {before, peakKiB(), rc};
            if (write(fds[1], values, sizeof values) != static_cast<ssize_t>(sizeof values))
                _exit(1);
            // Leaves without running the exit handlers or flushing the streams inherited from the
            // parent.
            _exit(0);
        }
        long values[3] = {0, 0, 0};
        if (read(fds[0], values, sizeof values) != static_cast<ssize_t>(sizeof values))
            return 1;
        waitpid(pid, nullptr, 0);
        const bool isFull = std::string(marker) == "fulldownload";
        const double grown = (values[1] - values[0]) / 1024.0;
        // A full download is allowed one more copy of the payload. For a 16 MiB image the budgets
        // are about 32 MiB segmented and 48 MiB full.
        const double budget = imageMiB + (isFull ? kPayload / 1048576.0 : 0) + 16;
        std::printf("%s update of a %.1f MiB image (exit code %ld): the run added %.1f MiB of peak memory "
                    "(budget %.1f MiB): %s\n",
                    isFull ? "full" : "segmented", imageMiB, values[2], grown, budget,
                    grown <= budget ? "within" : "OVER");
    }
    fs::remove_all(base);
    return 0;
}
