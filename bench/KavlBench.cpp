// Benchmark of the flash-store staging (not a test).
// 1. MD5 of a 256 MiB file: the library's digest beside md5sum (the build's
//    listed file tool, as the reference's cp).
// 2. A staging of 60 + 20 + 20 MiB of images through the simulated controller
//    and host (six batches): the engine's time, that is the whole run less the
//    time spent in the simulators (the controller library and the fake host
//    tools of sim/bin, "sync" among them), with the engine's own commands
//    (cp, mkdir, rm) counted by kind and timed apart; beside a reference that
//    copies the sources and hashes the same bytes the staging hashes: every
//    source when it is queued, every piece of the split image, every stored
//    copy; and the staging's peak memory above its start.
// Both sides are measured the same way: best of several rounds, each staging
// in a fresh sandbox after the disk has settled, wall time and CPU time (the
// processes' own plus that of the commands they run).
#include "BenchProcess.h"
#include "KavlStageRoad.h"
#include "SimHost.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

constexpr int ROUNDS = 3;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Wall and CPU time of one piece of work.
struct Cost {
    double wall = 1e9;
    double cpu = 1e9;
    void keepBest(const Cost& other)
    {
        wall = std::min(wall, other.wall);
        cpu = std::min(cpu, other.cpu);
    }
};

void writeFile(const fs::path& path, std::size_t bytes, unsigned seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        for (char& c : block) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
}

// A plain file tool of the build's list (sim/README.md), by its full path:
// the reference runs the same tools whatever the machine's PATH holds.
std::string fileTool(const char* name)
{
    return shellQuote(SimHost::defaultToolsDir() + "/" + name);
}

Cost timeShell(const std::string& command)
{
    auto start = Clock::now();
    double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return {seconds(start), cpuSeconds(RUSAGE_CHILDREN) - cpuStart};
}

// The simulators' share of the run: the controller library's calls and the
// commands that sim/bin's fake tools carry out. The engine's own commands
// (cp, mkdir, rm, ...) are counted apart, to show what they cost.
double g_simSeconds = 0;
double g_simCpu = 0;          // the fake tools' CPU time
double g_simInProcessCpu = 0; // the controller library's, in this process
double g_engineCommandSeconds = 0;
double g_engineCommandCpu = 0;
int g_engineCommands = 0;
std::map<std::string, int> g_engineCommandKinds;  // by the command's first word
KVIPMCommandFn g_controller = nullptr;

unsigned short timedController(VorIPMICmdIoctlReq* request, VorIPMICmdIoctlReq* response)
{
    auto start = Clock::now();
    double cpuStart = threadCpuSeconds();
    unsigned short result = g_controller(request, response);
    g_simSeconds += seconds(start);
    g_simInProcessCpu += threadCpuSeconds() - cpuStart;
    return result;
}

class TimingHost : public Host {
public:
    TimingHost(SimHost& inner, std::string simBin) : m_inner(inner), m_simBin(std::move(simBin)) {}

    void sleepSeconds(unsigned int s) override { m_inner.sleepSeconds(s); }
    long processTicks() override { return m_inner.processTicks(); }
    long ticksPerSecond() override { return m_inner.ticksPerSecond(); }
    int runCommand(const std::string& command) override
    {
        auto start = Clock::now();
        double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        int status = m_inner.runCommand(command);
        account(command, start, cpuStart);
        return status;
    }
    bool readCommand(const std::string& command, std::size_t maxBytes, std::string& output) override
    {
        auto start = Clock::now();
        double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        bool started = m_inner.readCommand(command, maxBytes, output);
        account(command, start, cpuStart);
        return started;
    }
    std::string path(const std::string& fixedPath) override { return m_inner.path(fixedPath); }
    int openDevice(const std::string& p, int flags) override { return m_inner.openDevice(p, flags); }
    int ioctlDevice(int fd, unsigned long request, void* argument) override
    {
        return m_inner.ioctlDevice(fd, request, argument);
    }
    int closeDevice(int fd) override { return m_inner.closeDevice(fd); }
    int setUserId(uid_t uid) override { return m_inner.setUserId(uid); }
    int ignoreSignal(int signalNumber) override { return m_inner.ignoreSignal(signalNumber); }
    uid_t effectiveUserId() override { return m_inner.effectiveUserId(); }
    int openForReading(const std::string& file) override { return m_inner.openForReading(file); }
    void* loadLibrary(const std::string& file, int flags) override { return m_inner.loadLibrary(file, flags); }
    void* findSymbol(void* handle, const std::string& name) override
    {
        void* symbol = m_inner.findSymbol(handle, name);
        if (symbol == nullptr || name != KvipmEntryPoint)
            return symbol;
        g_controller = reinterpret_cast<KVIPMCommandFn>(symbol);
        return reinterpret_cast<void*>(&timedController);
    }
    int unloadLibrary(void* handle) override { return m_inner.unloadLibrary(handle); }
    std::string libraryError() override { return m_inner.libraryError(); }

private:
    void account(const std::string& command, Clock::time_point start, double cpuStart) const
    {
        double wall = seconds(start);
        double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
        if (isSimulatorTool(command)) {
            g_simSeconds += wall;
            g_simCpu += cpu;
        } else {
            g_engineCommandSeconds += wall;
            g_engineCommandCpu += cpu;
            ++g_engineCommands;
            ++g_engineCommandKinds[firstWord(command)];
        }
    }

    static std::string firstWord(const std::string& command)
    {
        std::size_t begin = command.find_first_not_of(' ');
        if (begin == std::string::npos)
            return std::string();
        std::size_t end = command.find_first_of(" ;|&", begin);
        return command.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }

    bool isSimulatorTool(const std::string& command) const
    {
        std::string word = firstWord(command);
        return !word.empty() && word.find('/') == std::string::npos && fs::exists(m_simBin + "/" + word);
    }

    SimHost& m_inner;
    std::string m_simBin;
};

void benchMd5(const fs::path& dir)
{
    fs::path file = dir / "md5-256MiB.bin";
    writeFile(file, 256u << 20, 7);
    md5wrapper md5;
    Cost ours;
    Cost theirs;
    std::string digest;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        double cpuStart = cpuSeconds(RUSAGE_SELF);
        digest = md5.getHashFromFile(file.string());
        ours.keepBest({seconds(start), cpuSeconds(RUSAGE_SELF) - cpuStart});
        theirs.keepBest(timeShell(fileTool("md5sum") + " " + shellQuote(file.string()) + " > /dev/null"));
    }
    std::string reference;
    {
        FILE* pipe = popen((fileTool("md5sum") + " " + shellQuote(file.string())).c_str(), "r");
        char text[33] = {};
        if (pipe && std::fread(text, 1, 32, pipe) == 32)
            reference = text;
        if (pipe)
            pclose(pipe);
    }
    std::printf("MD5 of 256 MiB (best of 5): library %.3f s (%.0f MiB/s), md5sum %.3f s (%.0f MiB/s); "
                "speed %.2f x md5sum; CPU time: library %.3f s, md5sum %.3f s, speed %.2f x md5sum; digests %s\n",
                ours.wall, 256 / ours.wall, theirs.wall, 256 / theirs.wall, theirs.wall / ours.wall, ours.cpu,
                theirs.cpu, theirs.cpu / ours.cpu, digest == reference ? "equal" : "DIFFER");
    std::printf("goal: MD5 speed >= 1.0 x md5sum: %.2f x, %s\n", theirs.wall / ours.wall,
                theirs.wall / ours.wall >= 1.0 ? "within" : "OVER");
    fs::remove(file);
}

// The staging itself, in a fresh process so that its peak memory is its own.
int stageChild(const fs::path& dir)
{
    fs::current_path(dir);
    SimHost simHost(dir.string(), SIM_BIN_DIR);
    TimingHost timing(simHost, SIM_BIN_DIR);
    setHost(&timing);
    std::vector<std::string> images = {(dir / "images/big60.bin").string(), (dir / "images/a20.bin").string(),
                                       (dir / "images/b20.bin").string()};
    long startKiB = statusKiB("VmRSS:");
    auto start = Clock::now();
    double cpuStart = cpuSeconds(RUSAGE_SELF);
    std::string report;
    int code = kavlStageRoad(images, report);
    double total = seconds(start);
    double ownCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    long peakKiB = statusKiB("VmHWM:");
    setHost(nullptr);
    // The controller library runs in this process: its CPU time is taken out
    // of the process's own; the commands' CPU time is their children's.
    double engineCpu = ownCpu - g_simInProcessCpu + g_engineCommandCpu;
    double engine = total - g_simSeconds;
    std::printf("staging %s (Kavl code %d): run %.3f s, simulators %.3f s, engine %.3f s (of it %d commands of its own "
                "%.3f s), engine CPU %.3f s; peak memory %ld KiB above start (%.1f MiB)\n",
                code == 0 ? "done" : "FAILED", code, total, g_simSeconds, engine, g_engineCommands,
                g_engineCommandSeconds, engineCpu, peakKiB - startKiB, (peakKiB - startKiB) / 1024.0);
    std::printf("ENGINE %.6f %.6f %.6f %ld\n", engine, engineCpu, g_engineCommandSeconds, peakKiB - startKiB);
    std::printf("COMMANDS");
    for (const auto& kind : g_engineCommandKinds)
        std::printf(" %s=%d", kind.first.c_str(), kind.second);
    std::printf("\n");
    std::fputs(report.c_str(), stdout);
    return code;
}

// A fresh sandbox for one staging: the working folder is the simulated host's
// root, as in the e2e sandboxes, so the controller's state lies on the host
// the fake tools act in. All but the images goes.
void prepareSandbox(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "images")
            fs::remove_all(entry.path());
    }
    fs::create_directories(dir / "kvipm-state/parts/TRV022");
    fs::create_directories(dir / "opt/corvane/zeb/lib");
    fs::create_directories(dir / "proc/sys/vm");
    std::ofstream(dir / "VERSION") << "ZRT_MAJOR_VERSION=3\n";
    fs::copy_file(KVIPM_SIM_LIBRARY, dir / "opt/corvane/zeb/lib/libkvipm.so.5");
    std::ofstream(dir / "kvipm-state/partitions") << "type=static bit=0 label=TRV022\ntype=static bit=1 label=TRV023\n";
    std::ofstream(dir / "package.xml")
        << "<SoftwareComponent><SupportedDevices><Device componentID=\"77\"/></SupportedDevices></SoftwareComponent>\n";
    // The files written so far reach the disk now, not during the staging.
    ::sync();
}

void benchStaging(const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir / "images");
    writeFile(dir / "images/big60.bin", 60u << 20, 1);
    writeFile(dir / "images/a20.bin", 20u << 20, 2);
    writeFile(dir / "images/b20.bin", 20u << 20, 3);

    Cost engine;
    double commands = 0;
    long peakKiB = 0;
    std::string commandKinds;
    for (int round = 0; round < ROUNDS; ++round) {
        prepareSandbox(dir);
        std::istringstream out(runFreshProcess({"--stage", dir.string()}));
        for (std::string line; std::getline(out, line);) {
            Cost run;
            double runCommands = 0;
            long runPeak = 0;
            if (line.compare(0, 8, "COMMANDS") == 0) {
                commandKinds = line.size() > 9 ? line.substr(9) : std::string();
            } else if (std::sscanf(line.c_str(), "ENGINE %lf %lf %lf %ld", &run.wall, &run.cpu, &runCommands,
                                   &runPeak) == 4) {
                if (run.wall < engine.wall)
                    commands = runCommands;
                engine.keepBest(run);
                peakKiB = std::max(peakKiB, runPeak);
            } else {
                std::printf("%s\n", line.c_str());
            }
        }
    }
    std::string handovers;
    std::ifstream controller(dir / "kvipm-state/controller");
    for (std::string l; std::getline(controller, l);) {
        if (l.compare(0, 10, "handovers=") == 0)
            handovers = l.substr(10);
    }

    fs::path copies = dir / "copies";
    fs::create_directories(copies);
    const std::string images = shellQuote((dir / "images").string());
    const std::string copied = shellQuote(copies.string());
    Cost reference;
    for (int round = 0; round < ROUNDS; ++round) {
        fs::remove_all(copies);
        fs::create_directories(copies);
        ::sync();
        // The sources copied, and the digests the staging has to take: every
        // source when it is queued, every piece of the split image (its
        // bytes are the image's), every stored copy.
        reference.keepBest(timeShell(fileTool("cp") + " " + images + "/*.bin " + copied + " && " + fileTool("md5sum")
                                     + " " + images + "/*.bin " + images + "/big60.bin " + copied
                                     + "/*.bin > /dev/null"));
    }
    const double ownWork = engine.wall - commands;
    std::printf("hand-overs: %s; best of %d: engine %.3f s, of it its own commands %.3f s (%s), CPU %.3f s\n",
                handovers.c_str(), ROUNDS, engine.wall, commands,
                commandKinds.empty() ? "none" : commandKinds.c_str(), engine.cpu);
    std::printf("reference (cp of the sources; md5sum of the sources, of the pieces and of the copies, 260 MiB) "
                "%.3f s, CPU %.3f s\n", reference.wall, reference.cpu);
    std::printf("goal: the engine's work apart from its commands <= 1.05 x reference: %.3f s = %.2f x, %s\n", ownWork,
                ownWork / reference.wall, ownWork <= 1.05 * reference.wall ? "within" : "OVER");
    std::printf("goal: peak memory of the staging <= 8 MiB above its start (no image is held): %.1f MiB, %s\n",
                peakKiB / 1024.0, peakKiB <= 8 * 1024 ? "within" : "OVER");
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--stage") == 0)
        return stageChild(argv[2]);
    fs::path dir = fs::path(BUILD_DIR) / "bench-kavl";
    fs::create_directories(dir);
    benchMd5(dir);
    benchStaging(dir / "staging");
    return 0;
}
