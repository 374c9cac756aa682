/*
 * Gathers the MD5 text of an update.xml from a header and four data requests, then has the
 * document carried out. Progress lives in the controller state and not in the object: hash_parts
 * counts the data requests accepted since the header, and hash_text grows with them. The fourth
 * data request runs carryOut() in the same exchange, so its completion code also tells how the
 * document fared.
 */
#include "KvipmHashHandOver.h"

#include "KvipmHandOver.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

namespace kvipmsim {

void HashHandOver::header(Exchange& x)
{
    x.out.resize(4, 0);
    // The mask is kept as it came; carryOut() checks it, so a bad one fails at the fourth data
    // request and not here.
    m_state.setNumber("hash_mask", x.data[7]);
    m_state.set("hash_text", "");
    m_state.setNumber("hash_parts", 0);
}

// Ten characters in each of the first three data requests, two in the
// fourth, in order after a header.
void HashHandOver::data(Exchange& x)
{
    const uint8_t* d = x.data;
    x.out.resize(4, 0);
    std::size_t count = 0;
    while (count < 10 && d[6 + count] != 0)
        ++count;
    long parts = m_state.number("hash_parts", -1);
    // parts is the number of requests already accepted, so 0 to 2 want ten characters and 3 wants
    // two: 3 * 10 + 2 = 32, the length of an MD5 in hex.
    if (parts < 0 || parts > 3 || count != (parts == 3 ? 2u : 10u)) {
        m_state.log(parts < 0 ? std::string("VIOLATION hash data without a header")
                              : "VIOLATION hash data request " + std::to_string(parts + 1) + " carries "
                                    + std::to_string(count) + " characters");
        // One bad request ends the sequence; data is refused until a new header sets hash_parts to
        // 0 again.
        m_state.erase("hash_parts");
        x.cc = CC_INVALID;
        return;
    }
    m_state.set("hash_text", m_state.get("hash_text") + std::string(reinterpret_cast<const char*>(d + 6), count));
    if (parts < 3) {
        m_state.setNumber("hash_parts", parts + 1);
        return;
    }
    m_state.erase("hash_parts");
    m_state.set("hash", m_state.get("hash_text"));
    carryOut(x);
}

// The drop box named in the header must exist and be detached; then the
// document service carries its update.xml out.
void HashHandOver::carryOut(Exchange& x)
{
    // Refused and failed hand-overs count too, and counting starts at 1, so doc.refuse=2 refuses
    // the second and the default 0 refuses none.
    long handOver = m_state.number("handovers", 0) + 1;
    m_state.setNumber("handovers", handOver);
    if (m_state.number("doc.refuse", 0) == handOver) {
        m_state.log("REFUSED hand-over " + std::to_string(handOver) + " (doc.refuse)");
        x.cc = CC_FAILURE;
        return;
    }
    unsigned mask = static_cast<unsigned>(m_state.number("hash_mask", 0));
    unsigned bit = 0;
    // Exactly one of the low eight bits may be set: 0x04 stops at bit 2, while 0x00 or 0x06 runs
    // on to 8 and names no drop box.
    while (bit < 8 && mask != (1u << bit))
        ++bit;
    Partition* dropBox = bit < 8 ? m_partitions.find(true, bit) : nullptr;
    if (dropBox == nullptr || dropBox->attached) {
        m_state.log(dropBox ? "VIOLATION hand-over while the drop box is attached"
                            : "VIOLATION hand-over names no drop box (mask " + hexByte(mask) + ")");
        x.cc = CC_FAILURE;
        return;
    }
    DocumentKnobs knobs;
    knobs.skipOrder = m_state.number("doc.skip", -1);
    knobs.flipOrder = m_state.number("doc.flip", -1);
    knobs.journal.journalFile = m_state.dir() + "/journal";
    knobs.journal.depStatus = m_state.number("dep.status", 0);
    knobs.journal.answer = m_state.get("answer");
    std::string folder = m_partitions.folderOf(*dropBox);
    auto started = std::chrono::steady_clock::now();
    DocumentResult result = carryOutDocument(folder, m_partitions.statics(), m_state.get("hash"), knobs);
    long micros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    if (!result.done) {
        m_state.log((result.unsupported ? "UNSUPPORTED " : "VIOLATION ") + result.why + "; nothing changed");
        x.cc = CC_FAILURE;
        return;
    }
    // Unlike handovers, docs counts successes alone; the number becomes the prefix of the kept
    // copies, as in docs/3-update.xml.
    long carried = m_state.number("docs", 0) + 1;
    m_state.setNumber("docs", carried);
    keepDocuments(folder, carried);
    m_state.log("DOC " + std::to_string(carried) + " carried out, " + std::to_string(result.entries) + " entries");
    m_state.log("TIME handover " + std::to_string(micros) + " us");
}

// A document carried out is kept, and a journal entry's beside it.
void HashHandOver::keepDocuments(const std::string& folder, long carried) const
{
    std::string docs = m_state.dir() + "/docs/" + std::to_string(carried);
    ::mkdir((m_state.dir() + "/docs").c_str(), 0755);
    // Copy errors land in ec and are dropped, so a failed copy does not turn a document already
    // carried out into a failure.
    std::error_code ec;
    std::filesystem::copy_file(folder + "/update.xml", docs + "-update.xml",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (std::filesystem::is_regular_file(folder + "/input.xml", ec))
        std::filesystem::copy_file(folder + "/input.xml", docs + "-input.xml",
                                   std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace kvipmsim
