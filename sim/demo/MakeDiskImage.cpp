// Writes the demo's disk image: revision LS09 for disks with component id
// 12345, header stripped, microcode the simulated disks recognise.
#include "DiskImageBuilder.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-disk-image <file>\n");
        return 2;
    }
    DiskImageLayout layout;
    layout.version = "LS09";
    layout.minVersion = "LS01";
    layout.processTime = 5;
    layout.entries = {{"12345", "Temvar TD300SAS06"}};
    layout.bodySize = 0x8000;
    std::vector<unsigned char> image = buildDiskImage(layout);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
