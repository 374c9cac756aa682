// Every fuzz target defines the libFuzzer entry point and a few seed inputs;
// ReplayMain runs the seeds, mutations of them and any corpus files given, so
// that ctest exercises every parser in every build.
#ifndef FUZZ_FUZZTARGET_H
#define FUZZ_FUZZTARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
std::vector<std::string> fuzzSeeds();

#endif
