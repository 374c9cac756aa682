/*
 * Builds small firmware and boot ROM images, feeds them to the two generations of SAS controller
 * classes and checks the model, version, status and error word that come out. The image tests
 * follow one path: bytes go into a sandbox directory, getFWImageFiles loads them into an
 * ImageFiles object, populateFileVersion reads them, and depCheck then judges what that call left
 * in the device. The two tests that use a talker take their controllers and library faults from
 * scenario text and read the debug trace afterwards. Most tests are tables of cases, with a fresh
 * object for each row so that no state carries over.
 */
#include "ImageFiles.h"
#include "SASCtrl/SAS2ControllerZEBDevice.h"
#include "SASCtrl/SASControllerZEBDevice.h"
#include "SASImageBuilder.h"
#include "StoreLibSandbox.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

using storelibtest::StoreLibSandbox;

namespace {

// Image loaders whose controller identity a test can set.
class TestSAS : public SASControllerZEBDevice {
public:
    // depCheck compares this id with the one derived from the image. With 0x1F10 set, an image
    // whose product is HBX2IRI is accepted; with 0x1F0E the same image is refused with status 7.
    void setController(U32 subDevice) { m_SubDevicePciId = subDevice; }
    // Puts a product name where the image would supply one, so the lookup from name to model id
    // can be tested without any image.
    void setProduct(const std::string& product) { m_ImageFileProdID = product; }
    // CheckMinDriverVersion takes no argument and judges this member, so the text has to be set
    // before that call.
    void setDriverVersion(const std::string& version) { m_DriverVersion = version; }
    void setLocation(int bus, int device, int function)
    {
        m_Bus = bus;
        m_Device = device;
        m_Function = function;
    }
    unsigned status() { return getUpdateStatus(); }
};

// The second-generation counterpart. It needs no product setter because this generation takes the
// model from the firmware's file name.
class TestSAS2 : public SAS2ControllerZEBDevice {
public:
    void setController(U32 subDevice) { m_SubDevicePciId = subDevice; }
    void setDriverVersion(const std::string& version) { m_DriverVersion = version; }
    void setLocation(int bus, int device, int function)
    {
        m_Bus = bus;
        m_Device = device;
        m_Function = function;
    }
    // Exposes the id found from the file name, so a test can tell a wrong lookup from a wrong
    // comparison in depCheck.
    U32 imageDeviceId() const { return m_ImageFileDeviceID; }
};

// The stream closes when the function returns, so the file is complete on disk before a test
// constructs ImageFiles on the directory.
void writeImage(const Sandbox& box, const std::string& name, const std::vector<unsigned char>& bytes)
{
    // Binary mode matters where text mode would rewrite line-feed bytes and so shift offsets and
    // spoil checksums.
    std::ofstream out(box.file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Starts from the default layout, which is a valid image, and applies one change, so a case
// differs from a good image only in the fields it names. The parameter is a plain function
// pointer, hence the lambdas passed in cannot capture anything.
Sas1ImageLayout with(void (*change)(Sas1ImageLayout&))
{
    Sas1ImageLayout layout;
    change(layout);
    return layout;
}

// One image and what the header walk must report for it. The version and the two names are
// separate results: a damaged product block still yields the version.
struct NvdataCase {
    const char* name;
    Sas1ImageLayout layout;
    // 0 stands for no NVDATA version read.
    U16 version;
    std::string vendor, product;   // "?" : left as they were
};

// Each row bends one link, signature or offset of the header chain. A header is written as offset,
// type, next offset, and type 3 is the NVDATA header the walk looks for.
std::vector<NvdataCase> nvdataCases()
{
    // The end of the image is at 0x400. A header at 0x400 - 20 begins inside but does not fit.
    // FirstLinkWraps uses 0xFFFFFFF0 because adding 16 to it in 32 bits gives 0, which would pass
    // a bounds test done on the sum. In ProductTrimmed the explicit lengths 10 and 5 keep the
    // embedded NUL, which a plain literal would end at; the result must stop there and lose its
    // blanks. ProductFillsField has 16 characters and no room for a terminator.
    return {
        {"Valid", Sas1ImageLayout(), 0x2D, "KOLV", "HBX2IRI"},
        {"NvdataFirst", with([](Sas1ImageLayout& l) { l.firstLink = 0x180; }), 0x2D, "KOLV", "HBX2IRI"},
        {"NoSignatures", with([](Sas1ImageLayout& l) { l.signatures = false; }), 0, "?", "?"},
        {"ZeroFirstLink", with([](Sas1ImageLayout& l) { l.firstLink = 0; }), 0, "?", "?"},
        {"FirstLinkPastEnd", with([](Sas1ImageLayout& l) { l.firstLink = 0x400; }), 0, "?", "?"},
        {"FirstLinkWraps", with([](Sas1ImageLayout& l) { l.firstLink = 0xFFFFFFF0u; }), 0, "?", "?"},
        {"HeaderStraddlesEnd", with([](Sas1ImageLayout& l) { l.firstLink = 0x400 - 20; }), 0, "?", "?"},
        {"NextLinkPastEnd", with([](Sas1ImageLayout& l) { l.headers[0].next = 0x7FFFFFFF; }), 0, "?", "?"},
        {"ChainEndsWithoutNvdata", with([](Sas1ImageLayout& l) { l.headers[0].next = 0; }), 0, "?", "?"},
        {"HeaderLinksToItself", with([](Sas1ImageLayout& l) { l.headers = {{0x100, 1, 0x100}}; }), 0, "?", "?"},
        {"ChainLoopsBack", with([](Sas1ImageLayout& l) { l.headers = {{0x100, 1, 0x180}, {0x180, 2, 0x100}}; }), 0, "?", "?"},
        {"ChainLoopsBackLater", with([](Sas1ImageLayout& l) {
             // The walk goes 0x100, 0x120, 0x140, 0x160, 0x180 and back to 0x140. The loop closes
             // on the third header, so comparing only with the first header or with the current
             // one would not notice it and the walk would not end.
             l.headers = {{0x100, 1, 0x120}, {0x120, 2, 0x140}, {0x140, 4, 0x160}, {0x160, 5, 0x180}, {0x180, 6, 0x140}};
         }), 0, "?", "?"},
        {"DirSignatureWrong", with([](Sas1ImageLayout& l) { l.dirSignature = 0x4E69636C; }), 0, "?", "?"},
        {"ProdSignatureWrong", with([](Sas1ImageLayout& l) { l.prodSignature = 0; }), 0x2D, "?", "?"},
        // The NVDATA header lies so near the end that only its version fits.
        {"ProductPastEnd", with([](Sas1ImageLayout& l) { l.headers = {{0x400 - 80, 3, 0}}; l.firstLink = 0x400 - 80; }), 0x2D, "?", "?"},
        {"VersionPastEnd", with([](Sas1ImageLayout& l) { l.headers = {{0x400 - 30, 3, 0}}; l.firstLink = 0x400 - 30; }), 0, "?", "?"},
        {"ProductTrimmed", with([](Sas1ImageLayout& l) { l.product = std::string("  HBX1IRA ", 10) + std::string("\0junk", 5); l.vendor = " KOLV   "; }), 0x2D, "KOLV", "HBX1IRA"},
        {"ProductFillsField", with([](Sas1ImageLayout& l) { l.product = "HBX1IRAHBX1IRAXY"; }), 0x2D, "KOLV", "HBX1IRAHBX1IRAXY"},
    };
}

}  // namespace

TEST(SASAdapterImage, NvdataWalk)
{
    for (const NvdataCase& c : nvdataCases()) {
        SASControllerZEBDevice loader;
        std::vector<unsigned char> image = buildSas1Firmware(c.layout);
        // The question mark tells a string that was left alone from one that was cleared, which an
        // empty start value could not do.
        std::string vendor = "?", product = "?";
        EXPECT_EQ(c.version, loader.GetNvdataInfo(image.data(), image.size(), vendor, product)) << c.name;
        EXPECT_EQ(c.vendor, vendor) << c.name;
        EXPECT_EQ(c.product, product) << c.name;
    }
}

// The whole name must match, in either letter case: hbx1ira gives 0x1F09, while HBX1IRIX and
// XHBX1E give 0 although they contain known names. Two names may share an id, as HBX1II and HBX1I
// do with 0x1F06. 0 means no supported model.
TEST(SASAdapterImage, ProductIdsGiveTheModel)
{
    struct Case {
        std::string product;
        U32 id;
    } cases[] = {
        {"HBX1E", 0x1F04},  {"HBX1IA", 0x1F05}, {"HBX1II", 0x1F06},  {"HBX1I", 0x1F06},   {"HBX1IRI", 0x1F08},
        {"hbx1ira", 0x1F09}, {"HbX1IrA", 0x1F09}, {"HBX2IRA", 0x1F0E}, {"HBX2IRI", 0x1F10}, {"HBX2IRM", 0x1F0F},
        {"HBX1", 0},        {"HBX1IRIX", 0},    {"XHBX1E", 0},       {"", 0},
    };
    for (const Case& c : cases) {
        TestSAS loader;
        loader.setProduct(c.product);
        EXPECT_EQ(c.id, loader.getImageFileDeviceID()) << c.product;
    }
}

// The version is the text behind a marker, up to the first blank: "1.00 x" gives "1.00". If a NUL
// or the end of the image comes before a blank, the marker still counts as found but the text is
// empty.
TEST(SASAdapterImage, BootRomWhatString)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> image;
        // Tells only whether the marker was found, so true with an empty text is a valid outcome.
        // With 6 bytes left the marker fits and its text does not; with 3 bytes left the marker
        // itself is cut off.
        bool found;
        std::string text;
    } cases[] = {
        {"MarkerInside", buildSasBootRom(), true, "2.07.00.02"},
        {"MarkerAtZero", buildSasBootRom("1.00 x", 0), true, "1.00"},
        {"NulBeforeBlank", buildSasBootRom("2.07", 0x10), true, ""},
        {"NoMarker", buildSasBootRom("", 0, 0x40, false), false, ""},
        {"TextToTheEnd", buildSasBootRom("123456", 0x200 - 18), true, ""},
        {"TextStartPastEnd", buildSasBootRom("", 0x200 - 6), true, ""},
        {"MarkerCutByEnd", buildSasBootRom("", 0x200 - 3), false, ""},
    };
    for (const Case& c : cases) {
        // Starts as a question mark to show that the text is cleared even when no marker is found.
        std::string text = "?";
        EXPECT_EQ(c.found, SASControllerZEBDevice::getBootRomVersion(c.image.data(), c.image.size(), text)) << c.name;
        EXPECT_EQ(c.text, text) << c.name;
    }
}

// The package version is the trimmed firmware text, a dot and the boot ROM text. The dot stays
// when the boot ROM part is empty, giving "00.25.47.00."
TEST(SASAdapterImage, VersionAndStatusFromBothImages)
{
    struct Case {
        const char* name;
        Sas1ImageLayout firmware;
        std::vector<unsigned char> bootRom;
        // 15 when both images could be read, even if the boot ROM text is empty, and 16 when the
        // boot ROM has no marker.
        int status;
        std::string version;
    } cases[] = {
        {"Both", Sas1ImageLayout(), buildSasBootRom(), 15, "00.25.47.00.2.07.00.02"},
        {"BlanksAroundFirmwareText", with([](Sas1ImageLayout& l) { l.version = "  1.2.3   "; }), buildSasBootRom(), 15, "1.2.3.2.07.00.02"},
        {"BootRomTextEmpty", Sas1ImageLayout(), buildSasBootRom("2.07", 0x10), 15, "00.25.47.00."},
        {"NoMarker", Sas1ImageLayout(), buildSasBootRom("", 0, 0x40, false), 16, "00.25.47.00."},
        // The version field runs past the end of an 80-byte image.
        {"ShortFirmware", with([](Sas1ImageLayout& l) { l.size = 80; l.version = "1.23456"; l.firstLink = 0; l.headers.clear(); }),
         buildSasBootRom(), 15, "1.2345.2.07.00.02"},
    };
    // ShortFirmware drops the header chain because its offsets would lie beyond the 80 bytes. Of
    // the seven characters in "1.23456" six fit before the end, so the read must stop at "1.2345".
    for (const Case& c : cases) {
        StoreLibSandbox sandbox(std::string("sas1-version-") + c.name, {});
        writeImage(sandbox.box(), "SAS1068.FW", buildSas1Firmware(c.firmware));
        writeImage(sandbox.box(), "kzmsasir.rom", c.bootRom);
        ImageFiles images(sandbox.box().path());
        TestSAS loader;
        ASSERT_EQ(0, loader.getFWImageFiles(&images)) << c.name;
        EXPECT_EQ(c.status, loader.populateFileVersion(&images)) << c.name;
        EXPECT_EQ(c.version, loader.getImageVersion()) << c.name;
    }
}

// An adapter takes an image only if the model matches, the set holds exactly one firmware and one
// boot ROM, and the firmware's words sum to zero. Status 7 marks a wrong model, 2 a bad set or
// checksum.
TEST(SASAdapterImage, DependencyCheck)
{
    struct Case {
        const char* name;
        Sas1ImageLayout firmware;
        U32 subDevice;
        bool secondFirmware;
        bool ok;
        unsigned status;
    } cases[] = {
        {"Matches", Sas1ImageLayout(), 0x1F10, false, true, 15},
        {"OtherModel", Sas1ImageLayout(), 0x1F0E, false, false, 7},
        // An image that names no supported model goes nowhere, not even to an
        // adapter whose subsystem id reads 0.
        {"NoModelSubsystemZero", with([](Sas1ImageLayout& l) { l.signatures = false; }), 0, false, false, 7},
        {"UnknownProductSubsystemZero", with([](Sas1ImageLayout& l) { l.product = "HBX9"; }), 0, false, false, 7},
        {"ThreeImages", Sas1ImageLayout(), 0x1F10, true, false, 2},
        {"WordSumNotZero", with([](Sas1ImageLayout& l) { l.zeroSum = false; }), 0x1F10, false, false, 2},
    };
    for (const Case& c : cases) {
        StoreLibSandbox sandbox(std::string("sas1-dep-") + c.name, {});
        writeImage(sandbox.box(), "SAS1068.FW", buildSas1Firmware(c.firmware));
        // The second firmware has the same content as the first, so the number of images is the
        // only thing that can cause the refusal.
        if (c.secondFirmware)
            writeImage(sandbox.box(), "SAS1064.FW", buildSas1Firmware(c.firmware));
        writeImage(sandbox.box(), "kzmsasir.rom", buildSasBootRom());
        ImageFiles images(sandbox.box().path());
        TestSAS device;
        device.setController(c.subDevice);
        ASSERT_EQ(0, device.getFWImageFiles(&images));
        // Must run before depCheck, which gets no images of its own and relies on what this call
        // stored in the device.
        device.populateFileVersion(&images);
        EXPECT_EQ(c.ok, device.depCheck()) << c.name;
        EXPECT_EQ(c.status, device.status()) << c.name;
    }
}

TEST(SAS2AdapterImage, VersionBytes)
{
    struct Case {
        U8 bytes[4];   // bytes 28 to 31
        std::string version;
    } cases[] = {
        {{0x00, 0x00, 0x0F, 0x07}, "07.15.00.00"},
        {{9, 10, 255, 0}, "00.255.10.09"},
        {{1, 2, 3, 4}, "04.03.02.01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.version, SAS2ControllerZEBDevice::versionFromBytes(c.bytes));
}

// The firmware bytes are alike in all rows apart from their size, so the model id can only come
// from the file name, in either letter case. A name that is not known gives id 0, which must be
// refused even when the adapter's own id is 0 and the two would compare equal.
TEST(SAS2AdapterImage, ModelFromFileNameAndImageChecks)
{
    struct Case {
        const char* name;
        std::vector<std::string> firmwareNames;
        // The version sits in bytes 28 to 31, so an image of 28 bytes ends just before it and
        // populateFileVersion returns 2.
        std::size_t size;
        U32 subDevice;
        int populate;
        U32 id;
        // Compared, like the status, only in rows where populateFileVersion returns 15; without a
        // readable version there is nothing for depCheck to judge.
        bool ok;
        unsigned status;
    } cases[] = {
        {"Capitals", {"QN40A.FW"}, 0x200, 0x1F1D, 15, 0x1F1D, true, 15},
        {"LowerCase", {"qn40a.fw"}, 0x200, 0x1F1D, 15, 0x1F1D, true, 15},
        {"Mezzanine", {"QN40M.FW"}, 0x200, 0x1F1F, 15, 0x1F1F, true, 15},
        {"SixGig", {"6GBPSAS.FW"}, 0x200, 0x1F1C, 15, 0x1F1C, true, 15},
        {"UnknownNameSubsystemZero", {"QN40X.FW"}, 0x200, 0, 15, 0, false, 7},
        {"FourImages", {"QN40E.FW", "6GBPSAS.FW"}, 0x200, 0x1F20, 15, 0x1F20, false, 2},
        {"UnderVersionBytes", {"QN40A.FW"}, 28, 0x1F1D, 2, 0, false, 7},
    };
    for (const Case& c : cases) {
        StoreLibSandbox sandbox(std::string("sas2-model-") + c.name, {});
        // FourImages writes two firmware files next to the two ROMs. The id is then that of QN40E,
        // 0x1F20, but depCheck refuses the set for its size with status 2.
        for (const std::string& name : c.firmwareNames)
            writeImage(sandbox.box(), name, buildSas2Firmware(7, 15, 0, 0, c.size));
        writeImage(sandbox.box(), "mptsas2.rom", buildSasBootRom());
        writeImage(sandbox.box(), "x64sas2.rom", buildSasBootRom());
        ImageFiles images(sandbox.box().path());
        TestSAS2 device;
        device.setController(c.subDevice);
        ASSERT_EQ(0, device.getFWImageFiles(&images)) << c.name;
        EXPECT_EQ(c.populate, device.populateFileVersion(&images)) << c.name;
        EXPECT_EQ(c.id, device.imageDeviceId()) << c.name;
        if (c.populate == 15) {
            EXPECT_EQ("07.15.00.00", device.getImageVersion()) << c.name;
            EXPECT_EQ(c.ok, device.depCheck()) << c.name;
            EXPECT_EQ(c.status, device.getUpdateStatus()) << c.name;
        }
    }
}

// Loading goes firmware, boot ROM, BSD image. Here mptsas2.rom is absent while x64sas2.rom is
// present, so a loader that carried on after the failure would show a count of 2.
TEST(SAS2AdapterImage, MissingBootRomStopsTheLoad)
{
    StoreLibSandbox sandbox("sas2-no-bootrom", {});
    writeImage(sandbox.box(), "QN40A.FW", buildSas2Firmware(7, 15, 0, 0));
    writeImage(sandbox.box(), "x64sas2.rom", buildSasBootRom());
    ImageFiles images(sandbox.box().path());
    SAS2ControllerZEBDevice loader;
    EXPECT_EQ(IMAGEFILES_NOT_FOUND, loader.getFWImageFiles(&images));
    EXPECT_EQ(1, images.getCount()) << "the BSD image is not loaded after the boot ROM failed";
}

TEST(SASAdapter, MinimumDriverVersion)
{
    struct Case {
        std::string version;
        bool ok;
    } cases[] = {
        {"1.24.4.40", true}, {"2.0", true},   {"1.25", true},  {"01.024.04.40-rh", true}, {"1.24.4.39", false},
        {"1.24", false},     {"", false},     {"1.23.99.99", false}, {"1.24.4.400000000000", true}, {"1.24.4.4000000000000", false},
    };
    for (const Case& c : cases) {
        TestSAS first;
        first.setDriverVersion(c.version);
        EXPECT_EQ(c.ok, first.CheckMinDriverVersion()) << c.version;
        // Both generations must give the same verdict for the same text.
        TestSAS2 second;
        second.setDriverVersion(c.version);
        EXPECT_EQ(c.ok, second.CheckMinDriverVersion()) << c.version;
    }
}

TEST(SASAdapter, DriverVersionQuery)
{
    // A version text that fills its 32-byte field: the release date follows
    // it in the record and must not be read with it.
    const std::string full = "3.04.20.00-kolv-sas-driver-2026x";
    // Guards the test itself: a shorter text would leave a terminator in the field and no longer
    // show whether the read runs on into the date.
    ASSERT_EQ(32u, full.size());
    StoreLibSandbox sandbox("sas-driver-version", {1, 2});
    sandbox.scenario("controller gen=1 id=0 product=\"A\" package=\"1.2\" subdevice=0x1f10 driver=" + full
                     + " date=12/01/2026\n"
                       "controller gen=2 id=0 product=\"B\" package=\"07.00.00.00\" subdevice=0x1f1d\n"
                       "fault gen=2 cmd=1,19 word=0x8005\n");
    {
        // The inner scope destroys the devices and the talker before the trace is read. The device
        // ids carry the scenario's gen number in their top byte.
        ZEBStoreLibTalker talker;
        SASControllerZEBDevice first(0x01000000, 0, &talker);
        SAS2ControllerZEBDevice second(0x02000000, 0, &talker);
        EXPECT_EQ(0u, first.m_storelibError) << "the first generation never keeps a word";
        EXPECT_EQ(0x8005u, second.m_storelibError);
    }
    std::vector<std::string> trace = sandbox.trace();
    EXPECT_EQ(1u, sandbox.count(trace, "The driver version is:"));
    // Compares the entire line, whereas count also accepts a line that merely contains the text. A
    // release date read along with the version would make this search fail.
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), "The driver version is:" + full));
    EXPECT_EQ(1u, sandbox.count(trace, "SAS2ControllerZEBDevice: Error collecting driver version"));
}

// Makes one flash step fail with a chosen library word and checks the outcome. Many rows sit on
// either side of a boundary: 0x800F and 0x8014 give status 2, their outer neighbours 0x800E and
// 0x8015 give 1. Among 0x8109 to 0x8110, the words 0x810B, 0x810F and 0x8110 mean a refused
// downgrade, status 22.
TEST(SASAdapter, FlashResultWords)
{
    // The word of the failing step, the status it gives and the step's line.
    struct Case {
        int gen;
        int failingType;   // flash type the library refuses (0 firmware, 1 boot ROM, 3 BSD)
        U32 word;
        unsigned status;
        const char* line;
        // Flash commands sent, the failing one included. The order is firmware, boot ROM, BSD, so
        // a boot ROM failure gives 2 and no BSD attempt follows.
        std::size_t flashes;
        // The first generation leaves this at 0. The second keeps the word of a failed firmware or
        // boot ROM step, but not that of a failed BSD step.
        U32 errorWord;
        // Set when the BSD step fails, as firmware and boot ROM are written by then. A boot ROM
        // failure leaves it false even though the firmware step went through.
        bool reboot;
    } cases[] = {
        {1, 0, 0x800E, 1, "SASControllerZEBDevice::updateDevice: unknown Error on FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x800F, 2, "SASControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x8014, 2, "SASControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x8015, 1, "SASControllerZEBDevice::updateDevice: unknown Error on FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x8108, 1, "SASControllerZEBDevice::updateDevice: unknown Error on FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x8109, 2, "SASControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x810A, 2, "SASControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x810B, 22, "SASControllerZEBDevice::updateDevice: Downgrade not supported.", 1, 0, false},
        {1, 0, 0x810C, 2, "SASControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x810E, 2, "SASControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0, false},
        {1, 0, 0x810F, 22, "SASControllerZEBDevice::updateDevice: Downgrade not supported.", 1, 0, false},
        {1, 0, 0x8110, 22, "SASControllerZEBDevice::updateDevice: Downgrade not supported.", 1, 0, false},
        {1, 0, 0x8111, 1, "SASControllerZEBDevice::updateDevice: unknown Error on FW ProcessLibCommand.", 1, 0, false},
        {1, 1, 0x8012, 2, "SASControllerZEBDevice::updateDevice: Error on BIOS ProcessLibCommand.", 2, 0, false},
        {1, 1, 0x8110, 22, "SASControllerZEBDevice::updateDevice: Downgrade not supported.", 2, 0, false},
        {1, 1, 0x8111, 1, "SASControllerZEBDevice::updateDevice: Other Error on BIOS ProcessLibCommand.", 2, 0, false},
        {2, 0, 0x800E, 1, "SAS2ControllerZEBDevice::updateDevice: unknown Error on FW ProcessLibCommand.", 1, 0x800E, false},
        {2, 0, 0x8013, 2, "SAS2ControllerZEBDevice::updateDevice: Error on  FW ProcessLibCommand.", 1, 0x8013, false},
        {2, 1, 0x810D, 2, "SAS2ControllerZEBDevice::updateDevice: Error on BIOS ProcessLibCommand.", 2, 0x810D, false},
        {2, 1, 0x9000, 1, "SAS2ControllerZEBDevice::updateDevice: Other Error on BIOS ProcessLibCommand.", 2, 0x9000, false},
        {2, 3, 0x8010, 2, "SAS2ControllerZEBDevice::updateDevice: Error on BSD ProcessLibCommand.", 3, 0, true},
        {2, 3, 0x810B, 22, "SAS2ControllerZEBDevice::updateDevice: Downgrade not supported.", 3, 0, true},
        {2, 3, 0x8111, 1, "SAS2ControllerZEBDevice::updateDevice: Other Error on BSD ProcessLibCommand.", 3, 0, true},
    };
    for (const Case& c : cases) {
        char name[64];
        // Generation, flash type and word make the name unique, for example
        // sas-flash-word-2-3-8010, so cases do not share a sandbox.
        std::snprintf(name, sizeof name, "sas-flash-word-%d-%d-%x", c.gen, c.failingType, c.word);
        StoreLibSandbox sandbox(name, {c.gen});
        char fault[96];
        std::snprintf(fault, sizeof fault, "fault gen=%d cmd=1,3 flash=%d word=0x%x\n", c.gen, c.failingType, c.word);
        sandbox.scenario("controller gen=1 id=0 product=\"A\" package=\"00.25.47.00.2.07.00.01\" subdevice=0x1f10\n"
                         "controller gen=2 id=0 product=\"B\" package=\"07.00.00.00\" subdevice=0x1f1d\n"
                         + std::string(fault));
        Sas1ImageLayout layout;
        layout.version = "00.25.48.00";
        if (c.gen == 1) {
            writeImage(sandbox.box(), "SAS1068E.FW", buildSas1Firmware(layout));
            writeImage(sandbox.box(), "kzmsasir.rom", buildSasBootRom());
        } else {
            writeImage(sandbox.box(), "QN40A.FW", buildSas2Firmware(7, 15, 0, 0));
            writeImage(sandbox.box(), "mptsas2.rom", buildSasBootRom());
            writeImage(sandbox.box(), "x64sas2.rom", buildSasBootRom());
        }
        {
            // Declared ahead of the devices so that it is destroyed after them; they hold a
            // pointer to it.
            ZEBStoreLibTalker talker;
            ImageFiles images(sandbox.box().path());
            // The loader has no controller and only fills the ImageFiles object; the device is
            // bound to the talker and does the flashing. The images are what the two share.
            std::unique_ptr<ZEBControllerDevice> loader, device;
            if (c.gen == 1) {
                loader.reset(new SASControllerZEBDevice());
                device.reset(new SASControllerZEBDevice(0x01000000, 0, &talker));
            } else {
                loader.reset(new SAS2ControllerZEBDevice());
                device.reset(new SAS2ControllerZEBDevice(0x02000000, 0, &talker));
            }
            // These steps must succeed in this order before updateDevice has a usable image. A
            // failed ASSERT leaves the whole test, so the remaining rows are then not run.
            ASSERT_EQ(0, loader->getFWImageFiles(&images)) << name;
            ASSERT_EQ(15, device->populateFileVersion(&images)) << name;
            ASSERT_TRUE(device->depCheck()) << name;
            EXPECT_EQ(static_cast<int>(c.status), device->updateDevice(&images)) << name;
            EXPECT_EQ(c.status, device->getUpdateStatus()) << name;
            EXPECT_EQ(c.errorWord, device->m_storelibError) << name;
            EXPECT_EQ(c.reboot, device->getRebootRequired()) << name;
        }
        EXPECT_EQ(c.flashes, sandbox.calls(c.gen, "1,3").size()) << name;
        std::vector<std::string> trace = sandbox.trace();
        EXPECT_EQ(1u, sandbox.count(trace, c.line)) << name;
        // A reset would start the controller on a partly updated set of images, so none may appear
        // in the trace.
        EXPECT_EQ(0u, sandbox.count(trace, "ResetController")) << name << ": no reset after a failed step";
    }
}
