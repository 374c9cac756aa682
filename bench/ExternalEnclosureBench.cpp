// Benchmark of the external enclosure updates (not a test): a 16 MiB image of
// the second generation by WRITE BUFFER and a 1 MiB image of the first by
// String Out pieces, each to both modules, through the real driver, enclosure
// classes and adapter. The library's entry point is wrapped through the Host
// seam, so the time spent inside the simulated library (which digests every
// packet and appends a log line per call) is kept apart from the engine's.
// Each run is a child process of its own, so that its peak memory is its own.
#include "EnclosureImageBuilder.h"
#include "QuarnImageBuilder.h"
#include "StoreLibRecords.h"
#include "TimedLibrary.h"
#include "ZEBMain.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_libDir;

// The transfer: from the first image-carrying command (WRITE BUFFER, or a
// String Out page longer than the reset's) to the end of the last one.
bool g_inTransfer = false;
unsigned long g_transferCommands = 0;
Clock::time_point g_transferStart, g_transferEnd;
double g_transferLibrarySeconds = 0;
double g_transferLibraryAtEnd = 0;

bool carriesImage(const SL_LIB_CMD_PARAM_T* block)
{
    if (block->cmdType != SL_CMD_TYPE_PASSTHRU || block->pData == nullptr)
        return false;
    const SL_SCSI_PASSTHRU_T* p = static_cast<const SL_SCSI_PASSTHRU_T*>(block->pData);
    return p->cdb[0] == 0x3B || (p->cdb[0] == 0x1D && p->dataSize > 8);
}

void watchTransfer(const SL_LIB_CMD_PARAM_T* block, Clock::time_point start, Clock::time_point end)
{
    const bool image = carriesImage(block);
    const double spent = std::chrono::duration<double>(end - start).count();
    if (image) {
        if (!g_inTransfer)
            g_transferStart = start;
        g_inTransfer = true;
        g_transferEnd = end;
        ++g_transferCommands;
    }
    if (g_inTransfer)
        g_transferLibrarySeconds += spent;
    if (image)
        g_transferLibraryAtEnd = g_transferLibrarySeconds;
}

void writeFile(const fs::path& file, const std::vector<unsigned char>& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void layOut(const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
        fs::copy_file(g_libDir + "/" + lib, dir / lib);
    std::ofstream scenario(dir / "storelibsim.scenario");
    scenario << "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" vendor=0x1000 "
                "device=0x0060 subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n"
                "device gen=0 ctrl=0 id=32 type=13 vendor=\"TEMVAR\" product=\"JX7220\" enclosure=emm emm0=\"2.05\" emm1=\"2.05\"\n"
                "device gen=0 ctrl=0 id=40 type=13 vendor=\"TEMVAR\" product=\"JX7120\" enclosure=emm emm0=\"1.05\" emm1=\"1.05\"\n";
}

struct Result {
    int rc = -1;
    double seconds = 0;
    double librarySeconds = 0;
    unsigned long libraryCalls = 0;
    long peakBeforeKiB = 0;
    long peakAfterKiB = 0;
    unsigned long transferCommands = 0;
    double transferSeconds = 0;          // first to last image-carrying command
    double transferLibrarySeconds = 0;   // of it inside the library
};

long peakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One whole program run in dir, in a child process.
Result runChild(const fs::path& dir, std::vector<std::string> args)
{
    int fds[2];
    std::fflush(stdout);
    if (pipe(fds) != 0)
        return Result();
    pid_t pid = fork();
    if (pid == 0) {
        Result r;
        fs::current_path(dir);
        TimedLibraryHost host(dir.string(), SIM_BIN_DIR);
        libraryTime().observer = &watchTransfer;
        setHost(&host);
        r.peakBeforeKiB = peakKiB();
        Clock::time_point start = Clock::now();
        r.rc = saszebieMain(args);
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.peakAfterKiB = peakKiB();
        r.librarySeconds = libraryTime().seconds;
        r.libraryCalls = libraryTime().calls;
        r.transferCommands = g_transferCommands;
        r.transferSeconds = std::chrono::duration<double>(g_transferEnd - g_transferStart).count();
        // Library time after the last image command is not part of the transfer.
        r.transferLibrarySeconds = g_transferLibraryAtEnd;
        setHost(nullptr);
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Result r;
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r.rc = -2;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

// The best of three runs, each from the scenario afresh.
Result best(const fs::path& dir, const std::vector<std::string>& args)
{
    Result bestRun;
    for (int i = 0; i < 3; ++i) {
        fs::remove(dir / "storelibsim-0.state");
        fs::remove(dir / "storelibsim.log");
        Result r = runChild(dir, args);
        if (i == 0 || r.transferSeconds - r.transferLibrarySeconds
                          < bestRun.transferSeconds - bestRun.transferLibrarySeconds)
            bestRun = r;
    }
    return bestRun;
}

void report(const char* what, const Result& r, double imageMiB, double simCopyMiB, unsigned long units,
            const char* unitName, double unitBudget, double scale, const char* unitScale)
{
    const double engine = r.seconds - r.librarySeconds;
    const double transferEngine = r.transferSeconds - r.transferLibrarySeconds;
    const double growthMiB = (r.peakAfterKiB - r.peakBeforeKiB) / 1024.0;
    std::printf("\n%s (exit code %d)\n", what, r.rc);
    std::printf("  whole run %.4f s, of it in the library %.4f s (%lu calls), in the engine %.4f s\n", r.seconds,
                r.librarySeconds, r.libraryCalls, engine);
    std::printf("  transfer (%lu image commands) %.4f s, of it in the library %.4f s, in the engine %.4f s\n",
                r.transferCommands, r.transferSeconds, r.transferLibrarySeconds, transferEngine);
    const double perUnit = transferEngine / static_cast<double>(units) * scale;
    std::printf("  engine per %s: %.3f %s (target <= %.1f %s)%s\n", unitName, perUnit, unitScale, unitBudget,
                unitScale, perUnit <= unitBudget ? "" : "  OVER");
    std::printf("  peak memory grew by %.1f MiB, of it %.1f MiB the simulated enclosure's copy of what it received:\n"
                "  the engine's share %.1f MiB for an image of %.1f MiB (budget: image + 16 MiB)%s\n",
                growthMiB, simCopyMiB, growthMiB - simCopyMiB, imageMiB,
                growthMiB - simCopyMiB <= imageMiB + 16 ? "" : "  OVER");
}

}  // namespace

int main(int argc, char** argv)
{
    g_libDir = argc > 1 ? argv[1] : std::string(BUILD_DIR) + "/sim/storelib";
    fs::path dir = fs::path(BUILD_DIR) / "bench-enclosures";
    layOut(dir);

    QuarnImageLayout quarn;
    quarn.size = 16u << 20;
    quarn.version = "2.10";
    writeFile(dir / "jx72" / "JX7220_210.bin", buildQuarnImage(quarn));

    EnclosureImageLayout ferrow;
    ferrow.revision = "1.06";
    ferrow.payloadSize = (1u << 20) - 28;
    writeFile(dir / "jx71" / "JX71_106.bin", buildEnclosureImage(ferrow));

    std::printf("external enclosure updates through the engine and the simulated library (debug log off, waits "
                "virtual; best of 3)\n");
    Result jx72 = best(dir, {"-u", "-s", "jx72", "-o", "out.xml"});
    // 1024 fragments of 16 KiB to EMM-0; EMM-1 gets only the copy command.
    report("16 MiB image to a JX7220, both modules (WRITE BUFFER, 1024 fragments and the copy command)", jx72, 16.0,
           0.0, 1, "16 MiB sent", 5.0, 1e3, "ms");

    Result jx71 = best(dir, {"-u", "-s", "jx71", "-o", "out.xml"});
    const unsigned long pieces = 2 * ((1ul << 20) / 256);
    report("1 MiB image to a JX7120, both modules (String Out pieces of 256 bytes)", jx71, 1.0, 2.0, pieces, "piece",
           2.0, 1e6, "us");
    fs::remove_all(dir);
    return 0;
}
