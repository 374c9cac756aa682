// The one place where a device family is registered. Its row says: its code,
// its name in the log, the image file names by which an update folder is
// recognised as the family's, the constructors through which the enumeration
// and the update action make its objects, and how the report writer reads a
// device whose class is none of the writer's base kinds. Beside the rows, the
// enclosure models say which product identification makes which enclosure
// type, and which family's object stands for it. A family that is not part of
// the build leaves its constructors null; the enumeration then leaves such
// devices out with a debug line.
#ifndef FAMILYTABLE_H
#define FAMILYTABLE_H

#include "ZEBTypes.h"

#include <cstddef>
#include <string>

class ZEBDevice;
class ZEBStoreLibTalker;

// The report writer tells enclosures, controllers and hard drives by their
// base classes. A family whose class derives from none of them says here how
// the writer reads one of its devices: the kind's name in the trace, whether
// the execution record's message carries the error word, and the record's
// two fields (false when the device is not of the kind).
struct ReportKind {
    const char* name;
    bool errorSuffix;
    bool (*read)(ZEBDevice* device, std::string& productID, std::string& firmwareVersion);
};

const unsigned FAMILY_MAX_PATTERNS = 4;

struct FamilyRow {
    int code;
    const char* name;
    // The names of its image files, tried in this order (unused slots null);
    // the first name that fits a file of the update folder decides the family.
    const char* patterns[FAMILY_MAX_PATTERNS];
    // The update action's image loader (a device object that stands for no device).
    ZEBDevice* (*makeImageLoader)(ZEBStoreLibTalker* talker);
    // Controllers: (controller id, position in the library's list, adapter).
    ZEBDevice* (*makeController)(U32 ctrlId, int index, ZEBStoreLibTalker* talker);
    // Disks: (controller id, device id, disk type 2 SAS or 3 SATA, adapter).
    ZEBDevice* (*makeDisk)(U32 ctrlId, U16 deviceId, int diskType, ZEBStoreLibTalker* talker);
    // Enclosures and backplanes: (controller id, device id, counter, hot-plug
    // answer of the controller, adapter, enclosure type); each family takes
    // the arguments its constructor has.
    ZEBDevice* (*makeEnclosure)(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker,
                                int encType);
    // Expanders: (controller id, device id, adapter).
    ZEBDevice* (*makeExpander)(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker);
    // Null for a family of the writer's base kinds.
    const ReportKind* report;

    // The constructors above, called only when not null; the object made
    // carries this row's code, the one place a family's code is written.
    ZEBDevice* imageLoader(ZEBStoreLibTalker* talker) const;
    ZEBDevice* controller(U32 ctrlId, int index, ZEBStoreLibTalker* talker) const;
    ZEBDevice* disk(U32 ctrlId, U16 deviceId, int diskType, ZEBStoreLibTalker* talker) const;
    ZEBDevice* enclosure(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker,
                         int encType) const;
    ZEBDevice* expander(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker) const;

private:
    ZEBDevice* ofThisFamily(ZEBDevice* device) const;
};

// The built-in rows, in the order their image names are tried.
struct FamilyRows {
    const FamilyRow* first;
    std::size_t count;
    const FamilyRow* begin() const { return first; }
    const FamilyRow* end() const { return first + count; }
};
FamilyRows familyRows();

// The row of a family code, or null for a code that names no family.
const FamilyRow* findFamily(int code);

// Tests of the driver put rows of their own in front of the built-in table
// (null, 0 takes them away again). Only findFamily looks at them.
void setFamilyOverrides(const FamilyRow* rows, unsigned count);

// An enclosure model: the texts of the product identification that make it
// (either one; the second may be null), the enclosure type they give, the
// name the enumeration's trace gives that type ("returning <name>"; no line
// when null) and the family whose object stands for it (0: none is made).
struct EnclosureModel {
    const char* text;
    const char* alsoText;
    int encType;
    const char* traceName;
    int family;
};

// The first model, in the enumeration's order, one of whose texts is part of
// the product identification; null when none is.
const EnclosureModel* findEnclosureModel(const std::string& productId);

// The family whose objects stand for enclosures of the type, 0 for none.
int enclosureFamily(int encType);

// The registered kind of a device of none of the writer's base kinds, with
// its two fields read; null when no family's kind fits.
const ReportKind* findReportKind(ZEBDevice* device, std::string& productID, std::string& firmwareVersion);

#endif
