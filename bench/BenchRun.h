// One whole program run for the benchmarks: driver construction, run and
// destruction in a folder, with the given host installed for its duration.
#ifndef BENCH_BENCHRUN_H
#define BENCH_BENCHRUN_H

#include "Host.h"
#include "ZEBWrapper.h"

#include <filesystem>
#include <string>
#include <vector>

inline int runProgramOnce(const std::filesystem::path& dir, Host& runHost, std::vector<std::string> args)
{
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    setHost(&runHost);
    args.insert(args.begin(), "saszebie");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int rc;
    {
        ZEBWrapper wrapper;
        wrapper.runZeb(static_cast<int>(args.size()), argv.data());
        rc = wrapper.getRC();
    }
    setHost(nullptr);
    std::filesystem::current_path(old);
    return rc;
}

#endif
