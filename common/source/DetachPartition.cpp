// Unmounting and detaching partitions, and cleaning up the host after a detach.
#include "HostPaths.h"
#include "kavl.h"

#include <cctype>
#include <cstring>

namespace {

// A field of the address line read whole: all its decimal digits, followed by
// a blank, the line end or the end of the text. "Id: 100" is id 100, not 10.
bool decimalField(const std::string& text, std::size_t from, std::string& value)
{
    std::size_t end = from;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == from || (end < text.size() && text[end] != ' ' && text[end] != '\n'))
        return false;
    value = text.substr(from, end - from);
    return true;
}

bool fieldAfter(const std::string& text, const char* name, std::string& value)
{
    std::size_t at = text.find(name);
    return at != std::string::npos && decimalField(text, at + std::strlen(name), value);
}

// The host number follows "Host: scsi": scsi123 is host 123, not 12.
bool hostNumber(const std::string& text, std::string& value)
{
    std::size_t at = text.find("Host: ");
    return at != std::string::npos && text.compare(at + 6, 4, "scsi") == 0 && decimalField(text, at + 10, value);
}

}  // namespace

// ESX keeps the SCSI device of a detached disk until it is removed by hand.
void secureTarvo::removeScsiEntry(const std::string& label)
{
    // sed holds the line before the current one and prints it when the label matches, because the
    // Host line with the numbers stands above the one naming the disk. A match on the very first
    // line prints nothing, as no line precedes it.
    std::string command = std::string("/bin/cat ") + hostpath::PROC_SCSI + " | /bin/sed -n '/" + label
                          + "/{g;1!p;};h'";
    std::string output;
    if (!host().readCommand(command, 1024, output))
        return;
    std::size_t nul = output.find('\0');
    if (nul != std::string::npos)
        output.resize(nul);
    if (output.empty())
        return;
    // All four numbers must be found or nothing is written. They stay text, so "Host: scsi2
    // Channel: 00 Id: 01 Lun: 00" gives "2 00 01 00" with its zeros kept.
    std::string hostNo, channel, id, lun;
    if (!hostNumber(output, hostNo) || !fieldAfter(output, "Channel: ", channel) || !fieldAfter(output, "Id: ", id)
        || !fieldAfter(output, "Lun: ", lun))
        return;
    host().runCommand("echo \"scsi remove-single-entry " + hostNo + " " + channel + " " + id + " " + lun + "\" > "
                      + hostpath::PROC_SCSI);
}

bool secureTarvo::DetachPartition(unsigned short statMask, unsigned short dynMask, unsigned short slot)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (!IsSessionActive()) {
            KAVL_DBG("DetachPartition called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        if (slot > 256) {
            KAVL_DBG("Invalid partition Id specfied");
            throw KAVL_INVTARVOPART;
        }
        if (statMask != 0 && !unmountStatPartition(tarvoPartInfo[slot].label))
            KAVL_DBG("umountStatPartition volumeLabel NOT found");
        if (dynMask != 0 && !unmountDynPartition())
            KAVL_DBG("umountDynPartition failed.");
        if (sendPartRequest(DETACHPART, statMask, dynMask) != 0) {
            KAVL_DBG("DetachPartitions IPMI Request failed");
            throw KAVL_DETACHFAILED;
        }
        tarvoPartInfo[slot].mountPoint.clear();
        host().runCommand("rm -f " + std::string(StatSecTrvDev) + "* > /dev/null 2>&1");
        KAVL_DBG("DetachPartition succeeded");
        if (m_osType == ESX) {
            if (statMask != 0)
                removeScsiEntry(tarvoPartInfo[slot].label);
            else if (dynMask != 0)
                removeScsiEntry(dynDriveName);
        } else if (m_osType == ESX4) {
            host().runCommand(std::string("for i in `") + hostpath::ESXCFG_SCSIDEVS
                              + " -A | /bin/awk '{print $1}'` ; do " + hostpath::ESXCFG_RESCAN
                              + " \"$i\" > /dev/null 2>&1 ; done");
        }
        return true;
    }, [](uint8_t) { KAVL_DBG("DetachPartition failed"); });
}

bool secureTarvo::DetachAll()
{
    // 0xFF00 joins the eight masks that maskOfBit can make, 0x0100 to 0x8000, here for both kinds
    // at once.
    DetachPartition(0xFF00, 0xFF00, 0);
    return true;
}
