// The first-generation external enclosure family against a scripted
// enclosure: module scan, image variants and their fit, the download sets by
// present module, the result table, the reboot flag and the reset.
#include "EnclosureImageBuilder.h"
#include "Ferrow/FerrowZEBDevice.h"
#include "ImageFiles.h"
#include "ScriptedEnclosure.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using scripted::Call;
using scripted::Enclosure;
using scripted::Reply;

// SCSI operation codes, RECEIVE DIAGNOSTIC RESULTS and SEND DIAGNOSTIC. The tests use them to pick
// page reads and page writes out of the recorded calls.
const U8 OP_RECEIVE_DIAGNOSTIC = 0x1C;
const U8 OP_SEND_DIAGNOSTIC = 0x1D;

// Inherits the constructors, so a test builds it with the same arguments as the real device, and
// adds read access to two members of the base.
class TestFerrow : public FerrowZEBDevice {
public:
    using FerrowZEBDevice::FerrowZEBDevice;
    int imageFileType() const { return m_imageFileType; }
    bool hotPlugable() const { return m_hotPlugable; }
};

// Has to run before loadImages, which looks for the files in the same folder. Binary mode keeps
// the image bytes unchanged.
void writeImage(const Enclosure& enc, const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(enc.box().file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Loads through the family's own getFWImageFiles, so the file name patterns under test are the
// device's and not a copy kept here. The caller owns the returned set.
std::unique_ptr<ImageFiles> loadImages(const Enclosure& enc)
{
    std::unique_ptr<ImageFiles> images(new ImageFiles(enc.box().path()));
    // This device is given no enclosure and no talker; it serves only to fill the set and is gone
    // when the function returns.
    FerrowZEBDevice loader;
    EXPECT_EQ(0, loader.getFWImageFiles(images.get()));
    return images;
}

// The defaults give an image newer than the 1.05 that most modules report, with a 600-byte payload
// that is long enough to need several pieces.
std::vector<unsigned char> image(const std::string& revision = "1.06", std::size_t payload = 600)
{
    EnclosureImageLayout layout;
    layout.revision = revision;
    layout.payloadSize = payload;
    return buildEnclosureImage(layout);
}

// The reset shares its operation code with the image pieces. Byte 4 tells them apart: 2 for the
// reset, 1 or 0x32 for the pieces. The size is tested first so that a short page is never indexed
// past its end.
bool isReset(const Call& c)
{
    return c.op() == OP_SEND_DIAGNOSTIC && c.data.size() >= 5 && c.data[3] == 1 && c.data[4] == 2;
}

// The type bytes of the expander-module pieces, in order.
std::vector<U8> pieceTypes(const Enclosure& enc)
{
    std::vector<U8> types;
    // Calls come in the order sent, so the result shows both which module was addressed and where
    // a download stopped. Pages of nine bytes or fewer are not counted as pieces.
    for (const Call& c : enc.calls(OP_SEND_DIAGNOSTIC))
        if (!isReset(c) && c.data.size() > 9)
            types.push_back(c.data[4]);
    return types;
}

std::size_t resets(const Enclosure& enc)
{
    // Kept in a local so that begin and end belong to the same vector.
    const std::vector<Call> sent = enc.calls(OP_SEND_DIAGNOSTIC);
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), isReset));
}

// ---------------------------------------------------------------------------

TEST(Ferrow, ModelDecidesIdAndName)
{
    const struct {
        int encType;
        const char* id;
        const char* name;
    } cases[] = {
        {80, "8529", "Brask JX7000-4"},
        {82, "17189", "Brask JX7100-4"},
        {83, "17189", "Brask JX7120-4"},
    };
    for (const auto& c : cases) {
        Enclosure enc("ferrow-model-" + std::to_string(c.encType));
        ZEBStoreLibTalker talker;
        TestFerrow device(0, 40, 4, true, &talker, c.encType);
        EXPECT_EQ(c.id, device.getstrVselId());
        EXPECT_EQ(c.name, device.getDeviceName());
        EXPECT_EQ("EMM-0", device.getSIM_Names(0));
        EXPECT_EQ("EMM-1", device.getSIM_Names(1));
        EXPECT_TRUE(device.hotPlugable());
        EXPECT_EQ(FERROW_IMAGE_NONE, device.imageFileType());
    }
}

TEST(Ferrow, ModuleScanAndThreePageReads)
{
    // A present module ends at status 15 and an absent one at 7. The version text is kept as
    // reported even when it means absent, as with "0.00"; "NONE" for both appears when the page
    // could not be read.
    const struct {
        const char* name;
        std::string emm0, emm1;
        std::deque<Reply> failures;
        unsigned status0, status1;
        std::string version0, version1;
    } cases[] = {
        {"both", "1.05", "1.04", {}, 15, 15, "1.05", "1.04"},
        {"zero-is-absent", "0.00", "1.05", {}, 7, 15, "0.00", "1.05"},
        {"none-text-is-absent", "NONE", "", {}, 7, 7, "NONE", ""},
        {"third-read-answers", "1.05", "1.06", {Reply{0x800C, 0}, Reply{0, 2}}, 15, 15, "1.05", "1.06"},
        {"never-answers", "1.05", "1.06", {Reply{0x800C, 0}, Reply{0x800C, 0}, Reply{0x800C, 0}}, 7, 7, "NONE", "NONE"},
    };
    for (const auto& c : cases) {
        Enclosure enc(std::string("ferrow-scan-") + c.name);
        enc.versions(c.emm0, c.emm1);
        // Scripted before the device is made, because the statuses are checked right after
        // construction with no call in between.
        enc.pageAnswers = c.failures;
        ZEBStoreLibTalker talker;
        TestFerrow device(0, 40, 0, false, &talker, 83);
        EXPECT_EQ(c.status0, device.getUpdateStatus_Sim(0)) << c.name;
        EXPECT_EQ(c.status1, device.getUpdateStatus_Sim(1)) << c.name;
        EXPECT_EQ(c.version0, device.getFw_Sim_Initial(0)) << c.name;
        EXPECT_EQ(c.version1, device.getFw_Sim_Initial(1)) << c.name;
        // One read more than the failures, but at most three: no failure gives 1, two failures
        // give 3, and three failures also give 3, so there is no fourth attempt.
        EXPECT_EQ(std::min<std::size_t>(3, c.failures.size() + 1), enc.calls(OP_RECEIVE_DIAGNOSTIC).size()) << c.name;
        // Holds for the case where all three reads fail too: a failed scan shows in the module
        // statuses and not in this field.
        EXPECT_EQ(0u, device.m_storelibError) << c.name;
    }
}

TEST(Ferrow, VariantMustFitTheModel)
{
    // Type 80 takes the JX70 variant, 82 and 83 take JX71. The variant is found from the file name
    // whatever its case.
    const struct {
        int encType;
        const char* file;
        bool fits;
        int type;
    } cases[] = {
        {80, "JX70_106.bin", true, FERROW_IMAGE_JX70},
        {80, "JX71_106.bin", false, FERROW_IMAGE_JX71},
        {83, "jx70_106.BIN", false, FERROW_IMAGE_JX70},
        {83, "JX71_106.bin", true, FERROW_IMAGE_JX71},
        {82, "JX71_106.bin", true, FERROW_IMAGE_JX71},
    };
    for (const auto& c : cases) {
        Enclosure enc(std::string("ferrow-fit-") + std::to_string(c.encType) + c.file);
        writeImage(enc, c.file, image());
        std::unique_ptr<ImageFiles> images = loadImages(enc);
        // Only EMM-0 is present, so EMM-1 stays at 7 whether the image fits or not.
        enc.versions("1.05", "");
        ZEBStoreLibTalker talker;
        TestFerrow device(0, 40, 0, false, &talker, c.encType);
        // Reading the version succeeds for a variant of the wrong model as well; the refusal comes
        // from depCheck.
        ASSERT_EQ(0, device.populateFileVersion(images.get())) << c.file;
        EXPECT_EQ(c.type, device.imageFileType()) << c.file;
        EXPECT_EQ("1.06", device.getImageVersion()) << c.file;
        // The statuses below are read after this call. On a misfit the present module ends at 7
        // instead of the 15 left by the scan.
        EXPECT_EQ(c.fits, device.depCheck()) << c.file;
        EXPECT_EQ(c.fits ? 15u : 7u, device.getUpdateStatus()) << c.file;
        EXPECT_EQ(c.fits ? 15u : 7u, device.getUpdateStatus_Sim(0)) << c.file;
        EXPECT_EQ(7u, device.getUpdateStatus_Sim(1)) << c.file;
    }
}

TEST(Ferrow, ImageChecks)
{
    {
        Enclosure enc("ferrow-two-images");
        writeImage(enc, "JX70_a.bin", image());
        writeImage(enc, "JX71_b.bin", image());
        std::unique_ptr<ImageFiles> images = loadImages(enc);
        enc.versions("1.05", "1.05");
        ZEBStoreLibTalker talker;
        TestFerrow device(0, 40, 0, false, &talker, 80);
        ASSERT_EQ(0, device.populateFileVersion(images.get()));
        EXPECT_EQ(FERROW_IMAGE_JX70, device.imageFileType()) << "the first variant is chosen";
        // JX70 alone would fit type 80, so the refusal here comes from the second image and not
        // from the variant.
        EXPECT_FALSE(device.depCheck());
        EXPECT_EQ(2u, device.getUpdateStatus_Sim(0));
        EXPECT_EQ(2u, device.getUpdateStatus_Sim(1));
    }
    // The size is what remains of a valid image. No file and an empty file both give 9, while 15
    // bytes are found but too short and give 2.
    const struct {
        const char* name;
        std::size_t size;
        int rc;
    } cases[] = {{"none", 0, 9}, {"empty", 0, 9}, {"fifteen-bytes", 15, 2}};
    for (const auto& c : cases) {
        Enclosure enc(std::string("ferrow-image-") + c.name);
        if (std::string(c.name) != "none") {
            std::vector<unsigned char> bytes = image();
            bytes.resize(c.size);
            writeImage(enc, "JX71.bin", bytes);
        }
        // The set is filled directly because loadImages expects success, and in the "none" case
        // there is nothing to load.
        ImageFiles images(enc.box().path());
        images.loadImageFile("JX7*.bin");
        enc.versions("", "1.05");
        ZEBStoreLibTalker talker;
        TestFerrow device(0, 40, 0, false, &talker, 83);
        EXPECT_EQ(c.rc, device.populateFileVersion(&images)) << c.name;
        EXPECT_EQ(unsigned(c.rc), device.getUpdateStatus()) << c.name;
        // The present module takes over the device's result code, while the absent EMM-0 below
        // keeps its 7.
        EXPECT_EQ(unsigned(c.rc), device.getUpdateStatus_Sim(1)) << c.name << ": not reported as not needed";
        EXPECT_EQ(7u, device.getUpdateStatus_Sim(0)) << c.name;
    }
}

// A scripted enclosure (device 40) whose modules report emm0 and emm1, the
// image bytes in its folder, and the device made on it with the image's
// version read. The pass-throughs of the set-up are forgotten.
struct Rig {
    // Members are destroyed in reverse order, so the device goes before the talker, whose raw
    // pointer it was given, and the enclosure goes last.
    Enclosure enc;
    std::unique_ptr<ImageFiles> images;
    std::unique_ptr<ZEBStoreLibTalker> talker;
    std::unique_ptr<TestFerrow> device;

    Rig(const std::string& name, const std::string& emm0, const std::string& emm1,
        const std::vector<unsigned char>& bytes = image(), int encType = 83)
        : enc(name)
    {
        // The name follows the model, 80 with JX70 and the others with JX71, so that the depCheck
        // expected below can succeed.
        writeImage(enc, encType == 80 ? "JX70_106.bin" : "JX71_106.bin", bytes);
        images = loadImages(enc);
        enc.versions(emm0, emm1);
        talker.reset(new ZEBStoreLibTalker());
        device.reset(new TestFerrow(0, 40, 0, false, talker.get(), encType));
        EXPECT_EQ(0, device->populateFileVersion(images.get()));
        EXPECT_TRUE(device->depCheck());
        // From here on, the recorded calls are those of the update alone, which the piece and
        // reset counts rely on.
        enc.passThroughs.clear();
    }
    int update() { return device->updateDevice(images.get()); }
};

// One update run: what the modules report, the scripted answers, and the expected outcome.
struct UpdateCase {
    const char* name;
    std::string emm0, emm1;
    std::deque<Reply> pieceReplies;   // answers of the String Out pages in order
    std::deque<Reply> readyReplies;   // TEST UNIT READY after the reset
    std::vector<U8> types;            // type bytes of the pieces sent
    unsigned status0, status1;
    // Return value of updateDevice: 0 when all went well, 1 when a module failed, 8 when the
    // enclosure did not come back after the reset.
    int device;
    // The reset is sent only when every present module was flashed, so one failure leaves this at
    // 0.
    std::size_t resets;
    // True as soon as one module was flashed, even if the other failed and no reset was sent.
    bool reboot;
};

TEST(Ferrow, UpdateByPresentModules)
{
    // An image of 28 + 600 bytes travels in three pieces.
    const Reply fail{0x3000011, 0};
    // Three pieces for each module, EMM-0 first. Type 1 is the first set and not a fixed slot: a
    // lone EMM-1 also gets 1, and 0x32 appears only when both are present.
    const std::vector<U8> both = {1, 1, 1, 0x32, 0x32, 0x32};
    const UpdateCase cases[] = {
        {"both-good", "1.05", "1.05", {}, {}, both, 0, 0, 0, 1, true},
        {"lone-emm1-takes-set-0", "", "1.05", {}, {}, {1, 1, 1}, 7, 0, 0, 1, true},
        {"emm0-zero-version-absent", "0.00", "1.05", {}, {}, {1, 1, 1}, 7, 0, 0, 1, true},
        // EMM-0's first piece fails: EMM-1 is flashed all the same; no reset.
        {"emm0-fails", "1.05", "1.05", {fail}, {}, {1, 0x32, 0x32, 0x32}, 1, 0, 1, 0, true},
        {"emm1-fails", "1.05", "1.05", {Reply(), Reply(), Reply(), fail}, {}, {1, 1, 1, 0x32}, 0, 1, 1, 0, true},
        {"both-fail", "1.05", "1.05", {fail, fail}, {}, {1, 0x32}, 1, 1, 1, 0, false},
        // The reset never gets the enclosure ready: every present module 8.
        {"never-ready", "1.05", "1.05", {}, std::deque<Reply>(301, Reply{0, 2}), both, 8, 8, 8, 1, true},
    };
    for (const UpdateCase& c : cases) {
        Rig rig(std::string("ferrow-update-") + c.name, c.emm0, c.emm1);
        // Answers are used up in sending order. In "emm1-fails" three good replies cover EMM-0's
        // pieces, so the fourth, EMM-1's first piece, fails and ends that module's download.
        rig.enc.sendDiagnosticAnswers = c.pieceReplies;
        // The 301 not-ready answers of the last case outlast the device's wait, which then gives
        // up with 8.
        rig.enc.testUnitReadyAnswers = c.readyReplies;
        EXPECT_EQ(c.device, rig.update()) << c.name;
        EXPECT_EQ(c.types, pieceTypes(rig.enc)) << c.name;
        EXPECT_EQ(c.status0, rig.device->getUpdateStatus_Sim(0)) << c.name;
        EXPECT_EQ(c.status1, rig.device->getUpdateStatus_Sim(1)) << c.name;
        EXPECT_EQ(c.resets, resets(rig.enc)) << c.name;
        EXPECT_EQ(c.reboot, rig.device->getRebootRequired()) << c.name;
        // Looks at a module that reported 1.05. It still shows 1.05 after a successful update to
        // 1.06.
        EXPECT_EQ("1.05", rig.device->getFw_Sim_Initial(c.emm0 == "1.05" ? 0 : 1)) << c.name
                                                                                 << ": versions not re-read";
    }
}

// Result words of the download and the module status each leaves; this
// table is the family's own, not the backplane's.
TEST(Ferrow, ResultTable)
{
    // The status does not follow from the high byte alone: 0x2000002 gives 3 but 0x2000003 gives
    // 1, and 0x3000005 gives 4 but 0x3000006 gives 1.
    const struct {
        U32 word;
        unsigned status;
    } cases[] = {
        {0x1000000, 2}, {0x1000001, 2}, {0x1000002, 2}, {0x1000004, 1}, {0x1000008, 1}, {0x100000C, 1},
        {0x2000000, 3}, {0x2000002, 3}, {0x2000003, 1}, {0x3000000, 4}, {0x3000004, 4}, {0x3000005, 4},
        {0x3000006, 1}, {0x3000007, 4}, {0x3000008, 1}, {0x300000B, 1}, {0x300000C, 4}, {0x300000D, 1},
        {0x3000011, 1}, {0x3000012, 1}, {0x4000000, 4}, {0x70052400, 1}, {0x8004, 1},
    };
    for (const auto& c : cases) {
        // With a single module present, no second download can affect the result or the reboot
        // flag.
        Rig rig("ferrow-word-" + std::to_string(c.word), "1.05", "", image(), 80);
        // The first piece answers the word; REQUEST SENSE then has no sense,
        // so the word itself is the download's result.
        rig.enc.sendDiagnosticAnswers = {Reply{c.word, 0}};
        // The return value is 1 whatever the word; only the module status tells the causes apart.
        EXPECT_EQ(1, rig.update()) << std::hex << c.word;
        EXPECT_EQ(c.status, rig.device->getUpdateStatus_Sim(0)) << std::hex << c.word;
        EXPECT_FALSE(rig.device->getRebootRequired()) << std::hex << c.word;
        EXPECT_EQ(0u, resets(rig.enc)) << std::hex << c.word;
    }
}

// A valid image with one field changed: the download refuses it before
// anything is sent, and both modules report an invalid image.
TEST(Ferrow, BadImageIsFoundBeforeAnythingIsSent)
{
    // Lambdas without captures convert to the plain function pointer. With 28 header bytes, b[100]
    // lies in the payload. "one-byte-more" leaves the length field as it was, and "header-only"
    // keeps just 20 bytes.
    const struct {
        const char* name;
        void (*change)(std::vector<unsigned char>&);
    } cases[] = {
        {"payload-byte", [](std::vector<unsigned char>& b) { b[100] ^= 0x01; }},
        {"checksum-field", [](std::vector<unsigned char>& b) { b[23] ^= 0x80; }},
        {"length-field", [](std::vector<unsigned char>& b) { putBE32(&b[16], getBE32(&b[16]) + 1); }},
        {"one-byte-more", [](std::vector<unsigned char>& b) { b.push_back(0); }},
        {"header-only", [](std::vector<unsigned char>& b) { b.resize(20); }},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = image();
        c.change(bytes);
        // Rig expects the version read and depCheck to succeed for these images too, so the damage
        // comes to light only in update.
        Rig rig(std::string("ferrow-bad-") + c.name, "1.05", "1.05", bytes);
        EXPECT_EQ(1, rig.update()) << c.name;
        // Neither a piece nor a reset may have gone out, since both use this operation code.
        EXPECT_TRUE(rig.enc.calls(OP_SEND_DIAGNOSTIC).empty()) << c.name;
        EXPECT_EQ(2u, rig.device->getUpdateStatus_Sim(0)) << c.name;
        EXPECT_EQ(2u, rig.device->getUpdateStatus_Sim(1)) << c.name;
        EXPECT_FALSE(rig.device->getRebootRequired()) << c.name;
    }
}

}  // namespace
