// The device bases without the storage library: version comparisons, the word
// checksum, blank ids and the module slots.
#include "ImageFiles.h"
#include "TestDevices.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// outOfDate is true when the image is newer than what is installed; equal versions are never out
// of date. The controller and hard drive tables share this type, though the two compare by
// different rules.
struct VersionCase {
    std::string image;
    std::string installed;
    bool outOfDate;
};

// With a separator in both versions they are compared number by number, otherwise as plain text:
// "1.10" is newer than "1.9", yet "10" is not newer than "9" because '1' sorts before '9'.
TEST(ControllerBase, VersionComparisonTable)
{
    // Fifty times "1." fills all 50 tokens in 100 characters, so a 2 appended to it is the 51st
    // and is ignored. Cutting to 98 characters leaves 49 tokens, and the 2 becomes the 50th, which
    // still counts.
    const std::string fiftyOnes = [] {
        std::string s;
        for (int i = 0; i < 50; ++i)
            s += "1.";
        return s;
    }();
    const VersionCase cases[] = {
        {"6.2.0-0014", "6.2.0-0013", true},
        {"6.2.0-0013", "6.2.0-0014", false},
        {"6.2.0-0013", "6.2.0-0013", false},
        {"1.10", "1.9", true},                 // numeric, not text order
        {"1.9", "1.10", false},
        {"6.2.0", "6.2.0.0", false},           // unfilled tokens are 0
        {"6.2.0.1", "6.2.0", true},
        {"1..2", "1.0.1", true},               // 1, 0, 2 against 1, 0, 1
        {".5", "0.4", true},
        {"1.03a", "1.3", false},               // the letter ends the run and is skipped
        {"2.0", "10-0", false},
        {"99999999999.1", "2147483647.0", true},  // clamped run, then the next token decides
        {"99999999999.0", "2147483647.0", false},
        // no separator in one of them: plain text order
        {"A10", "6.2", true},
        {"5A", "6.2", false},
        {"10", "9", false},
        {"2", "10", true},
        {"6.2.1", "Not Defined", false},       // a digit sorts before N
        {"Z.1", "Not Defined", true},
        {"", "", false},
        // only the first 50 tokens count
        {fiftyOnes + "2", fiftyOnes + "1", false},
        {fiftyOnes.substr(0, 98) + "2", fiftyOnes, true},
    };
    for (const VersionCase& c : cases) {
        // A new controller for each case, so that no version carries over from the one before.
        TestController controller;
        controller.setImageVersion(c.image);
        controller.setFirmwareLevel(c.installed);
        EXPECT_EQ(c.outOfDate, controller.isOutOfDate()) << c.image << " against " << c.installed;
    }
}

TEST(ControllerBase, VersionTokens)
{
    S32 tokens[ZEBControllerDevice::MAX_VERSION_TOKENS];
    EXPECT_EQ(4, ZEBControllerDevice::getVersionTokens("6.2.0-0013", tokens));
    EXPECT_EQ((std::vector<S32>{6, 2, 0, 13, 0}), std::vector<S32>(tokens, tokens + 5));
    // Each of the 11 characters is a non-digit and ends a token, even an empty one; nothing
    // follows the last, so the count is 11 and not 12.
    EXPECT_EQ(11, ZEBControllerDevice::getVersionTokens("Not Defined", tokens));
    EXPECT_EQ(1, ZEBControllerDevice::getVersionTokens("123456789012345678901234567890", tokens));
    EXPECT_EQ(INT_MAX, tokens[0]);
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // unsplit, the 2 would become part of the escape.
    EXPECT_EQ(2, ZEBControllerDevice::getVersionTokens("1\xB2" "2", tokens));  // a high byte is a separator
    EXPECT_EQ(2, tokens[1]);
}

// The size is stated apart from the bytes and handed over as it is, so it has to agree with them
// in each row.
struct ChecksumCase {
    std::vector<unsigned char> bytes;
    unsigned int size;
    U32 sum;
};

// 0xFFFFFFFF is the answer for a buffer that is empty or not a whole number of 4-byte words, such
// as 3 or 6 bytes. In the last row two words 0x80000000 cancel out modulo 2^32 and leave 5.
TEST(ControllerBase, ChecksumTable)
{
    const ChecksumCase cases[] = {
        {{}, 0, 0xFFFFFFFFu},
        {{1, 2, 3}, 3, 0xFFFFFFFFu},
        {{1, 0, 0, 0, 0, 0}, 6, 0xFFFFFFFFu},
        {{1, 0, 0, 0}, 4, 1},
        {{0x78, 0x56, 0x34, 0x12}, 4, 0x12345678u},                    // little-endian words
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 8, 0},                  // wraps modulo 2^32
        {{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 12, 6},
        {{0, 0, 0, 0x80, 0, 0, 0, 0x80, 5, 0, 0, 0}, 12, 5},
    };
    TestController controller;
    for (const ChecksumCase& c : cases) {
        // A copy, because the cases are const and their data() would only give a pointer to const
        // bytes.
        std::vector<unsigned char> buffer = c.bytes;
        EXPECT_EQ(c.sum, controller.setCheckSum(buffer.empty() ? nullptr : buffer.data(), c.size)) << c.size;
    }
}

// Buffers long enough for the sum's side-by-side lanes, with a word count on
// either side of a whole number of lanes: words 1, 2, ..., n sum to
// n(n + 1) / 2, and n words 0xFFFFFFFF to -n modulo 2^32.
TEST(ControllerBase, ChecksumOfLongBuffers)
{
    TestController controller;
    // 70001 is above 65535, so its words need the third byte set below; the fourth stays 0.
    for (unsigned words : {7u, 8u, 9u, 15u, 16u, 17u, 257u, 70001u}) {
        std::vector<unsigned char> counting(words * 4, 0);
        for (unsigned k = 0; k < words; ++k) {
            counting[4 * k] = static_cast<unsigned char>((k + 1) & 0xFF);
            counting[4 * k + 1] = static_cast<unsigned char>((k + 1) >> 8);
            counting[4 * k + 2] = static_cast<unsigned char>((k + 1) >> 16);
        }
        // The product needs 64 bits: 70001 * 70002 is 4900210002, more than 2^32, though half of
        // it, 2450105001, fits into a U32 again.
        EXPECT_EQ(static_cast<U32>(static_cast<unsigned long long>(words) * (words + 1) / 2),
                  controller.setCheckSum(counting.data(), words * 4))
            << words;
        std::vector<unsigned char> ones(words * 4, 0xFF);
        // Each word counts as -1, so 7 words give 0xFFFFFFF9.
        EXPECT_EQ(0u - words, controller.setCheckSum(ones.data(), words * 4)) << words;
    }
}

// The sum of a loaded image is taken once: every adapter of a family checks
// the same image.
TEST(ControllerBase, ImageChecksumIsTakenOncePerImage)
{
    TestController controller;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[8]{1, 0, 0, 0, 2, 0, 0, 0});
    // The image takes over the bytes in the next statement; this plain pointer lets the test
    // change them afterwards and stays valid only as long as the image lives.
    unsigned char* buffer = bytes.get();
    ImageFile image(8, std::move(bytes), "SAS1068E.FW", "images/SAS1068E.FW");
    EXPECT_EQ(3u, controller.imageCheckSum(&image));
    // Summing again would now give 5 + 2 = 7 instead of 3.
    buffer[0] = 5;   // not looked at again
    EXPECT_EQ(3u, controller.imageCheckSum(&image));
    // A second image on the same controller must get its own answer, not the 3 kept for the first;
    // three bytes are no whole word.
    ImageFile odd(3, std::unique_ptr<unsigned char[]>(new unsigned char[3]()), "x.FW", "images/x.FW");
    EXPECT_EQ(0xFFFFFFFFu, controller.imageCheckSum(&odd));
}

// Without a talker nothing is read: the level is empty, not the "Not Defined" of a controller
// whose read found none, and the status is 15.
TEST(ControllerBase, ImageLoaderHasNoIdentity)
{
    TestController loader;
    EXPECT_EQ("", loader.getFirmwareLevel());
    EXPECT_EQ(0u, loader.getVendorPciId());
    EXPECT_EQ(0, loader.getSCSIBus());
    EXPECT_EQ(15u, loader.getUpdateStatus());
}

// Drive versions are compared as text without regard to case and never as numbers, so "10" is
// older than "9". A longer text wins over its own beginning: "SN04a" against "sn04".
TEST(HardDriveBase, VersionComparisonTable)
{
    const VersionCase cases[] = {
        {"sn04", "SN03", true},  {"sn04", "SN04", false}, {"SN04", "SN05", false},
        {"", "SN04", false},     {"SN10", "SN09", true},  {"10", "9", false},
        {"9", "10", true},       {"SN04a", "sn04", true}, {"S527", "s527", false},
    };
    for (const VersionCase& c : cases) {
        TestDisk disk;
        disk.setImageVersion(c.image);
        disk.setFirmwareVersion(c.installed);
        EXPECT_EQ(c.outOfDate, disk.isOutOfDate()) << c.image << " against " << c.installed;
    }
}

TEST(HardDriveBase, BlankDeviceId)
{
    // After eight spaces the 12345 no longer counts, and a NUL ends the id early. Only spaces are
    // blank, a tab is not. The entry with the NUL gives its length, since the literal would
    // otherwise stop there.
    const struct {
        std::string id;
        bool blank;
    } cases[] = {
        {"", true},
        {"        ", true},
        {"        12345", true},
        {" A", false},
        {"12345", false},
        {std::string("  \0X", 4), true},
        {"\t", false},
    };
    for (const auto& c : cases) {
        TestDisk disk;
        disk.setVselID(c.id);
        EXPECT_EQ(c.blank, disk.hasBlankDeviceID()) << "[" << c.id << "]";
    }
}

// A listed device that counts its destructions.
class CountedImageDevice : public ImageDevice {
public:
    explicit CountedImageDevice(int& destroyed) : ImageDevice("id", "name"), m_destroyed(destroyed) {}
    ~CountedImageDevice() override { ++m_destroyed; }

private:
    // A reference to the test's own counter, which must outlive the device because the destructor
    // writes to it.
    int& m_destroyed;
};

TEST(HardDriveBase, DestructorSkipsNullEntries)
{
    int destroyed = 0;
    // Allocated by hand so that the test can delete it and then read the counter. The disk owns
    // the devices listed in it, so the test does not free them itself.
    TestDisk* disk = new TestDisk(1, 2, nullptr);
    disk->addListedDevice(nullptr);
    disk->addListedDevice(new CountedImageDevice(destroyed));
    disk->addListedDevice(nullptr);
    disk->addListedDevice(new CountedImageDevice(destroyed));
    disk->addListedDevice(nullptr);
    delete disk;
    EXPECT_EQ(2, destroyed) << "each listed device is deleted once, the null entries passed over";
}

TEST(HardDriveBase, ImageDeviceKeepsIdentifierFirst)
{
    ImageDevice device("ID7", "Disk Seven");
    EXPECT_EQ("ID7", device.getID());
    EXPECT_EQ("Disk Seven", device.getName());
}

// All ZEB_MAX_SIMS slots start at 15, also those beyond the 2 modules this enclosure was given.
TEST(EnclosureBase, ModuleStatusStartsNotUpdated)
{
    TestEnclosure enclosure(1, 2, 2, nullptr);
    for (int i = 0; i < ZEB_MAX_SIMS; ++i)
        EXPECT_EQ(15u, enclosure.getUpdateStatus_Sim(i));
    TestEnclosure loader;
    EXPECT_EQ(15u, loader.getUpdateStatus_Sim(0));
    EXPECT_EQ(0, loader.getnumberOfSims());
    EXPECT_EQ(0u, loader.getTPI());
    EXPECT_EQ(0, enclosure.getSerialNumberSize());
}

// The constructor brings the count into range, 25 down to ZEB_MAX_SIMS and -4 up to 0. The getters
// check the index on their own and answer 7, or an empty text, on either side of the array.
TEST(EnclosureBase, SlotsOutsideTheArrayReadAsAbsent)
{
    TestEnclosure enclosure(1, 2, 25, nullptr);
    EXPECT_EQ(ZEB_MAX_SIMS, enclosure.getnumberOfSims());
    EXPECT_EQ(7u, enclosure.getUpdateStatus_Sim(10));
    EXPECT_EQ(7u, enclosure.getUpdateStatus_Sim(-1));
    EXPECT_EQ("", enclosure.getSIM_Names(10));
    EXPECT_EQ("", enclosure.getFw_Sim_Initial(-3));
    TestEnclosure negative(1, 2, -4, nullptr);
    EXPECT_EQ(0, negative.getnumberOfSims());
}

// Each module is a pair of firmware version and update status, in slot order.
struct ModuleVersions {
    std::vector<std::pair<std::string, unsigned>> modules;
    const char* image;
    bool outOfDate;
};

// One older module is enough, wherever it stands. Status 7 marks a slot as absent and is skipped;
// otherwise its empty version would sort before "1.00" and ask for an update. Other statuses do
// not matter: 0.99 with status 3 still counts.
TEST(EnclosureBase, VersionComparisonTable)
{
    const ModuleVersions cases[] = {
        {{{"1.05", 15}, {"1.07", 15}}, "1.06", true},   // the first module is older
        {{{"1.07", 15}, {"1.05", 15}}, "1.06", true},
        {{{"1.07", 15}, {"1.08", 15}}, "1.06", false},
        {{{"A1.0", 15}}, "a1.0", false},                 // case does not count
        {{{"a1.0", 0}}, "A1.1", true},
        {{{"", 7}}, "1.00", false},                      // absent module skipped
        {{{"", 7}, {"1.00", 15}}, "1.00", false},
        {{{"", 7}, {"0.99", 3}}, "1.00", true},
        {{}, "1.00", false},
    };
    for (const ModuleVersions& c : cases) {
        TestEnclosure enclosure(1, 2, static_cast<int>(c.modules.size()), nullptr);
        for (std::size_t i = 0; i < c.modules.size(); ++i)
            enclosure.setModule(static_cast<int>(i), "M", c.modules[i].first, c.modules[i].second);
        enclosure.setImageVersion(c.image);
        EXPECT_EQ(c.outOfDate, enclosure.isOutOfDate()) << c.image;
    }
}

TEST(EnclosureBase, VersionComparisonStopsAtTheSlots)
{
    TestEnclosure enclosure;
    // Claims more modules than there are slots. Every real slot holds 9.99, newer than the image,
    // so the comparison has to end at the array with false.
    enclosure.setNumberOfSims(50);
    for (int i = 0; i < ZEB_MAX_SIMS; ++i)
        enclosure.setModule(i, "M", "9.99", 15);
    enclosure.setImageVersion("1.00");
    EXPECT_FALSE(enclosure.isOutOfDate());
}

}  // namespace
