// The controller's event journal service: what it does with a journal request
// of a handed-over document (an entry to record, a query to answer, a
// dependency check). Kept apart from the staging document service.
#ifndef SIM_KVIPM_JOURNAL_H
#define SIM_KVIPM_JOURNAL_H

#include <string>

namespace kvipmsim {

struct JournalKnobs {
    std::string journalFile;   // the journal, one line a record or event
    long depStatus = 0;        // N of the dependency check's <status>N</status>
    std::string answer;        // form of output.xml: "", missing, empty, zero, nodecl
};

// One journal request entry (mode word, Hash and Source of its File element)
// carried out against the files in the drop box folder. False with why when
// the controller refuses it; nothing changes then.
bool carryOutJournal(const std::string& dropBox, const std::string& mode, const std::string& hash,
                     const std::string& source, const JournalKnobs& knobs, std::string& why);

}  // namespace kvipmsim

#endif
