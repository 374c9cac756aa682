// The partition service of the simulated controller: the partition index and
// info (sub-commands 0x03, 0x04), attach and detach (0x05, 0x06), creating and
// deleting the drop box (0x07, 0x08). Partitions are folders under parts/; an
// attached one shows on the simulated host as a disk (KvipmHostDisks.h).
#ifndef SIM_KVIPM_PARTITIONS_H
#define SIM_KVIPM_PARTITIONS_H

#include "KvipmExchange.h"
#include "KvipmHandOver.h"
#include "KvipmHostDisks.h"
#include "KvipmState.h"

#include <string>
#include <vector>

namespace kvipmsim {

class PartitionService {
public:
    PartitionService(ControllerState& state, HostDisks& disks) : m_state(state), m_disks(disks) {}

    void index(Exchange& x);
    void info(Exchange& x);
    void attachOrDetach(Exchange& x);
    void create(Exchange& x);
    void remove(Exchange& x);
    // A cold reset takes every partition away from the host.
    void detachAll();

    Partition* find(bool dynamic, unsigned bit);
    std::string folderOf(const Partition& partition) const { return m_state.partsDir() + "/" + partition.folder(); }
    // The static partitions, as a document may name them.
    std::vector<StaticPartition> statics() const;

private:
    uint16_t bitmap(bool dynamic) const;
    void presentOnHost(const Partition& partition, bool attached);

    ControllerState& m_state;
    HostDisks& m_disks;
};

}  // namespace kvipmsim

#endif
