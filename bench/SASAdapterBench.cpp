// Benchmark of the SAS adapter update (not a test): 16 first-generation
// adapters updated from one 16 MiB firmware image through the real driver,
// enumerator and adapter, the simulated IR library and the simulated MPT
// driver. The time spent inside the library's entry point and in shell
// commands is measured apart (waits are virtual), so that what is left is the
// engine's own work. The peak memory is taken in a child of its own.
#include "BenchHost.h"
#include "BenchRun.h"
#include "SASImageBuilder.h"
#include "TimedLibrary.h"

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

// Sets both the number of simulated adapters laid out and the divisor of the per-adapter goal, so
// the two stay in step when it changes.
const int kAdapters = 16;
const std::size_t kImageBytes = 16u << 20;

using Clock = std::chrono::steady_clock;

// The simulated host, with the library's entry points, the shell commands
// and the simulated MPT driver timed.
class TimingHost : public TimedLibraryHost {
public:
    using TimedLibraryHost::TimedLibraryHost;
    int runCommand(const std::string& command) override
    {
        // The inner call is qualified with the base class; an unqualified one would dispatch back
        // to this override and recurse without end.
        auto start = Clock::now();
        int rc = TimedLibraryHost::runCommand(command);
        commandSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        return rc;
    }
    // The simulated kernel driver's time (it logs every request) is not the engine's.
    int ioctlDevice(int fd, unsigned long request, void* argument) override
    {
        auto start = Clock::now();
        int rc = TimedLibraryHost::ioctlDevice(fd, request, argument);
        driverSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++driverRequests;
        return rc;
    }
    // Wall-clock sums over the host's lifetime. They live in the child's host object, so runUpdate
    // has to copy them into Figures before that object goes.
    double commandSeconds = 0;
    double driverSeconds = 0;
    unsigned driverRequests = 0;
};

void writeFile(const fs::path& file, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void layOut(const fs::path& dir, const std::string& libDir)
{
    // The old folder has to go first: fs::copy_file throws when its target already exists.
    fs::remove_all(dir);
    fs::create_directories(dir / "images");
    for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
        fs::copy_file(libDir + "/" + lib, dir / lib);
    std::ofstream scenario(dir / "storelibsim.scenario");
    std::ofstream drivers(dir / "mptsim.scenario");
    drivers << "node gen=1 when=start\n";
    for (int a = 0; a < kAdapters; ++a) {
        scenario << "controller gen=1 id=" << a << " product=\"Kolv SAS 6iR\" package=\"00.25.47.00.2.07.00.01\" "
                 << "fw=00.25.47.00 bios=2.07.00.01 vendor=0x1000 device=0x0058 subvendor=0x1028 subdevice=0x1f10 "
                 << "bus=" << a + 1 << " dev=0 func=0\n";
        drivers << "port gen=1 num=" << a << " bus=" << a + 1 << " dev=0 func=0\n";
    }
    Sas1ImageLayout layout;
    layout.size = kImageBytes;
    layout.version = "00.25.48.00";
    writeFile(dir / "images" / "SAS1068E.FW", buildSas1Firmware(layout));
    writeFile(dir / "images" / "kzmsasir.rom", buildSasBootRom("2.07.00.02 x", 0x40, 64 * 1024));
    layOutRedHatHost(dir);
}

// Crosses the pipe from child to parent as raw bytes, so it must stay trivially copyable: plain
// numbers only, no strings, containers or pointers.
struct Figures {
    long peakBeforeKiB, peakAfterKiB;
    int rc;
    double total, library, controller, commands, driver;
    unsigned calls, controllerRequests, requests;
};

Figures runUpdate(const fs::path& dir)
{
    Figures f{};
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark, in KiB on Linux, that does not fall when memory is freed. It
    // is therefore read before the host is built, and the growth is the later reading less this
    // one.
    f.peakBeforeKiB = usage.ru_maxrss;
    TimingHost host(dir.string(), SIM_BIN_DIR);
    auto start = Clock::now();
    f.rc = runProgramOnce(dir, host, {"-u", "-s", "images", "-o", "out.xml"});
    f.total = std::chrono::duration<double>(Clock::now() - start).count();
    getrusage(RUSAGE_SELF, &usage);
    f.peakAfterKiB = usage.ru_maxrss;
    // The library and controller totals are process-wide and are not reset here; they describe
    // this run alone because the child makes just one.
    f.library = libraryTime().seconds;
    f.calls = static_cast<unsigned>(libraryTime().calls);
    f.controller = controllerTime().seconds;
    f.controllerRequests = static_cast<unsigned>(controllerTime().requests);
    f.commands = host.commandSeconds;
    f.driver = host.driverSeconds;
    f.requests = host.driverRequests;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string libDir = argc > 1 ? argv[1] : std::string(BUILD_DIR) + "/sim/storelib";
    fs::path dir = fs::path(BUILD_DIR) / "bench-work-sas" / "update";
    // Runs before the fork, so the images are built in the parent and the scenario streams are
    // closed by the time the child starts.
    layOut(dir, libDir);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    pid_t pid = fork();
    if (pid == 0) {
        Figures f = runUpdate(dir);
        if (write(pipeFds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
            _exit(1);
        // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
        // from the parent.
        _exit(0);
    }
    Figures f{};
    // Blocks until the child has delivered its figures, which are small enough to arrive in one
    // piece.
    if (read(pipeFds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
        return 1;
    // Once the child has ended, its log can be read whole.
    waitpid(pid, nullptr, 0);

    std::ifstream log(dir / "mptsim.log");
    unsigned resets = 0;
    for (std::string line; std::getline(log, line);)
        resets += line.find("note=reset") != std::string::npos;

    // What remains after the four timed shares. They must not nest, or the same time would be
    // taken off twice. With 2.00 s in total and shares of 1.20, 0.10, 0.40 and 0.28 s, the engine
    // keeps 0.02 s, which is 1.25 ms for each of 16 adapters and within the goal.
    const double engine = f.total - f.library - f.controller - f.commands - f.driver;
    // Firmware plus boot ROM: 16 MiB + 64 KiB = 16.0625 MiB, so the memory limit printed below is
    // 32.1 MiB.
    const double imagesMiB = (kImageBytes + 64 * 1024) / 1048576.0;
    const double growthMiB = (f.peakAfterKiB - f.peakBeforeKiB) / 1024.0;
    std::printf("update of %d first-generation adapters from a %zu MiB image (exit code %d, %u resets)\n", kAdapters,
                kImageBytes >> 20, f.rc, resets);
    std::printf("whole run %.3f s: library %.3f s in %u calls, management controller %.3f s in %u requests, MPT driver "
                "%.3f s in %u requests, shell commands %.3f s, engine %.3f s\n",
                f.total, f.library, f.calls, f.controller, f.controllerRequests, f.driver, f.requests, f.commands,
                engine);
    std::printf("goal: engine time per adapter <= 1.5 ms: %.2f ms, %s\n", engine * 1000 / kAdapters,
                engine * 1000 / kAdapters <= 1.5 ? "within" : "OVER");
    std::printf("peak memory before the run %.1f MiB, at its end %.1f MiB: the run added %.1f MiB\n",
                f.peakBeforeKiB / 1024.0, f.peakAfterKiB / 1024.0, growthMiB);
    std::printf("goal: the run adds <= image bytes + 16 MiB = %.1f MiB: %s\n", imagesMiB + 16,
                growthMiB <= imagesMiB + 16 ? "within" : "OVER");
    // Deletes the whole bench-work-sas folder, not just "update", so nothing worth keeping may be
    // put there.
    fs::remove_all(dir.parent_path());
    // A missed goal shows only in the printed text; the exit code stays 0.
    return 0;
}
