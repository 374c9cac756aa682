// The family table as the one place of a family's code: every object made
// through a row carries that row's code, the image loader and the devices the
// enumeration makes alike.
#ifdef SIM_STORELIB_DIR

#include "DeviceEnumerator.h"
#include "FamilyTable.h"
#include "StoreLibSandbox.h"
#include "ZEBDevice.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

using namespace storelibtest;

namespace {

// A server with a device of every family: a RAID controller with a disk, the
// backplane, an expander and one enclosure of each external family behind
// it, and an adapter of each generation.
const char* const kServer =
    "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" vendor=0x1000 device=0x0060 "
    "subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n"
    "device gen=0 ctrl=0 id=8 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD300SAS06\" revision=\"LS08\" compid=12345\n"
    "device gen=0 ctrl=0 id=32 type=13 vendor=\"TEMVAR\" product=\"JX7220\" revision=\"1.05\" enclosure=emm "
    "emm0=\"2.05\" emm1=\"2.05\"\n"
    "device gen=0 ctrl=0 id=33 type=13 vendor=\"TEMVAR\" product=\"JX7020\" revision=\"1.05\" enclosure=emm "
    "emm0=\"1.05\" emm1=\"1.05\"\n"
    "device gen=0 ctrl=0 id=40 type=13 vendor=\"TEMVAR\" product=\"SAS/SATA BP\" revision=\"0105\" "
    "enclosure=backplane bp=0105 bay=0100\n"
    "device gen=0 ctrl=0 id=41 type=15 vendor=\"TEMVAR\" product=\"SAS2 BP VQ30\" revision=\"0A10\"\n"
    "controller gen=1 id=0 product=\"Kolv SAS 6iR\" package=\"00.25.47.00.2.07.00.01\" fw=00.25.47.00 "
    "bios=2.07.00.01 vendor=0x1000 device=0x0058 subvendor=0x1028 subdevice=0x1f10 bus=7 dev=0 func=0\n"
    "controller gen=2 id=0 product=\"Kolv SAS2 6G\" package=\"07.00.00.00\" vendor=0x1000 device=0x0072 "
    "subvendor=0x1028 subdevice=0x1f1d bus=9 dev=0 func=0\n";

// The row whose code the object carries; null when it carries none of them.
const FamilyRow* rowOf(ZEBDevice* device)
{
    const FamilyRow* found = nullptr;
    for (const FamilyRow& row : familyRows()) {
        if (device->isFamilyDeviceType(row.code)) {
            EXPECT_EQ(nullptr, found) << "two rows share the code " << row.code;
            found = &row;
        }
    }
    return found;
}

}  // namespace

TEST(FamilyTable, EveryObjectCarriesTheCodeOfTheRowThatMadeIt)
{
    StoreLibSandbox sandbox("family-codes");
    sandbox.scenario(kServer);
    ZEBStoreLibTalker talker;
    std::set<int> enumerated;
    {
        DeviceEnumerator enumerator(&talker);
        std::vector<ZEBDevice*>* devices = enumerator.populateDeviceVector();
        ASSERT_NE(nullptr, devices);
        for (ZEBDevice* device : *devices) {
            const FamilyRow* row = rowOf(device);
            ASSERT_NE(nullptr, row) << device->getstrEnumId() << " carries no family's code";
            // The row's own loader is an object of the same class.
            std::unique_ptr<ZEBDevice> loader(row->imageLoader(&talker));
            ASSERT_NE(nullptr, loader);
            const ZEBDevice& made = *device;
            const ZEBDevice& itsLoader = *loader;
            EXPECT_TRUE(typeid(itsLoader) == typeid(made)) << row->name;
            enumerated.insert(row->code);
        }
    }
    for (const FamilyRow& row : familyRows()) {
        EXPECT_EQ(&row, findFamily(row.code)) << row.name;
        std::unique_ptr<ZEBDevice> loader(row.imageLoader(&talker));
        EXPECT_EQ(&row, rowOf(loader.get())) << row.name << "'s image loader";
        EXPECT_EQ(1u, enumerated.count(row.code)) << "the server has no device of " << row.name;
    }
}

#endif
