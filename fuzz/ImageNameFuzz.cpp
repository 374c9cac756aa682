// The image-name match rule on any name and pattern (split at the first NUL).
#include "FuzzTarget.h"
#include "ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    // Without a zero byte, split is npos: name takes the whole input and pattern is empty.
    std::string name = input.substr(0, split);
    std::string pattern = split == std::string::npos ? "" : input.substr(split + 1);
    static ImageFiles images("/nonexistent-folder-for-fuzzing");
    images.DoesFilenameMatchTemplate(name, pattern);
    // Swapped, so that both halves of an input are tried as the pattern.
    images.DoesFilenameMatchTemplate(pattern, name);
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    // Explicit lengths keep the embedded zero byte, as in 7 + 1 + 7 = 15.
    return {std::string("FW1.rom\0FW*.rom", 15), std::string("disk.FWH\0*.fwh", 14),
            std::string("vq20_x.fw\0vq20_*.fw", 19), std::string("a\0*", 3), std::string("\0", 1),
            std::string("\xff\x80name\0*\xc4", 9)};
}
