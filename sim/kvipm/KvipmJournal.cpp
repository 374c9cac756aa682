// The journal service of the simulated controller. Entries (input.xml) are
// recorded one Device a line; queries and the dependency check answer with
// output.xml in the drop box. A request a controller would refuse (an entry
// that is not a Records document, a digest that does not match) changes
// nothing and is reported to the caller.
#include "KvipmJournal.h"

#include "XmlDocument.h"
#include "md5wrapper.h"

#include <filesystem>
#include <fstream>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace kvipmsim {

namespace {

const char* const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Read in binary mode because recordEntry() takes an MD5 of this text, which must cover the file's
// exact bytes. A missing file gives empty text.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// symlink_status() does not follow links, so a symbolic link counts as no file even when it points
// to one. A missing path gives false and does not throw.
bool isFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A journal line: kind ("current", "history" or "event"), entry number, text.
struct Line {
    std::string kind;
    long entry = 0;
    std::string text;
};

// Splits each line into kind, entry number and the rest; a line that does not begin with a word
// and a number is skipped, and a missing journal gives no lines.
std::vector<Line> readJournal(const std::string& file)
{
    std::vector<Line> lines;
    std::istringstream in(readAll(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Line parsed;
        if (!(fields >> parsed.kind >> parsed.entry))
            continue;
        // Skipping the blanks first removes the separator that writeJournal() put in; the text
        // then runs to the end of the line, inner blanks included.
        std::getline(fields >> std::ws, parsed.text);
        lines.push_back(parsed);
    }
    return lines;
}

// Writes the whole journal anew, since an inventory update changes the kind of older lines. A text
// must not hold a line end, or it would be read back as two lines.
void writeJournal(const std::string& file, const std::vector<Line>& lines)
{
    std::ofstream out(file, std::ios::trunc);
    for (const Line& line : lines)
        out << line.kind << " " << line.entry << " " << line.text << "\n";
}

// The highest number counts, not that of the last line; an empty journal gives 0, so the first
// entry is number 1.
long lastEntry(const std::vector<Line>& lines)
{
    long last = 0;
    for (const Line& line : lines)
        last = line.entry > last ? line.entry : last;
    return last;
}

// The Device elements of an entry document, each on one line.
bool readRecords(const std::string& text, std::vector<std::string>& records, std::string& why)
{
    // NONET keeps the parser off the network, and NOBLANKS drops blank text between elements, so
    // that indentation does not end up in the records.
    XmlDocument doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "input.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        why = "input.xml is not well-formed";
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "Records") != 0) {
        why = "input.xml has no Records root";
        return false;
    }
    for (xmlNode* node = root->children; node; node = node->next) {
        // Comments and text between the elements are passed over; the elements' own names are not
        // checked.
        if (node->type != XML_ELEMENT_NODE)
            continue;
        XmlBuffer buffer(xmlBufferCreate());
        xmlNodeDump(buffer.get(), doc.get(), node, 0, 0);
        std::string record = reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
        // A line end within an element would break the one-line form of the journal, so it becomes
        // a blank.
        for (char& c : record)
            c = (c == '\n' || c == '\r') ? ' ' : c;
        records.push_back(record);
    }
    return true;
}

// The answer in the form the knob asks for.
void writeAnswer(const std::string& dropBox, const std::string& body, const std::string& form)
{
    std::string path = dropBox + "/output.xml";
    // Leaves the drop box as it is, including an output.xml from an earlier request; "empty"
    // instead leaves a file of zero length.
    if (form == "missing")
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (form == "empty")
        return;
    std::string text = form == "nodecl" ? body : std::string(Declaration) + "\n" + body + "\n";
    // The string is built with a count because a literal would end at the zero byte; the text
    // after it shows whether a reader stops there.
    if (form == "zero")
        text += std::string(1, '\0') + "<after-zero/>\n";
    out << text;
}

// Makes its checks before the journal is touched, so a refused entry leaves it as it was. The hash
// is compared only for jvl_update_entire_inventory.
bool recordEntry(const std::string& dropBox, const std::string& mode, const std::string& hash,
                 const std::string& source, const JournalKnobs& knobs, std::string& why)
{
    if (source != "input.xml") {
        why = mode + " names source \"" + source + "\", not input.xml";
        return false;
    }
    std::string input = dropBox + "/input.xml";
    if (!isFile(input)) {
        why = "no input.xml in the drop box";
        return false;
    }
    std::string text = readAll(input);
    bool whole = mode == "jvl_update_entire_inventory";
    if (whole) {
        md5wrapper md5;
        std::string digest = md5.getHashFromString(text);
        if (digest != hash) {
            why = "input.xml has MD5 " + digest + ", the request says " + hash;
            return false;
        }
    }
    std::vector<std::string> records;
    if (!readRecords(text, records, why))
        return false;
    std::vector<Line> journal = readJournal(knobs.journalFile);
    // Records from one document share this number: with 4 as the highest so far, they all get 5,
    // and so does their event line.
    long entry = lastEntry(journal) + 1;
    // A full inventory replaces the current records, so the old ones become history; this happens
    // even when the document holds no records. With jvl_update_records the earlier ones stay
    // current.
    if (whole) {
        for (Line& line : journal)
            line.kind = line.kind == "current" ? "history" : line.kind;
    }
    for (const std::string& record : records)
        journal.push_back({"current", entry, record});
    journal.push_back({"event", entry, mode + " " + std::to_string(records.size())});
    writeJournal(knobs.journalFile, journal);
    return true;
}

void answerQuery(const std::string& dropBox, const std::string& mode, const JournalKnobs& knobs)
{
    // Any mode but the first two is taken as the event query; carryOutJournal() lets only the
    // three query modes through.
    const char* kind = mode == "jvl_query_current_records"   ? "current"
                       : mode == "jvl_query_history_records" ? "history"
                                                             : "event";
    bool events = std::string(kind) == "event";
    std::string body = events ? "<Events>" : "<Records>";
    for (const Line& line : readJournal(knobs.journalFile)) {
        if (line.kind != kind)
            continue;
        if (events) {
            // An event's text is the mode and the record count as recordEntry() wrote them:
            // "jvl_update_records 3" becomes mode="jvl_update_records" records="3".
            std::istringstream fields(line.text);
            std::string word, records;
            fields >> word >> records;
            body += "<Event entry=\"" + std::to_string(line.entry) + "\" mode=\"" + word + "\" records=\"" + records
                    + "\"/>";
        } else {
            // The text is already an XML element from readRecords(), so it goes in without
            // escaping.
            body += line.text;
        }
    }
    body += events ? "</Events>" : "</Records>";
    writeAnswer(dropBox, body, knobs.answer);
}

bool checkDependencies(const std::string& dropBox, const std::string& hash, const std::string& source,
                       const JournalKnobs& knobs, std::string& why)
{
    std::string package = dropBox + "/package.xml";
    if (source != "package.xml" || !isFile(package)) {
        why = "the dependency check finds no package.xml in the drop box";
        return false;
    }
    md5wrapper md5;
    std::string digest = md5.getHashFromFile(package);
    if (digest != hash) {
        why = "package.xml has MD5 " + digest + ", the request says " + hash;
        return false;
    }
    // The status comes from the knob and not from the package's contents; a status other than 0 is
    // still a request carried out, so the method returns true.
    writeAnswer(dropBox, "<DependencyCheck><status>" + std::to_string(knobs.depStatus) + "</status></DependencyCheck>",
                knobs.answer);
    return true;
}

}  // namespace

// Picks the handler by the exact mode text. On false, why holds the reason; queries do not report
// failure, and an empty journal gives an answer with no records.
bool carryOutJournal(const std::string& dropBox, const std::string& mode, const std::string& hash,
                     const std::string& source, const JournalKnobs& knobs, std::string& why)
{
    if (mode == "jvl_update_records" || mode == "jvl_update_entire_inventory")
        return recordEntry(dropBox, mode, hash, source, knobs, why);
    if (mode == "jvl_query_current_records" || mode == "jvl_query_history_records"
        || mode == "jvl_query_event_records") {
        answerQuery(dropBox, mode, knobs);
        return true;
    }
    if (mode == "jvl_query_dependency")
        return checkDependencies(dropBox, hash, source, knobs, why);
    why = "unknown journal request " + mode;
    return false;
}

}  // namespace kvipmsim
