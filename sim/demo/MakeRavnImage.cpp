// Writes the demo's RAID controller image: a flash header with the package
// version 12.0.1-0091X for controllers 1000:0060 with subsystem 1028:1f0a.
#include "RavnImageBuilder.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-image <file>\n");
        return 2;
    }
    RavnImageLayout layout;
    layout.environment = std::string("PACKAGE=12.0.1-0091XFlashable=1000 0060 1028 1F0A") + '\0';
    std::vector<unsigned char> image = buildRavnImage(layout);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
