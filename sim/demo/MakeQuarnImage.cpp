// Writes the demo's second-generation enclosure image: 40000 bytes, version
// 2.10 at byte 16, sent to the enclosure unchanged.
#include "QuarnImageBuilder.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-enclosure-image <file>\n");
        return 2;
    }
    QuarnImageLayout layout;
    layout.size = 40000;
    layout.version = "2.10";
    std::vector<unsigned char> image = buildQuarnImage(layout);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
