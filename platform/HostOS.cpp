#include "HostOS.h"

#include "Host.h"
#include "HostPaths.h"
#include "PlainFile.h"

#include <string>
#include <sys/stat.h>

namespace {

// What a rule does when it applies.
enum class HostOsOutcome {
    Found,        // the host runs its code
    Unsupported,  // the detection ends without a code
    PassedOver,   // noted, and the later rules are tried
};

// One row: release file, text to find, code.
struct HostOsRule {
    HostOsRow row;
    const char* releaseFile;  // a fixed host path (HostPaths.h)
    bool anyLine;             // false: only the first line counts
    const char* text;         // the line holds it; null: the file exists
    const char* alsoText;     // and the same line holds this; null: nothing more
    const char* onlyWith;     // the rule is tried only when this file exists too; null: always
    std::int32_t code;
    HostOsOutcome outcome;
};

using hostpath::NEW_WMX_VERSION;
using hostpath::REDHAT_RELEASE;
using hostpath::SUSE_RELEASE;
using hostpath::VMWARE_RELEASE;
using hostpath::WMX_VERSION;
using hostpath::ZRT_VERSION;

constexpr HostOsOutcome FOUND = HostOsOutcome::Found;

// A Red Hat line without a known release, or a SUSE release file without a
// known version, ends the detection: the later files are not tried.
const HostOsRule RULES[] = {
    {HostOsRow::Esx3, VMWARE_RELEASE, false, "VMware ESX Server 3", nullptr, nullptr, ESX, FOUND},
    {HostOsRow::Esx4, VMWARE_RELEASE, false, "VMware ESX 4", nullptr, nullptr, ESX4, FOUND},
    {HostOsRow::EsxOther, VMWARE_RELEASE, false, nullptr, nullptr, nullptr, HOSTOS_UNKNOWN,
     HostOsOutcome::PassedOver},
    {HostOsRow::RedHat4, REDHAT_RELEASE, false, "Red Hat", "release 4", nullptr, REDHAT4, FOUND},
    {HostOsRow::RedHat5, REDHAT_RELEASE, false, "Red Hat", "release 5", nullptr, REDHAT5, FOUND},
    {HostOsRow::RedHat6, REDHAT_RELEASE, false, "Red Hat", "release 6", nullptr, REDHAT6, FOUND},
    {HostOsRow::RedHatOther, REDHAT_RELEASE, false, "Red Hat", nullptr, nullptr, HOSTOS_UNKNOWN,
     HostOsOutcome::Unsupported},
    {HostOsRow::XenServer, REDHAT_RELEASE, false, "XenServer", nullptr, nullptr, XENSERVER, FOUND},
    {HostOsRow::VreNew, NEW_WMX_VERSION, true, "ZRT_MAJOR_VERSION", nullptr, REDHAT_RELEASE, VRE_NEW, FOUND},
    {HostOsRow::Suse9, SUSE_RELEASE, false, "9", nullptr, nullptr, SUSE9, FOUND},
    {HostOsRow::Suse10, SUSE_RELEASE, false, "10", nullptr, nullptr, SUSE10, FOUND},
    {HostOsRow::Suse11, SUSE_RELEASE, false, "SUSE Linux Enterprise Server 11", nullptr, nullptr, SUSE11, FOUND},
    {HostOsRow::SuseOther, SUSE_RELEASE, false, nullptr, nullptr, nullptr, HOSTOS_UNKNOWN,
     HostOsOutcome::Unsupported},
    {HostOsRow::VreZrt, ZRT_VERSION, true, "ZRT_MAJOR_VERSION", nullptr, nullptr, VRE, FOUND},
    {HostOsRow::VreWmx, WMX_VERSION, true, "WMX_MAJOR_VERSION", nullptr, nullptr, VRE, FOUND},
};

constexpr std::size_t LINE_LIMIT = 1023;

bool isRegularFile(const char* fixedPath)
{
    struct stat info {};
    return ::stat(host().path(fixedPath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether a line of the file (the first, or any) holds both texts.
bool lineHolds(const char* fixedPath, bool anyLine, const char* text, const char* alsoText)
{
    if (!isRegularFile(fixedPath))
        return false;
    DescriptorStream in(host().openForReading(host().path(fixedPath)), std::ios::in);
    if (!in)
        return false;
    char line[LINE_LIMIT + 1];
    while (in.getline(line, sizeof line)) {
        const std::string read(line);
        if (read.find(text) != std::string::npos && (alsoText == nullptr || read.find(alsoText) != std::string::npos))
            return true;
        if (!anyLine)
            return false;
    }
    return false;
}

bool applies(const HostOsRule& rule)
{
    if (!hostFileExists(rule.releaseFile))
        return false;
    if (rule.onlyWith != nullptr && !hostFileExists(rule.onlyWith))
        return false;
    return rule.text == nullptr || lineHolds(rule.releaseFile, rule.anyLine, rule.text, rule.alsoText);
}

}  // namespace

bool hostFileExists(const char* fixedPath)
{
    struct stat info {};
    return ::stat(host().path(fixedPath).c_str(), &info) == 0;
}

bool hostFileFirstLineHas(const char* fixedPath, const char* key)
{
    return lineHolds(fixedPath, false, key, nullptr);
}

bool hostFileAnyLineHas(const char* fixedPath, const char* key)
{
    return lineHolds(fixedPath, true, key, nullptr);
}

std::int32_t detectHostOs(const std::function<void(HostOsRow)>& seen)
{
    for (const HostOsRule& rule : RULES) {
        if (!applies(rule))
            continue;
        if (seen)
            seen(rule.row);
        if (rule.outcome == HostOsOutcome::Found)
            return rule.code;
        if (rule.outcome == HostOsOutcome::Unsupported)
            return HOSTOS_UNKNOWN;
    }
    return HOSTOS_UNKNOWN;
}
