// The controller's document service: what it does with the update.xml that
// lies in a detached drop box once its MD5 has been handed over. Kept apart
// from the IPMI service, which only says when a hand-over is complete.
#ifndef SIM_KVIPM_HANDOVER_H
#define SIM_KVIPM_HANDOVER_H

#include "KvipmJournal.h"

#include <string>
#include <vector>

namespace kvipmsim {

// A static partition that a document may name by its lower-case label.
struct StaticPartition {
    std::string label;    // TRV022
    std::string folder;   // absolute path of its contents
    bool attached = false;
};

struct DocumentKnobs {
    long skipOrder = -1;  // entries of this order are neither checked nor applied
    long flipOrder = -1;  // one byte of the file that entries of this order write is changed
    JournalKnobs journal; // how journal requests are carried out
};

struct DocumentResult {
    bool done = false;     // carried out, every partition changed as the document says
    bool unsupported = false;  // a request the service does not carry out (journal modes)
    std::string why;       // why not
    unsigned entries = 0;  // entries applied
};

// Checks that dropBox/update.xml has the handed-over digest, parses it
// without network access and applies it to copies of the partitions it
// names; the copies replace the partitions only when every entry passed.
DocumentResult carryOutDocument(const std::string& dropBox, const std::vector<StaticPartition>& partitions,
                                const std::string& handedHash, const DocumentKnobs& knobs);

}  // namespace kvipmsim

#endif
