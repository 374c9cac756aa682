// The document service of the simulated controller. A staging manifest is
// applied entry by entry to working copies of the partitions it names; any
// entry that a real controller would refuse (a path outside its partition, a
// source that is not a drop-box file with the stated digest, a missing
// parent, a move onto an existing file, an attached target) stops the
// document and nothing changes.
#include "KvipmHandOver.h"

#include "XmlDocument.h"
#include "md5wrapper.h"

#include <filesystem>
#include <fstream>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kvipmsim {

namespace {

// One File element of update.xml, held as raw text. A field the element lacks stays empty and is
// refused later, where a mode needs it. The order text does not sort anything: entries run in
// document sequence, and order serves the knobs and the messages.
struct Entry {
    std::string order;
    std::string hash;
    std::string source;
    std::string sourceTarvo;
    std::string destination;
    std::string mode;
    std::string algorithm;
};

// Reads in binary mode so that the digest is taken over the exact bytes of the file. A file that
// cannot be opened reads as empty text.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One plain path component: not empty, not "." or "..", no backslash.
bool isPlain(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." && part.find('\\') == std::string::npos;
}

// Cuts a path at "/" and accepts it only if each component is plain. "web/a.txt" gives two parts,
// while "/web" and "web//a" fail on an empty component and "web/../x" on the "..". On failure,
// parts may hold the components read so far.
bool splitPlain(const std::string& path, std::vector<std::string>& parts)
{
    parts.clear();
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/')) {
        if (!isPlain(part))
            return false;
        parts.push_back(part);
    }
    // A trailing "/" leaves an empty last component.
    return !parts.empty() && path.back() != '/';
}

// No symbolic link on the way from root to the named place (the place itself
// included when it exists).
bool noLinkOnTheWay(const fs::path& root, const std::vector<std::string>& parts, std::size_t from)
{
    fs::path at = root;
    // The root itself is not tested, and from skips leading parts that are not folder names below
    // it, such as a partition label.
    for (std::size_t i = from; i < parts.size(); ++i) {
        at /= parts[i];
        std::error_code ec;
        // symlink_status looks at the link itself. Plain status would follow it and report the
        // file behind it, so a link would go unnoticed.
        fs::file_status status = fs::symlink_status(at, ec);
        if (fs::is_symlink(status))
            return false;
        // Nothing can lie below a name that does not exist, so the remaining components need no
        // look.
        if (!fs::exists(status))
            return true;
    }
    return true;
}

class Application {
public:
    Application(const std::string& dropBox, const std::vector<StaticPartition>& partitions, const DocumentKnobs& knobs)
        : m_dropBox(dropBox), m_partitions(partitions), m_knobs(knobs)
    {
    }
    ~Application()
    {
        // Discards the copies of a document that stopped early. The error_code overload keeps
        // remove_all from throwing file system errors out of the destructor.
        for (const auto& copy : m_copies) {
            std::error_code ec;
            fs::remove_all(copy.second, ec);
        }
    }

    bool apply(const Entry& entry, std::string& why);
    void commit();

private:
    bool copyInto(const Entry& entry, const fs::path& target, std::string& why);
    bool moveTo(const Entry& entry, const fs::path& target, std::string& why);
    bool deleteAt(const Entry& entry, const fs::path& target, std::string& why);
    bool makeFolder(const Entry& entry, const fs::path& target, std::string& why);
    // The partition place a flash-store path names, in the working copy.
    bool place(const std::string& path, fs::path& where, std::string& why);
    bool dropBoxFile(const Entry& entry, fs::path& where, std::string& why);
    void flip(const fs::path& file, std::uintmax_t offset);

    std::string m_dropBox;
    // A reference to the caller's list, which must outlive this object. The drop-box path and the
    // knobs are copied.
    const std::vector<StaticPartition>& m_partitions;
    DocumentKnobs m_knobs;
    std::map<std::string, fs::path> m_copies;  // partition folder -> working copy
};

// Turns "label/rest" into a path inside the working copy, making that copy the first time a
// partition is named. Callers never receive a path into the partition folder itself.
bool Application::place(const std::string& path, fs::path& where, std::string& why)
{
    std::vector<std::string> parts;
    // At least one component must follow the label, so no entry can delete, move or replace a
    // whole partition.
    if (!splitPlain(path, parts) || parts.size() < 2) {
        why = "path \"" + path + "\" is not a partition label and plain components";
        return false;
    }
    const StaticPartition* partition = nullptr;
    for (const StaticPartition& candidate : m_partitions) {
        // The document must write the label in lower case: a partition labelled "Web" is reached
        // by "web/a.txt", and "Web/a.txt" is refused.
        if (lower(candidate.label) == parts[0])
            partition = &candidate;
    }
    if (partition == nullptr || parts[0] != lower(parts[0])) {
        why = "path \"" + path + "\" names no static partition";
        return false;
    }
    if (partition->attached) {
        why = "partition " + partition->label + " is attached";
        return false;
    }
    auto copy = m_copies.find(partition->folder);
    if (copy == m_copies.end()) {
        // The copy is placed beside the partition folder so that commit can rename it rather than
        // copy it again.
        fs::path work = fs::path(partition->folder).parent_path() / (".work-" + partition->label);
        std::error_code ec;
        // Clears a copy left by an earlier run, whose files would otherwise mix with the fresh
        // ones.
        fs::remove_all(work, ec);
        // Links are copied as links, so the check below can still see them. Following them would
        // turn them into ordinary files.
        fs::copy(partition->folder, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            why = "cannot copy partition " + partition->label + ": " + ec.message();
            return false;
        }
        copy = m_copies.emplace(partition->folder, work).first;
    }
    // Checked in the working copy and on every call, since earlier entries may have changed the
    // tree. Index 1 skips the label.
    if (!noLinkOnTheWay(copy->second, parts, 1)) {
        why = "path \"" + path + "\" passes a symbolic link";
        return false;
    }
    where = copy->second;
    for (std::size_t i = 1; i < parts.size(); ++i)
        where /= parts[i];
    return true;
}

// Finds the source file of an entry and checks its digest before any caller uses it. The digests
// are compared as text, so the letter case of Hash matters.
bool Application::dropBoxFile(const Entry& entry, fs::path& where, std::string& why)
{
    std::vector<std::string> parts;
    if (!splitPlain(entry.source, parts) || !noLinkOnTheWay(m_dropBox, parts, 0)) {
        why = "source \"" + entry.source + "\" is not a plain drop-box path";
        return false;
    }
    where = m_dropBox;
    for (const std::string& part : parts)
        where /= part;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(where, ec))) {
        why = "source \"" + entry.source + "\" is not a file in the drop box";
        return false;
    }
    if (entry.algorithm != "MD5") {
        why = "source \"" + entry.source + "\" has no MD5 to check";
        return false;
    }
    md5wrapper md5;
    std::string digest = md5.getHashFromFile(where.string());
    if (digest != entry.hash) {
        why = "source \"" + entry.source + "\" has MD5 " + digest + ", the document says " + entry.hash;
        return false;
    }
    return true;
}

// Changes one byte in place by XOR, for example 0x41 becomes 0x1B. The file keeps its length, but
// its digest no longer matches the one in the document. At or past the end of the file there is no
// byte to read and nothing changes.
void Application::flip(const fs::path& file, std::uintmax_t offset)
{
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    if (!io.get(byte))
        return;
    // Reading moved the position on by one, so it is set back. A file stream also needs a seek
    // between a read and a following write.
    io.seekp(static_cast<std::streamoff>(offset));
    io.put(static_cast<char>(byte ^ 0x5A));
}

bool isFile(const fs::path& target)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(target, ec));
}

bool isFolder(const fs::path& target)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(target, ec));
}

bool present(const fs::path& target)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(target, ec));
}

bool parentPresent(const Entry& entry, const fs::path& target, std::string& why)
{
    if (isFolder(target.parent_path()))
        return true;
    why = "parent of \"" + entry.destination + "\" is missing";
    return false;
}

// xkwa only checks its source; every other mode names a place in a partition.
bool Application::apply(const Entry& entry, std::string& why)
{
    const std::string& mode = entry.mode;
    fs::path target;
    if (mode == "xkwa") {
        fs::path source;
        return dropBoxFile(entry, source, why);
    }
    if (!place(entry.destination, target, why))
        return false;
    if (mode == "filecopy" || mode == "fileappend")
        return copyInto(entry, target, why);
    if (mode == "filemove" || mode == "dirmove")
        return moveTo(entry, target, why);
    if (mode == "filedelete" || mode == "dirdelete")
        return deleteAt(entry, target, why);
    if (mode == "dirmake")
        return makeFolder(entry, target, why);
    why = "mode \"" + mode + "\" is not a staging mode";
    return false;
}

// A drop-box file copied to, or appended to, a file of the partition.
bool Application::copyInto(const Entry& entry, const fs::path& target, std::string& why)
{
    fs::path source;
    if (!dropBoxFile(entry, source, why) || !parentPresent(entry, target, why))
        return false;
    std::error_code ec;
    std::uintmax_t offset = 0;
    if (entry.mode == "filecopy") {
        if (present(target) && !isFile(target)) {
            why = "\"" + entry.destination + "\" is not a file";
            return false;
        }
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    } else {
        if (!isFile(target)) {
            why = "\"" + entry.destination + "\" to append to is missing";
            return false;
        }
        offset = fs::file_size(target, ec);
        std::ofstream out(target, std::ios::binary | std::ios::app);
        std::ifstream in(source, std::ios::binary);
        out << in.rdbuf();
    }
    if (ec) {
        why = "cannot write \"" + entry.destination + "\": " + ec.message();
        return false;
    }
    if (!entry.order.empty() && std::to_string(m_knobs.flipOrder) == entry.order)
        flip(target, offset);
    return true;
}

// A file or folder of a partition moved to a place that is not taken.
bool Application::moveTo(const Entry& entry, const fs::path& target, std::string& why)
{
    fs::path from;
    if (!place(entry.sourceTarvo, from, why))
        return false;
    if (entry.mode == "filemove" ? !isFile(from) : !isFolder(from)) {
        why = "\"" + entry.sourceTarvo + "\" to move is missing";
        return false;
    }
    if (present(target)) {
        why = "move target \"" + entry.destination + "\" exists";
        return false;
    }
    if (!parentPresent(entry, target, why))
        return false;
    std::error_code ec;
    fs::rename(from, target, ec);
    if (ec) {
        why = "cannot move \"" + entry.sourceTarvo + "\": " + ec.message();
        return false;
    }
    return true;
}

bool Application::deleteAt(const Entry& entry, const fs::path& target, std::string& why)
{
    if (entry.mode == "filedelete" ? !isFile(target) : !isFolder(target)) {
        why = "\"" + entry.destination + "\" to delete is missing";
        return false;
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    return !ec;
}

bool Application::makeFolder(const Entry& entry, const fs::path& target, std::string& why)
{
    if (!parentPresent(entry, target, why))
        return false;
    if (present(target) && !isFolder(target)) {
        why = "\"" + entry.destination + "\" exists and is not a folder";
        return false;
    }
    std::error_code ec;
    fs::create_directory(target, ec);
    return true;
}

// Replaces each named partition with its working copy. Call it once, after all entries have
// passed. Partitions that no entry named have no copy and are not touched.
void Application::commit()
{
    for (auto& copy : m_copies) {
        std::error_code ec;
        // The old folder goes first because rename cannot put a folder over one that still has
        // content.
        fs::remove_all(copy.first, ec);
        fs::rename(copy.second, copy.first, ec);
    }
    m_copies.clear();
}

std::string childText(xmlNode* node)
{
    // libxml2 allocates this text and the caller must free it, hence the copy into a string first.
    // White space is kept, so " filecopy" would not match a mode.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

bool readEntries(const std::string& text, std::vector<Entry>& entries, std::string& why)
{
    XmlDocument doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "update.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        why = "update.xml is not well-formed";
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || xmlStrcmp(root->name, BAD_CAST "TARVO_Update") != 0) {
        why = "update.xml has no TARVO_Update root";
        return false;
    }
    for (xmlNode* file = root->children; file; file = file->next) {
        if (file->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(file->name, BAD_CAST "File") != 0) {
            why = std::string("unexpected element ") + reinterpret_cast<const char*>(file->name);
            return false;
        }
        Entry entry;
        xmlChar* order = xmlGetProp(file, BAD_CAST "order");
        entry.order = order ? reinterpret_cast<const char*>(order) : "";
        xmlFree(order);
        for (xmlNode* field = file->children; field; field = field->next) {
            if (field->type != XML_ELEMENT_NODE)
                continue;
            std::string name = reinterpret_cast<const char*>(field->name);
            std::string value = childText(field);
            if (name == "Hash")
                entry.hash = value;
            else if (name == "Source")
                entry.source = value;
            else if (name == "SourceTARVO")
                entry.sourceTarvo = value;
            else if (name == "Destination")
                entry.destination = value;
            else if (name == "Mode")
                entry.mode = value;
            else if (name == "Algorithm")
                entry.algorithm = value;
        }
        entries.push_back(entry);
    }
    return true;
}

bool isJournalMode(const std::string& mode)
{
    // compare stops at the end of a shorter string, so "" or "jvl" simply does not match.
    return mode.compare(0, 4, "jvl_") == 0;
}

}  // namespace

DocumentResult carryOutDocument(const std::string& dropBox, const std::vector<StaticPartition>& partitions,
                                const std::string& handedHash, const DocumentKnobs& knobs)
{
    DocumentResult result;
    std::string manifest = dropBox + "/update.xml";
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(manifest, ec))) {
        result.why = "no update.xml in the drop box";
        return result;
    }
    std::string text = readAll(manifest);
    md5wrapper md5;
    // The digest is taken from the same text that is parsed below, so the file cannot change
    // between check and use.
    std::string digest = md5.getHashFromString(text);
    if (digest != handedHash) {
        result.why = "update.xml has MD5 " + digest + ", handed over " + handedHash;
        return result;
    }
    std::vector<Entry> entries;
    if (!readEntries(text, entries, result.why))
        return result;
    Application application(dropBox, partitions, knobs);
    for (const Entry& entry : entries) {
        // Journal entries bypass the working copies and are tested before the skip knob, which
        // therefore has no effect on them.
        if (isJournalMode(entry.mode)) {
            std::string why;
            if (!carryOutJournal(dropBox, entry.mode, entry.hash, entry.source, knobs.journal, why)) {
                result.why = "entry " + entry.order + ": " + why;
                return result;
            }
            ++result.entries;
            continue;
        }
        // A skipped entry is neither applied nor counted, yet the document still finishes: of five
        // staging entries with one skipped, entries rises by 4 and done is true.
        if (!entry.order.empty() && entry.order == std::to_string(knobs.skipOrder))
            continue;
        std::string why;
        if (!application.apply(entry, why)) {
            result.why = "entry " + entry.order + ": " + why;
            return result;
        }
        ++result.entries;
    }
    // Reached only when no entry was refused. Every earlier return destroys application, which
    // drops the working copies.
    application.commit();
    result.done = true;
    return result;
}

}  // namespace kvipmsim
