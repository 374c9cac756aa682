// The server's SAS/SATA drive backplane and its optional extra drive bay: two
// module slots of one enclosure, both flashed from "bpflsh.bin".
#ifndef QVSASBPZEBDEVICE_H
#define QVSASBPZEBDEVICE_H

#include "ZEBEnclosureDevice.h"

// Slot 0 is the extra bay, slot 1 the backplane.
const int BP_SLOT_WENDREL = 0;
const int BP_SLOT_BACKPLANE = 1;

class QVSASBPZEBDevice : public ZEBEnclosureDevice {
public:
    QVSASBPZEBDevice(U32 ctrlId, U16 deviceId, int index, ZEBStoreLibTalker* talker);
    // The family's image loader.
    QVSASBPZEBDevice();
    ~QVSASBPZEBDevice() override;

    // Reads page 4 once; sets both module versions and statuses.
    void SetEnclosureInfo();
    bool depCheck() override;
    int getFWImageFiles(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int updateDevice(ImageFiles* imageFiles) override;

private:
    // The module statuses a download's result word leaves.
    void applyResult(int slot, U32 word);
};

#endif
