// Simulated SAS host adapters of the IR libraries (generations 1 and 2): the
// kernel driver's version and the flash of firmware, boot ROM and (second
// generation) BSD image. An adapter takes firmware only when it is whole: a
// multiple of 4 bytes whose 32-bit words sum to 0; a first-generation adapter
// also wants the MPI signatures and an NVDATA product id of its own model.
// After a good flash it reports the image's version as its package version.
//
// Controller keys of these generations (kept in the state): driver (the
// driver version text), date (its release date), fw, bios, bsd (the versions
// of the parts flashed so far).
#include "SimCore.h"

#include <cctype>
#include <cstring>

#if SIM_LIB_INDEX != 0

namespace sim {
namespace {

U32 le32(const U8* p)
{
    return U32(p[0]) | U32(p[1]) << 8 | U32(p[2]) << 16 | U32(p[3]) << 24;
}

bool fits(std::size_t size, std::size_t at, std::size_t length)
{
    return at <= size && size - at >= length;
}

std::string trimmed(const U8* bytes, std::size_t width)
{
    std::string text(reinterpret_cast<const char*>(bytes), width);
    text = text.substr(0, text.find('\0'));
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The product ids each first-generation model's firmware carries.
struct Model {
    U16 subDevice;
    const char* products[2];
};

const Model kModels[] = {
    {0x1F04, {"HBX1E", nullptr}},  {0x1F05, {"HBX1IA", nullptr}},   {0x1F06, {"HBX1II", "HBX1I"}},
    {0x1F08, {"HBX1IRI", nullptr}}, {0x1F09, {"HBX1IRA", nullptr}}, {0x1F0E, {"HBX2IRA", nullptr}},
    {0x1F10, {"HBX2IRI", nullptr}}, {0x1F0F, {"HBX2IRM", nullptr}},
};

bool ownModel(const Controller& c, const std::string& product)
{
    for (const Model& m : kModels) {
        if (m.subDevice != c.subDevice)
            continue;
        for (const char* p : m.products)
            if (p != nullptr && lower(product) == lower(p))
                return true;
    }
    return false;
}

bool wholeImage(const U8* image, std::size_t size)
{
    if (size == 0 || size % 4 != 0)
        return false;
    U32 sum = 0;
    for (std::size_t i = 0; i < size; i += 4)
        sum += le32(image + i);
    return sum == 0;
}

// The product id of a first-generation firmware's NVDATA; false when the chain
// of extended headers holds none (a loop or a link outside ends it).
bool nvdataProduct(const U8* image, std::size_t size, std::string& product)
{
    if (!fits(size, 48, 4))
        return false;
    U32 link = le32(image + 48);
    for (int hops = 0; hops < 64 && link != 0 && fits(size, link, 24); ++hops) {
        if (image[link] == 3) {
            if (!fits(size, std::size_t(link) + 72, 16) || le32(image + link + 24) != 0x4E69636B
                || le32(image + link + 60) != 0x4672617A)
                return false;
            product = trimmed(image + link + 72, 16);
            return true;
        }
        link = le32(image + link + 12);
    }
    return false;
}

// The text after "@(#)" and eight bytes, up to the first blank.
std::string whatText(const U8* image, std::size_t size)
{
    for (std::size_t at = 0; fits(size, at, 4); ++at) {
        if (std::memcmp(image + at, "@(#)", 4) != 0)
            continue;
        std::string text;
        for (std::size_t i = at + 12; i < size && image[i] != 0; ++i) {
            if (image[i] == ' ')
                return text;
            text += static_cast<char>(image[i]);
        }
        return "";
    }
    return "";
}

std::string twoDigits(unsigned value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

void adopt(Call& call, Controller& c, const char* part, const std::string& version)
{
    c.set(part, version);
    if (SIM_LIB_INDEX == 1)
        c.package = c.get("fw") + "." + c.get("bios");
    else
        c.package = c.get("fw", c.package);
    g_state.dirty = true;
    call.note = std::string("flashed ") + part + "=" + version;
}

U32 flashAdapterImage(Call& call)
{
    Controller* c = callController(call);
    if (c == nullptr)
        return SL_ERR_INVALID_CTRL;
    const U8 type = call.block->cmdParam_1b[0];
    const U8* image = static_cast<const U8*>(call.block->pData);
    const std::size_t size = call.block->dataSize;
    if (type == SL_FLASH_TYPE_BOOTROM) {
        adopt(call, *c, "bios", whatText(image, size));
        return SL_SUCCESS;
    }
    if (type == SL_FLASH_TYPE_BSD) {
        if (SIM_LIB_INDEX != 2) {
            call.note = "no-bsd-on-this-generation";
            return SL_ERR_FLASH_FIRST;
        }
        adopt(call, *c, "bsd", whatText(image, size));
        return SL_SUCCESS;
    }
    // The firmware.
    if (!wholeImage(image, size)) {
        call.note = "firmware-not-whole";
        return SL_ERR_FLASH_FIRST + 2;
    }
    if (SIM_LIB_INDEX == 1) {
        if (!fits(size, 16, 0) || le32(image + 4) != 0x5AEAA55A || le32(image + 8) != 0xA55AEAA5
            || le32(image + 12) != 0x5AA55AEA) {
            call.note = "no-mpi-signatures";
            return SL_ERR_FLASH_FIRST + 2;
        }
        std::string product;
        if (!nvdataProduct(image, size, product) || !ownModel(*c, product)) {
            call.note = "not-this-model product=" + product;
            return SL_ERR_FLASH_FIRST + 2;
        }
        adopt(call, *c, "fw", fits(size, 74, 11) ? trimmed(image + 74, 11) : "");
        return SL_SUCCESS;
    }
    if (size < 32) {
        call.note = "firmware-too-small";
        return SL_ERR_FLASH_FIRST + 2;
    }
    adopt(call, *c, "fw",
          twoDigits(image[31]) + "." + twoDigits(image[30]) + "." + twoDigits(image[29]) + "." + twoDigits(image[28]));
    return SL_SUCCESS;
}

// The version text and its release date follow each other in the record: a
// reader that runs past the 32-byte text field picks the date up.
U32 getDriverVersion(Call& call)
{
    Controller* c = callController(call);
    if (c == nullptr)
        return SL_ERR_INVALID_CTRL;
    MR_DRV_DRIVER_VERSION* v = answerRecord<MR_DRV_DRIVER_VERSION>(call);
    copyText(reinterpret_cast<char*>(v->driverSignature), sizeof v->driverSignature, "KOLVSAS");
    copyText(reinterpret_cast<char*>(v->osName), sizeof v->osName, "Linux");
    copyText(reinterpret_cast<char*>(v->driverName), sizeof v->driverName, SIM_LIB_INDEX == 1 ? "mptsas" : "mpt2sas");
    copyText(reinterpret_cast<char*>(v->driverVersion), sizeof v->driverVersion,
             c->get("driver", SIM_LIB_INDEX == 1 ? "3.04.20" : "04.100.00.00"));
    copyText(reinterpret_cast<char*>(v->driverReleaseDate), sizeof v->driverReleaseDate, c->get("date", "12/01/2026"));
    return SL_SUCCESS;
}

const CommandRow kAdapterCommands[] = {
    {SL_CMD_TYPE_CTRL, SL_FLASH_CTRL_IMAGE, "SL_FLASH_CTRL_IMAGE", DATA_ANY_SIZE, RefUse::Controller, flashAdapterImage,
     true},
    {SL_CMD_TYPE_CTRL, SL_GET_DRIVER_VERSION, "SL_GET_DRIVER_VERSION", sizeof(MR_DRV_DRIVER_VERSION), RefUse::None,
     getDriverVersion},
};
CommandRegistrar g_adapterCommands(kAdapterCommands, sizeof kAdapterCommands / sizeof kAdapterCommands[0]);

}  // namespace
}  // namespace sim

#endif
