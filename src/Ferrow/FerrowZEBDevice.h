// First-generation external enclosures (JX7000, JX7100, JX7120): two expander
// modules, each flashed with the enclosure base's String Out piece download,
// then the enclosure is reset. A successful module asks for a system reboot.
#ifndef FERROWZEBDEVICE_H
#define FERROWZEBDEVICE_H

#include "ZEBEnclosureDevice.h"

// Image variants: "JX70*.bin" fits the JX7000 (component id 8529), "JX71*.bin"
// the JX7100 and JX7120 (17189).
const int FERROW_IMAGE_JX70 = 0;
const int FERROW_IMAGE_JX71 = 1;
const int FERROW_IMAGE_NONE = 99;

const char* const FERROW_ID_JX7000 = "8529";
const char* const FERROW_ID_JX71XX = "17189";

class FerrowZEBDevice : public ZEBEnclosureDevice {
public:
    FerrowZEBDevice(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker, int encType);
    // The image loader.
    FerrowZEBDevice();
    ~FerrowZEBDevice() override;

    void SetEnclosureInfo();
    bool depCheck() override;
    int getFWImageFiles(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int updateDevice(ImageFiles* imageFiles) override;

protected:
    bool m_hotPlugable;
    int m_imageFileType;

private:
    // The module status a download's result word leaves.
    void applyResult(int slot, U32 word);
};

#endif
