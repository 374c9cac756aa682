// Benchmark of the engine (not a test): inventories of simulated servers of
// growing size through the real driver, enumerator and adapter, with the time
// spent inside the simulated library (which answers from memory but appends
// one log line per call) kept apart from the engine's; and the peak memory of
// an update with a large RAID controller image and its staging in the
// simulated management controller's flash store, in a process that starts
// fresh. Waits are virtual (SimHost).
#include "BenchHost.h"
#include "BenchProcess.h"
#include "BenchRun.h"
#include "RavnImageBuilder.h"
#include "TimedLibrary.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_libDir;
const std::size_t kImageBytes = 64u << 20;

void layOut(const fs::path& dir, int controllers, int devicesPerController)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
        fs::copy_file(g_libDir + "/" + lib, dir / lib);
    std::ofstream scenario(dir / "storelibsim.scenario");
    for (int c = 0; c < controllers; ++c) {
        scenario << "controller gen=0 id=" << c << " product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" "
                 << "vendor=0x1000 device=0x0060 subvendor=0x1028 subdevice=0x1f0a bus=" << c + 1 << " dev=0 func=0\n";
        for (int d = 0; d < devicesPerController; ++d)
            scenario << "device gen=0 ctrl=" << c << " id=" << d << " type=0 intf=2 vendor=\"TEMVAR\" product=\"DISK\" revision=\"A1\"\n";
    }
    layOutRedHatHost(dir);
}

// The update's staging needs the flash store of the full kind (the update
// benchmarks' host has the reduced one, which stages nothing): without a state
// of its own the simulated controller starts as one, with its repository
// partition. And the package's manifest and the system id program.
void layOutFullFlashStore(const fs::path& dir)
{
    fs::remove_all(dir / "kvipm-state");
    fs::copy_file(std::string(SIM_DEMO_DIR) + "/package.xml", dir / "package.xml");
    fs::copy_file(std::string(SIM_BIN_DIR) + "/getSystemId", dir / "getSystemId");
}

struct Inventory {
    double seconds = 1e9;
    double librarySeconds = 0;
    unsigned long calls = 0;
    double engine() const { return seconds - librarySeconds; }
};

Inventory inventory(const fs::path& dir)
{
    TimedLibraryHost host(dir.string(), SIM_BIN_DIR);
    libraryTime() = LibraryTime();
    const auto start = std::chrono::steady_clock::now();
    runProgramOnce(dir, host, {"-i", "-o", "out.xml"});
    Inventory run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.librarySeconds = libraryTime().seconds;
    run.calls = libraryTime().calls;
    return run;
}

void benchInventories(const fs::path& base)
{
    std::printf("inventory through the engine and the simulated library (debug log off, waits virtual; best of 3 "
                "by engine time)\n");
    std::printf("%12s %8s %10s %10s %8s %10s %12s %14s\n", "controllers", "devices", "run s", "library s", "calls",
                "engine s", "engine us/dev", "us/added dev");
    double firstEngine = 0;
    int firstDevices = 0;
    for (int controllers : {1, 4, 16}) {
        const fs::path dir = base / ("inventory-" + std::to_string(controllers));
        layOut(dir, controllers, 256);
        inventory(dir);  // warm-up: state file written, caches filled
        Inventory best;
        for (int i = 0; i < 3; ++i) {
            Inventory run = inventory(dir);
            if (i == 0 || run.engine() < best.engine())
                best = run;
        }
        const int devices = controllers * 256;
        std::printf("%12d %8d %10.4f %10.4f %8lu %10.4f %12.2f", controllers, devices, best.seconds,
                    best.librarySeconds, best.calls, best.engine(), best.engine() * 1e6 / devices);
        if (firstDevices == 0) {
            firstEngine = best.engine();
            firstDevices = devices;
            std::printf(" %14s\n", "-");
        } else {
            std::printf(" %14.2f\n", (best.engine() - firstEngine) * 1e6 / (devices - firstDevices));
        }
    }
    std::printf("goal: none set for the inventory\n");
    std::fflush(stdout);
}

// The update and its staging, in the fresh process: its exit code, the
// process's peak before the run and at its end, and whether the image
// reached the flash store.
int updateChild(const fs::path& dir)
{
    SimHost simHost(dir.string(), SIM_BIN_DIR);
    const long startKiB = statusKiB("VmHWM:");
    const int rc = runProgramOnce(dir, simHost, {"-u", "-s", "images", "-o", "out.xml"});
    const long peakKiB = statusKiB("VmHWM:");
    bool staged = false;
    if (fs::exists(dir / "kvipm-state/parts/TRV022")) {
        for (const auto& item : fs::recursive_directory_iterator(dir / "kvipm-state/parts/TRV022"))
            staged = staged || (item.path().filename() == "FW1.rom" && fs::file_size(item.path()) == kImageBytes);
    }
    std::printf("UPDATE %d %ld %ld %d\n", rc, startKiB, peakKiB, staged ? 1 : 0);
    return 0;
}

void benchUpdate(const fs::path& base)
{
    const fs::path dir = base / "update-64MiB";
    layOut(dir, 1, 0);
    layOutFullFlashStore(dir);
    fs::create_directories(dir / "images");
    {
        RavnImageLayout layout;
        layout.size = kImageBytes;
        layout.environment = std::string("PACKAGE=12.0.1-0091XFlashable=1000 0060 1028 1F0A") + '\0';
        std::vector<unsigned char> image = buildRavnImage(layout);
        std::ofstream out(dir / "images" / "FW1.rom", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    int rc = -1, staged = 0;
    long startKiB = 0, peakKiB = 0;
    const std::string out = runFreshProcess({"--update", dir.string()});
    if (std::sscanf(out.c_str(), "UPDATE %d %ld %ld %d", &rc, &startKiB, &peakKiB, &staged) != 4)
        std::printf("the update process printed: %s\n", out.c_str());
    const double imageMiB = kImageBytes / 1048576.0;
    const double growthMiB = (peakKiB - startKiB) / 1024.0;
    std::printf("\nupdate with a 64 MiB image and its staging, in a fresh process (exit code %d, image %s)\n", rc,
                staged ? "staged" : "NOT STAGED");
    std::printf("peak memory at the start %.1f MiB, at the end %.1f MiB: the run added %.1f MiB, the image and "
                "%.1f MiB\n", startKiB / 1024.0, peakKiB / 1024.0, growthMiB, growthMiB - imageMiB);
    std::printf("goal: <= image + 8 MiB = %.1f MiB: %s\n", imageMiB + 8, growthMiB <= imageMiB + 8 ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0)
        return updateChild(argv[2]);
    g_libDir = argc > 1 ? argv[1] : std::string(BUILD_DIR) + "/sim/storelib";
    const fs::path base = fs::path(BUILD_DIR) / "bench-work";
    benchInventories(base);
    benchUpdate(base);
    fs::remove_all(base);
    return 0;
}
