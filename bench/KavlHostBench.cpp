// Benchmark of the flash-store client's host side (not a test): attach,
// mount, unmount and detach cycles of the repository partition TRV022 and of
// the drop box, through the simulated controller, SimHost and the fake host
// tools. Waits are virtual; the times are the host work beside them: the
// shell commands and the fake tools they run, and the controller's requests.
#include "SimHost.h"
#include "kavl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Cycle {
    double ms = 0;
    std::size_t commands = 0;
    unsigned long waited = 0;
};

template <typename Attach, typename Detach>
Cycle measure(SimHost& simHost, Attach attach, Detach detach)
{
    Cycle cycle;
    std::size_t commandsBefore = simHost.commands().size();
    unsigned long waitedBefore = simHost.virtualSeconds();
    auto start = std::chrono::steady_clock::now();
    if (!attach() || !detach())
        std::printf("cycle failed\n");
    cycle.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cycle.commands = simHost.commands().size() - commandsBefore;
    cycle.waited = simHost.virtualSeconds() - waitedBefore;
    return cycle;
}

void report(const char* name, std::vector<Cycle> cycles)
{
    std::sort(cycles.begin(), cycles.end(), [](const Cycle& a, const Cycle& b) { return a.ms < b.ms; });
    std::printf("%-8s %10.1f %10.1f %10.1f %10zu %12lu\n", name, cycles.front().ms, cycles[cycles.size() / 2].ms,
                cycles.back().ms, cycles.back().commands, cycles.back().waited);
}

}  // namespace

int main()
{
    fs::path dir = fs::path(BUILD_DIR) / "bench-work" / "kavl-host";
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "opt" / "corvane" / "zeb" / "lib");
    fs::create_directories(dir / "root" / "proc" / "sys" / "vm");
    // The working folder, and the controller's state in it, lie on the
    // simulated host: the fake tools act only there.
    const fs::path state = dir / "root" / "kvipm-state";
    fs::create_directories(state / "parts" / "TRV022" / "VKB31" / "current");
    std::ofstream(dir / "root" / "VERSION") << "ZRT_MAJOR_VERSION=3\n";
    std::ofstream(state / "parts" / "TRV022" / "VKB31" / "current" / "package.xml") << "<pkg/>\n";
    // The loader finds the simulated library at the package's fallback place.
    fs::copy_file(KVIPM_SIM_LIBRARY, dir / "root" / "opt" / "corvane" / "zeb" / "lib" / "libkvipm.so.5");
    fs::current_path(dir / "root");

    SimHost simHost((dir / "root").string(), SIM_BIN_DIR);
    setHost(&simHost);
    const int rounds = 10;
    std::vector<Cycle> repository, dropBox;
    {
        secureTarvo tarvo;
        if (!tarvo.m_initOk || !tarvo.BeginTarvoSession(1200)) {
            std::printf("no session with the simulated controller\n");
            return 1;
        }
        tarvo.getPartInfo(tarvo.getPartIndexInfo());
        unsigned int granted = 0;
        if (!tarvo.CreateDropBox("SECUPD", 1048576, &granted)) {
            std::printf("no drop box\n");
            return 1;
        }
        unsigned short mask = tarvoPartInfo[dynPartSlot].mask;
        for (int i = 0; i < rounds; ++i) {
            repository.push_back(measure(
                simHost, [&] { return tarvo.AttachTarvoPartition("TRV022"); },
                [&] { return tarvo.DetachTarvoPartition("TRV022"); }));
            dropBox.push_back(measure(
                simHost, [&] { return tarvo.AttachPartition(0, mask, 0); },
                [&] { return tarvo.DetachPartition(0, mask, 0); }));
        }
        tarvo.DeleteDropBox();
    }
    setHost(nullptr);

    std::printf("attach-mount-unmount-detach cycles through the simulators, %d rounds (waits virtual)\n", rounds);
    std::printf("%-8s %10s %10s %10s %10s %12s\n", "", "best ms", "median ms", "worst ms", "commands", "waited s");
    report("TRV022", repository);
    report("SECUPD", dropBox);
    return 0;
}
