// Second-generation SAS adapter images on any bytes: the version from the
// firmware header, the model from the firmware's file name, the word sum and
// the dependency check; an image set that passes is flashed through the
// in-process storage library, which takes every byte of each image.
//
// Input: a byte choosing the firmware's file name, the firmware and the boot
// ROM as length-prefixed parts, the rest the BSD image.
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "ImageFiles.h"
#include "SASCtrl/SAS2ControllerZEBDevice.h"
#include "SASImageBuilder.h"

#include <cstdlib>

namespace {

struct FirmwareName {
    const char* name;
    U32 subDeviceId;   // 0: no model
};

const FirmwareName kNames[] = {
    {"QN40A.FW", 0x1F1D}, {"qn40i.fw", 0x1F1E}, {"QN40M.FW", 0x1F1F}, {"Qn40E.fw", 0x1F20},
    {"6GBPSAS.FW", 0x1F1C}, {"QN40X.FW", 0}, {"6gbpsas.fw", 0x1F1C}, {"QN40.FW", 0},
};

class FuzzSAS2 : public SAS2ControllerZEBDevice {
public:
    FuzzSAS2(U32 subDeviceId, ZEBStoreLibTalker* talker)
    {
        m_SubDevicePciId = subDeviceId;
        m_storeLibTalker = talker;
        m_CtrlId = 0x02000000;
        m_DeviceId = 0xFFFE;
    }
};

U32 wordSum(const std::string& image)
{
    U32 sum = 0;
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4)
        sum += static_cast<U32>(static_cast<unsigned char>(image[i]))
             | static_cast<U32>(static_cast<unsigned char>(image[i + 1])) << 8
             | static_cast<U32>(static_cast<unsigned char>(image[i + 2])) << 16
             | static_cast<U32>(static_cast<unsigned char>(image[i + 3])) << 24;
    return sum;
}

// "dd.dd.dd.dd": four decimal numbers of the bytes 31 to 28, each at least
// two digits.
bool isVersionOf(const std::string& version, const std::string& firmware)
{
    std::string expected;
    for (int i = 31; i >= 28; --i) {
        unsigned value = static_cast<unsigned char>(firmware[static_cast<std::size_t>(i)]);
        if (!expected.empty())
            expected += ".";
        expected += (value < 10 ? "0" : "") + std::to_string(value);
    }
    return version == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    run.library.fallbackWord = 0;

    fuzzengine::InputReader input(data, size);
    const FirmwareName& name = kNames[input.byte() % (sizeof kNames / sizeof kNames[0])];
    const std::string firmware = input.part();
    const std::string bootRom = input.part();
    const std::string bsd = input.rest();

    std::unique_ptr<ImageFiles> images =
        fuzzengine::imageSet({{name.name, firmware}, {"MPTSAS2.ROM", bootRom}, {"x64sas2.rom", bsd}});
    FuzzSAS2 adapter(name.subDeviceId, run.talker());
    const int status = adapter.populateFileVersion(images.get());
    if (status != 15)
        return 0;
    // Only an image that holds the version bytes gets this far.
    if (firmware.size() < 32 || !isVersionOf(adapter.getImageVersion(), firmware))
        std::abort();
    if (!adapter.depCheck())
        return 0;
    if (name.subDeviceId == 0 || firmware.size() % 4 != 0 || wordSum(firmware) != 0 || bootRom.empty()
        || bsd.empty())
        std::abort();
    if (adapter.updateDevice(images.get()) != 0)
        std::abort();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    auto seed = [&](unsigned nameIndex, const std::vector<unsigned char>& firmware, const std::string& bootRom,
                    const std::string& bsd) {
        std::string input(1, static_cast<char>(nameIndex));
        input += fuzzengine::partOf(std::string(firmware.begin(), firmware.end()));
        input += fuzzengine::partOf(bootRom);
        input += bsd;
        seeds.push_back(input);
    };
    const std::vector<unsigned char> bios = buildSasBootRom();
    const std::string bootRom(bios.begin(), bios.end());
    seed(0, buildSas2Firmware(7, 15, 0, 0), bootRom, std::string(64, '\x5A'));
    seed(4, buildSas2Firmware(10, 0, 9, 255, 0x400), bootRom, std::string(16, '\x01'));
    seed(5, buildSas2Firmware(1, 2, 3, 4), bootRom, "x");
    seed(1, buildSas2Firmware(7, 15, 0, 0, 0x200, false), bootRom, "bsd");
    seed(2, buildSas2Firmware(0, 0, 0, 0, 30), "", "");
    seed(3, buildSas2Firmware(7, 15, 0, 1, 0x202), bootRom, "bsd");
    seeds.emplace_back("");
    return seeds;
}
