// Disk images: the header read, the device entries and the checks on them on
// any bytes. The disk's component id holds a blank, which no entry id can
// (their blanks are dropped), so the checks stop before the array queries.
#include "DiskImageBuilder.h"
#include "FuzzTarget.h"
#include "ImageFiles.h"
#include "SASHDD/SASHardDriveZEBDevice.h"

#include <cstring>

namespace {

class FuzzDisk : public SASHardDriveZEBDevice {
public:
    FuzzDisk() : SASHardDriveZEBDevice(nullptr)
    {
        m_VselID = "NO MATCH";
        m_FirmwareVersion = "SN03";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unsigned char* buffer = size ? new unsigned char[size] : nullptr;
    if (size)
        std::memcpy(buffer, data, size);
    ImageFiles images("/nonexistent-folder-for-fuzzing");
    images.addImage(new ImageFile(static_cast<long>(size), buffer, "TD300.fwh", "TD300.fwh"));
    FuzzDisk disk;
    int status = disk.populateFileVersion(&images);
    if (status == 15 && !disk.depCheck() && disk.getUpdateStatus() != 7 && disk.getUpdateStatus() != 2
        && disk.getUpdateStatus() != 19)
        __builtin_trap();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    DiskImageLayout layout;
    std::vector<unsigned char> image = buildDiskImage(layout);
    seeds.emplace_back(image.begin(), image.end());
    layout.entries = {{"1", "one"}, {"22", std::string(40, 'N')}, {"NO MATCH", "blank id"}};
    layout.flags = 0x01;
    layout.minVersion = "SN01";
    image = buildDiskImage(layout);
    seeds.emplace_back(image.begin(), image.end());
    layout.entries.clear();
    image = buildDiskImage(layout);
    image.resize(68);
    seeds.emplace_back(image.begin(), image.end());
    seeds.emplace_back(std::string(67, '\0'));
    seeds.emplace_back("");
    return seeds;
}
