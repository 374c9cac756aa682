// One row per device family: its code, its name in the log, and the
// constructors through which the enumeration and the update action make its
// objects. A family that is not part of the build leaves its constructors null;
// the enumeration then leaves such devices out with a debug line.
#ifndef FAMILYTABLE_H
#define FAMILYTABLE_H

#include "ZEBTypes.h"

class ZEBDevice;
class ZEBStoreLibTalker;

struct FamilyRow {
    int code;
    const char* name;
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
};

// The row of a family code, or null for a code that names no family.
const FamilyRow* findFamily(int code);

// Tests of the driver put rows of their own in front of the built-in table
// (null, 0 takes them away again).
void setFamilyOverrides(const FamilyRow* rows, unsigned count);

#endif
