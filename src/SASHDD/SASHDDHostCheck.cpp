// Disk downloads are refused on a VMware ESX service console whose kernel is
// older than 2.6.18.92: the host's kernel release is read with uname.
#include "SASHardDriveZEBDevice.h"

#include "DebugLog.h"

#include "Host.h"
#include "PlainFile.h"

#include <cstdlib>
#include <cstring>

namespace {

// The text comes back through a file in the current directory, because checkFamilySystemDep takes
// nothing but a status from runCommand.
const char* const kUnameCommand = "uname -r > tempfile";
const char* const kTempFile = "tempfile";
const char* const kRemoveTempFile = "rm tempfile > /dev/null";
const int kReleaseBytes = 80;
const int kMaxNumbers = 20;
const unsigned long vmware_ver[4] = {2, 6, 18, 92};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int SASHardDriveZEBDevice::checkFamilySystemDep()
{
    auto fail = [this]() {
        host().runCommand(kRemoveTempFile);
        m_UpdateStatus = ZEBSTATUS_LINUXVERSIONFAILED;
        return ZEBSTATUS_LINUXVERSIONFAILED;
    };

    m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: Run uname -r");
    // The shell writes "tempfile" by name: a symbolic link planted there would
    // have the kernel release written into whatever file it names.
    if (!removeLink(kTempFile) || host().runCommand(kUnameCommand) != 0)
        return fail();

    m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: Open the temp file");
    DescriptorStream in(host().openForReading(kTempFile), std::ios::in | std::ios::binary);
    if (!in.is_open())
        return fail();

    m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: Read in the kernel version");
    char release[kReleaseBytes + 1];
    std::memset(release, 0, sizeof release);
    in.read(release, kReleaseBytes);
    if (in.gcount() <= 0) {
        in.clear();
        in.read(release, kReleaseBytes);
        if (in.gcount() <= 0) {
            in.close();
            return fail();
        }
    }

    m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: Close and delete the temp file");
    in.close();
    host().runCommand(kRemoveTempFile);

    m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: Looking for a VMware service console");
    if (std::strstr(release, "vmnix") != nullptr || std::strstr(release, "ESX") != nullptr) {
        m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: Running on VMware, check kernel version");
        unsigned long numbers[kMaxNumbers] = {0};
        const char* p = release;
        for (int taken = 0; taken < kMaxNumbers; ++taken) {
            // Every other character, a minus sign too, separates numbers.
            while (*p != '\0' && !isDigit(*p))
                ++p;
            if (*p == '\0')
                break;
            char* end = nullptr;
            numbers[taken] = std::strtoul(p, &end, 10);
            p = end;
        }
        for (int i = 0; i < 4; ++i) {
            if (numbers[i] < vmware_ver[i]) {
                m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: VMware version too low, abort");
                m_AbortErrorOccured = true;
                m_UpdateStatus = ZEBSTATUS_LINUXTOOOLD;
                return ZEBSTATUS_LINUXTOOOLD;
            }
            if (numbers[i] > vmware_ver[i])
                break;
        }
    }

    m_DebugLog->line("SASHardDriveZEBDevice::checkFamilySystemDep: End");
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    return ZEBSTATUS_SUCCESS;
}
