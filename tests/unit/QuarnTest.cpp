// The second-generation external enclosure family against a scripted
// enclosure: module scan, image checks, the WRITE BUFFER transfer with its
// retries, the copy to the peer module, the resets and the final comparison.
#include "ImageFiles.h"
#include "Quarn/QuarnZEBDevice.h"
#include "QuarnImageBuilder.h"
#include "ScriptedEnclosure.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using scripted::Reply;
using scripted::Call;
using scripted::Enclosure;

const U8 OP_RECEIVE_DIAGNOSTIC = 0x1C;
const U8 OP_SEND_DIAGNOSTIC = 0x1D;
const U8 OP_WRITE_BUFFER = 0x3B;
const U8 OP_TEST_UNIT_READY = 0x00;

// Opens two inherited members to the tests. The constructors are inherited unchanged, so making a
// TestQuarn runs the device's own module scan. Index 0 stands for EMM-0 and 1 for EMM-1.
class TestQuarn : public QuarnZEBDevice {
public:
    using QuarnZEBDevice::QuarnZEBDevice;
    bool singleSecondary() const { return m_singleSecSlotEMM; }
    const std::string& version(int i) const { return m_Fw_Sim_Initial[i]; }
};

bool isReset(const Call& c)
{
    // The size is tested before the bytes, since a SEND DIAGNOSTIC with a shorter page would
    // otherwise be read past its end.
    return c.op() == OP_SEND_DIAGNOSTIC && c.data.size() >= 5 && c.data[0] == 4 && c.data[3] == 1 && c.data[4] == 2;
}

// A model of the enclosure's own behaviour: the image fragments to buffer
// 0x02 are gathered and their version taken by the answering module at the
// next reset; the copy command makes page byte 4 read busy for copyPolls
// reads, then 7, and the next reset gives the peer the version.
struct Model {
    // Held by reference, so the enclosure must outlive the model.
    Enclosure& enc;
    int answering = 0;              // 0 EMM-0, 1 a lone EMM-1
    int copyPolls = 2;              // -1: the copy never ends
    std::vector<U8> received;
    bool copying = false;
    int pollsLeft = 0;

    explicit Model(Enclosure& e) : enc(e)
    {
        // The hook keeps the address of this object. The model must stay in place while the
        // enclosure is still being called, and a copy of it would not receive the calls.
        enc.afterCall = [this](const Call& c) { step(c); };
    }

    void step(const Call& c)
    {
        if (c.op() == OP_WRITE_BUFFER && c.cdb[2] == 0x02) {
            // Fragments are joined in the order they arrive; the offset in the command is not
            // looked at. A fragment sent twice would be in here twice.
            received.insert(received.end(), c.data.begin(), c.data.end());
        } else if (c.op() == OP_WRITE_BUFFER && c.cdb[2] == 0xF2) {
            copying = true;
            // With 0 the page reads 7 at once. With -1 the count is never above zero, so the
            // branch for page reads is not taken and byte 4 stays 1.
            pollsLeft = copyPolls;
            enc.page[4] = 1;
            if (pollsLeft == 0)
                enc.page[4] = 7;
        } else if (c.op() == OP_RECEIVE_DIAGNOSTIC && copying && pollsLeft > 0) {
            // The hook runs after the read has been answered, so the read that brings the count to
            // 0 still saw 1. With copyPolls 2 the first and second reads see 1 and the third sees
            // 7.
            if (--pollsLeft == 0)
                enc.page[4] = 7;
        } else if (isReset(c)) {
            // The version is the four characters at bytes 16 to 19 of the image, so with fewer
            // than 20 bytes gathered the old version stays. It goes to page offset 16 for EMM-0
            // and to 20 for EMM-1.
            if (received.size() >= 20)
                enc.setText(answering == 0 ? 16 : 20,
                            std::string(received.begin() + 16, received.begin() + 20));
            // Emptied so that the next reset takes only what was sent since this one.
            received.clear();
            // The peer gets EMM-0's four characters only if the copy had finished. This must come
            // before the two lines below, which wipe the state it tests; a reset during a running
            // copy leaves the peer at its old version.
            if (copying && enc.page[4] == 7)
                std::copy(enc.page.begin() + 16, enc.page.begin() + 20, enc.page.begin() + 20);
            copying = false;
            enc.page[4] = 0;
        }
    }
};

void writeImage(const Enclosure& enc, const std::string& name, const std::vector<unsigned char>& bytes)
{
    // The stream is closed when the function returns, so the file is complete before loadImages
    // reads the folder.
    std::ofstream out(enc.box().file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A separate device without an enclosure does the loading, so no pass-through of the device under
// test is spent on it. The image files must be written before this is called.
std::unique_ptr<ImageFiles> loadImages(const Enclosure& enc)
{
    std::unique_ptr<ImageFiles> images(new ImageFiles(enc.box().path()));
    QuarnZEBDevice loader;
    EXPECT_EQ(0, loader.getFWImageFiles(images.get()));
    return images;
}

// The commands are in sending order and include retries, so comparing the whole list checks count,
// order and content together.
std::vector<std::vector<U8>> writeBufferCdbs(const Enclosure& enc)
{
    std::vector<std::vector<U8>> cdbs;
    for (const Call& c : enc.calls(OP_WRITE_BUFFER))
        cdbs.push_back(c.cdb);
    return cdbs;
}

std::size_t resets(const Enclosure& enc)
{
    // Kept in a local so that begin and end belong to the same list.
    const std::vector<Call> sent = enc.calls(OP_SEND_DIAGNOSTIC);
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), isReset));
}

// ---------------------------------------------------------------------------

struct ScanCase {
    // The statuses are those straight after construction: 15 for a module that is present, 7 for
    // one that is absent. The flag single is expected only for a lone EMM-1, not for a lone EMM-0.
    const char* name;
    std::string emm0, emm1;
    unsigned status0, status1;
    bool single;
};

TEST(Quarn, ModuleScanCountsEveryNonEmptyVersion)
{
    // Presence depends on the text being non-empty after trimming, not on its being a sensible
    // version: "0.00" and "NONE" give 15, four blanks give 7.
    const ScanCase cases[] = {
        {"both", "1.05", "1.04", 15, 15, false},
        {"lone-emm1", "", "1.05", 7, 15, true},
        {"lone-emm0", "1.05", "", 15, 7, false},
        {"none", "", "", 7, 7, false},
        {"zero-and-none-texts", "0.00", "NONE", 15, 15, false},
        {"blanks-trimmed", " 1.0", "    ", 15, 7, false},
    };
    for (const ScanCase& c : cases) {
        Enclosure enc(std::string("quarn-scan-") + c.name);
        // The versions are set before the device is made, because its constructor reads the page.
        enc.versions(c.emm0, c.emm1);
        ZEBStoreLibTalker talker;
        TestQuarn device(0x01000002, 40, 3, &talker, 85);
        EXPECT_EQ(c.status0, device.getUpdateStatus_Sim(0)) << c.name;
        EXPECT_EQ(c.status1, device.getUpdateStatus_Sim(1)) << c.name;
        EXPECT_EQ(c.single, device.singleSecondary()) << c.name;
        // One page read has to serve for both modules.
        EXPECT_EQ(1u, enc.calls(OP_RECEIVE_DIAGNOSTIC).size()) << c.name;
    }
}

TEST(Quarn, ModelDecidesIdAndName)
{
    const struct {
        int encType;
        const char* id;
        const char* name;
    } cases[] = {
        {84, "22135", "Brask JX7200-2"},
        {85, "22136", "Brask JX7220-2"},
        {86, "22136", "Brask JX7220-2"},
        {83, "", ""},
    };
    for (const auto& c : cases) {
        Enclosure enc("quarn-model-" + std::to_string(c.encType));
        ZEBStoreLibTalker talker;
        TestQuarn device(0, 40, 2, &talker, c.encType);
        EXPECT_EQ(c.id, device.getstrVselId());
        EXPECT_EQ(c.name, device.getDeviceName());
        EXPECT_EQ("EMM-0", device.getSIM_Names(0));
        EXPECT_EQ("EMM-1", device.getSIM_Names(1));
    }
}

TEST(Quarn, PageReadTriesThreeTimes)
{
    {
        Enclosure enc("quarn-page-third");
        enc.versions("1.05", "1.06");
        // The two queued answers fail in different ways, one by the result word and one by the
        // SCSI status, and both lead to another try. The third read finds the queue empty and gets
        // the page.
        enc.pageAnswers = {Reply{0x800C, 0}, Reply{0, 2}};
        ZEBStoreLibTalker talker;
        TestQuarn device(0, 40, 0, &talker, 85);
        EXPECT_EQ(3u, enc.calls(OP_RECEIVE_DIAGNOSTIC).size());
        EXPECT_EQ("1.05", device.version(0));
        EXPECT_EQ("1.06", device.version(1));
        // The good third read leaves no trace of the earlier status 2.
        EXPECT_EQ(0u, device.m_storelibError);
        const std::vector<std::string> trace = enc.trace();
        EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(),
                                         "ZEBEnclosureDevice: ReceiveDiagnosticResult, third try"));
    }
    {
        Enclosure enc("quarn-page-never");
        // Three failures use up all the tries. The modules then count as present with the text
        // "NONE", which is not the same as the empty text of an absent module.
        enc.pageAnswers = {Reply{0x800C, 0}, Reply{0x800C, 0}, Reply{0, 2}};
        ZEBStoreLibTalker talker;
        TestQuarn device(0, 40, 0, &talker, 85);
        EXPECT_EQ(3u, enc.calls(OP_RECEIVE_DIAGNOSTIC).size());
        EXPECT_EQ("NONE", device.version(0));
        EXPECT_EQ("NONE", device.version(1));
        EXPECT_EQ(15u, device.getUpdateStatus_Sim(0));
        EXPECT_EQ(15u, device.getUpdateStatus_Sim(1));
        EXPECT_EQ(2u, device.m_storelibError) << "the last read's result";
    }
}

TEST(Quarn, ReceiveDiagnosticCopiesIntoTheCallersBuffer)
{
    Enclosure enc("quarn-receive");
    enc.versions("1.05", "1.06");
    ZEBStoreLibTalker talker;
    TestQuarn device(0, 40, 0, &talker, 85);
    U8 buffer[24];
    // The fill value shows which bytes were written: 20 of the 24 are asked for, so byte 20 must
    // still read 0xEE.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(0, device.receiveDiagnostic(buffer, 20));
    EXPECT_EQ(4, buffer[0]);
    EXPECT_EQ('1', buffer[16]);
    EXPECT_EQ(0xEE, buffer[20]) << "no byte past the length asked for";
    // Queued only now, since answers set before the construction would have been used up by the
    // module scan.
    enc.pageAnswers = {Reply{0x800C, 0}, Reply{0x800C, 0}, Reply{0x800C, 0}};
    std::memset(buffer, 0xEE, sizeof buffer);
    // When every try fails, the result word is returned and the caller's buffer is left as it was.
    EXPECT_EQ(0x800C, device.receiveDiagnostic(buffer, sizeof buffer));
    EXPECT_EQ(0xEE, buffer[0]);
}

TEST(Quarn, ImageChecks)
{
    {
        Enclosure enc("quarn-images");
        enc.versions("1.05", "");
        ZEBStoreLibTalker talker;
        TestQuarn device(0, 40, 0, &talker, 85);
        // No image was loaded into this object, which gives 9. The module that is present takes
        // that status, while the absent EMM-1 keeps its 7.
        ImageFiles none(enc.box().path());
        EXPECT_EQ(9, device.populateFileVersion(&none));
        EXPECT_EQ(9u, device.getUpdateStatus());
        EXPECT_EQ(9u, device.getUpdateStatus_Sim(0)) << "a failed run is not reported as not needed";
        EXPECT_EQ(7u, device.getUpdateStatus_Sim(1));
    }
    const struct {
        const char* name;
        std::size_t size;
        int rc;
        std::string version;
    } cases[] = {
        {"JX7220_a.bin", 0, 9, ""},
        {"JX7220_b.bin", 19, 2, ""},
        {"JX7220_c.bin", 20, 0, "2.10"},
    };
    // The version ends with byte 19, so 20 bytes is the smallest image that gives one and 19 bytes
    // gives 2. An empty file gives 9, the same as no image at all.
    for (const auto& c : cases) {
        Enclosure box(std::string("quarn-image-") + c.name);
        QuarnImageLayout layout;
        layout.size = c.size;
        writeImage(box, c.name, buildQuarnImage(layout));
        std::unique_ptr<ImageFiles> images = loadImages(box);
        box.versions("1.05", "1.05");
        ZEBStoreLibTalker t;
        TestQuarn device(0, 40, 0, &t, 85);
        EXPECT_EQ(c.rc, device.populateFileVersion(images.get())) << c.name;
        EXPECT_EQ(c.version, device.getImageVersion()) << c.name;
        // A successful read leaves the module at 15, still waiting for its update; a failure puts
        // the return code on it.
        EXPECT_EQ(c.rc == 0 ? 15u : unsigned(c.rc), device.getUpdateStatus_Sim(1)) << c.name;
    }
}

TEST(Quarn, DepCheckWantsExactlyOneImage)
{
    Enclosure enc("quarn-dep");
    // Both names count as images although the second is in lower case with an upper-case
    // extension. Reading the version succeeds with two images; it is depCheck that refuses them.
    writeImage(enc, "JX7220_a.bin", buildQuarnImage(QuarnImageLayout()));
    writeImage(enc, "jx7240_b.BIN", buildQuarnImage(QuarnImageLayout()));
    std::unique_ptr<ImageFiles> images = loadImages(enc);
    enc.versions("", "1.05");
    ZEBStoreLibTalker talker;
    TestQuarn device(0, 40, 0, &talker, 85);
    EXPECT_EQ(0, device.populateFileVersion(images.get()));
    EXPECT_FALSE(device.depCheck());
    EXPECT_EQ(2u, device.getUpdateStatus());
    // The refusal marks only the module that is present; the empty slot keeps 7.
    EXPECT_EQ(7u, device.getUpdateStatus_Sim(0));
    EXPECT_EQ(2u, device.getUpdateStatus_Sim(1));
}

// A scripted JX7220 (device 40) whose modules report emm0 and emm1, an image
// of the layout in its folder, and the device made on it with the image's
// version read. The pass-throughs of the set-up are forgotten.
struct Rig {
    // Members are destroyed in reverse order, so the device goes before the talker it points to,
    // and the enclosure goes last. Keep this order when adding members.
    Enclosure enc;
    std::unique_ptr<ImageFiles> images;
    std::unique_ptr<ZEBStoreLibTalker> talker;
    std::unique_ptr<TestQuarn> device;

    Rig(const std::string& name, const std::string& emm0, const std::string& emm1,
        const QuarnImageLayout& layout = QuarnImageLayout(), int encType = 85)
        : enc(name)
    {
        // The image has to be in the folder before it is loaded, and the versions have to be set
        // before the device is made, since its constructor scans the modules.
        writeImage(enc, "JX7220_210.bin", buildQuarnImage(layout));
        images = loadImages(enc);
        enc.versions(emm0, emm1);
        talker.reset(new ZEBStoreLibTalker());
        device.reset(new TestQuarn(0, 40, 0, talker.get(), encType));
        EXPECT_EQ(0, device->populateFileVersion(images.get()));
        // From here on the counts in a test cover only what the test itself causes, without the
        // page read of the construction.
        enc.passThroughs.clear();
    }
    int update() { return device->updateDevice(images.get()); }
};

// Both modules, an image of two full fragments and 100 bytes: EMM-0 takes it
// at offsets 0, 0x4000, 0x8000; EMM-1 is told to copy; the copy is awaited.
TEST(Quarn, BothModulesFragmentsCopyAndResets)
{
    Rig rig("quarn-both", "1.05", "1.05");
    // Attached after the rig is complete, so it sees only the calls of the update.
    Model model(rig.enc);
    model.copyPolls = 2;
    ASSERT_TRUE(rig.device->depCheck());

    EXPECT_EQ(0, rig.update());
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(0));
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(1));
    EXPECT_EQ("2.10", rig.device->getFw_Sim_Initial(0)) << "the records show the versions read back";
    EXPECT_EQ("2.10", rig.device->getFw_Sim_Initial(1));

    // Bytes 3 to 5 are the offset and bytes 6 to 8 the length, highest byte first. The third
    // command has offset 00 80 00, which is 0x8000, and length 00 00 64, which is 100. The copy
    // command carries neither offset nor data.
    const std::vector<std::vector<U8>> expected = {
        {0x3B, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00},
        {0x3B, 0x04, 0x02, 0x00, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00},
        {0x3B, 0x04, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x64, 0x00},
        {0x3B, 0x04, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(expected, writeBufferCdbs(rig.enc));
    const std::vector<unsigned char> bytes = buildQuarnImage(QuarnImageLayout());
    const std::vector<Call> writes = rig.enc.calls(OP_WRITE_BUFFER);
    const std::size_t lengths[] = {0x4000, 0x4000, 100, 0};
    for (std::size_t i = 0; i < writes.size() && i < 4; ++i) {
        EXPECT_EQ(SL_DIR_WRITE, writes[i].dir) << i << ": data to the device, also for the copy command";
        EXPECT_EQ(30, writes[i].timeout);
        EXPECT_EQ(40, writes[i].target);
        EXPECT_EQ(lengths[i], writes[i].dataSize);
        EXPECT_EQ(64 + lengths[i], writes[i].blockSize) << i << ": no spare byte";
        EXPECT_TRUE(std::equal(writes[i].data.begin(), writes[i].data.end(), bytes.begin() + 0x4000 * i));
    }
    // Two busy reads, the one that reads 7, each followed by a 1 s sleep.
    EXPECT_EQ((std::vector<unsigned>{1, 1, 1}), rig.enc.sleeps);
    // One reset makes EMM-0 take the image and one ends the copy to EMM-1. Together with the three
    // polls, the two version read-backs give the five page reads below.
    EXPECT_EQ(2u, resets(rig.enc));
    // Version read-backs: after EMM-0 and after EMM-1.
    EXPECT_EQ(5u, rig.enc.calls(OP_RECEIVE_DIAGNOSTIC).size());
}

TEST(Quarn, LoneSecondaryTakesTheWholeImage)
{
    QuarnImageLayout layout;
    layout.size = 300;
    Rig rig("quarn-lone", "", "1.05", layout, 84);
    Model model(rig.enc);
    // Without this the model would put the new version in EMM-0's place, and the read-back for
    // EMM-1 would still show 1.05.
    model.answering = 1;
    EXPECT_EQ(0, rig.update());
    // The 300 bytes fit in one fragment: 300 is 0x012C, seen as 01 2C in bytes 7 and 8. No copy
    // command follows, as there is no peer.
    const std::vector<std::vector<U8>> expected = {{0x3B, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C, 0x00}};
    EXPECT_EQ(expected, writeBufferCdbs(rig.enc));
    EXPECT_EQ(1u, resets(rig.enc));
    EXPECT_TRUE(rig.enc.sleeps.empty()) << "no copy poll";
    EXPECT_EQ(7u, rig.device->getUpdateStatus_Sim(0));
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(1));
    EXPECT_EQ("2.10", rig.device->getFw_Sim_Initial(1));
}

struct RetryCase {
    // The answers are used up one for each send, and sends counts how often the first fragment
    // goes out. Once the queue is empty, later sends succeed.
    const char* name;
    std::deque<Reply> answers;
    int status;
    std::size_t sends;
    std::vector<unsigned> sleeps;
    U32 storelibError;
};

TEST(Quarn, BusyRetriesResendTheSamePacket)
{
    // Only the two busy words lead to a repeat, with 3 seconds between sends and at most four
    // sends, so three sleeps. If the fourth is still busy, its word decides: 0x8017 gives 2 and
    // 0x8009 gives 18. The other failures end the transfer at once.
    const Reply busy{0x8017, 0}, busy9{0x8009, 0}, check{0, 2}, good{0, 0};
    const RetryCase cases[] = {
        {"busy-four-times", {busy, busy, busy, busy}, 2, 4, {3, 3, 3}, 0},
        {"busy9-after-retries", {busy, busy9, busy, busy9}, 18, 4, {3, 3, 3}, 0},
        {"busy-then-good", {busy, good}, 0, 2, {3}, 0},
        {"check-condition", {check}, 2, 1, {}, 2},
        {"busy-then-check", {busy9, check}, 2, 2, {3}, 2},
        {"result-46", {Reply{46, 0}}, 18, 1, {}, 0},
        {"other-word", {Reply{0x800C, 0}}, 2, 1, {}, 0},
    };
    for (const RetryCase& c : cases) {
        Rig rig(std::string("quarn-retry-") + c.name, "1.05", "1.05");
        rig.enc.writeBufferAnswers = c.answers;
        std::vector<unsigned char> image = buildQuarnImage(QuarnImageLayout());
        // Called directly, without the update around it, so neither a reset nor a version
        // comparison can change the status.
        EXPECT_EQ(c.status, rig.device->writeBuffer(image.data(), static_cast<long>(image.size()), 0)) << c.name;
        EXPECT_EQ(unsigned(c.status), rig.device->getUpdateStatus()) << c.name;
        std::vector<Call> writes = rig.enc.calls(OP_WRITE_BUFFER);
        if (c.status == 0) {
            // The default image makes three fragments. For "busy-then-good" the first goes out
            // twice and the other two once, which is 2 + 2 = 4 commands.
            ASSERT_EQ(c.sends + 2, writes.size()) << c.name;
        } else {
            ASSERT_EQ(c.sends, writes.size()) << c.name << ": the remaining fragments are not sent";
        }
        // An equal command means an equal offset: a retry must not move on in the image.
        for (std::size_t i = 0; i < c.sends; ++i)
            EXPECT_EQ(writes[0].cdb, writes[i].cdb) << c.name << ": the same fragment again";
        EXPECT_EQ(c.sleeps, rig.enc.sleeps) << c.name;
        EXPECT_EQ(c.storelibError, rig.device->m_storelibError) << c.name << ": only a SCSI status is kept";
    }
}

TEST(Quarn, FirstModuleFailureEndsTheUpdate)
{
    const struct {
        const char* name;
        std::string emm0, emm1;
        unsigned status0, status1;
        int device;
    } cases[] = {
        {"both", "1.05", "1.05", 3, 3, 3},
        // An absent slot is left out of it.
        {"emm1-absent", "1.05", "", 3, 7, 3},
        // A lone EMM-1 keeps its own write status when its version matches.
        {"lone-emm1-current", "", "2.10", 7, 2, 24},
    };
    for (const auto& c : cases) {
        Rig rig(std::string("quarn-fail0-") + c.name, c.emm0, c.emm1);
        // This status is not retried, so a single answer is enough to end the transfer on its
        // first fragment.
        rig.enc.writeBufferAnswers = {Reply{0, 2}};
        EXPECT_EQ(c.device, rig.update()) << c.name;
        EXPECT_EQ(1u, rig.enc.calls(OP_WRITE_BUFFER).size()) << c.name << ": nothing more is sent";
        EXPECT_EQ(0u, resets(rig.enc)) << c.name;
        EXPECT_EQ(c.status0, rig.device->getUpdateStatus_Sim(0)) << c.name;
        EXPECT_EQ(c.status1, rig.device->getUpdateStatus_Sim(1)) << c.name;
        EXPECT_EQ(2u, rig.device->m_storelibError) << c.name;
    }
}

TEST(Quarn, CopyThatNeverEndsIsResetAndJudgedByVersion)
{
    Rig rig("quarn-copy-never", "1.05", "1.05");
    Model model(rig.enc);
    model.copyPolls = -1;
    EXPECT_EQ(3, rig.update());
    // The wait is bounded: 60 polls with a sleep of 1 second after each, then the update goes on.
    EXPECT_EQ(std::vector<unsigned>(60, 1), rig.enc.sleeps);
    EXPECT_EQ(2u, resets(rig.enc)) << "the reset is sent all the same";
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(0));
    // The reset came while byte 4 still read 1, so the model gave EMM-1 nothing. It stays at 1.05,
    // which differs from 2.10 and yields 3; EMM-0 had already taken the image and is not affected.
    EXPECT_EQ(3u, rig.device->getUpdateStatus_Sim(1));
    EXPECT_EQ("1.05", rig.device->getFw_Sim_Initial(1));
}

TEST(Quarn, NextWriteReplacesAFailedReset)
{
    Rig rig("quarn-reset-fails", "1.05", "1.05");
    // The model acts on the SEND DIAGNOSTIC itself, whatever the readiness answers are, so EMM-0
    // has the new version even though its reset counts as failed.
    Model model(rig.enc);
    // The first reset never gets the enclosure ready; the second does.
    rig.enc.testUnitReadyAnswers.assign(301, Reply{0, 2});
    EXPECT_EQ(0, rig.update());
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(0));
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(1));
    EXPECT_EQ(0u, rig.device->m_storelibError) << "cleared by the good reset";
}

TEST(Quarn, ImageOverSixteenMebibytesIsRefused)
{
    QuarnImageLayout layout;
    // The offset field has three bytes. An image of exactly 0x1000000 bytes has its last fragment
    // at 0xFFC000, which fits; one byte more would need offset 0x1000000, which does not.
    layout.size = 0x1000000 + 1;
    Rig rig("quarn-too-large", "1.05", "1.05", layout);
    EXPECT_EQ(2, rig.update());
    // The size is checked before the first fragment, so neither module is left with part of an
    // image.
    EXPECT_TRUE(rig.enc.calls(OP_WRITE_BUFFER).empty());
    EXPECT_EQ(2u, rig.device->getUpdateStatus_Sim(0));
    EXPECT_EQ(2u, rig.device->getUpdateStatus_Sim(1));
}

TEST(Quarn, FinalComparisonIsExact)
{
    QuarnImageLayout layout;
    // Differs from the installed a1.0 only in case, which is enough to tell the two comparisons
    // apart.
    layout.version = "A1.0";
    Rig rig("quarn-exact", "a1.0", "", layout);
    EXPECT_FALSE(rig.device->isOutOfDate()) << "the out-of-date test ignores case";
    // The module takes nothing (no model): its version stays a1.0.
    EXPECT_EQ(3, rig.update());
    EXPECT_EQ(3u, rig.device->getUpdateStatus_Sim(0));
    EXPECT_EQ(7u, rig.device->getUpdateStatus_Sim(1));
}

// A page that never answered leaves both modules "NONE" and present: a
// forced update writes the image to EMM-0 and has it copied to EMM-1.
TEST(Quarn, ForcedUpdateAfterAFailedPageReadWritesBothModules)
{
    Enclosure enc("quarn-forced-none");
    writeImage(enc, "JX7220_210.bin", buildQuarnImage(QuarnImageLayout()));
    std::unique_ptr<ImageFiles> images = loadImages(enc);
    enc.versions("2.05", "2.05");
    // Queued before the device is made, so that its scan uses up all three failures and never sees
    // the 2.05 texts.
    enc.pageAnswers = {Reply{0x800C, 0}, Reply{0x800C, 0}, Reply{0x800C, 0}};
    ZEBStoreLibTalker talker;
    TestQuarn device(0, 40, 0, &talker, 85);
    ASSERT_EQ("NONE", device.getFw_Sim_Initial(0));
    ASSERT_EQ(0, device.populateFileVersion(images.get()));
    // The digit 2 comes before the letter n in character order, so the image does not look newer.
    // updateDevice writes all the same, because it does not ask this question itself.
    EXPECT_FALSE(device.isOutOfDate()) << "2.10 sorts before none";
    Model model(enc);
    EXPECT_EQ(0, device.updateDevice(images.get()));
    const std::vector<std::vector<U8>> cdbs = writeBufferCdbs(enc);
    // ASSERT guards the indexing below. The four commands are three fragments and the copy.
    ASSERT_EQ(4u, cdbs.size());
    EXPECT_EQ(0x02, cdbs[0][2]);
    EXPECT_EQ(0xF2, cdbs[3][2]);
    EXPECT_EQ("2.10", device.getFw_Sim_Initial(0));
    EXPECT_EQ("2.10", device.getFw_Sim_Initial(1));
    EXPECT_EQ(0u, device.m_storelibError) << "the construction's page failure is cleared by the good reset";
}

TEST(Quarn, NoModuleNothingSent)
{
    Rig rig("quarn-no-module", "", "");
    EXPECT_EQ(0, rig.update());
    // Not even a page read is sent. The rig has emptied the list after its set-up, so this speaks
    // for the update alone.
    EXPECT_TRUE(rig.enc.passThroughs.empty());
}

}  // namespace

namespace {

// The second module's copy command refused: the versions are still read
// back, no reset follows for it, and the final comparison judges EMM-1.
TEST(Quarn, SecondModuleFailureStillReadsBackAndCompares)
{
    Rig rig("quarn-fail1", "1.05", "1.05");
    Model model(rig.enc);
    rig.enc.writeBufferAnswers = {Reply(), Reply(), Reply(), Reply{0, 2}};
    EXPECT_EQ(3, rig.update());
    EXPECT_EQ(4u, rig.enc.calls(OP_WRITE_BUFFER).size());
    EXPECT_EQ(1u, resets(rig.enc)) << "only EMM-0's";
    EXPECT_TRUE(rig.enc.sleeps.empty()) << "no copy poll";
    EXPECT_EQ(2u, rig.enc.calls(OP_RECEIVE_DIAGNOSTIC).size()) << "a read-back after each module";
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(0));
    EXPECT_EQ(3u, rig.device->getUpdateStatus_Sim(1));
    EXPECT_EQ(2u, rig.device->m_storelibError);
}

// The read-back after EMM-0 answers only on its third try: the versions are
// those of that answer.
TEST(Quarn, ReadBackTakesTheThirdAnswer)
{
    Rig rig("quarn-readback-third", "1.05", "");
    Model model(rig.enc);
    rig.enc.pageAnswers = {Reply{0x800C, 0}, Reply{0, 2}};
    EXPECT_EQ(0, rig.update());
    EXPECT_EQ(3u, rig.enc.calls(OP_RECEIVE_DIAGNOSTIC).size());
    EXPECT_EQ("2.10", rig.device->getFw_Sim_Initial(0));
    EXPECT_EQ(0u, rig.device->getUpdateStatus_Sim(0));
}

}  // namespace
