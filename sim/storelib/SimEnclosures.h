// The enclosures that take firmware as String Out pages (SEND DIAGNOSTIC page
// 4): a device line names its module kind with enclosure=<name>. For every
// kind SimEnclosures.cpp checks the command block, the transfer length and the
// page header, then hands the page to the kind; a kind may build its own page
// 4. The backplane and the generic external modules are rows of
// SimEnclosures.cpp; another file adds a kind of its own as a row:
//   const ModuleKind kKind = {"name", stringOut, padded, page4};
//   ModuleKindRegistrar reg(kKind);
#ifndef SIMENCLOSURES_H
#define SIMENCLOSURES_H

#include "SimCore.h"

#include <cstddef>
#include <vector>

namespace sim {

struct ModuleKind {
    const char* name;
    // One String Out page of the given parameter list length.
    void (*stringOut)(Call& call, Device& d, const U8* page, std::size_t length);
    // The bytes the page travels in: exact, or padded to whole words.
    bool padded;
    // Page 4 built from the device's keys; null: a page the scenario gives.
    // An empty page: the device has none, and page 4 goes unanswered unless
    // the scenario gives it whole.
    std::vector<U8> (*page4)(const Device& d);
};

struct ModuleKindRegistrar {
    explicit ModuleKindRegistrar(const ModuleKind& kind);
};

// A module reset page was taken: the next resetpolls= TEST UNIT READY of the
// device answer CHECK CONDITION, not ready, becoming ready (the modules
// restarting), whatever its kind.
void startResetPolls(const Device& d);

// CRC-32/BZIP2 of an enclosure image's payload, computed bit by bit.
U32 enclosureImageCrc(const U8* data, std::size_t size);

}  // namespace sim

#endif
