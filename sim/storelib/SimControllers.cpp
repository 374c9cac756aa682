// Simulated controllers: the controller information, the device list, the
// PCI location and, for the RAID controllers of generation 0, the firmware
// flash.
#include "SimCore.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

U32 getCtrlInfo(Call& call)
{
    Controller* c = callController(call);
    if (c == nullptr)
        return SL_ERR_INVALID_CTRL;
    MR_CTRL_INFO* info = answerRecord<MR_CTRL_INFO>(call);
    info->pci.vendorId = c->vendor;
    info->pci.devId = c->device;
    info->pci.subVendorId = c->subVendor;
    info->pci.subDevId = c->subDevice;
    U32 count = 0;
    for (const Component& comp : c->components) {
        if (count >= MR_MAX_IMAGE_COMPONENTS)
            break;
        MR_FLASH_COMP_INFO& entry = info->imageComponent[count++];
        copyText(entry.name, sizeof entry.name, comp.name);
        copyText(entry.version, sizeof entry.version, comp.version);
    }
    info->imageComponentCount = count;
    copyText(info->productName, sizeof info->productName - 1, c->product);
    copyText(info->packageVersion, sizeof info->packageVersion, c->package);
    return SL_SUCCESS;
}

U32 getPdList(Call& call)
{
    Controller* c = callController(call);
    if (c == nullptr)
        return SL_ERR_INVALID_CTRL;
    MR_PD_LIST* list = answerRecord<MR_PD_LIST>(call);
    list->size = sizeof *list;
    for (const Device& d : g_state.server.devices) {
        if ((d.ctrl & kCtrlIdProper) != (c->id & kCtrlIdProper) || list->count >= MR_MAX_PD)
            continue;
        MR_PD_ADDRESS& entry = list->addr[list->count++];
        entry.deviceId = d.id;
        entry.enclDeviceId = d.encl;
        entry.scsiDevType = d.type;
        entry.sasAddr[0] = d.sasAddr;
    }
    return SL_SUCCESS;
}

U32 getPciInfo(Call& call)
{
    Controller* c = callController(call);
    if (c == nullptr)
        return SL_ERR_INVALID_CTRL;
    MR_DRV_PCI_INFORMATION* info = answerRecord<MR_DRV_PCI_INFORMATION>(call);
    info->busNumber = c->bus;
    info->deviceNumber = c->dev;
    info->functionNumber = c->func;
    return SL_SUCCESS;
}

// A RAID controller takes a firmware image only when it finds a flash header
// in it (at 0x0, 0x20, 0xFF80 or 0x1FF80 of a 128 KiB page) and the package
// version in the header's environment area; it then runs that package.
std::string raidImagePackage(const U8* image, std::size_t size)
{
    static const std::size_t offsets[] = {0x0, 0x20, 0xFF80, 0x1FF80};
    for (std::size_t page = 0; page < size; page += 0x20000) {
        for (std::size_t offset : offsets) {
            // Testing the offset first keeps the unsigned subtraction from wrapping. The offsets
            // ascend, so once one fails the later ones cannot fit either. With 0x20010 bytes, the
            // second page has 16 left and is skipped.
            if (offset > size - page || size - page - offset < 48)
                break;
            const U8* h = image + page + offset;
            U32 check = U32(h[0]) | U32(h[1]) << 8 | U32(h[2]) << 16 | U32(h[3]) << 24;
            bool app = std::memcmp(h + 16, "APP ", 4) == 0;
            // The third value counts only together with the text at byte 16; the other two are
            // enough alone.
            if (!(check == 0x32424F44 || check == 0x38373031 || (check == 0x38303132 && app)))
                continue;
            // The offset is little-endian and relative to the header, not to the image or page.
            std::size_t env = U32(h[40]) | U32(h[41]) << 8 | U32(h[42]) << 16 | U32(h[43]) << 24;
            std::size_t at = page + offset;
            // The first header found decides: a bad offset or missing tag ends the search with an
            // empty result.
            if (env >= size - at)
                return "";
            // Search in place: an image may be large.
            const char* area = reinterpret_cast<const char*>(h + env);
            const char* areaEnd = reinterpret_cast<const char*>(image + size);
            static const char tagText[] = "PACKAGE=";
            const char* tag = std::search(area, areaEnd, tagText, tagText + 8);
            if (tag == areaEnd)
                return "";
            // At most 12 characters are taken, fewer when the image ends sooner.
            const char* valueEnd = areaEnd - (tag + 8) < 12 ? areaEnd : tag + 8 + 12;
            std::string value(tag + 8, valueEnd);
            value = value.substr(0, value.find('\0'));
            std::size_t first = value.find_first_not_of(' ');
            if (first == std::string::npos)
                return "";
            // Trims spaces at both ends: "  1.2 " has first 2 and last 4, so 3 characters remain.
            return value.substr(first, value.find_last_not_of(' ') - first + 1);
        }
    }
    return "";
}

[[maybe_unused]] U32 flashCtrlImage(Call& call)
{
    Controller* c = callController(call);
    if (c == nullptr)
        return SL_ERR_INVALID_CTRL;
    if (call.block->cmdParam_1b[0] != SL_FLASH_TYPE_FIRMWARE) {
        call.note = "raid-takes-firmware-only";
        return SL_ERR_FLASH_FIRST;
    }
    std::string package = raidImagePackage(static_cast<const U8*>(call.block->pData), call.block->dataSize);
    if (package.empty()) {
        call.note = "no-flash-header";
        return SL_ERR_FLASH_FIRST + 2;
    }
    call.note = "flashed package=" + package;
    c->package = package;
    g_state.dirty = true;
    return SL_SUCCESS;
}

const CommandRow kControllerCommands[] = {
    {SL_CMD_TYPE_CTRL, SL_GET_CTRL_INFO, "SL_GET_CTRL_INFO", sizeof(MR_CTRL_INFO), RefUse::None, getCtrlInfo},
    {SL_CMD_TYPE_CTRL, SL_GET_PD_LIST, "SL_GET_PD_LIST", sizeof(MR_PD_LIST), RefUse::None, getPdList},
    {SL_CMD_TYPE_CTRL, SL_GET_PCI_INFO, "SL_GET_PCI_INFO", sizeof(MR_DRV_PCI_INFORMATION), RefUse::None, getPciInfo},
#if SIM_LIB_INDEX == 0
    // The SAS adapters of the IR libraries flash in SimAdapters.cpp.
    {SL_CMD_TYPE_CTRL, SL_FLASH_CTRL_IMAGE, "SL_FLASH_CTRL_IMAGE", DATA_ANY_SIZE, RefUse::Controller, flashCtrlImage,
     true},
#endif
};
// The registrar stores the rows' addresses, so the table must have static lifetime.
CommandRegistrar g_controllerCommands(kControllerCommands, sizeof kControllerCommands / sizeof kControllerCommands[0]);

}  // namespace
}  // namespace sim
