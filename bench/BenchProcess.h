// A measured run in a process of its own: the benchmark starts itself again
// (fork and exec, so the new process's memory high-water mark starts from
// nothing, not from its parent's) and reads back what it prints.
#ifndef BENCH_BENCHPROCESS_H
#define BENCH_BENCHPROCESS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A field of /proc/self/status in KiB ("VmHWM:" the peak resident memory,
// "VmRSS:" the present), -1 when it cannot be read.
inline long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(field), field) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Runs this program again with args and gives back its standard output; its
// standard error goes where this process's goes.
inline std::string runFreshProcess(const std::vector<std::string>& args)
{
    int fds[2];
    std::fflush(stdout);
    if (pipe(fds) != 0)
        return std::string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> words(1, "bench");
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

#endif
