#include "MPTReset.h"

#include "DebugLog.h"
#include "Host.h"
#include "HostPaths.h"
#include "OwnedHandles.h"

#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>

// The values are positional and must follow the field order of MPTGeneration. The reset request
// has to fit the generation number, because that number chooses the record passed with it.
const MPTGeneration kMPTGeneration1 = {1,
                                       hostpath::MPTCTL,
                                       hostpath::MODPROBE_MPTCTL,
                                       hostpath::MKNOD_MPTCTL,
                                       hostpath::MPTCTL_LOG_NAME,
                                       MPTHARDRESET,
                                       "SASControllerZEBDevice"};
const MPTGeneration kMPTGeneration2 = {2,
                                       hostpath::MPT2CTL,
                                       hostpath::MODPROBE_MPT2CTL,
                                       hostpath::MKNOD_MPT2CTL,
                                       hostpath::MPT2CTL_LOG_NAME,
                                       MPT2HARDRESET,
                                       "SAS2ControllerZEBDevice"};

namespace {

// Compares the unpacked fields one by one. Bus 3, device 0, function 1 arrives as word 0x320:
// 0x320 >> 8 is 3, bits 5-7 give 1 and the low five bits 0.
bool locationMatches(U32 word, const MPTLocation& location)
{
    return mptLocationBus(word) == static_cast<U32>(location.bus)
        && mptLocationFunction(word) == static_cast<U32>(location.function)
        && mptLocationDevice(word) == static_cast<U32>(location.device);
}

void logLocation(DebugLog* log, const char* prefix, U32 word)
{
    log->line() << prefix << logNum(mptLocationBus(word)) << " device=" << logNum(mptLocationDevice(word))
                << " function=" << logNum(mptLocationFunction(word));
}

// The record is zeroed and at most 15 characters are copied, so portName always ends in a zero
// byte.
MPTPortPtr makePort(int portNumber, const std::string& portName)
{
    MPTPortPtr port(new MPT_PORT);
    std::memset(port.get(), 0, sizeof(MPT_PORT));
    port->portNumber = portNumber;
    // The zero from memset would be a valid descriptor, which MPTPortRelease would close along
    // with a port that did not match.
    port->fileHandle = -1;   // owned by the caller until the port matches
    std::strncpy(port->portName, portName.c_str(), sizeof port->portName - 1);
    return port;
}

MPTPortPtr adopt(MPTPortPtr port, DeviceDescriptor& device)
{
    port->fileHandle = device.release();
    return port;
}

MPTPortPtr findPortGeneration1(DeviceDescriptor& device, const MPTLocation& location, DebugLog* log)
{
    mpt_ioctl_eventquery eventQuery;
    mpt_ioctl_iocinfo info;
    mpt_ioctl_iocinfo_rev1 oldInfo;
    std::memset(&eventQuery, 0, sizeof eventQuery);
    std::memset(&info, 0, sizeof info);
    std::memset(&oldInfo, 0, sizeof oldInfo);
    eventQuery.hdr.maxDataSize = sizeof eventQuery;
    info.hdr.maxDataSize = sizeof info;
    oldInfo.hdr.maxDataSize = sizeof oldInfo;

    for (int n = 0; n < MPT_MAX_PORTS; ++n) {
        const std::string procEntry = hostpath::PROC_MPT_IOC + std::to_string(n);
        {
            FileDescriptor entry(host().openForReading(host().path(procEntry)));
            if (!entry) {
                log->line() << "SASControllerZEBDevice::findports: could not open Port " << logNum(n);
                continue;
            }
        }
        log->line() << "SASControllerZEBDevice::findports: opened Port " << logNum(n);

        eventQuery.hdr.iocnum = static_cast<U32>(n);
        if (host().ioctlDevice(device.get(), MPTEVENTQUERY, &eventQuery) != 0)
            continue;

        // The portName keeps the fixed path, whatever this host maps it to.
        MPTPortPtr port = makePort(n, procEntry);

        // A location left from an earlier port must never stand for this one.
        info.hdr.iocnum = static_cast<U32>(n);
        info.pciInfo.pciLocation = 0;
        info.pciInfo.segmentID = 0;
        bool locationKnown = false;
        if (host().ioctlDevice(device.get(), MPTIOCINFO, &info) == 0) {
            logLocation(log, "SASControllerZEBDevice::findports: bus=", info.pciInfo.pciLocation);
            locationKnown = true;
        } else {
            log->line() << "SASControllerZEBDevice::findports: status failed";
            oldInfo.hdr.iocnum = static_cast<U32>(n);
            // The older answer holds no PCI location: such a port is logged
            // with the zeros it has but never taken for the controller.
            if (host().ioctlDevice(device.get(), MPTIOCINFO1, &oldInfo) == 0)
                logLocation(log, "SASControllerZEBDevice::findports: (2) bus=", info.pciInfo.pciLocation);
        }
        if (locationKnown && locationMatches(info.pciInfo.pciLocation, location))
            return adopt(std::move(port), device);
    }
    return MPTPortPtr();
}

MPTPortPtr findPortGeneration2(DeviceDescriptor& device, const MPTLocation& location, DebugLog* log)
{
    mpt2_ioctl_iocinfo info;
    std::memset(&info, 0, sizeof info);
    info.hdr.max_data_size = sizeof info;

    for (int n = 0; n < MPT_MAX_PORTS; ++n) {
        info.hdr.ioc_number = static_cast<U32>(n);
        info.pci_information.pciLocation = 0;
        info.pci_information.segment_id = 0;
        if (host().ioctlDevice(device.get(), MPT2IOCINFO, &info) == 0) {
            MPTPortPtr port = makePort(n, "");
            log->line() << "SASControllerZEBDevice::findports: Ioctl success :FileHandle=" << logNum(device.get());
            logLocation(log, "SASControllerZEBDevice::findports: bus=", info.pci_information.pciLocation);
            if (locationMatches(info.pci_information.pciLocation, location)) {
                log->line() << "BDF matched";
                return adopt(std::move(port), device);
            }
        }
        log->line() << "SASControllerZEBDevice::findports:Did not find a port";
    }
    return MPTPortPtr();
}

}  // namespace

// The handle is read before the record is deleted. A negative one marks a port that never took
// over the device.
void MPTPortRelease::operator()(MPT_PORT* port) const
{
    if (port == nullptr)
        return;
    if (port->fileHandle >= 0)
        host().closeDevice(port->fileHandle);
    delete port;
}

int openMPTControl(const MPTGeneration& gen, DebugLog* log)
{
    int fd = host().openDevice(gen.devicePath, O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // The exit status tells nothing: only the next open decides.
    host().runCommand(gen.modprobeCommand);
    fd = host().openDevice(gen.devicePath, O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    log->line() << "SASControllerZEBDevice::findports: Couldn't open " << gen.logName << " O_RDWR!";
    host().runCommand(gen.mknodCommand);
    fd = host().openDevice(gen.devicePath, O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    log->line() << "SASControllerZEBDevice::findports: Couldn't open " << gen.logName << " O_RDWR!";
    return -1;
}

MPTPortPtr findMPTPort(const MPTGeneration& gen, const MPTLocation& location, DebugLog* log)
{
    // The control device while the ports are looked at; closed unless a found
    // port takes it over.
    DeviceDescriptor device(openMPTControl(gen, log));
    if (!device)
        return MPTPortPtr();
    MPTPortPtr port = gen.generation == 1 ? findPortGeneration1(device, location, log)
                                          : findPortGeneration2(device, location, log);
    if (!port && gen.generation == 2)
        log->line() << "SASControllerZEBDevice::findports:Returning NULL";
    return port;
}

bool resetMPTController(const MPTGeneration& gen, const MPTLocation& location, DebugLog* log)
{
    MPTPortPtr port = findMPTPort(gen, location, log);
    if (!port)
        return false;
    // Only the port number is set: the reset carries no data.
    mpt_ioctl_diag_reset reset;
    mpt2_ioctl_diag_reset reset2;
    std::memset(&reset, 0, sizeof reset);
    std::memset(&reset2, 0, sizeof reset2);
    reset.hdr.iocnum = static_cast<U32>(port->portNumber);
    reset2.hdr.ioc_number = static_cast<U32>(port->portNumber);
    void* record = gen.generation == 2 ? static_cast<void*>(&reset2) : static_cast<void*>(&reset);
    if (gen.generation == 2)
        log->line() << "SAS2ControllerZEBDevice::ResetController: File Handle: Port Number" << logNum(port->fileHandle)
                    << ":" << logNum(port->portNumber);
    // The request blocks until the driver answers; there is no time-out.
    bool done = host().ioctlDevice(port->fileHandle, gen.resetRequest, record) == 0;
    log->line() << gen.resetClass << "::ResetController: Reset " << (done ? "successful" : "NOT successful");
    return done;
}
