// The shell, as system() and popen() offer it: shared by the hosts that run
// commands for real (the machine's, and the simulated one inside its sandbox).
#ifndef PLATFORM_SHELL_H
#define PLATFORM_SHELL_H

#include <cstddef>
#include <string>

// system(): the raw wait status, -1 when no shell could be started.
int runShell(const std::string& command);

// popen(): at most maxBytes of the command's output; the pipe is closed before
// it returns. False when the pipe could not be opened.
bool readShell(const std::string& command, std::size_t maxBytes, std::string& output);

#endif
