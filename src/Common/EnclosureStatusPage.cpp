#include "EnclosureStatusPage.h"

#include "DebugLog.h"
#include "ZEBStoreLibTalker.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const U8 STATUS_PAGE_CODE = 4;

int readOnce(ZEBStoreLibTalker* talker, U32 ctrlId, U16 deviceId, U8* page, std::size_t length)
{
    if (talker == nullptr)
        return SL_PASSTHRU_NOT_SENT;
    std::unique_ptr<U8[]> answer;
    U16 answerLength = 0;
    int rc = talker->ReceiveDiagnosticResult(ctrlId, deviceId, STATUS_PAGE_CODE, answer, answerLength);
    if (rc == 0 && answer && page != nullptr) {
        // The smallest of three limits wins: with length 64 and a 128-byte answer, 64 bytes are
        // copied.
        std::size_t n = std::min<std::size_t>({length, answerLength, ENC_STATUS_PAGE_SIZE});
        std::memcpy(page, answer.get(), n);
    }
    return rc;
}

}  // namespace

int readEnclosureStatusPage(ZEBStoreLibTalker* talker, U32 ctrlId, U16 deviceId, U8* page, std::size_t length)
{
    DebugLog* log = DebugLog::getInstance();
    int rc = readOnce(talker, ctrlId, deviceId, page, length);
    if (rc != 0) {
        log->line("ZEBEnclosureDevice: ReceiveDiagnosticResult, second try");
        rc = readOnce(talker, ctrlId, deviceId, page, length);
    }
    if (rc != 0) {
        log->line("ZEBEnclosureDevice: ReceiveDiagnosticResult, third try");
        rc = readOnce(talker, ctrlId, deviceId, page, length);
    }
    return rc;
}

std::string enclosurePageVersion(const ByteView& page, std::size_t offset)
{
    return page.text(offset, ENC_PAGE_VERSION_SIZE).value;
}
