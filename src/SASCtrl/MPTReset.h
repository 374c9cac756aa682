// The hard reset of a SAS adapter through its kernel driver's MPT control
// device, shared by both adapter generations: each passes in its own device,
// commands, request numbers and log texts.
#ifndef MPTRESET_H
#define MPTRESET_H

#include "MPTIoctlRecords.h"

#include <memory>

class DebugLog;

// Closes the control device the port holds, then frees the record.
struct MPTPortRelease {
    void operator()(MPT_PORT* port) const;
};
using MPTPortPtr = std::unique_ptr<MPT_PORT, MPTPortRelease>;

struct MPTGeneration {
    int generation;               // 1 mptctl, 2 mpt2ctl
    const char* devicePath;       // the fixed path of the node
    const char* modprobeCommand;
    const char* mknodCommand;
    const char* logName;          // how the open failure names the node
    unsigned long resetRequest;
    const char* resetClass;       // class name of the reset lines
};

extern const MPTGeneration kMPTGeneration1;
extern const MPTGeneration kMPTGeneration2;

// Where the controller sits on the PCI bus.
struct MPTLocation {
    int bus;
    int device;
    int function;
};

// Opens the control device read-write, loading the driver and then making the
// node when it cannot be opened; -1 when it still cannot.
int openMPTControl(const MPTGeneration& gen, DebugLog* log);

// The driver port (0-31) at the location, holding the open control device;
// null when none matches or the device cannot be opened.
MPTPortPtr findMPTPort(const MPTGeneration& gen, const MPTLocation& location, DebugLog* log);

// Hard-resets the port at the location; true when the driver answered 0.
bool resetMPTController(const MPTGeneration& gen, const MPTLocation& location, DebugLog* log);

#endif
