// Enclosure images on any bytes: the backplane's "bpflsh.bin" and the first
// external family's JX70/JX71 images (the 28-byte header: declared length,
// CRC, first sector) and the second external family's JX72 images (the
// version at byte 16), each read and flashed into a healthy enclosure of the
// in-process storage library. The enclosure keeps what it receives: a module
// that ends with status 0 must hold the image (the payload for the
// backplane's sectors, the whole file for the other families), a valid image
// must never be refused as invalid, and an invalid one must be refused before
// anything is sent.
//
// Input: a byte choosing the enclosure, the rest the image.
#include "ByteOrder.h"
#include "DeviceEnumerator.h"
#include "EnclosureFirmware.h"
#include "EnclosureImageBuilder.h"
#include "EnclosureStatusPage.h"
#include "Ferrow/FerrowZEBDevice.h"
#include "FuzzEnclosure.h"
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "ImageFiles.h"
#include "QVSASBP/QVSASBPZEBDevice.h"
#include "QuarnImageBuilder.h"
#include "Quarn/QuarnZEBDevice.h"

#include <cstdlib>
#include <cstring>

namespace {

enum Kind { BACKPLANE, BACKPLANE_NO_BAY, JX7000, JX7100, JX7200, KINDS };

FuzzEnclosure g_enclosure;

FuzzEnclosure::Kind enclosureKind(Kind kind)
{
    switch (kind) {
    case BACKPLANE: return FuzzEnclosure::BACKPLANE;
    case BACKPLANE_NO_BAY: return FuzzEnclosure::BACKPLANE_NO_BAY;
    case JX7000:
    case JX7100: return FuzzEnclosure::FIRST_EXTERNAL;
    default: return FuzzEnclosure::SECOND_EXTERNAL;
    }
}

bool answer(int lib, SL_LIB_CMD_PARAM_T& block, U32& word)
{
    return g_enclosure.answer(lib, block, word);
}

// Length, CRC and, for the backplane, the sector range of an enclosure image.
bool validImage(const std::string& image, bool backplane)
{
    if (image.size() < FWHDR_SIZE)
        return false;
    const U8* bytes = reinterpret_cast<const U8*>(image.data());
    const U32 length = getBE32(bytes + FWHDR_FIRMWARE_LENGTH);
    if (image.size() - FWHDR_SIZE != length)
        return false;
    if (bitwiseCrc32Bzip2(bytes + FWHDR_SIZE, length) != getBE32(bytes + FWHDR_FIRMWARE_CHECKSUM))
        return false;
    const U32 sectors = (length + ENC_SECTOR_SIZE - 1) / ENC_SECTOR_SIZE;
    return !backplane || sectors == 0 || (getBE32(bytes + FWHDR_START_ADDR) & 0xFFFF) + sectors - 1 <= 0xFFFF;
}

void checkBackplane(const std::string& image, ZEBStoreLibTalker* talker, bool bay)
{
    QVSASBPZEBDevice backplane(0, 9, 0, talker);
    std::unique_ptr<ImageFiles> images = fuzzengine::imageSet({{"BPFLSH.bin", image}});
    if (backplane.populateFileVersion(images.get()) != 0 || !backplane.depCheck())
        return;
    backplane.updateDevice(images.get());
    const bool valid = validImage(image, true);
    const std::string payload = image.size() >= FWHDR_SIZE ? image.substr(FWHDR_SIZE) : "";
    const int slots[2] = {BP_SLOT_BACKPLANE, BP_SLOT_WENDREL};
    for (int transfer = 0; transfer < 2; ++transfer) {
        const unsigned status = backplane.getUpdateStatus_Sim(slots[transfer]);
        if (transfer == 1 && !bay) {
            if (status != ZEBSTATUS_NOTPRESENT)
                std::abort();
            continue;
        }
        if (!valid && status != 2)
            std::abort();
        if (valid && status == 2)
            std::abort();
        const bool delivered = g_enclosure.completed[transfer] && g_enclosure.sectors[transfer] == payload
            && (payload.empty()
                || g_enclosure.firstSector[transfer]
                       == (getBE32(reinterpret_cast<const U8*>(image.data()) + FWHDR_START_ADDR) & 0xFFFF));
        if ((status == 0 || valid) && (!delivered || g_enclosure.disorder))
            std::abort();
    }
    // The extra bay takes no version check: a valid image flashes it.
    if (valid && bay && backplane.getUpdateStatus_Sim(BP_SLOT_WENDREL) != 0
        && backplane.getUpdateStatus_Sim(BP_SLOT_WENDREL) != 14)
        std::abort();
    if (!valid && g_enclosure.requests != 0)
        std::abort();
}

void checkFirstFamily(const std::string& image, ZEBStoreLibTalker* talker, bool jx7000)
{
    FerrowZEBDevice enclosure(0, 11, 0, false, talker, jx7000 ? ENCLOSURE_JX7000 : ENCLOSURE_JX7100);
    std::unique_ptr<ImageFiles> images = fuzzengine::imageSet({{jx7000 ? "JX70_A05.bin" : "jx71_a05.BIN", image}});
    if (enclosure.populateFileVersion(images.get()) != 0)
        return;
    if (!enclosure.depCheck())
        std::abort();   // the image is named for this model
    const int status = enclosure.updateDevice(images.get());
    const bool valid = validImage(image, false);
    for (int slot = 0; slot < 2; ++slot) {
        const unsigned module = enclosure.getUpdateStatus_Sim(slot);
        if (valid != (module == 0) || (!valid && module != 2))
            std::abort();
        if (module == 0 && g_enclosure.pieces[slot] != image)
            std::abort();
    }
    if (valid != (status == 0) || g_enclosure.disorder || (valid && g_enclosure.resets != 1)
        || (!valid && g_enclosure.requests != 0))
        std::abort();
}

void checkSecondFamily(const std::string& image, ZEBStoreLibTalker* talker)
{
    QuarnZEBDevice enclosure(0, 13, 0, talker, ENCLOSURE_JX7200);
    std::unique_ptr<ImageFiles> images = fuzzengine::imageSet({{"JX72_210.bin", image}});
    const int loaded = enclosure.populateFileVersion(images.get());
    if (loaded != 0) {
        if (image.size() >= 20)
            std::abort();
        return;
    }
    if (!enclosure.depCheck())
        std::abort();
    const int status = enclosure.updateDevice(images.get());
    if (status != 0 || g_enclosure.disorder || g_enclosure.primary != image || !g_enclosure.copied)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    ZEBStoreLibTalker* talker = run.talker();
    run.library.fallbackWord = 0;
    run.library.device = answer;

    fuzzengine::InputReader input(data, size);
    const Kind kind = static_cast<Kind>(input.byte() % KINDS);
    const std::string image = input.rest();
    g_enclosure.reset(enclosureKind(kind), true);
    switch (kind) {
    case BACKPLANE:
    case BACKPLANE_NO_BAY:
        checkBackplane(image, talker, kind == BACKPLANE);
        break;
    case JX7000:
    case JX7100:
        checkFirstFamily(image, talker, kind == JX7000);
        break;
    default:
        checkSecondFamily(image, talker);
        break;
    }
    // What the run made goes with it.
    g_enclosure.clear();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    auto seed = [&](Kind kind, const std::vector<unsigned char>& image) {
        seeds.push_back(std::string(1, static_cast<char>(kind)) + std::string(image.begin(), image.end()));
    };
    EnclosureImageLayout layout;
    seed(BACKPLANE, buildEnclosureImage(layout));
    layout.payloadSize = 130;
    layout.startAddr = 0x10;
    seed(BACKPLANE_NO_BAY, buildEnclosureImage(layout));
    layout.startAddr = 0xFFFE;
    seed(BACKPLANE, buildEnclosureImage(layout));
    layout = EnclosureImageLayout();
    layout.payloadSize = 512 - 28;
    seed(JX7000, buildEnclosureImage(layout));
    layout.payloadSize = 600;
    layout.revision = "A.0B";
    seed(JX7100, buildEnclosureImage(layout));
    std::vector<unsigned char> corrupt = buildEnclosureImage(layout);
    corrupt[100] ^= 0x40;
    seed(JX7000, corrupt);
    layout.payloadSize = 0;
    seed(BACKPLANE, buildEnclosureImage(layout));
    QuarnImageLayout quarn;
    quarn.size = 0x4000 + 100;
    seed(JX7200, buildQuarnImage(quarn));
    quarn.size = 20;
    seed(JX7200, buildQuarnImage(quarn));
    seeds.emplace_back("");
    return seeds;
}
