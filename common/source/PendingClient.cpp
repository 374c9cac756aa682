// PENDING-CLIENT: placeholders for the operations that the flash-store host
// side and the staging bring. Each one fails (code 31) so that nothing is
// reported done that was not done; they go when the real ones land.
#include "kavl.h"

#include <cstring>

const char* const updFileName = "update.xml";

namespace {
bool notYet(secureTarvo* tarvo, const char* what)
{
    KAVL_DBG(std::string(what) + " is not available in this build");
    tarvo->storeErr(KAVL_INTERROR);
    return false;
}
}  // namespace

bool secureTarvo::AddNFile(std::string) { return notYet(this, "AddNFile"); }
bool secureTarvo::CompleteCopyFile() { return notYet(this, "CompleteCopyFile"); }
bool secureTarvo::SecureTarvoCopy(sessionHandle, std::string) { return notYet(this, "SecureTarvoCopy"); }
int secureTarvo::regPowerCycle() { return notYet(this, "regPowerCycle") ? 0 : -1; }

int doCopy(std::string, std::string, std::string, exmlMode) { return -1; }
char* strcpy_s(char* buffer, uint32_t count, const char* text)
{
    std::strncpy(buffer, text, count);
    return buffer;
}
char* strcat_s(char* buffer, uint32_t count, const char* text)
{
    std::strncat(buffer, text, count);
    return buffer;
}
