// PENDING-CLIENT: placeholders for the two staging operations that are not in
// yet. Each one fails (code 31) so that nothing is reported done that was not
// done; they go when the real ones land.
#include "kavl.h"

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
