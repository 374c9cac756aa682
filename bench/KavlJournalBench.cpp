// Benchmark of the journal hand-over (not a test): the entries the driver
// sends after an update of 1, 4 and 16 controllers, through the simulated
// controller, SimHost and the fake host tools. Per entry: the IPMI requests,
// the virtual seconds waited, and the wall time of the host work beside them.
#include "SimHost.h"
#include "kavl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Counts the log lines that begin with "REQ " by reading the whole file again on each call. The
// result is a running total, so a caller takes one reading before the work and one after and
// subtracts them. A log that doesn't exist yet counts as 0.
std::size_t requestsLogged(const fs::path& log)
{
    std::ifstream in(log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.compare(0, 4, "REQ ") == 0 ? 1 : 0;
    return count;
}

// The journal string of controller n, as the report writer builds it.
std::string controllerString(int n)
{
    // The bus as the writer prints it: any 32-bit word, lower-case hex.
    char bus[16];
    std::snprintf(bus, sizeof bus, "%x", static_cast<unsigned>(n + 1));
    return "<Device vendorID=\"1000\" deviceID=\"0060\" subDeviceID=\"1f0a\" subVendorID=\"1028\" bus=\"" + std::string(bus)
           + "\" device=\"0\" function=\"0\" display=\"Temvar RAID 8i Controller " + std::to_string(n)
           + "\"><Application componentType=\"FRMW\" version=\"12.0.1-0091X\" display=\"Temvar RAID 8i Controller "
           + std::to_string(n) + " Firmware\"></Application></Device>";
}

}  // namespace

int main()
{
    fs::path dir = fs::path(BUILD_DIR) / "bench-work" / "kavl-journal";
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "opt" / "corvane" / "zeb" / "lib");
    fs::create_directories(dir / "root" / "proc" / "sys" / "vm");
    // The working folder, and the controller's state in it, lie on the
    // simulated host: the fake tools act only there.
    const fs::path state = dir / "root" / "kvipm-state";
    fs::create_directories(state);
    std::ofstream(dir / "root" / "VERSION") << "ZRT_MAJOR_VERSION=3\n";
    fs::copy_file(KVIPM_SIM_LIBRARY, dir / "root" / "opt" / "corvane" / "zeb" / "lib" / "libkvipm.so.5");
    fs::current_path(dir / "root");
    const fs::path log = state / "kvipm.log";

    SimHost simHost((dir / "root").string(), SIM_BIN_DIR);
    setHost(&simHost);
    std::printf("journal entries of an update through the simulators (waits virtual)\n");
    std::printf("%12s %14s %14s %14s %14s %14s\n", "controllers", "requests/entry", "commands/entry", "virtual s/entry",
                "wall ms/entry", "wall ms total");
    for (int controllers : {1, 4, 16}) {
        fs::remove_all(state);
        fs::create_directories(state);
        secureTarvo tarvo;
        if (!tarvo.m_initOk || !tarvo.BeginTarvoSession(1200) || !tarvo.getPartInfo(tarvo.getPartIndexInfo())) {
            std::printf("no session with the simulated controller\n");
            return 1;
        }
        std::size_t requestsBefore = requestsLogged(log);
        std::size_t commandsBefore = simHost.commands().size();
        unsigned long waitedBefore = simHost.virtualSeconds();
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < controllers; ++n) {
            if (!tarvo.UpdateJVL("0", jvl_update_records, controllerString(n))) {
                std::printf("entry %d failed with %u\n", n, static_cast<unsigned>(tarvo.getKAVLError()));
                return 1;
            }
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::size_t requests = requestsLogged(log) - requestsBefore;
        std::size_t commands = simHost.commands().size() - commandsBefore;
        unsigned long waited = simHost.virtualSeconds() - waitedBefore;
        std::printf("%12d %14.1f %14.1f %14.1f %14.2f %14.1f\n", controllers,
                    static_cast<double>(requests) / controllers, static_cast<double>(commands) / controllers,
                    static_cast<double>(waited) / controllers, ms / controllers, ms);
    }
    setHost(nullptr);
    return 0;
}
