/*
 * Checks how the loader finds the header and the PACKAGE= and Flashable= tags in a firmware image,
 * and how it judges whether the image suits the controller. Images are built from a
 * RavnImageLayout, written to a Sandbox folder and loaded through ImageFiles by the pattern
 * FW*.rom before a device reads them. populateFileVersion comes before depCheck, which compares
 * the image's PCI ids with the identity that TestRavn sets.
 */
#include "ImageFiles.h"
#include "Ravn/RAVNZEBDevice.h"
#include "RavnImageBuilder.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// An image loader whose controller identity a test can set.
class TestRavn : public RAVNZEBDevice {
public:
    // Overwrites the identity in place, so one object can play several controllers in turn. The
    // level is the installed firmware's version, not the image's.
    void setController(U32 vendor, U32 device, U32 subVendor, U32 subDevice, const std::string& level)
    {
        m_VendorPciId = vendor;
        m_DevicePciId = device;
        m_SubVendorPciId = subVendor;
        m_SubDevicePciId = subDevice;
        m_FirmwareLevel = level;
    }
};

void writeImage(const Sandbox& box, const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(box.file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An rc of 0 with both texts empty means that no header was recognised, which is not an error. An
// rc of 2 means that a header was found but a tag is missing; a version read before that is still
// handed back.
struct HeaderCase {
    const char* name;
    RavnImageLayout layout;
    int rc;
    std::string version;
    std::string pciId;
};

// Takes a plain function pointer, so only lambdas without captures can be passed. They can still
// use kPci, because a namespace-scope constant needs no capture.
RavnImageLayout with(void (*change)(RavnImageLayout&))
{
    RavnImageLayout layout;
    change(layout);
    return layout;
}

// Vendor, device, subsystem vendor and subsystem device, in the order of setController: four
// groups of four digits and three separators, 19 characters.
const std::string kPci = "1000 0060 1028 1F0A";

std::vector<HeaderCase> headerCases()
{
    // Rows that move the header far out also enlarge the image so that it still lies inside, such
    // as 0x1FF80 in 0x30000 bytes. In VersionCutAtNul the length 20 keeps the NUL and the six
    // characters after it, which a plain literal would drop. In EnvironmentOffsetWraps, 0xFFFFFFF0
    // plus 16 is 0 in 32 bits, so an end check done by such a sum would pass wrongly.
    return {
        {"AppHeaderAt0x20", RavnImageLayout(), 0, "12.0.1-0091X", kPci},
        {"AppHeaderAt0", with([](RavnImageLayout& s) { s.headerAt = 0; }), 0, "12.0.1-0091X", kPci},
        {"HeaderAt0xFF80", with([](RavnImageLayout& s) { s.headerAt = 0xFF80; }), 0, "12.0.1-0091X", kPci},
        {"HeaderAt0x1FF80", with([](RavnImageLayout& s) { s.size = 0x30000; s.headerAt = 0x1FF80; }), 0, "12.0.1-0091X", kPci},
        {"SecondPageAt0xFF80", with([](RavnImageLayout& s) { s.size = 0x40000; s.headerAt = 0x20000 + 0xFF80; }), 0, "12.0.1-0091X", kPci},
        {"BootNameNotRecognised", with([](RavnImageLayout& s) { s.name = "BOOT"; }), 0, "", ""},
        {"OtherSignatureAnyName", with([](RavnImageLayout& s) { s.checkWord = 0x32424F44; s.name = "BOOT"; }), 0, "12.0.1-0091X", kPci},
        {"ThirdSignatureAnyName", with([](RavnImageLayout& s) { s.checkWord = 0x38373031; s.name = "xyz!"; }), 0, "12.0.1-0091X", kPci},
        {"NotAtAListedOffset", with([](RavnImageLayout& s) { s.headerAt = 0x40; }), 0, "", ""},
        {"FortyByteImage", with([](RavnImageLayout& s) { s.size = 40; s.headerAt = 0; }), 0, "", ""},
        {"VersionCutAtNul", with([](RavnImageLayout& s) { s.environment = std::string("PACKAGE=1.2.3\0xxxxxx", 20) + "Flashable=" + kPci; }), 0, "1.2.3", kPci},
        {"VersionBlanksStripped", with([](RavnImageLayout& s) { s.environment = "PACKAGE=  1.2.3       Flashable=" + kPci; }), 0, "1.2.3", kPci},
        {"PackageMissing", with([](RavnImageLayout& s) { s.environment = "Flashable=" + kPci; }), 2, "", ""},
        {"FlashableMissing", with([](RavnImageLayout& s) { s.environment = "PACKAGE=12.0.1-0091X"; }), 2, "12.0.1-0091X", ""},
        {"PartialTagPassedOver", with([](RavnImageLayout& s) { s.environment = "PACKAGE=12.0.1-0091X Flashable Flashable=" + kPci; }), 0, "12.0.1-0091X", kPci},
        {"TagBeforeEnvironmentNotSeen", with([](RavnImageLayout& s) { s.envOffset = 0x200; s.headerAt = 0; }), 2, "", ""},
        {"EnvironmentPastTheEnd", with([](RavnImageLayout& s) { s.envOffset = 0x30000; }), 2, "", ""},
        {"EnvironmentOffsetWraps", with([](RavnImageLayout& s) { s.envOffset = 0xFFFFFFF0u; }), 2, "", ""},
        {"ValueCutByTheImageEnd", with([](RavnImageLayout& s) { s.size = 0x200; s.headerAt = 0; s.envOffset = 0x200 - 11;
                                                              // PACKAGE=1.2 is 11 characters, so with the offset
                                                              // 0x200 - 11 its last character is the image's last
                                                              // byte. The short value is kept, and the missing
                                                              // second tag gives the 2.
                                                              s.environment = "PACKAGE=1.2"; }), 2, "1.2", ""},
    };
}

}  // namespace

TEST(RavnImage, HeaderSearchAndTags)
{
    for (const HeaderCase& c : headerCases()) {
        Sandbox box(std::string("ravn-") + c.name);
        RavnImageLayout layout = c.layout;
        if (std::string(c.name) == "TagBeforeEnvironmentNotSeen") {
            // Put the tags before the environment area: they must not be found.
            std::vector<unsigned char> bytes = buildRavnImage(layout);
            std::string early = "PACKAGE=9.9.9-0000Flashable=" + kPci;
            std::copy(early.begin(), early.end(), bytes.begin() + 0x80);
            std::string late = "nothing here";
            // Overwrites the start of the environment area, so a search that begins there finds no
            // PACKAGE= tag, while a complete pair waits at 0x80 for a search that begins too
            // early.
            std::copy(late.begin(), late.end(), bytes.begin() + 0x200);
            writeImage(box, "FW1.rom", bytes);
        } else {
            writeImage(box, "FW1.rom", buildRavnImage(layout));
        }
        ImageFiles images(box.path());
        ASSERT_EQ(0, images.loadImageFile("FW*.rom")) << c.name;
        RAVNZEBDevice loader;
        // Fresh and empty for each row, so a text left by an earlier row cannot satisfy a later
        // one.
        std::string version, pciId;
        EXPECT_EQ(c.rc, loader.getFWVersionInfo(images.getImage("FW*.rom"), version, pciId)) << c.name;
        EXPECT_EQ(c.version, version) << c.name;
        EXPECT_EQ(c.pciId, pciId) << c.name;
    }
}

TEST(RavnImage, PopulateFileVersionPicksTheFirstImageAndCountsAll)
{
    Sandbox box("ravn-populate");
    RavnImageLayout one;
    RavnImageLayout other;
    other.environment = "PACKAGE=99.0.0-0001Flashable=" + kPci;
    // Written first but not chosen, so the order of writing does not decide which image is read.
    writeImage(box, "FWX.rom", buildRavnImage(other));
    writeImage(box, "FW1.rom", buildRavnImage(one));
    ImageFiles images(box.path());
    ASSERT_EQ(0, images.loadImageFile("FW*.rom"));
    RAVNZEBDevice device;
    // Success is reported as 15 here, not as 0.
    EXPECT_EQ(15, device.populateFileVersion(&images));
    EXPECT_EQ("12.0.1-0091X", device.getImageVersion()) << "the tags of FW1.rom are read";

    Sandbox empty("ravn-populate-none");
    ImageFiles none(empty.path());
    RAVNZEBDevice missing;
    EXPECT_EQ(9, missing.populateFileVersion(&none));
    EXPECT_EQ(9u, missing.getUpdateStatus());

    Sandbox bad("ravn-populate-bad");
    RavnImageLayout noTag;
    // Without PACKAGE= there is no version to compare, so the failure is returned and also kept as
    // the device's status.
    noTag.environment = "Flashable=" + kPci;
    writeImage(bad, "FW1.rom", buildRavnImage(noTag));
    ImageFiles badImages(bad.path());
    ASSERT_EQ(0, badImages.loadImageFile("FW*.rom"));
    RAVNZEBDevice broken;
    EXPECT_EQ(2, broken.populateFileVersion(&badImages));
    EXPECT_EQ(2u, broken.getUpdateStatus());
}

TEST(RavnImage, DependencyCheck)
{
    // A pass leaves the status at 15. Ids that name another controller give 7, and an id text of
    // the wrong length or too many files for the installed level give 2.
    struct Case {
        const char* name;
        std::string pciText;   // the Flashable= value in the image
        int files;             // FW*.rom files in the folder
        std::string level;     // installed firmware level
        bool ok;
        unsigned status;
    } cases[] = {
        {"match", kPci, 1, "12.0.1-0080", true, 15},
        {"lower case and other separators", "1000-0060-1028-1f0a", 1, "12.0.1-0080", true, 15},
        {"other subsystem device", "1000 0060 1028 1F0B", 1, "12.0.1-0080", false, 7},
        {"other vendor", "1001 0060 1028 1F0A", 1, "12.0.1-0080", false, 7},
        {"eighteen characters", "1000 0060 1028 1F0", 1, "12.0.1-0080", false, 2},
        {"level 5 with two files", kPci, 2, "5.0.1-0030", false, 2},
        {"level 5 with one file", kPci, 1, "5.0.1-0030", true, 15},
        {"level 6 with two files", kPci, 2, "6.0.1", true, 15},
        {"empty level with two files", kPci, 2, "", true, 15},
    };
    for (const Case& c : cases) {
        Sandbox box("ravn-dep");
        RavnImageLayout layout;
        // The NUL ends the value at once, so the row with 18 characters stays at 18 and does not
        // run on into the bytes that follow.
        layout.environment = "PACKAGE=12.0.1-0091XFlashable=" + c.pciText + std::string(1, '\0');
        writeImage(box, "FW1.rom", buildRavnImage(layout));
        // The second file has the same content, so only the number of files can change the result.
        // That number matters at level 5, but not at level 6 or with an empty level.
        if (c.files == 2)
            writeImage(box, "FW2.rom", buildRavnImage(layout));
        ImageFiles images(box.path());
        ASSERT_EQ(0, images.loadImageFile("FW*.rom"));
        TestRavn device;
        device.setController(0x1000, 0x0060, 0x1028, 0x1F0A, c.level);
        // Must come before depCheck, which needs the id text read from the image.
        device.populateFileVersion(&images);
        EXPECT_EQ(c.ok, device.depCheck()) << c.name;
        EXPECT_EQ(c.status, device.getUpdateStatus()) << c.name;
    }
}

TEST(RavnImage, HotPlugableOnlyForOneControllerModel)
{
    TestRavn device;
    device.setController(0x1000, 0x0060, 0x1028, 0x1F0A, "");
    EXPECT_TRUE(device.isEnclosureHotPlugable());
    // Only the last id differs, 1F0B for 1F0A. The same object is asked again, so the answer must
    // follow the current ids and not the first call.
    device.setController(0x1000, 0x0060, 0x1028, 0x1F0B, "");
    EXPECT_FALSE(device.isEnclosureHotPlugable());
}
