/*
 * Checks the behaviour that ZEBDevice gives to its subclasses, using a minimal subclass with fixed
 * answers that also makes some inherited helpers callable from the tests. The tests cover the
 * identity text built from the two ids, the starting state and how calls change it, family
 * matching and the text helpers. The last test uses the process-wide DebugLog instance, which must
 * be enabled before the device is built and is disabled again afterwards.
 */
#include "DebugLog.h"
#include "TestProcess.h"
#include "ZEBDevice.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The smallest device: every pure operation answers a fixed value.
class PlainDevice : public ZEBDevice {
public:
    using ZEBDevice::ZEBDevice;
    bool depCheck() override { return true; }
    int updateDevice(ImageFiles*) override { return 0; }
    int populateFileVersion(ImageFiles*) override { return 0; }
    bool isOutOfDate() override { return false; }
    int getFWImageFiles(ImageFiles*) override { return 0; }
    void setDeviceID(const std::string&) override {}

    // Writes the family code straight into the inherited field, so a test can choose a family
    // without any detection.
    void setFamily(int code) { m_myDeviceType = code; }
    using ZEBDevice::Hex2Dec;
    using ZEBDevice::toLowerCase;
    using ZEBDevice::trim;
};

}  // namespace

TEST(ZEBDevice, EnumerationIdentityText)
{
    // Both ids are printed in lower-case hexadecimal without padding, so 26 becomes 1a and
    // 0x02000001 becomes 2000001.
    struct Case {
        U32 ctrlId;
        U16 deviceId;
        const char* text;
    } cases[] = {
        {26, 0xFFFE, "CtrlId 1a DeviceId fffe"},
        {0, 0, "CtrlId 0 DeviceId 0"},
        {0x02000001, 0x10, "CtrlId 2000001 DeviceId 10"},
    };
    for (const Case& c : cases) {
        PlainDevice device(c.ctrlId, c.deviceId, nullptr);
        EXPECT_EQ(c.text, device.getstrEnumId());
        EXPECT_EQ(c.ctrlId, device.getCtrlId());
        EXPECT_EQ(c.deviceId, device.getDeviceId());
    }
}

TEST(ZEBDevice, StartingStateOfBothConstructors)
{
    PlainDevice device(1, 2, nullptr);
    PlainDevice loader;
    for (PlainDevice* d : {&device, &loader}) {
        EXPECT_EQ(15u, d->getUpdateStatus());
        EXPECT_EQ(0u, d->m_storelibError);
        EXPECT_FALSE(d->getRebootRequired());
        EXPECT_FALSE(d->isPowerCycleRebootRequired());
        EXPECT_FALSE(d->isAbortError());
        EXPECT_FALSE(d->TarvoRoolbackSupported());
        EXPECT_EQ(0, d->getProcessTime());
        EXPECT_EQ(0, d->getMultipleDeviceDelay());
        EXPECT_EQ(0, d->preUpdateActions());
        EXPECT_EQ(0, d->postUpdateActions());
    }
    EXPECT_EQ("", loader.getstrEnumId());
    // This has to follow the loop, which expects the starting status 15. After the call the status
    // reads 0.
    EXPECT_EQ(0, loader.checkFamilySystemDep());
    EXPECT_EQ(0u, loader.getUpdateStatus());
    device.setAbortedState();
    EXPECT_EQ(24u, device.getUpdateStatus());
}

TEST(ZEBDevice, FamilyCodeMatch)
{
    PlainDevice device(1, 2, nullptr);
    device.setFamily(RAVN_FAMILY);
    EXPECT_TRUE(device.isFamilyDeviceType(-2));
    // Only the family's own code may match. Its neighbours and 0 must all be refused.
    for (int code : {-1, -3, -4, -5, -6, -7, -8, -9, 0})
        EXPECT_FALSE(device.isFamilyDeviceType(code)) << code;
}

TEST(ZEBDevice, Trim)
{
    struct Case {
        // The inputs are std::string because two of them contain a NUL byte. Text is cut at the
        // first NUL and then loses its outer spaces, so "ab\0cd" gives "ab" and a space before the
        // NUL gives nothing. Tabs stay.
        std::string in, out;
    } cases[] = {
        {"    ", ""},
        {"", ""},
        {"  word  ", "word"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string(" \0  x", 5), ""},
        {"\tword\t", "\tword\t"},
        {" two words ", "two words"},
    };
    PlainDevice device;
    for (const Case& c : cases) {
        // trim changes its argument in place, so it works on a copy and the failure message can
        // still show the input.
        std::string text = c.in;
        device.trim(text);
        EXPECT_EQ(c.out, text) << "[" << c.in << "]";
    }
}

TEST(ZEBDevice, Hex2Dec)
{
    // Leading spaces are skipped and reading stops at the first character that isn't a hex digit,
    // so "60xyz" gives 0x60. Text with no leading digits gives 0.
    struct Case {
        const char* text;
        U16 value;
    } cases[] = {
        {"1F0A", 0x1F0A}, {"1f0a", 0x1F0A}, {"  1000", 0x1000}, {"60xyz", 0x60},
        {"zz12", 0}, {"", 0}, {"0", 0}, {"ffff", 0xFFFF},
    };
    PlainDevice device;
    for (const Case& c : cases)
        EXPECT_EQ(c.value, device.Hex2Dec(c.text)) << c.text;
}

TEST(ZEBDevice, ToLowerCaseKeepsHighBytes)
{
    PlainDevice device;
    std::string mixed = "AbC-Z\x80\xC4\xFF";
    EXPECT_EQ("abc-z\x80\xC4\xFF", device.toLowerCase(mixed));
}

TEST(ZEBDevice, ConstructorLogsInHexAndLeavesTheBaseHex)
{
    Sandbox box("zebdevice-log");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("d.log"));
    PlainDevice loader;  // writes nothing
    PlainDevice device(26, 0xFFFE, nullptr);
    // No base is set here, yet 255 is expected as ff, because the device constructor leaves the
    // shared stream in hexadecimal.
    log->Log() << "next writer " << 255 << std::endl;
    log->disable();
    const std::string stamp = R"(<\d\d/\d\d/\d\d, \d\d:\d\d:\d\d (AM|PM)>)";
    std::string text = box.read("d.log");
    // regex_match must cover the whole text, so an extra line, such as one from the default
    // constructor, would fail the test.
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "ZEBDevice::ZEBDevice: New Device m_CtrlId=1a DeviceID=fffe\n" + stamp
                                                  + "ZEBDevice::ZEBDevice: m_strEnumId =CtrlId 1a DeviceId fffe\n" + stamp
                                                  + "next writer ff\n")))
        << text;
}
