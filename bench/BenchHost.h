// The host of the update benchmarks, laid out as a Red Hat Enterprise Linux 5
// server has it, with the package unpacked in the working folder: HAL running
// with its policy folders, the package's HAL policy files, and the installer
// of the hardware-access library where the flash-store client looks for it
// (it installs the simulated library). The management controller's flash
// store is of the reduced kind, so the driver stages nothing after an update
// and the figures stay those of the update itself.
#ifndef BENCH_BENCHHOST_H
#define BENCH_BENCHHOST_H

#include <filesystem>
#include <fstream>

inline void layOutRedHatHost(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    for (const char* folder : {"information", "policy/10osvendor", "policy/20thirdparty", "preprobe"})
        fs::create_directories(dir / "usr/share/hal/fdi" / folder);
    fs::create_directories(dir / "etc/init.d");
    fs::create_directories(dir / "var/run");
    fs::create_directories(dir / "proc/sys/vm");
    std::ofstream(dir / "etc/redhat-release") << "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n";
    fs::copy_file(fs::path(SIM_BIN_DIR) / "haldaemon", dir / "etc/init.d/haldaemon");
    std::ofstream(dir / "var/run/haldaemon") << "running\n";
    for (const char* policy : {"10-ignore-secupd.fdi", "10-ignore-secupd-rhel4.fdi"})
        fs::copy_file(fs::path(SIM_DEMO_DIR) / policy, dir / policy);
    // The installer copies only from inside the simulated host: the package's
    // own copy of the library, beside it.
    fs::copy_file(fs::path(SIM_BIN_DIR) / "zebwexelinstall.sh", dir / "zebwexelinstall.sh");
    fs::create_directories(dir / "zebwexel");
    fs::copy_file(KVIPM_SIM_LIBRARY, dir / "zebwexel/libkvipm.so.5");
    std::ofstream(dir / "zebwexel.conf") << "library=" << (dir / "zebwexel/libkvipm.so.5").string() << "\n";
    fs::create_directories(dir / "kvipm-state");
    std::ofstream(dir / "kvipm-state/controller") << "type=1\n";
}

#endif
