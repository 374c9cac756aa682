#include "FamilyTable.h"

#include "DeviceEnumerator.h"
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

// The expander's record reads as a hard drive's, without the error word.
bool readExpander(ZEBDevice* device, std::string& productID, std::string& firmwareVersion)
{
    SASExpanderZEBDevice* expander = dynamic_cast<SASExpanderZEBDevice*>(device);
    if (expander == nullptr)
        return false;
    productID = expander->getProductID();
    firmwareVersion = expander->getFirmwareVersion();
    return true;
}

const ReportKind kExpanderReport = {"expander", false, readExpander};

// First fit wins, row by row and name by name: the expander names come before
// "SAS*.FW", which would also fit sasxfwz.fw, and "JX72*.bin" before "JX7*.bin".
const FamilyRow kFamilies[] = {
    {SASEXPANDER_FAMILY, "SAS Expander_FAMILY", {"vq20_*.fw", "vq30_*.fw", "vq40_*.fw", "sasxfwz.fw"},
     makeExpanderLoader, nullptr, nullptr, nullptr, makeExpander, &kExpanderReport},
    {RAVN_FAMILY, "RAVN_FAMILY", {"FW*.rom"}, makeRavnLoader, makeRavnController, nullptr, nullptr, nullptr, nullptr},
    {SAS_FAMILY, "SAS_FAMILY", {"SAS*.FW"}, makeSASLoader, makeSASController, nullptr, nullptr, nullptr, nullptr},
    {BP_FAMILY, "BP_FAMILY", {"bpflsh.bin"}, makeBackplaneLoader, nullptr, nullptr, makeBackplane, nullptr, nullptr},
    {QUARN_FAMILY, "QUARN_FAMILY", {"JX72*.bin"}, makeQuarnLoader, nullptr, nullptr, makeQuarnEnclosure, nullptr,
     nullptr},
    {FERROW_FAMILY, "FERROW_FAMILY", {"JX7*.bin"}, makeFerrowLoader, nullptr, nullptr, makeFerrowEnclosure, nullptr,
     nullptr},
    {SASHDD_FAMILY, "SASHDD_FAMILY", {"*.fwh"}, makeDiskLoader, nullptr, makeDisk, nullptr, nullptr, nullptr},
    {SAS2_FAMILY, "SAS2_FAMILY", {"QN40*.FW", "6GBPSAS.FW"}, makeSAS2Loader, makeSAS2Controller, nullptr, nullptr,
     nullptr, nullptr},
};

// The enumeration tries the models in this order. The JX7120 is driven as a
// JX7020; the JX7100 is recognised, but no family makes its objects.
const EnclosureModel kEnclosureModels[] = {
    {"JX7000", "BK5x", ENCLOSURE_JX7000, "JX7000", FERROW_FAMILY},
    {"JX7020", nullptr, ENCLOSURE_JX7020, "JX7020", FERROW_FAMILY},
    {"JX7100", nullptr, ENCLOSURE_JX7100, nullptr, 0},
    {"JX7120", nullptr, ENCLOSURE_JX7020, "JX7020", FERROW_FAMILY},
    {"JX7200", nullptr, ENCLOSURE_JX7200, "JX7200", QUARN_FAMILY},
    {"JX7220", nullptr, ENCLOSURE_JX7220, "JX7220", QUARN_FAMILY},
    {"JX7240", nullptr, ENCLOSURE_JX7240, "JX7240", QUARN_FAMILY},
    {"SAS/SATA BP", "BACKPLANE", ENCLOSURE_BACKPLANE, "SAS_BACKPLANE", BP_FAMILY},
};

const FamilyRow* g_overrides = nullptr;
unsigned g_overrideCount = 0;

}  // namespace

ZEBDevice* FamilyRow::ofThisFamily(ZEBDevice* device) const
{
    if (device != nullptr)
        device->m_myDeviceType = code;
    return device;
}

ZEBDevice* FamilyRow::imageLoader(ZEBStoreLibTalker* talker) const
{
    return ofThisFamily(makeImageLoader(talker));
}

ZEBDevice* FamilyRow::controller(U32 ctrlId, int index, ZEBStoreLibTalker* talker) const
{
    return ofThisFamily(makeController(ctrlId, index, talker));
}

ZEBDevice* FamilyRow::disk(U32 ctrlId, U16 deviceId, int diskType, ZEBStoreLibTalker* talker) const
{
    return ofThisFamily(makeDisk(ctrlId, deviceId, diskType, talker));
}

ZEBDevice* FamilyRow::enclosure(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker,
                                int encType) const
{
    return ofThisFamily(makeEnclosure(ctrlId, deviceId, index, hotPlugable, talker, encType));
}

ZEBDevice* FamilyRow::expander(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker) const
{
    return ofThisFamily(makeExpander(ctrlId, deviceId, talker));
}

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

FamilyRows familyRows()
{
    return {kFamilies, sizeof kFamilies / sizeof kFamilies[0]};
}

const EnclosureModel* findEnclosureModel(const std::string& productId)
{
    for (const EnclosureModel& model : kEnclosureModels) {
        if (productId.find(model.text) != std::string::npos ||
            (model.alsoText != nullptr && productId.find(model.alsoText) != std::string::npos))
            return &model;
    }
    return nullptr;
}

int enclosureFamily(int encType)
{
    for (const EnclosureModel& model : kEnclosureModels) {
        if (model.encType == encType)
            return model.family;
    }
    return 0;
}

const ReportKind* findReportKind(ZEBDevice* device, std::string& productID, std::string& firmwareVersion)
{
    for (const FamilyRow& row : familyRows()) {
        if (row.report != nullptr && row.report->read(device, productID, firmwareVersion))
            return row.report;
    }
    return nullptr;
}
