// The hash hand-over of the simulated controller (sub-command 0x09): a header
// naming the drop box, then four data requests carrying the MD5 text of its
// update.xml. The fourth hands the drop box to the document service
// (KvipmHandOver.h), which carries the document out.
#ifndef SIM_KVIPM_HASHHANDOVER_H
#define SIM_KVIPM_HASHHANDOVER_H

#include "KvipmExchange.h"
#include "KvipmPartitions.h"
#include "KvipmState.h"

namespace kvipmsim {

class HashHandOver {
public:
    HashHandOver(ControllerState& state, PartitionService& partitions) : m_state(state), m_partitions(partitions) {}

    void header(Exchange& x);
    void data(Exchange& x);

private:
    void carryOut(Exchange& x);
    void keepDocuments(const std::string& folder, long carried) const;

    ControllerState& m_state;
    PartitionService& m_partitions;
};

}  // namespace kvipmsim

#endif
