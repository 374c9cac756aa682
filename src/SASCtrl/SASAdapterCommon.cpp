#include "SASAdapterCommon.h"

#include "DebugLog.h"
#include "ImageFiles.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <ostream>

const ImageTexts SAS_FIRMWARE_IMAGE_TEXTS = {"FWImageFile not found.", "FWImageFiles.Buffer is NULL!"};
const ImageTexts SAS_BOOTROM_IMAGE_TEXTS = {"BIOSImageFile not found.", "BIOSImageFiles.Buffer is NULL!"};

unsigned sasFlashStatus(U32 word, const SASFlashStepTexts& texts, DebugLog* log)
{
    if (word == SL_SUCCESS)
        return ZEBSTATUS_SUCCESS;
    if ((word >= SL_ERR_FLASH_FIRST && word <= SL_ERR_FLASH_LAST) || word == 0x8109 || word == 0x810A
        || (word >= 0x810C && word <= 0x810E)) {
        log->line() << texts.prefix << texts.errorText;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    if (word == SL_ERR_IR_FLASH_DOWNGRADE_1 || word == SL_ERR_IR_FLASH_DOWNGRADE_2
        || word == SL_ERR_IR_FLASH_DOWNGRADE_3) {
        log->line() << texts.prefix << "Downgrade not supported.";
        return ZEBSTATUS_NODOWNGRADE;
    }
    log->line() << texts.prefix << texts.otherText;
    return ZEBSTATUS_FAILED;
}

U32 sasFlashImage(ZEBStoreLibTalker* talker, U32 ctrlId, U16 deviceId, const ImageFile* image, U8 flashType,
                  const char* logText, DebugLog* log)
{
    const U32 word = talker->doProcessLibCommand(SL_CMD_TYPE_CTRL, SL_FLASH_CTRL_IMAGE, ctrlId, deviceId,
                                                 image->getBuffer(), static_cast<U32>(image->getSize()), flashType);
    log->line() << logText << logNum(word);
    return word;
}

U32 sasQueryDriverVersion(ZEBStoreLibTalker* talker, U32 ctrlId, std::string& driverVersion)
{
    if (talker == nullptr)
        return SL_ERR_LIB_NOT_LOADED;
    MR_DRV_DRIVER_VERSION version;
    std::memset(&version, 0, sizeof version);
    SL_LIB_CMD_PARAM_T lcp = slCommandBlock(SL_CMD_TYPE_CTRL, SL_GET_DRIVER_VERSION, ctrlId, &version, sizeof version);
    const U32 rc = talker->ProcessLibCommand(&lcp);
    if (rc == SL_SUCCESS) {
        // The text may fill its field without a NUL; the release date follows.
        const char* text = reinterpret_cast<const char*>(version.driverVersion);
        std::size_t length = 0;
        while (length < sizeof version.driverVersion && text[length] != '\0')
            ++length;
        driverVersion.assign(text, length);
    }
    return rc;
}

bool sasCheckMinDriverVersion(const std::string& driverVersion, const char* classPrefix, DebugLog* log)
{
    if (driverVersion.length() >= 20) {
        log->line() << classPrefix << "m_DriverVersion.length > max";
        return false;
    }
    // Up to four numbers, each after whatever is not a digit; missing ones are 0.
    unsigned long long numbers[4] = {0, 0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        while (pos < driverVersion.size() && (driverVersion[pos] < '0' || driverVersion[pos] > '9'))
            ++pos;
        if (pos == driverVersion.size())
            break;
        while (pos < driverVersion.size() && driverVersion[pos] >= '0' && driverVersion[pos] <= '9')
            numbers[i] = numbers[i] * 10 + static_cast<unsigned>(driverVersion[pos++] - '0');
    }
    const unsigned long long minimum[4] = {1, 24, 4, 40};
    for (int i = 0; i < 4; ++i) {
        log->line() << "CheckMinDriverVersion:Comparing ver:" << logNum(numbers[i]) << " to ver:" << logNum(minimum[i]);
        if (numbers[i] < minimum[i]) {
            log->line() << classPrefix << "Driver does NOT support reset";
            return false;
        }
        if (numbers[i] > minimum[i])
            break;
    }
    log->line() << classPrefix << "Driver does support reset";
    return true;
}
