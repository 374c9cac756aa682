// The staging manifest update.xml, byte for byte: the controller is handed
// the MD5 of exactly these bytes, so nothing here may change its layout.
#include "kavl.h"

#include <string>

namespace {

// Indexed by the mode value, so the words must keep the order of the enumerators.
const char* const modeWords[] = {"",          "filecopy",   "dircopy",   "filemove", "dirmove",
                                 "filedelete", "dirdelete", "fileappend", "dirmake", "xkwa"};

}  // namespace

// Quotes stay as they are: these values go into element text, not into attributes.
std::string kavlXmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

namespace {

// a/b/c gives b/c; a path without a slash comes back whole.
std::string afterFirstSlash(const std::string& path)
{
    std::size_t slash = path.find('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// a/b/c gives c; a path that ends in a slash gives an empty string.
std::string baseName(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void AddCfgHdr(std::ostringstream* out)
{
    *out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TARVO_Update>\n";
}

void AddCfgFtr(std::ostringstream* out)
{
    *out << "</TARVO_Update>\n\n";
}

// Builds the whole element in a string and writes it at the end, so an exception while building
// leaves the stream untouched and gives false.
bool AddCfgEntry(std::ostringstream* out, cfgEntry entry, bool useSource)
{
    try {
        const std::string H = kavlXmlEscape(entry.hash);
        const std::string P = kavlXmlEscape(entry.source);
        // Copies and appends name their source either by the queued path or by the destination
        // without its first folder.
        const std::string S = kavlXmlEscape(useSource ? entry.source : afterFirstSlash(entry.destination));
        std::string destination = entry.destination;
        // A dirdelete entry carries its folder in source. For xkwa the base name of source is kept
        // in D, which is then written as the Source element.
        if (entry.mode == dirdelete)
            destination = entry.source;
        else if (entry.mode == xkwa)
            destination = baseName(entry.source);
        const std::string D = kavlXmlEscape(destination);

        std::string element = "\t<File order=\"" + std::to_string(entry.order) + "\"><Hash>" + H + "</Hash>";
        // The line ends differ between modes and count toward the hash: copies and appends have
        // none after Mode, the other modes listed here do.
        switch (entry.mode) {
        case filecopy:
        case fileappend:
            element += "<Source>" + S + "</Source><Destination>" + D + "</Destination><Mode>"
                       + modeWords[entry.mode] + "</Mode>";
            break;
        case filemove:
            element += "<SourceTARVO>" + P + "</SourceTARVO>\n<Destination>" + D + "</Destination>\n<Mode>filemove</Mode>\n";
            break;
        case dirmove:
            element += "<SourceTARVO>" + P + "</SourceTARVO>\n<Destination>" + D + "</Destination><Mode>dirmove</Mode>\n";
            break;
        case filedelete:
        case dirdelete:
            element += "<Destination>" + D + "</Destination>\n<Mode>" + modeWords[entry.mode] + "</Mode>\n";
            break;
        case dirmake:
            element += "<Destination>" + D + "</Destination><Mode>dirmake</Mode>\n";
            break;
        case xkwa:
            element += "<Source>" + D + "</Source>\n<Mode>xkwa</Mode>\n";
            break;
        default:
            break;
        }
        // An empty D leaves the algorithm out, and so does a hashAlgorithm other than 0 or 1.
        if (!D.empty()) {
            if (entry.hashAlgorithm == 1)
                element += "<Algorithm>MD5</Algorithm>\n";
            else if (entry.hashAlgorithm == 0)
                element += "<Algorithm>SHA1</Algorithm>\n";
        }
        element += "</File>\n";
        *out << element;
        return true;
    } catch (...) {
        return false;
    }
}
