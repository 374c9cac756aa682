// The program's run from its command line to its exit code, shared by the
// release binary and the simulated one; each main installs its host first.
#ifndef ZEBMAIN_H
#define ZEBMAIN_H

#include <string>
#include <vector>

int saszebieMain(int argc, char** argv);

// The same run inside a process of its own kind (a test, a benchmark, a fuzz
// target) from the arguments that follow the program's name; the caller has
// installed the host and chosen the working folder.
int saszebieMain(const std::vector<std::string>& arguments);

#endif
