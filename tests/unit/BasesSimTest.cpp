// The device bases reading through the adapter from the simulated storage
// libraries: controller information and PCI location, and the enclosure's
// INQUIRY, device identification page, TEST UNIT READY and REQUEST SENSE.
#ifdef SIM_STORELIB_DIR

#include "Host.h"
#include "SimHost.h"
#include "TestDevices.h"
#include "TestProcess.h"
#include "XMLWriter.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The names must match the files in SIM_STORELIB_DIR, as each is linked into the sandbox under the
// same name. The constructor compares against the last one by text to leave it out, so renaming it
// here means renaming it there.
const char* const LIBRARIES[] = {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"};

// A sandbox holding the simulated libraries and a scenario, made the working
// directory, with a simulated host and an adapter for the test's devices.
class SimServer {
public:
    // The links, the scenario file, the working directory and the host are all in place before the
    // talker is made. A step that fails is reported through EXPECT but does not stop the
    // construction.
    SimServer(const std::string& name, const std::string& scenario, bool withGen2 = true) : m_box(name)
    {
        for (const char* lib : LIBRARIES) {
            if (!withGen2 && std::string(lib) == "libstorelibir-2.so")
                continue;
            EXPECT_EQ(0, ::symlink((std::string(SIM_STORELIB_DIR) + "/" + lib).c_str(), m_box.file(lib).c_str()));
        }
        m_box.write("storelibsim.scenario", scenario);
        // Taken before the chdir, since the destructor needs it to return to the folder the test
        // program was started in.
        EXPECT_NE(nullptr, ::getcwd(m_previousDir, sizeof m_previousDir));
        EXPECT_EQ(0, ::chdir(m_box.path().c_str()));
        m_host.reset(new SimHost(m_box.path(), SIM_BIN_DIR));
        // setHost hands back the host that was set before, which is kept so that the destructor
        // can put it back.
        m_previousHost = setHost(m_host.get());
        m_talker.reset(new ZEBStoreLibTalker());
    }

    // The talker goes first, while the simulated host is still set and the sandbox is still the
    // working directory. The previous host is put back before m_host is destroyed with the
    // members, so the global setting does not point at a dead object, and the sandbox folder is
    // left before m_box removes it.
    ~SimServer()
    {
        finish();
        setHost(m_previousHost);
        EXPECT_EQ(0, ::chdir(m_previousDir));
    }

    ZEBStoreLibTalker* talker() { return m_talker.get(); }

    // Exits the libraries; the call log is complete afterwards.
    void finish() { m_talker.reset(); }

    // A log that was never written reads as empty text, so a run without one counts as free of
    // violations.
    std::string callLog() const { return m_box.exists("storelibsim.log") ? m_box.read("storelibsim.log") : ""; }
    std::string stateFile(int gen) const { return m_box.read("storelibsim-" + std::to_string(gen) + ".state"); }

    // Ends the talker before looking, so talker() is null from here on. Devices hold that talker,
    // which is why the tests build them in an inner block that closes before this call. The
    // destructor calls finish() again, which does nothing on an empty pointer.
    void expectNoViolation()
    {
        finish();
        EXPECT_EQ(std::string::npos, callLog().find("VIOLATION")) << callLog();
    }

private:
    // Declared first and so destroyed last: the folder outlives the host and the talker that work
    // in it.
    Sandbox m_box;
    char m_previousDir[4096] = {};
    std::unique_ptr<SimHost> m_host;
    Host* m_previousHost = nullptr;
    std::unique_ptr<ZEBStoreLibTalker> m_talker;
};

// The bus is given in decimal here: 16 is what getSCSIBus() returns, while the XML shows it in
// hexadecimal as "10".
const char* const RAID_CONTROLLER =
    "controller gen=0 id=0 product=\"Integrated RAID\" package=\"6.2.0-0013\" vendor=0x1000 device=0x0060 "
    "subvendor=0x1028 subdevice=0x1f0a bus=16 dev=3 func=1\n";

// One controller per library: the first has a package version, the second an empty one, so its
// firmware level has to come from its APP component.
TEST(BasesSim, ControllerReadsItsIdentity)
{
    SimServer server("bases-ctrl",
                     std::string(RAID_CONTROLLER) +
                         "controller gen=1 id=0 product=\"SAS Adapter\" package=\"\" vendor=0x1000 device=0x0058 "
                         "subvendor=0x1028 subdevice=0x1f10 bus=0x1a dev=0 func=0\n"
                         "component gen=1 ctrl=0 name=\"APP\" version=\"1.26.00.00\"\n");
    {
        TestController raid(0, 0, server.talker());
        EXPECT_EQ(15u, raid.getUpdateStatus());
        EXPECT_EQ("6.2.0-0013", raid.getFirmwareLevel());
        EXPECT_EQ("Integrated RAID Controller 0", raid.getDeviceName());
        EXPECT_EQ(0x1000u, raid.getVendorPciId());
        EXPECT_EQ(0x60u, raid.getDevicePciId());
        EXPECT_EQ(0x1f0au, raid.getSubDevicePciId());
        EXPECT_EQ(0x1028u, raid.getSubVendorPciId());
        EXPECT_EQ(16, raid.getSCSIBus());
        EXPECT_EQ(3, raid.getSCSIDevice());
        EXPECT_EQ(1, raid.getSCSIFunction());
        // Not the PCI device id: that is 0x60 and has its own getter.
        EXPECT_EQ(0xFFFE, raid.getDeviceId());

        // What the writer makes of it.
        raid.setImageVersion("6.2.0-0014");
        XMLWriter writer;
        writer.addJVLUpdateDeviceInfo(&raid);
        // The version is the image's 6.2.0-0014, not the installed 6.2.0-0013. The ids are padded
        // to four hexadecimal digits, so 0x60 becomes "0060".
        EXPECT_EQ("<Device vendorID=\"1000\" deviceID=\"0060\" subDeviceID=\"1f0a\" subVendorID=\"1028\" bus=\"10\" "
                  "device=\"3\" function=\"1\" display=\"Integrated RAID Controller 0\"><Application "
                  "componentType=\"FRMW\" version=\"6.2.0-0014\" display=\"Integrated RAID Controller 0 "
                  "Firmware\"></Application></Device>",
                  writer.xmlStr.str());

        // The second library, chosen by the selector in the controller id.
        TestController sas(0x01000000, 1, server.talker());
        // In 0x01000000 the top byte 1 selects gen=1 and the rest selects id=0. The number in the
        // display name comes from the second constructor argument instead, hence "Controller 1"
        // for a controller whose id is 0.
        EXPECT_EQ(15u, sas.getUpdateStatus());
        EXPECT_EQ("1.26.00.00", sas.getFirmwareLevel());
        EXPECT_EQ("SAS Adapter Controller 1", sas.getDeviceName());
        EXPECT_EQ(0x58u, sas.getDevicePciId());
        EXPECT_EQ(0x1a, sas.getSCSIBus());
    }
    server.expectNoViolation();
}

// A blank package version counts as none, so the components are searched. BOOT does not match; APP
// gives 1.0, then xAPPx, which merely contains APP, replaces it with 2.0-0001, trimmed. If the
// search ran past the 8 bytes of XXXXXXAP into its version, the P of "P3.0" would complete an APP
// and the last level would be wrong.
TEST(BasesSim, ControllerLevelFromTheLastAppComponent)
{
    SimServer server("bases-comp",
                     "controller gen=0 id=0 product=\"R\" package=\"    \"\n"
                     "component gen=0 ctrl=0 name=\"BOOT\" version=\"9.9\"\n"
                     "component gen=0 ctrl=0 name=\"APP\" version=\" 1.0 \"\n"
                     "component gen=0 ctrl=0 name=\"xAPPx\" version=\" 2.0-0001 \"\n"
                     // A name that fills its 8 bytes: "APP" only across the field end.
                     "component gen=0 ctrl=0 name=\"XXXXXXAP\" version=\"P3.0\"\n"
                     "controller gen=0 id=1 product=\"S\" package=\"\"\n"
                     "component gen=0 ctrl=1 name=\"BIOS\" version=\"1.0\"\n");
    {
        TestController components(0, 0, server.talker());
        EXPECT_EQ("2.0-0001", components.getFirmwareLevel());
        EXPECT_EQ(15u, components.getUpdateStatus());
        TestController none(1, 1, server.talker());
        // Finding no APP component is not a failed read: the level stays "Not Defined" but the
        // status is still 15.
        EXPECT_EQ("Not Defined", none.getFirmwareLevel());
        EXPECT_EQ(15u, none.getUpdateStatus());
    }
    server.expectNoViolation();
}

// The rule makes only command 1,0 fail, the one that delivers names, versions and PCI ids. The
// location comes from a separate command, so its values must still arrive although the status is
// already 1.
TEST(BasesSim, FailedInformationReadLeavesStatusOne)
{
    SimServer server("bases-infofail", std::string(RAID_CONTROLLER) + "fault gen=0 cmd=1,0 word=0x800a\n");
    {
        TestController raid(0, 0, server.talker());
        EXPECT_EQ(1u, raid.getUpdateStatus());
        EXPECT_EQ("Not Defined", raid.getFirmwareLevel());
        EXPECT_EQ("", raid.getDeviceName());
        EXPECT_EQ(0u, raid.getVendorPciId());
        EXPECT_EQ(0u, raid.getSubVendorPciId());
        EXPECT_EQ(16, raid.getSCSIBus());  // the location is read all the same
    }
    server.expectNoViolation();
}

// The reverse case: command 1,11 fails, so bus, device and function stay 0 instead of 16, 3 and 1,
// while the level from the information read is kept. One failed read out of two is enough for
// status 1.
TEST(BasesSim, FailedLocationReadLeavesStatusOne)
{
    SimServer server("bases-pcifail", std::string(RAID_CONTROLLER) + "fault gen=0 cmd=1,11 word=0x8009\n");
    {
        TestController raid(0, 0, server.talker());
        EXPECT_EQ(1u, raid.getUpdateStatus());
        EXPECT_EQ("6.2.0-0013", raid.getFirmwareLevel());
        EXPECT_EQ(0, raid.getSCSIBus());
        EXPECT_EQ(0, raid.getSCSIDevice());
        EXPECT_EQ(0, raid.getSCSIFunction());
    }
    server.expectNoViolation();
}

TEST(BasesSim, MissingLibraryFailsBothReads)
{
    SimServer server("bases-nolib", RAID_CONTROLLER, false);
    {
        // The top byte 2 selects the library that was not linked into the sandbox, so neither read
        // can succeed and the fields keep their starting values.
        TestController gen2(0x02000000, 0, server.talker());
        EXPECT_EQ(1u, gen2.getUpdateStatus());
        EXPECT_EQ("Not Defined", gen2.getFirmwareLevel());
        EXPECT_EQ(0, gen2.getSCSIBus());
    }
    server.expectNoViolation();
}

// A device identification page of 48 bytes with bytes 20-27 given.
std::string page83(const std::string& bytes20to27)
{
    // Two digits make a byte: 4 header bytes, 16 zero bytes up to byte 19, the 8 given bytes, then
    // 20 zero bytes, 48 in all. The 2c in the header is the length after it, 44 = 48 - 4, so the
    // padding and the header must change together.
    return "0083002c" + std::string(32, '0') + bytes20to27 + std::string(40, '0');
}

// Three enclosures on one controller: 20 has a short serial number and a page 0x83, 21 a serial
// number of blanks and no page, 22 a serial number longer than the 8 bytes that are read and a
// page with all bits set in bytes 20-27.
const std::string ENCLOSURES =
    "controller gen=1 id=0 product=\"SAS\" package=\"1.0\"\n"
    "device gen=1 ctrl=0 id=20 type=13 vendor=\"ENCL\" product=\"JBOD\" revision=\"0101\" serial=\"ABC\" vpd83=" +
    page83("50060b0000123456") +
    "\n"
    "device gen=1 ctrl=0 id=21 type=13 vendor=\"ENCL\" product=\"JBOD\" revision=\"0101\" serial=\"        \"\n"
    "device gen=1 ctrl=0 id=22 type=13 vendor=\"ENCL\" product=\"JBOD\" revision=\"0101\" serial=\" AB CDEFGHIJ\" "
    "vpd83=" +
    page83("ffffffffffffffff") + "\n";

// The 0x400 of the first enclosure comes from byte 26 of its page, 0x34, whose low four bits land
// in bits 8-11. The size stays 8 for "ABC" and for a blank number alike: it tells the length of
// the field, not of the trimmed text.
TEST(BasesSim, EnclosureSerialNumberAndIdentity)
{
    SimServer server("bases-encl", ENCLOSURES);
    {
        TestEnclosure first(0x01000000, 20, 2, server.talker());
        first.readSerialNumber();
        first.readTPI();
        EXPECT_EQ("ABC", first.getSerialNumber());
        EXPECT_EQ(8, first.getSerialNumberSize());
        EXPECT_FALSE(first.hasBlankSerialNumber());
        EXPECT_EQ(0x400u, first.getTPI());

        TestEnclosure blank(0x01000000, 21, 2, server.talker());
        blank.readSerialNumber();
        EXPECT_EQ("", blank.getSerialNumber());
        EXPECT_EQ(8, blank.getSerialNumberSize());
        EXPECT_TRUE(blank.hasBlankSerialNumber());
        blank.readTPI();  // no page 0x83: CHECK CONDITION
        EXPECT_EQ(0u, blank.getTPI());

        TestEnclosure longer(0x01000000, 22, 2, server.talker());
        longer.readSerialNumber();
        // The field holds " AB CDEF"; trimming takes the leading blank and leaves the inner one.
        EXPECT_EQ("AB CDEF", longer.getSerialNumber());  // bytes 36-43 only, trimmed
        longer.readTPI();
        EXPECT_EQ(0xF00u, longer.getTPI());  // only bits 8-11 are kept
    }
    server.expectNoViolation();
}

TEST(BasesSim, FailedReadsKeepWhatTheyHad)
{
    // Both rules match INQUIRY, operation 0x12. With nth=3 the count runs over the page and serial
    // number reads of device 20 together, so the order of the calls below decides which one fails.
    // The rule for device 21 has no nth and hits its first INQUIRY.
    SimServer server("bases-enclfail",
                     ENCLOSURES + "fault gen=1 cmd=6,0 dev=20 op=0x12 nth=3 status=2 key=5 asc=0x24\n"
                                  "fault gen=1 cmd=6,0 dev=21 op=0x12 word=0x800c\n");
    {
        TestEnclosure first(0x01000000, 20, 2, server.talker());
        first.readTPI();
        first.readSerialNumber();
        EXPECT_EQ(0x400u, first.getTPI());
        first.readTPI();  // the third INQUIRY fails: the value read before stays
        EXPECT_EQ(0x400u, first.getTPI());

        TestEnclosure second(0x01000000, 21, 2, server.talker());
        second.readSerialNumber();  // not looked at: an empty serial number
        EXPECT_EQ("", second.getSerialNumber());
        EXPECT_EQ(8, second.getSerialNumberSize());
    }
    server.expectNoViolation();
}

TEST(BasesSim, TestUnitReadyAndRequestSense)
{
    SimServer server("bases-tur",
                     ENCLOSURES + "sense gen=1 ctrl=0 dev=20 key=0x6 asc=0x29 ascq=0x01\n"
                                  "fault gen=1 cmd=6,0 dev=20 op=0 status=2 key=2 asc=4\n"
                                  "fault gen=1 cmd=6,0 dev=20 op=3 nth=3 word=0x8009\n");
    {
        TestEnclosure enclosure(0x01000000, 20, 2, server.talker());
        EXPECT_EQ(2u, enclosure.testUnitReady());  // CHECK CONDITION once
        EXPECT_EQ(0u, enclosure.testUnitReady());
        // One byte each, from the top: response code 0x70, key 0x06, code 0x29 and qualifier 0x01.
        EXPECT_EQ(0x70062901u, enclosure.requestSense());
        // The one pending sense was used up by the call before. The next call is the third REQUEST
        // SENSE, the one the nth=3 rule hits.
        EXPECT_EQ(0u, enclosure.requestSense());       // 0x70 without key or code: no sense
        EXPECT_EQ(0x8009u, enclosure.requestSense());  // no sense data: the pass-through result
    }
    server.expectNoViolation();
}

TEST(BasesSim, RequestSenseReadsTheFixedPositionsWhateverTheResponseCode)
{
    // Response codes 0x70 and 0x71 give the word from bytes 0, 2, 12 and 13;
    // only a current error without key or codes is no sense. Response code 0
    // gives the pass-through result, whatever the other bytes hold.
    SimServer server("bases-sense-codes",
                     ENCLOSURES + "sense gen=1 ctrl=0 dev=20 key=0x6 asc=0x29 ascq=0x01 code=0x70\n"
                                  "sense gen=1 ctrl=0 dev=20 key=0x6 asc=0x29 ascq=0x01 code=0x71\n"
                                  "sense gen=1 ctrl=0 dev=20 key=0x0 asc=0x00 ascq=0x00 code=0x71\n"
                                  "sense gen=1 ctrl=0 dev=20 key=0x0 asc=0x00 ascq=0x00 code=0x70\n"
                                  "sense gen=1 ctrl=0 dev=20 key=0x6 asc=0x29 ascq=0x01 code=0\n"
                                  // No sense data at all: the SCSI status of the request.
                                  "fault gen=1 cmd=6,0 dev=20 op=3 nth=6 status=2 key=2 asc=4\n");
    // In the order of the scenario lines, one value per call. The two zeros have different causes:
    // the fourth is a 0x70 without key or codes, the fifth a pass-through result of 0 because the
    // response code is 0. The last is the SCSI status from the fault rule.
    const U32 expected[] = {0x70062901u, 0x71062901u, 0x71000000u, 0u, 0u, 2u};
    {
        TestEnclosure enclosure(0x01000000, 20, 2, server.talker());
        // Made outside the loop so that the state file can be read while senses are still pending;
        // the loop therefore starts at 1.
        EXPECT_EQ(expected[0], enclosure.requestSense());
        // The senses still pending keep their response codes for the next run.
        const std::string state = server.stateFile(1);
        EXPECT_NE(std::string::npos, state.find(" ascq=0x01 code=0x71\n")) << state;
        EXPECT_NE(std::string::npos, state.find(" ascq=0x00 code=0x71\n")) << state;
        EXPECT_NE(std::string::npos, state.find(" ascq=0x01 code=0x00\n")) << state;
        for (std::size_t i = 1; i < sizeof expected / sizeof expected[0]; ++i)
            EXPECT_EQ(expected[i], enclosure.requestSense()) << i;
    }
    server.expectNoViolation();
}

// A default-constructed enclosure has no talker, so this test needs no simulated server. The
// status is 3 without any request, and the page read leaves the value at 0.
TEST(BasesSim, ImageLoaderSendsNothing)
{
    TestEnclosure loader;
    EXPECT_EQ(3u, loader.testUnitReady());
    loader.readTPI();
    EXPECT_EQ(0u, loader.getTPI());
}

}  // namespace

#endif
