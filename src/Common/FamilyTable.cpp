/*
 * Maps a family code to the functions that create that family's device objects. Small wrapper
 * functions give constructors of different shapes the common signatures of FamilyRow, and a
 * constant table sorts them by kind of device. findFamily searches the override rows, held in two
 * file-level variables, before the built-in ones, so a call of setFamilyOverrides changes the
 * lookups made after it.
 */
#include "FamilyTable.h"

#include "Ferrow/FerrowZEBDevice.h"
#include "QVSASBP/QVSASBPZEBDevice.h"
#include "Quarn/QuarnZEBDevice.h"
#include "Ravn/RAVNZEBDevice.h"
#include "SASCtrl/SAS2ControllerZEBDevice.h"
#include "SASCtrl/SASControllerZEBDevice.h"
#include "SASExpander/SASExpanderZEBDevice.h"
#include "SASHDD/SASHardDriveZEBDevice.h"
#include "ZEBDevice.h"

namespace {

// The adapter goes unused; the parameter is there so that the function fits makeImageLoader. The
// caller has to delete the object.
ZEBDevice* makeRavnLoader(ZEBStoreLibTalker*)
{
    return new RAVNZEBDevice();
}

ZEBDevice* makeRavnController(U32 ctrlId, int index, ZEBStoreLibTalker* talker)
{
    return new RAVNZEBDevice(static_cast<int>(ctrlId), index, talker);
}

ZEBDevice* makeSASLoader(ZEBStoreLibTalker*)
{
    return new SASControllerZEBDevice();
}

ZEBDevice* makeSASController(U32 ctrlId, int index, ZEBStoreLibTalker* talker)
{
    return new SASControllerZEBDevice(static_cast<int>(ctrlId), index, talker);
}

ZEBDevice* makeSAS2Loader(ZEBStoreLibTalker*)
{
    return new SAS2ControllerZEBDevice();
}

ZEBDevice* makeSAS2Controller(U32 ctrlId, int index, ZEBStoreLibTalker* talker)
{
    return new SAS2ControllerZEBDevice(static_cast<int>(ctrlId), index, talker);
}

ZEBDevice* makeExpanderLoader(ZEBStoreLibTalker*)
{
    return new SASExpanderZEBDevice();
}

ZEBDevice* makeExpander(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker)
{
    return new SASExpanderZEBDevice(ctrlId, deviceId, talker);
}

ZEBDevice* makeBackplaneLoader(ZEBStoreLibTalker*)
{
    return new QVSASBPZEBDevice();
}

// The hot-plug answer and the enclosure type are dropped here, as this family's constructor is not
// given them.
ZEBDevice* makeBackplane(U32 ctrlId, U16 deviceId, int index, bool, ZEBStoreLibTalker* talker, int)
{
    return new QVSASBPZEBDevice(ctrlId, deviceId, index, talker);
}

ZEBDevice* makeFerrowLoader(ZEBStoreLibTalker*)
{
    return new FerrowZEBDevice();
}

ZEBDevice* makeFerrowEnclosure(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker,
                               int encType)
{
    return new FerrowZEBDevice(ctrlId, deviceId, index, hotPlugable, talker, encType);
}

ZEBDevice* makeQuarnLoader(ZEBStoreLibTalker*)
{
    return new QuarnZEBDevice();
}

ZEBDevice* makeQuarnEnclosure(U32 ctrlId, U16 deviceId, int index, bool, ZEBStoreLibTalker* talker, int encType)
{
    return new QuarnZEBDevice(ctrlId, deviceId, index, talker, encType);
}

// The disk family's image loader works through the adapter (patrol read) but
// sends nothing when it is made.
ZEBDevice* makeDiskLoader(ZEBStoreLibTalker* talker)
{
    return new SASHardDriveZEBDevice(talker);
}

ZEBDevice* makeDisk(U32 ctrlId, U16 deviceId, int diskType, ZEBStoreLibTalker* talker)
{
    return new SASHardDriveZEBDevice(ctrlId, deviceId, diskType, talker);
}

// Columns follow the member order of FamilyRow: code, name, image loader, controller, disk,
// enclosure, expander. A null marks a kind of device the family does not make, so test a pointer
// before calling it: the SASHDD_FAMILY row has only its loader and makeDisk.
const FamilyRow kFamilies[] = {
    {SASEXPANDER_FAMILY, "SAS Expander_FAMILY", makeExpanderLoader, nullptr, nullptr, nullptr, makeExpander},
    {SAS2_FAMILY, "SAS2_FAMILY", makeSAS2Loader, makeSAS2Controller, nullptr, nullptr, nullptr},
    {QUARN_FAMILY, "QUARN_FAMILY", makeQuarnLoader, nullptr, nullptr, makeQuarnEnclosure, nullptr},
    {SASHDD_FAMILY, "SASHDD_FAMILY", makeDiskLoader, nullptr, makeDisk, nullptr, nullptr},
    {FERROW_FAMILY, "FERROW_FAMILY", makeFerrowLoader, nullptr, nullptr, makeFerrowEnclosure, nullptr},
    {BP_FAMILY, "BP_FAMILY", makeBackplaneLoader, nullptr, nullptr, makeBackplane, nullptr},
    {RAVN_FAMILY, "RAVN_FAMILY", makeRavnLoader, makeRavnController, nullptr, nullptr, nullptr},
    {SAS_FAMILY, "SAS_FAMILY", makeSASLoader, makeSASController, nullptr, nullptr, nullptr},
};

const FamilyRow* g_overrides = nullptr;
unsigned g_overrideCount = 0;

}  // namespace

// Only the pointer is kept, so the caller's rows must stay alive until they are replaced or taken
// away. Null rows force the count to 0, whatever count says, which keeps findFamily from reading
// through a null pointer.
void setFamilyOverrides(const FamilyRow* rows, unsigned count)
{
    g_overrides = rows;
    g_overrideCount = rows != nullptr ? count : 0;
}

const FamilyRow* findFamily(int code)
{
    // An override hides the whole built-in row of the same code; null constructors in it are not
    // filled in from kFamilies. If two overrides share a code, the earlier one is found.
    for (unsigned i = 0; i < g_overrideCount; ++i) {
        if (g_overrides[i].code == code)
            return &g_overrides[i];
    }
    for (const FamilyRow& row : kFamilies) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}
