// Benchmark of the engine (not a test): inventories of simulated servers of
// growing size through the real driver, enumerator and adapter, and the peak
// memory of an update with a large RAID controller image. Waits are virtual
// (SimHost), so the times are the engine's own work plus the simulated
// library's, which answers from memory but appends one log line per call.
#include "BenchHost.h"
#include "BenchRun.h"
#include "RavnImageBuilder.h"
#include "SimHost.h"
#include "ZEBWrapper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_libDir;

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

// Runs one whole program run (driver construction, run, destruction) in dir.
int runOnce(const fs::path& dir, std::vector<std::string> args)
{
    SimHost simHost(dir.string(), SIM_BIN_DIR);
    return runProgramOnce(dir, simHost, std::move(args));
}

double inventorySeconds(const fs::path& dir)
{
    auto start = std::chrono::steady_clock::now();
    runOnce(dir, {"-i", "-o", "out.xml"});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    g_libDir = argc > 1 ? argv[1] : std::string(BUILD_DIR) + "/sim/storelib";
    fs::path base = fs::path(BUILD_DIR) / "bench-work";

    std::printf("inventory through the engine and the simulated library (debug log off, waits virtual)\n");
    std::printf("%12s %10s %12s %16s %24s\n", "controllers", "devices", "seconds", "us per device",
                "us per added device");
    double firstTime = 0;
    int firstDevices = 0;
    for (int controllers : {1, 4, 16}) {
        fs::path dir = base / ("inventory-" + std::to_string(controllers));
        layOut(dir, controllers, 256);
        inventorySeconds(dir);  // warm-up: state file written, caches filled
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            double t = inventorySeconds(dir);
            if (t < best)
                best = t;
        }
        int devices = controllers * 256;
        if (firstDevices == 0) {
            firstTime = best;
            firstDevices = devices;
            std::printf("%12d %10d %12.4f %16.2f %24s\n", controllers, devices, best, best * 1e6 / devices, "-");
        } else {
            std::printf("%12d %10d %12.4f %16.2f %24.2f\n", controllers, devices, best, best * 1e6 / devices,
                        (best - firstTime) * 1e6 / (devices - firstDevices));
        }
    }
    std::fflush(stdout);

    // Peak memory of an update with one 64 MiB image, in a child of its own so
    // that the peak is that run's alone.
    const std::size_t imageBytes = 64u << 20;
    fs::path dir = base / "update-64MiB";
    layOut(dir, 1, 0);
    fs::create_directories(dir / "images");
    {
        RavnImageLayout layout;
        layout.size = imageBytes;
        layout.environment = std::string("PACKAGE=12.0.1-0091XFlashable=1000 0060 1028 1F0A") + '\0';
        std::vector<unsigned char> image = buildRavnImage(layout);
        std::ofstream out(dir / "images" / "FW1.rom", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    pid_t pid = fork();
    if (pid == 0) {
        long before = peakKiB();
        int rc = runOnce(dir, {"-u", "-s", "images", "-o", "out.xml"});
        long after = peakKiB();
        long values[3] = {before, after, rc};
        if (write(pipeFds[1], values, sizeof values) != static_cast<ssize_t>(sizeof values))
            _exit(1);
        _exit(0);
    }
    long values[3] = {0, 0, 0};
    if (read(pipeFds[0], values, sizeof values) != static_cast<ssize_t>(sizeof values))
        return 1;
    waitpid(pid, nullptr, 0);
    double growthMiB = (values[1] - values[0]) / 1024.0;
    std::printf("\nupdate with a 64 MiB image (exit code %ld)\n", values[2]);
    std::printf("peak memory before the run %.1f MiB, at its end %.1f MiB: the run added %.1f MiB\n", values[0] / 1024.0,
                values[1] / 1024.0, growthMiB);
    std::printf("budget: image bytes + 16 MiB = %.1f MiB: %s\n", imageBytes / 1048576.0 + 16,
                growthMiB <= imageBytes / 1048576.0 + 16 ? "within" : "OVER");
    fs::remove_all(base);
    return 0;
}
