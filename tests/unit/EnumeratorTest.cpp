// The device walk against the simulated libraries, with scripted families in
// place of the real ones: which object is made for which device, with which
// arguments, and which is kept.
#include "DeviceEnumerator.h"
#include "FamilyTable.h"
#include "StoreLibSandbox.h"
#include "ZEBEnclosureDevice.h"
#include "ZEBHardDriveDevice.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Lets DeviceEnumerator walk simulated libraries and checks which factory is called for which
// device, in what order and with which arguments. The factories in kRows take the place of the
// real families: each adds a line to g_made and returns a minimal device object. The fixture
// empties g_made and g_identities and installs the rows before a test, and removes the rows after
// it. A test has to fill g_identities before the walk, because the enclosures read it in their
// constructor. g_made shows what was made, while the returned vector shows what was kept.
std::vector<std::string> g_made;

// What a scripted enclosure reports about itself, by device id.
struct EnclosureIdentity {
    // Enclosures with 0 here are not taken for views of each other, so several of them can be kept
    // side by side.
    std::int64_t tpi = 0;
    std::string serial;
};
std::map<unsigned, EnclosureIdentity> g_identities;

// Eight digits and the terminating zero fit easily. There are no leading zeros, so controller
// 0x01000005 appears as 1000005 in the expected lines.
std::string hex(U32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Serves as controller, disk and expander alike. The status is the part the walk reacts to: an
// object with 15 is kept and one with 21 is dropped. The overrides give fixed answers, so no
// firmware work takes place.
class PlainDisk : public ZEBHardDriveDevice {
public:
    PlainDisk(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker, unsigned status = 15)
        : ZEBHardDriveDevice(ctrlId, deviceId, talker)
    {
        m_UpdateStatus = status;
    }
    bool depCheck() override { return true; }
    int updateDevice(ImageFiles*) override { return 0; }
    int populateFileVersion(ImageFiles*) override { return 0; }
    bool isOutOfDate() override { return false; }
    int getFWImageFiles(ImageFiles*) override { return 0; }
    void setDeviceID(const std::string&) override {}
};

class PlainEnclosure : public ZEBEnclosureDevice {
public:
    PlainEnclosure(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker) : ZEBEnclosureDevice(ctrlId, deviceId, 1, talker)
    {
        // operator[] adds a default entry for an id the test did not set, so such an enclosure
        // reports TPI 0 and an empty serial number.
        const EnclosureIdentity& id = g_identities[deviceId];
        m_TPI = id.tpi;
        m_SerialNumber = id.serial;
        // The length is held apart from the text, so the two have to be set together.
        m_SerialNumbersize = static_cast<int>(id.serial.size());
    }
    bool depCheck() override { return true; }
    int updateDevice(ImageFiles*) override { return 0; }
    int populateFileVersion(ImageFiles*) override { return 0; }
    int getFWImageFiles(ImageFiles*) override { return 0; }
};

ZEBDevice* makeController(U32 ctrlId, int index, ZEBStoreLibTalker* talker)
{
    g_made.push_back("controller " + hex(ctrlId) + " index=" + std::to_string(index));
    // The controller object gets device id 0xFFFE, which is why ids() lists it as "0:65534".
    return new PlainDisk(ctrlId, 0xFFFE, talker);
}

ZEBDevice* makeDisk(U32 ctrlId, U16 deviceId, int diskType, ZEBStoreLibTalker* talker)
{
    g_made.push_back("disk " + hex(ctrlId) + " dev=" + std::to_string(deviceId) + " type=" + std::to_string(diskType));
    return new PlainDisk(ctrlId, deviceId, talker);
}

// The name is a template argument so that each family gets its own plain function for the table
// and still shows up by name in g_made. A string literal is not allowed as such an argument, hence
// the named arrays below.
template <const char* Name>
ZEBDevice* makeEnclosure(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker, int encType)
{
    g_made.push_back(std::string(Name) + " " + hex(ctrlId) + " dev=" + std::to_string(deviceId) + " index="
                     + std::to_string(index) + " hot=" + (hotPlugable ? "1" : "0") + " type=" + std::to_string(encType));
    return new PlainEnclosure(ctrlId, deviceId, talker);
}

ZEBDevice* makeExpander(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker)
{
    // Logged before the object exists, so an expander that the walk then drops still appears in
    // g_made.
    g_made.push_back("expander " + hex(ctrlId) + " dev=" + std::to_string(deviceId));
    // An expander of a model the family does not know: it says so with 21.
    return new PlainDisk(ctrlId, deviceId, talker, deviceId == 99 ? 21 : 15);
}

char kFerrow[] = "ferrow";
char kQuarn[] = "quarn";
char kBackplane[] = "backplane";

const FamilyRow kRows[] = {
    {RAVN_FAMILY, "RAVN_FAMILY", {}, nullptr, makeController, nullptr, nullptr, nullptr, nullptr},
    {SAS_FAMILY, "SAS_FAMILY", {}, nullptr, makeController, nullptr, nullptr, nullptr, nullptr},
    {SASHDD_FAMILY, "SASHDD_FAMILY", {}, nullptr, nullptr, makeDisk, nullptr, nullptr, nullptr},
    {FERROW_FAMILY, "FERROW_FAMILY", {}, nullptr, nullptr, nullptr, makeEnclosure<kFerrow>, nullptr, nullptr},
    {QUARN_FAMILY, "QUARN_FAMILY", {}, nullptr, nullptr, nullptr, makeEnclosure<kQuarn>, nullptr, nullptr},
    {BP_FAMILY, "BP_FAMILY", {}, nullptr, nullptr, nullptr, makeEnclosure<kBackplane>, nullptr, nullptr},
    {SASEXPANDER_FAMILY, "SAS Expander_FAMILY", {}, nullptr, nullptr, nullptr, nullptr, makeExpander, nullptr},
};

class Enumerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_made.clear();
        g_identities.clear();
        setFamilyOverrides(kRows, sizeof kRows / sizeof kRows[0]);
    }
    // Without this the scripted rows would stay in force for later tests in the same program.
    void TearDown() override { setFamilyOverrides(nullptr, 0); }
};

// Writes devices of library 0 only; ctrl is the controller id within that library, without a
// selector.
std::string enclosure(unsigned ctrl, unsigned id, const std::string& product)
{
    return "device gen=0 ctrl=" + std::to_string(ctrl) + " id=" + std::to_string(id)
        + " type=13 vendor=\"ENCLVEND\" product=\"" + product + "\" revision=\"0100\"\n";
}

// Keeps the order of the vector, so a comparison also checks the order of the walk.
std::vector<std::string> ids(const std::vector<ZEBDevice*>& devices)
{
    std::vector<std::string> result;
    for (ZEBDevice* d : devices)
        result.push_back(hex(d->getCtrlId()) + ":" + std::to_string(d->getDeviceId()));
    return result;
}

}  // namespace

// Devices 2 and 3 match no model, 9 has interface 1 and 10 has type 1, so none of them reaches a
// factory. Types 15 and 127 both lead to the expander factory. That makes 14 objects, and dropping
// device 99 for its status 21 leaves 13.
TEST_F(Enumerator, ClassifiesEveryDeviceAndCountsWhatItMakes)
{
    storelibtest::StoreLibSandbox sandbox("enum-classify");
    sandbox.scenario("controller gen=0 id=0 product=\"P\"\n"
                     "controller gen=0 id=1 product=\"Q\"\n"
                     "controller gen=1 id=5 product=\"R\"\n"
                     + enclosure(0, 1, "JX7020 BACKPLANE") + enclosure(0, 2, "JX7100") + enclosure(0, 3, "NONE")
                     + enclosure(0, 4, "JX7220") + enclosure(0, 5, "SAS/SATA BP") + enclosure(0, 6, "BK5x 12")
                     + "device gen=0 ctrl=0 id=7 type=0 intf=2\n"
                       "device gen=0 ctrl=0 id=8 type=0 intf=3\n"
                       "device gen=0 ctrl=0 id=9 type=0 intf=1\n"
                       "device gen=0 ctrl=0 id=10 type=1\n"
                       "device gen=0 ctrl=0 id=11 type=15\n"
                       "device gen=0 ctrl=0 id=99 type=127\n"
                     + enclosure(1, 1, "JX7240") + enclosure(1, 2, "BACKPLANE")
                     + "device gen=1 ctrl=5 id=3 type=0 intf=2\n");
    ZEBStoreLibTalker talker;
    DeviceEnumerator enumerator(&talker);
    std::vector<ZEBDevice*>* devices = enumerator.populateDeviceVector();
    ASSERT_NE(nullptr, devices);
    EXPECT_EQ(0, enumerator.getEnumStatus());
    EXPECT_EQ((std::vector<std::string>{
                  "controller 0 index=0",
                  "ferrow 0 dev=1 index=0 hot=0 type=83",  // the model texts are searched before BACKPLANE
                  "quarn 0 dev=4 index=1 hot=0 type=85",   // JX7100 and no model made nothing and counted nothing
                  "backplane 0 dev=5 index=0 hot=0 type=81",
                  "ferrow 0 dev=6 index=2 hot=0 type=80",
                  "disk 0 dev=7 type=2",
                  "disk 0 dev=8 type=3",
                  "expander 0 dev=11",
                  "expander 0 dev=99",
                  "controller 1 index=1",
                  "quarn 1 dev=1 index=0 hot=0 type=86",   // the enclosure counter starts again per controller
                  "backplane 1 dev=2 index=1 hot=0 type=81",  // the backplane counter runs over the whole walk
                  "controller 1000005 index=0",              // library 1's selector is in the id
                  "disk 1000005 dev=3 type=2",
              }),
              g_made);
    std::vector<std::string> kept = ids(*devices);
    EXPECT_EQ(13u, kept.size()) << "all but the unsupported expander are kept";
    EXPECT_EQ(kept.end(), std::find(kept.begin(), kept.end(), "0:99"));
    EXPECT_EQ("1000005:3", kept.back());
    // Command 1,4 is the device list request. Library 1 has one controller here, so exactly one is
    // expected.
    std::vector<std::string> lists = sandbox.calls(1, "1,4");
    ASSERT_EQ(1u, lists.size());
    EXPECT_NE(std::string::npos, lists[0].find(" ctrl=0x01000005 "))
        << "the device list is asked for with the library's selector in the id";
}

// Every model text, with the type it gives and the trace line that names it;
// where a product names two models, the earlier row of the chain wins.
TEST_F(Enumerator, ModelTextsGiveTheirTypeAndTraceLine)
{
    struct ModelCase {
        const char* product;
        int type;
        const char* traced;  // after "DeviceEnumerator:getEnclosureType: returning "; null: no such line
    };
    const ModelCase cases[] = {
        {"JX7000", 80, "JX7000"},      {"BK5x 12", 80, "JX7000"},       {"JX7020", 83, "JX7020"},
        {"JX7100", 82, nullptr},       {"JX7120", 83, "JX7020"},        {"JX7200", 84, "JX7200"},
        {"JX7220", 85, "JX7220"},      {"JX7240", 86, "JX7240"},        {"SAS/SATA BP", 81, "SAS_BACKPLANE"},
        {"BACKPLANE", 81, "SAS_BACKPLANE"}, {"JX7240 JX7000", 80, "JX7000"}, {"JX7120 JX7100", 82, nullptr},
        {"jx7000", 0, nullptr},        {"NONE", 0, nullptr},
    };
    storelibtest::StoreLibSandbox sandbox("enum-models");
    std::string scenario = "controller gen=0 id=0 product=\"P\"\n";
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        scenario += enclosure(0, i + 1, cases[i].product);
    sandbox.scenario(scenario);
    ZEBStoreLibTalker talker;
    DeviceEnumerator enumerator(&talker);
    const std::string returning = "DeviceEnumerator:getEnclosureType: returning ";
    std::size_t seen = 0;
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const ModelCase& c = cases[i];
        EXPECT_EQ(c.type, enumerator.getEnclosureType(0, static_cast<unsigned short>(i + 1))) << c.product;
        const std::string log = sandbox.box().read("debug.log");
        const std::string entry = log.substr(seen);
        seen = log.size();
        EXPECT_NE(std::string::npos, entry.find("DeviceEnumerator::getEnclosureType: Model number " + std::string(c.product)))
            << entry;
        const std::size_t line = entry.find(returning);
        if (c.traced == nullptr) {
            EXPECT_EQ(std::string::npos, line) << c.product << ": " << entry;
        } else {
            EXPECT_EQ(returning + c.traced + "\n", entry.substr(line, returning.size() + std::strlen(c.traced) + 1))
                << c.product;
            EXPECT_EQ(std::string::npos, entry.find(returning, line + 1)) << "one line";
        }
    }
}

// Device 2 falls to device 1 by TPI, and 5 and 8 fall to 4 by serial number. Devices 4, 6 and 7
// share TPI 0 and all stay.
TEST_F(Enumerator, SecondViewsOfAnEnclosureAreDroppedButCounted)
{
    storelibtest::StoreLibSandbox sandbox("enum-duplicates");
    sandbox.scenario("controller gen=0 id=0 product=\"P\"\n" + enclosure(0, 1, "JX7000") + enclosure(0, 2, "JX7000")
                     + enclosure(0, 3, "JX7000") + enclosure(0, 4, "JX7000") + enclosure(0, 5, "JX7000")
                     + enclosure(0, 6, "JX7000") + enclosure(0, 7, "JX7000") + enclosure(0, 8, "JX7000"));
    g_identities[1] = {0x500, ""};
    g_identities[2] = {0x500, ""};        // same TPI: a second view
    g_identities[3] = {0x700, ""};
    g_identities[4] = {0, "SER1"};
    g_identities[5] = {0, "SER1"};        // same serial number: a second view
    g_identities[6] = {0, "    "};        // blank serial numbers are never compared
    g_identities[7] = {0, "    "};
    g_identities[8] = {0x900, "SER1"};    // a new TPI does not save it from a known serial
    ZEBStoreLibTalker talker;
    DeviceEnumerator enumerator(&talker);
    std::vector<ZEBDevice*>* devices = enumerator.populateDeviceVector();
    ASSERT_NE(nullptr, devices);
    EXPECT_EQ((std::vector<std::string>{"0:65534", "0:1", "0:3", "0:4", "0:6", "0:7"}), ids(*devices));
    // Entry 0 is the controller, so entry 3 belongs to device 3. Its index 2 counts devices 1 and
    // 2, although 2 was dropped.
    EXPECT_EQ("ferrow 0 dev=3 index=2 hot=0 type=80", g_made[3]) << "the dropped enclosure still moved the counter";
}

TEST_F(Enumerator, FailedDeviceListEndsTheWalk)
{
    storelibtest::StoreLibSandbox sandbox("enum-pdlist");
    sandbox.scenario("controller gen=0 id=0 product=\"P\"\n"
                     "controller gen=0 id=1 product=\"Q\"\n"
                     "device gen=0 ctrl=0 id=7 type=0 intf=2\n"
                     "device gen=1 ctrl=0 id=7 type=0 intf=2\n"
                     "controller gen=1 id=0 product=\"R\"\n"
                     "fault gen=0 cmd=1,4 ctrl=1 word=0x800A\n");
    ZEBStoreLibTalker talker;
    DeviceEnumerator enumerator(&talker);
    EXPECT_EQ(nullptr, enumerator.populateDeviceVector());
    EXPECT_EQ(4, enumerator.getEnumStatus());
    // Controller 1 is listed because its object is made before its device list is asked for, and
    // only that request fails.
    EXPECT_EQ((std::vector<std::string>{"controller 0 index=0", "disk 0 dev=7 type=2", "controller 1 index=1"}), g_made);
    // The scenario gives library 1 a controller and a disk, so a walk that went on after the
    // failure would leave calls here.
    EXPECT_TRUE(sandbox.calls(1).empty()) << "the later libraries are not walked";
}

// Only library 1 is present in this sandbox. A library that is absent does not count as an error:
// the status stays 0 and the controllers of the one that loads are still found.
TEST_F(Enumerator, LibrariesThatCannotBeLoadedAreSkipped)
{
    storelibtest::StoreLibSandbox sandbox("enum-missing", {1});
    sandbox.scenario("controller gen=1 id=2 product=\"R\"\n");
    ZEBStoreLibTalker talker;
    DeviceEnumerator enumerator(&talker);
    std::vector<ZEBDevice*>* devices = enumerator.populateDeviceVector();
    ASSERT_NE(nullptr, devices);
    EXPECT_EQ(0, enumerator.getEnumStatus());
    EXPECT_EQ((std::vector<std::string>{"controller 1000002 index=0"}), g_made);
    EXPECT_EQ((std::vector<unsigned>{1}), sandbox.host().sleeps()) << "one second after loading the kernel module";
}
