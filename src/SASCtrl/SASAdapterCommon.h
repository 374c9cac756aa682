// What both SAS adapter generations share: the meaning of a flash result word,
// the driver version query and the minimum driver version rule.
#ifndef SASADAPTERCOMMON_H
#define SASADAPTERCOMMON_H

#include "ZEBDevice.h"
#include "ZEBTypes.h"

#include <string>

class DebugLog;
class ImageFile;
class ZEBStoreLibTalker;

// The log lines of one flash step: "<prefix>Error on ...", "<prefix>Downgrade
// not supported." and "<prefix>... Error on ...".
struct SASFlashStepTexts {
    const char* prefix;
    const char* errorText;
    const char* otherText;
};

// The entries of a missing or empty firmware or boot ROM image, in both
// generations' populateFileVersion and updateDevice.
extern const ImageTexts SAS_FIRMWARE_IMAGE_TEXTS;
extern const ImageTexts SAS_BOOTROM_IMAGE_TEXTS;

// The update status a flash result word gives: 0, 2 (flash failure), 22
// (refused as a downgrade) or 1 (any other word); logs the step's line.
unsigned sasFlashStatus(U32 word, const SASFlashStepTexts& texts, DebugLog* log);

// (1,3) of the loaded image, as it lies in the shared image set, with the
// flash type; logs logText followed by the result word, which it returns.
U32 sasFlashImage(ZEBStoreLibTalker* talker, U32 ctrlId, U16 deviceId, const ImageFile* image, U8 flashType,
                  const char* logText, DebugLog* log);

// (1,19) for the controller. On 0 driverVersion gets the record's version text
// (never beyond its 32-byte field); the result word is returned.
U32 sasQueryDriverVersion(ZEBStoreLibTalker* talker, U32 ctrlId, std::string& driverVersion);

// Whether the driver version is at least 1.24.4.40; classPrefix names the
// class in the log lines ("SASControllerZEBDevice::CheckMinDriverVersion: ").
bool sasCheckMinDriverVersion(const std::string& driverVersion, const char* classPrefix, DebugLog* log);

#endif
