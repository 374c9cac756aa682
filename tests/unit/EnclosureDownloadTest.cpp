// Enclosure firmware download: the image checks that come before any request,
// and the CRC the images carry.
#include "EnclosureFirmware.h"
#include "EnclosureImageBuilder.h"
#include "FakeHost.h"
#include "ImageFiles.h"
#include "TestDevices.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<ImageFile> imageFile(const std::vector<unsigned char>& bytes)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes.size() + 1]);
    if (!bytes.empty())
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return std::unique_ptr<ImageFile>(
        new ImageFile(static_cast<long>(bytes.size()), std::move(buffer), "bpflsh.bin", "images/bpflsh.bin"));
}

TEST(EnclosureImage, BitwiseCrcOfTheCheckString)
{
    const char* check = "123456789";
    EXPECT_EQ(0xFC891918u, bitwiseCrc32Bzip2(reinterpret_cast<const unsigned char*>(check), 9));
}

// The image loader has no adapter: every request it would send fails with 3,
// and a page failure's REQUEST SENSE answers 3 too. So 3 means the image passed
// its checks and a first request was tried; the check words mean nothing was.
struct ImageCase {
    const char* what;
    std::size_t payload;
    std::uint32_t startAddr;
    int change;           // 0 none, 1 a payload byte, 2 one byte more, 3 cut to 20 bytes, 4 length field
    unsigned int set;
    U32 expected;
};

void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.what;
}

class EnclosureImageCheck : public ::testing::TestWithParam<ImageCase> {};

TEST_P(EnclosureImageCheck, AnswersBeforeAnythingIsSent)
{
    const ImageCase& c = GetParam();
    EnclosureImageLayout layout;
    layout.payloadSize = c.payload;
    layout.startAddr = c.startAddr;
    std::vector<unsigned char> bytes = buildEnclosureImage(layout);
    switch (c.change) {
    case 1: bytes[28 + c.payload / 2] ^= 0x01; break;
    case 2: bytes.push_back(0); break;
    case 3: bytes.resize(20); break;
    case 4: putBE32(&bytes[16], 0xFFFFFFE4u); break;  // L + 28 wraps to 0 in 32 bits
    default: break;
    }
    FakeHost host;
    TestEnclosure loader;
    std::unique_ptr<ImageFile> image = imageFile(bytes);
    EXPECT_EQ(c.expected, loader.download(image.get(), c.set)) << c.what;
    // Only a backplane download that got as far as its first request waited:
    // the unit-attention clearing's 60 pauses of a second on processor time.
    const bool waited = c.expected == ENC_DL_ENTER_FAILED;
    EXPECT_EQ(waited, host.ticks >= 6000) << host.ticks;
    EXPECT_TRUE(host.sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnclosureImageCheck,
    ::testing::Values(ImageCase{"valid, pieces", 600, 0, 0, 0, 3u},
                      ImageCase{"valid, sectors", 130, 0x10, 0, 6, ENC_DL_ENTER_FAILED},
                      ImageCase{"changed payload byte", 600, 0, 1, 0, ENC_DL_BAD_CRC},
                      ImageCase{"changed payload byte, backplane", 600, 0, 1, 6, ENC_DL_BAD_CRC},
                      ImageCase{"one byte too long", 600, 0, 2, 1, ENC_DL_BAD_SIZE},
                      ImageCase{"20 bytes", 600, 0, 3, 5, ENC_DL_BAD_SIZE},
                      ImageCase{"length field that wraps", 600, 0, 4, 0, ENC_DL_BAD_SIZE},
                      // 64 sectors from 0xFFC0 end exactly at 0xFFFF; one more would wrap.
                      ImageCase{"last sector 0xFFFF", 64 * 64, 0xFFC0, 0, 6, ENC_DL_ENTER_FAILED},
                      ImageCase{"sectors past 0xFFFF", 64 * 64 + 1, 0xFFC0, 0, 6, ENC_DL_BAD_SIZE},
                      ImageCase{"sectors past 0xFFFF, extra bay", 64 * 64, 0x1FFC1, 0, 5, ENC_DL_BAD_SIZE},
                      // The expander-module pieces carry a 32-bit offset: no such limit.
                      ImageCase{"pieces ignore the start sector", 64 * 64 + 1, 0xFFC0, 0, 0, 3u},
                      ImageCase{"empty payload", 0, 0, 0, 1, 3u}),
    [](const ::testing::TestParamInfo<ImageCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The engine takes eight bytes a step and the rest one by one: every length
// around those steps must agree with the bit-by-bit CRC the builder wrote.
TEST(EnclosureImage, CrcOfEveryTailLengthMatchesTheBitwiseOne)
{
    FakeHost host;
    TestEnclosure loader;
    for (std::size_t payload = 1; payload <= 40; ++payload) {
        EnclosureImageLayout layout;
        layout.payloadSize = payload;
        std::unique_ptr<ImageFile> image = imageFile(buildEnclosureImage(layout));
        EXPECT_EQ(3u, loader.download(image.get(), 0)) << payload;
    }
}

TEST(EnclosureImage, MissingImageIsASizeError)
{
    TestEnclosure loader;
    EXPECT_EQ(ENC_DL_BAD_SIZE, loader.download(nullptr, 0));
}

}  // namespace
