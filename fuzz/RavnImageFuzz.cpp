// RAID controller images: the header search, the tag reads and the
// dependency check on any bytes.
#include "FuzzTarget.h"
#include "ImageFiles.h"
#include "Ravn/RAVNZEBDevice.h"
#include "RavnImageBuilder.h"

#include <cstring>

namespace {

class FuzzRavn : public RAVNZEBDevice {
public:
    FuzzRavn()
    {
        // Set at construction, so every input meets the same controller identity and firmware
        // level.
        m_VendorPciId = 0x1000;
        m_DevicePciId = 0x0060;
        m_SubVendorPciId = 0x1028;
        m_SubDevicePciId = 0x1F0A;
        m_FirmwareLevel = "5.0.1";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The heap block has exactly the input's length, so a read past the image's end leaves the
    // allocation, where AddressSanitizer can report it. Empty input becomes a null buffer with
    // length 0.
    unsigned char* buffer = size ? new unsigned char[size] : nullptr;
    if (size)
        std::memcpy(buffer, data, size);
    ImageFiles images("/nonexistent-folder-for-fuzzing");
    images.addImage(new ImageFile(static_cast<long>(size), buffer, "FW1.rom", "FW1.rom"));
    FuzzRavn device;
    // Any status other than 15 ends the input without a dependency check.
    if (device.populateFileVersion(&images) == 15)
        device.depCheck();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    for (std::size_t at : {0x0u, 0x20u, 0xFF80u, 0x1FF80u}) {
        RavnImageLayout layout;
        layout.size = 0x20000 + 0x100;
        layout.headerAt = at;
        // A header at 0x1FF80 leaves 0x20100 - 0x1FF80 = 0x180 bytes of image, and this seed takes
        // the smaller environment offset.
        layout.envOffset = at == 0x1FF80 ? 0x30 : 0x100;
        std::vector<unsigned char> image = buildRavnImage(layout);
        seeds.emplace_back(image.begin(), image.end());
    }
    RavnImageLayout small;
    small.size = 0x180;
    small.headerAt = 0;
    small.envOffset = 0x40;
    std::vector<unsigned char> image = buildRavnImage(small);
    seeds.emplace_back(image.begin(), image.end());
    seeds.emplace_back("");
    return seeds;
}
