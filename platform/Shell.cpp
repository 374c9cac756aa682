#include "Shell.h"

#include <cstdio>
#include <cstdlib>

int runShell(const std::string& command)
{
    return ::system(command.c_str());
}

bool readShell(const std::string& command, std::size_t maxBytes, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr)
        return false;
    char buffer[512];
    while (output.size() < maxBytes) {
        std::size_t want = maxBytes - output.size();
        if (want > sizeof buffer)
            want = sizeof buffer;
        std::size_t got = std::fread(buffer, 1, want, pipe);
        if (got == 0)
            break;
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return true;
}
