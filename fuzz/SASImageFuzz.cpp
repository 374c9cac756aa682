// First-generation SAS adapter images: the version text, the NVDATA walk, the
// model and the dependency check on any bytes, with any boot ROM.
#include "FuzzTarget.h"
#include "ImageFiles.h"
#include "SASCtrl/SASControllerZEBDevice.h"
#include "SASImageBuilder.h"

#include <cstring>

namespace {

class FuzzSAS : public SASControllerZEBDevice {
public:
    FuzzSAS() { m_SubDevicePciId = 0x1F10; }
};

ImageFile* imageOf(const std::uint8_t* data, std::size_t size, const char* name)
{
    unsigned char* buffer = size ? new unsigned char[size] : nullptr;
    if (size)
        std::memcpy(buffer, data, size);
    return new ImageFile(static_cast<long>(size), buffer, name, name);
}

}  // namespace

// The input's first half is the firmware, the rest the boot ROM.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t split = size / 2;
    ImageFiles images("/nonexistent-folder-for-fuzzing");
    images.addImage(imageOf(data, split, "SAS1068E.FW"));
    images.addImage(imageOf(data + split, size - split, "kzmsasir.rom"));
    FuzzSAS device;
    int status = device.populateFileVersion(&images);
    if (status == 15 || status == 16)
        device.depCheck();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    auto seed = [&](const std::vector<unsigned char>& firmware, const std::vector<unsigned char>& bootRom) {
        std::string both(firmware.begin(), firmware.end());
        both.append(bootRom.begin(), bootRom.end());
        seeds.push_back(both);
    };
    // Firmware and boot ROM of the same size, so that the halves split right.
    Sas1ImageLayout layout;
    layout.size = 0x200;
    seed(buildSas1Firmware(layout), buildSasBootRom("2.07.00.02 x", 0x40, 0x200));
    layout.headers = {{0x100, 1, 0x100}};
    seed(buildSas1Firmware(layout), buildSasBootRom("2.07", 0x1F8, 0x200));
    layout.headers = {{0x1E0, 3, 0}};
    layout.firstLink = 0x1E0;
    seed(buildSas1Firmware(layout), buildSasBootRom("", 0, 0x200, false));
    seeds.emplace_back("");
    return seeds;
}
