// SAS expander images on any bytes, for each board type: the image check and
// the chunked WRITE BUFFER transfer of the firmware and the manufacturing
// pages to an expander of the in-process storage library that takes every
// packet. What reaches the expander must be the images, whole, in order, each
// chunk where its 24-bit offset says and into the board's buffer.
//
// Input: a byte choosing the board (low two bits) and whether the images are
// named for another board (bit 2), the firmware as a length-prefixed part,
// the rest the pages.
#include "ByteOrder.h"
#include "ExpanderImageBuilder.h"
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "ImageFiles.h"
#include "SASExpander/SASExpanderZEBDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct Board {
    const char* product;     // INQUIRY product identification
    const char* firmware;
    const char* pages;
    U8 firmwareBuffer;
    U8 pagesBuffer;
};

const Board kBoards[4] = {
    {"SAS BP EXPANDER", "SASXFWZ.FW", "MFGPAGES.BIN", 2, 3},
    {"SAS2 BP VQ30", "VQ30_A00.FW", "vq30_a00.bin", 0, 1},
    {"SAS2 BP VQ40", "vq40_b.fw", "VQ40_B.BIN", 0, 1},
    {"SAS2 BP VQ20", "vq20_x.fw", "vq20_x.bin", 0, 1},
};

// What the expander received into one buffer.
struct Received {
    std::string bytes;
    bool outOfOrder = false;
};

Received g_received[4];

void receive(int, const SL_LIB_CMD_PARAM_T& block)
{
    if (block.cmdType != SL_CMD_TYPE_PASSTHRU)
        return;
    const SL_SCSI_PASSTHRU_T* packet = static_cast<const SL_SCSI_PASSTHRU_T*>(block.pData);
    if (packet->cdb[0] != 0x3B)
        return;
    if (packet->cdbLength != 10 || packet->cdb[1] != 0x02 || packet->cdb[2] > 3 || packet->dir != SL_DIR_WRITE)
        std::abort();
    const U32 offset = static_cast<U32>(packet->cdb[3]) << 16 | static_cast<U32>(packet->cdb[4]) << 8 | packet->cdb[5];
    const U32 length = static_cast<U32>(packet->cdb[6]) << 16 | static_cast<U32>(packet->cdb[7]) << 8 | packet->cdb[8];
    if (length != packet->dataSize || block.dataSize != SL_SCSI_PASSTHRU_HEAD_SIZE + length)
        std::abort();
    Received& into = g_received[packet->cdb[2]];
    if (offset != into.bytes.size())
        into.outOfOrder = true;
    into.bytes.append(reinterpret_cast<const char*>(slPassThruData(packet)), length);
}

std::string inquiryFor(const Board& board)
{
    MR_PD_INFO info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.inquiryData + 8, "TEMVAR  ", 8);
    std::memcpy(info.inquiryData + 16, board.product, std::min<std::size_t>(std::strlen(board.product), 16));
    std::memcpy(info.inquiryData + 32, "A.00", 4);
    return fuzzlib::recordBytes(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    fuzzlib::FuzzStoreLib& library = run.library;

    fuzzengine::InputReader input(data, size);
    const U8 choice = input.byte();
    const Board& board = kBoards[choice & 3];
    const Board& named = (choice & 4) != 0 ? kBoards[(choice + 1) & 3] : board;
    const std::string firmware = input.part();
    const std::string pages = input.rest();

    library.load(fuzzlib::AnswerScript().command(0, SL_CMD_TYPE_PD, SL_GET_PD_INFO, 0, inquiryFor(board)).bytes());
    library.fallbackWord = 0;
    for (Received& received : g_received)
        received = Received();
    library.observe = receive;

    SASExpanderZEBDevice expander(0, 7, run.talker());
    if (expander.getUpdateStatus() == 21)
        std::abort();   // every board of the table is one the family knows
    std::unique_ptr<ImageFiles> images = fuzzengine::imageSet({{named.firmware, firmware}, {named.pages, pages}});
    const int loaded = expander.populateFileVersion(images.get());
    int status = -1;
    if (loaded == 0 && expander.depCheck())
        status = expander.updateDevice(images.get());

    const bool mine = &named == &board;
    if (loaded == 0 && (!mine || firmware.empty() || pages.empty()))
        std::abort();
    if (status == 0) {
        const Received& intoFirmware = g_received[board.firmwareBuffer];
        const Received& intoPages = g_received[board.pagesBuffer];
        if (intoFirmware.outOfOrder || intoPages.outOfOrder || intoFirmware.bytes != firmware
            || intoPages.bytes != pages)
            std::abort();
    }
    // What the run made goes with it.
    for (Received& received : g_received)
        received = Received();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    auto seed = [&](U8 choice, std::size_t firmwareSize, std::size_t pagesSize) {
        std::vector<unsigned char> firmware = buildExpanderImage(firmwareSize, choice);
        std::vector<unsigned char> pages = buildExpanderImage(pagesSize, choice + 10u);
        seeds.push_back(std::string(1, static_cast<char>(choice))
                        + fuzzengine::partOf(std::string(firmware.begin(), firmware.end()))
                        + std::string(pages.begin(), pages.end()));
    };
    seed(0, 700, 90);
    seed(1, 0x4000 + 5, 40);
    seed(2, 0x4000, 1);
    seed(3, 300, 0x4000 - 1);
    seed(5, 100, 100);
    seed(2, 0, 10);
    seeds.emplace_back("");
    return seeds;
}
