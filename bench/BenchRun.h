// One whole program run for the benchmarks: driver construction, run and
// destruction in a folder, with the given host installed for its duration.
#ifndef BENCH_BENCHRUN_H
#define BENCH_BENCHRUN_H

#include "Host.h"
#include "ZEBMain.h"

#include <filesystem>
#include <string>
#include <vector>

inline int runProgramOnce(const std::filesystem::path& dir, Host& runHost, const std::vector<std::string>& args)
{
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    setHost(&runHost);
    const int rc = saszebieMain(args);
    setHost(nullptr);
    std::filesystem::current_path(old);
    return rc;
}

#endif
