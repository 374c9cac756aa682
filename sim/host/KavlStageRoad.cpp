/*
 * Drives one client through a fixed order of checks, set-up and copy calls; the unique_ptr
 * destroys it on every return.
 */
#include "KavlStageRoad.h"

#include "kavl.h"

#include <memory>

int kavlStageRoad(const std::vector<std::string>& images, std::string& report)
{
    std::unique_ptr<secureTarvo> tarvo(new secureTarvo);
    // Reads the error code while the client still exists, since the return destroys it.
    auto failed = [&](const char* step) {
        int code = tarvo->getKAVLError();
        report += std::string(step) + " failed rc:" + std::to_string(code) + "\n";
        return code;
    };
    if (!tarvo->m_initOk)
        return failed("secureTarvo");
    // This case returns a fixed code instead of asking the client for its error.
    if (tarvo->IsTarvoPresent() != fullTarvoPresent) {
        report += "no full flash store present\n";
        return KAVL_NOTARVOPRESENT;
    }
    if (!tarvo->secureTarvoInit())
        return failed("secureTarvoInit");
    if (!tarvo->StartCopyFile())
        return failed("StartCopyFile");
    // An empty list adds nothing, yet the transaction is still completed and ended.
    for (const std::string& image : images) {
        if (!tarvo->AddNFile(image))
            return failed("AddNFile");
    }
    if (!tarvo->CompleteCopyFile())
        return failed("CompleteCopyFile");
    if (!tarvo->EndCopyFile())
        return failed("EndCopyFile");
    return KAVL_OK_CODE;
}
