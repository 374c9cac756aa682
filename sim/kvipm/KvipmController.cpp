// The simulated hardware-access library libkvipm.so.5 and the management
// controller behind it. Each call reads the controller's state from its
// folder, checks the request block as the controller would, answers, and
// writes the state back, so a later process sees what an earlier one did.
// Every request and response is logged in hex; a malformed request is logged
// as a VIOLATION and answered INVALID.
#include "KvipmHandOver.h"
#include "KvipmHostDisks.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A block has 16 bytes of library header, the request type at 16, the responder address at 20, the
// request and response lengths at 24 and 28, and 40 data bytes from 32 on. The three constants
// belong together: 32 + 40 = 72.
constexpr std::size_t BLOCK_SIZE = 72;
constexpr std::size_t DATA_AT = 32;
constexpr std::size_t DATA_SIZE = 40;

// Completion codes; command puts one into data[2] of an answer. The status request also reports
// one for an earlier sub-command.
constexpr uint8_t CC_SUCCESS = 0;
constexpr uint8_t CC_FAILURE = 1;
constexpr uint8_t CC_PENDING = 2;
constexpr uint8_t CC_INVALID = 3;
constexpr uint8_t CC_SESSION_IN_PROGRESS = 7;
constexpr uint8_t CC_PARTITIONS_ATTACHED = 8;

// Reads byte by byte, so neither alignment nor the host's byte order matters: 0B 00 00 00 gives
// 11. Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 does not
// fit a signed int.
uint32_t getLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of getLE32, lowest byte first: 0x1234 is stored as 34 12 00 00.
void putLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string hexByte(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
    return text;
}

std::string hexBytes(const uint8_t* bytes, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += hexByte(bytes[i]);
    }
    return out;
}

// A number is decimal, or hexadecimal after "0x"; an optional minus sign in
// front. A leading 0 alone does not make it octal: "010" is ten.
long parseNumber(const std::string& text, long fallback)
{
    // Sign and prefix are taken off before the digit check, so "-0x10" gives -16, while "", "-",
    // "0x" and "12 " give the fallback. The check covers the whole text because strtol alone would
    // skip leading blanks and stop quietly at trailing text.
    std::size_t at = text.compare(0, 1, "-") == 0 ? 1 : 0;
    bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    std::size_t digits = hex ? at + 2 : at;
    if (digits >= text.size())
        return fallback;
    for (std::size_t i = digits; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c)))
            return fallback;
    }
    // strtol sets errno on overflow but does not clear it on success, so it is cleared first. A
    // number too large for long gives the fallback and not the clamped value.
    errno = 0;
    long value = std::strtol(text.c_str() + digits, nullptr, hex ? 16 : 10);
    if (errno != 0)
        return fallback;
    return at ? -value : value;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates one level only and ignores the result: an existing folder is no error, and load checks
// afterwards that the state folder is there.
void makeDirectory(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
}

std::string trim(const std::string& text)
{
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Letters, digits, '_' and '-' only, at least one of them.
bool isPlainLabel(const std::string& label)
{
    if (label.empty())
        return false;
    for (char c : label) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '_' && c != '-')
            return false;
    }
    return true;
}

// One partition of the flash store: a folder under parts/.
struct Partition {
    std::string type = "static";  // static or dynamic
    unsigned bit = 0;
    std::string label;
    unsigned long chunks = 0;     // dynamic only: 32 KiB chunks
    bool attached = false;

    bool isDynamic() const { return type == "dynamic"; }
    // Drop boxes made by sub-command 0x07 share one label, so their folders are named by bit:
    // dynamic bit 2 lives in dynamic-2. A static partition's folder carries its label.
    std::string folder() const { return isDynamic() ? "dynamic-" + std::to_string(bit) : label; }
};

// One Controller answers one request and is then discarded: load fills it from the state folder,
// command checks and answers, save writes everything back. m_values holds the controller's own
// state and the knobs of a test side by side as text, so a test sets up a case by writing
// key=value lines into the controller file.
class Controller {
public:
    bool load();
    void save();
    unsigned short command(const uint8_t* request, uint8_t* response);

private:
    std::string get(const std::string& key, const std::string& fallback = "") const;
    long number(const std::string& key, long fallback) const { return parseNumber(get(key), fallback); }
    void set(const std::string& key, const std::string& value) { m_values[key] = value; }
    void setNumber(const std::string& key, long value) { m_values[key] = std::to_string(value); }
    void erase(const std::string& key) { m_values.erase(key); }
    void log(const std::string& line);

    std::string requestKey() const;
    bool checkHeader(std::string& why) const;
    bool checkLayout(std::string& why) const;
    bool needsSession() const;
    void consumeKnobs(const std::string& key);
    void handle(uint8_t& cc);
    void maybeChangeHandle();
    uint16_t takeNextHandle();
    Partition* findPartition(bool dynamic, unsigned bit);
    void handOverStep(uint8_t& cc);
    void carryOut(uint8_t& cc);
    uint16_t bitmap(bool dynamic) const;
    std::string partsDir() const { return m_dir + "/parts"; }
    void presentOnHost(const Partition& partition, bool attached);

    // Created in load, so presentOnHost, the cold reset and save need a load that returned true.
    std::unique_ptr<kvipmsim::HostDisks> m_hostDisks;

    std::string m_dir;
    // The keys in the order of the controller file, so that save can keep it.
    std::vector<std::string> m_order;
    std::map<std::string, std::string> m_values;
    std::vector<Partition> m_partitions;

    // The request being answered.
    uint8_t m_in[BLOCK_SIZE] = {};
    // Both lengths are taken from the request as sent. Code that runs before checkHeader, or after
    // it has failed, must limit them to DATA_SIZE itself.
    uint32_t m_reqLen = 0;
    uint32_t m_rspLen = 0;
    std::vector<uint8_t> m_out;  // response data bytes from data[3] on
};

const uint8_t* dataOf(const uint8_t* block) { return block + DATA_AT; }

// A non-empty KVIPM_STATE comes first, then the first state= line with a value in kvipm.scenario,
// then kvipm-state. The scenario file and a relative folder name depend on the working folder, so
// processes that are to share a controller must agree on it.
std::string stateFolder()
{
    if (const char* named = std::getenv("KVIPM_STATE")) {
        if (*named)
            return named;
    }
    std::ifstream scenario("kvipm.scenario");
    std::string line;
    while (std::getline(scenario, line)) {
        line = trim(line);
        if (line.compare(0, 6, "state=") == 0 && line.size() > 6)
            return line.substr(6);
    }
    return "kvipm-state";
}

// Fails only when the state folder is missing and cannot be created, for instance because its
// parent does not exist. Missing files inside the folder read as empty.
bool Controller::load()
{
    m_dir = stateFolder();
    if (!isDirectory(m_dir))
        makeDirectory(m_dir);
    if (!isDirectory(m_dir))
        return false;
    std::ifstream controller(m_dir + "/controller");
    std::string line;
    while (std::getline(controller, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so a value may contain further ones. A repeated key keeps
        // its first place in m_order and takes the last value.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq));
        if (m_values.find(key) == m_values.end())
            m_order.push_back(key);
        m_values[key] = trim(line.substr(eq + 1));
    }
    std::ifstream partitions(m_dir + "/partitions");
    bool any = false;
    while (std::getline(partitions, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Set before the label check, so a file whose lines are all refused still does not count
        // as a fresh controller.
        any = true;
        Partition partition;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            // Fields are split at blanks, so no value can contain one. Unknown keys are skipped,
            // and an absent field keeps the default of Partition.
            std::size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = field.substr(0, eq);
            std::string value = field.substr(eq + 1);
            if (key == "type")
                partition.type = value;
            else if (key == "bit")
                partition.bit = static_cast<unsigned>(parseNumber(value, 0));
            else if (key == "label")
                partition.label = value;
            else if (key == "chunks")
                partition.chunks = static_cast<unsigned long>(parseNumber(value, 0));
            else if (key == "attached")
                partition.attached = value == "1";
        }
        // The label names the partition's folder under parts/: one plain path
        // component, never a way out of it.
        if (!isPlainLabel(partition.label)) {
            log("VIOLATION partition label \"" + partition.label + "\" is not a plain name; partition ignored");
            // save writes m_partitions only, so the ignored line is gone from the file after this
            // call.
            continue;
        }
        m_partitions.push_back(partition);
    }
    // The defaults need both a missing controller file and no partition line. With a controller
    // file present the store stays empty, so a test can describe a controller without partitions.
    if (!any && !controller.is_open()) {
        // A fresh controller: the repository and the journal partition.
        Partition images;
        images.bit = 0;
        images.label = "TRV022";
        Partition journal;
        journal.bit = 1;
        journal.label = "TRV023";
        m_partitions = {images, journal};
    }
    makeDirectory(partsDir());
    for (const Partition& partition : m_partitions)
        makeDirectory(partsDir() + "/" + partition.folder());
    // Both callbacks capture this and look at m_values when they are called, so they deliver the
    // current value of a knob. The disks are owned by this Controller and must not outlive it.
    m_hostDisks = std::make_unique<kvipmsim::HostDisks>(
        m_dir, [this](const std::string& key) { return get(key); }, [this](const std::string& line) { log(line); });
    m_hostDisks->load();
    return true;
}

// An attached partition shows on the host as a disk; a detached one goes.
void Controller::presentOnHost(const Partition& partition, bool attached)
{
    if (!attached) {
        m_hostDisks->detach(partition.isDynamic(), partition.bit);
        return;
    }
    kvipmsim::PresentedPartition shown;
    shown.dynamic = partition.isDynamic();
    shown.bit = partition.bit;
    shown.label = partition.label;
    std::error_code ignored;
    // An absolute path stays valid for a process with another working folder. The error code
    // overload is used so that a failure does not throw through the library call.
    shown.folder = std::filesystem::absolute(partsDir() + "/" + partition.folder(), ignored).string();
    // A chunk is 32768 bytes, so 64 chunks give 2097152. A static partition has no recorded size
    // and passes 0.
    shown.capacity = partition.isDynamic() ? partition.chunks * 32768ul : 0;
    m_hostDisks->attach(shown);
}

// Rewrites both files from memory. Keys known from the file come first in their old order, then
// the new ones in the sorted order of the map. Erased keys disappear, and so do comment lines,
// which load does not keep.
void Controller::save()
{
    m_hostDisks->save();
    std::ofstream controller(m_dir + "/controller", std::ios::trunc);
    std::vector<std::string> written;
    for (const std::string& key : m_order) {
        auto it = m_values.find(key);
        if (it != m_values.end()) {
            controller << key << "=" << it->second << "\n";
            written.push_back(key);
        }
    }
    for (const auto& entry : m_values) {
        bool done = false;
        for (const std::string& key : written)
            done = done || key == entry.first;
        if (!done)
            controller << entry.first << "=" << entry.second << "\n";
    }
    std::ofstream partitions(m_dir + "/partitions", std::ios::trunc);
    for (const Partition& partition : m_partitions) {
        partitions << "type=" << partition.type << " bit=" << partition.bit << " label=" << partition.label;
        if (partition.isDynamic())
            partitions << " chunks=" << partition.chunks;
        // Written as 1 or 0 because load takes nothing but "1" as attached.
        partitions << " attached=" << (partition.attached ? 1 : 0) << "\n";
    }
}

// A key with an empty value returns the empty text and not the fallback. number still ends up with
// its fallback then, because parseNumber refuses empty text.
std::string Controller::get(const std::string& key, const std::string& fallback) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
}

void Controller::log(const std::string& line)
{
    std::ofstream out(m_dir + "/kvipm.log", std::ios::app);
    out << line << "\n";
}

// The name under which the knobs address a request: a2.<sub-command> for the
// flash-store command, cmd.<command> for the others (both two hex digits).
std::string Controller::requestKey() const
{
    // C0 A2 07 gives a2.07 and C0 BF gives cmd.bf. This runs before the checks; bytes 0 to 2 lie
    // inside the fixed block whatever the lengths say.
    const uint8_t* data = dataOf(m_in);
    if (data[0] == 0xC0 && data[1] == 0xA2)
        return "a2." + hexByte(data[2]);
    return "cmd." + hexByte(data[1]);
}

// Checks what is common to all requests and stops at the first error, whose reason goes into why
// for the log.
bool Controller::checkHeader(std::string& why) const
{
    for (std::size_t i = 0; i < 16; ++i) {
        if (m_in[i] != 0) {
            why = "library header not cleared (byte " + std::to_string(i) + ")";
            return false;
        }
    }
    if (getLE32(m_in + 16) != 11) {
        why = "reqType " + std::to_string(getLE32(m_in + 16)) + ", expected 11";
        return false;
    }
    if (m_in[20] != 0x20 || m_in[21] != 0 || m_in[22] != 0 || m_in[23] != 0) {
        why = "responder address " + hexBytes(m_in + 20, 4) + ", expected 20 00 00 00";
        return false;
    }
    // This test has to come before the loop below, which starts at m_reqLen. A request has at
    // least its net function and command byte; a response length of 0 is allowed, because the cold
    // reset asks for none.
    if (m_reqLen < 2 || m_reqLen > DATA_SIZE || m_rspLen > DATA_SIZE) {
        why = "lengths " + std::to_string(m_reqLen) + "/" + std::to_string(m_rspLen) + " outside the data area";
        return false;
    }
    const uint8_t* data = dataOf(m_in);
    // Catches leftovers in a reused block: after a 7-byte request, data bytes 7 to 39 must be 0.
    for (std::size_t i = m_reqLen; i < DATA_SIZE; ++i) {
        if (data[i] != 0) {
            why = "data byte " + std::to_string(i) + " beyond the request length is not 0";
            return false;
        }
    }
    return true;
}

struct Layout {
    uint8_t netfn;
    uint8_t command;
    int sub;           // -1: no sub-command
    uint32_t reqLen;
    uint32_t rspLen;
};

// A request must match a row and carry exactly its lengths. Sub-command 0x09 has no row, because
// checkLayout handles its two forms before it searches here. A response length includes net
// function, command and completion code, so 9 leaves six bytes for m_out.
constexpr Layout layouts[] = {
    {0xC0, 0xA2, 0x00, 8, 9},
    {0xC0, 0xA2, 0x01, 7, 5},
    {0xC0, 0xA2, 0x03, 7, 13},
    {0xC0, 0xA2, 0x04, 9, 14},
    {0xC0, 0xA2, 0x05, 13, 7},
    {0xC0, 0xA2, 0x06, 13, 7},
    {0xC0, 0xA2, 0x07, 14, 9},
    {0xC0, 0xA2, 0x08, 11, 11},
    {0xC0, 0xA2, 0x0A, 8, 7},
    {0xC0, 0xA2, 0x11, 7, 7},
    {0xC0, 0xAD, -1, 4, 6},
    {0xC0, 0xAE, -1, 4, 6},
    {0xC0, 0xBD, -1, 2, 30},
    {0xC0, 0xBF, -1, 3, 30},
    {0xC0, 0xB0, -1, 4, 30},
    {0x18, 0x59, -1, 6, 30},
    {0x18, 0x02, -1, 2, 0},
};

// from and to are both included: 7 and 8 check two bytes.
bool zeroBytes(const uint8_t* data, std::size_t from, std::size_t to, std::string& why)
{
    for (std::size_t i = from; i <= to; ++i) {
        if (data[i] != 0) {
            why = "byte " + std::to_string(i) + " must be 0";
            return false;
        }
    }
    return true;
}

// 0x00 to 0x0A without 0x02, and 0x11. These are the 0xA2 rows of the layout table plus 0x09, and
// a new sub-command has to be added in both places before its status can be asked for.
bool isKnownSubCommand(uint8_t sub)
{
    return sub <= 0x0A ? sub != 0x02 : sub == 0x11;
}

// Compares the request with the one form its command allows, changing no state. Values that depend
// on the state, such as the handle or the position in a hash hand-over, are left to command and
// handOverStep.
bool Controller::checkLayout(std::string& why) const
{
    const uint8_t* d = dataOf(m_in);
    uint32_t reqLen = m_reqLen;
    uint32_t rspLen = m_rspLen;
    if (d[0] == 0xC0 && d[1] == 0xA2 && d[2] == 0x09) {
        // The hash hand-over: a header and data requests.
        if (d[5] == 0) {
            if (reqLen != 13 || rspLen != 7) {
                why = "hash header lengths " + std::to_string(reqLen) + "/" + std::to_string(rspLen) + ", expected 13/7";
                return false;
            }
            if (d[6] != 0) {
                why = "hash header mask low byte must be 0";
                return false;
            }
            return zeroBytes(d, 8, 12, why);
        }
        if (d[5] != 1) {
            why = "hash request kind " + hexByte(d[5]) + " is neither header nor data";
            return false;
        }
        if (reqLen != 17 || rspLen != 7) {
            why = "hash data lengths " + std::to_string(reqLen) + "/" + std::to_string(rspLen) + ", expected 17/7";
            return false;
        }
        // The characters must be packed at the front: after the first 0 no further character may
        // follow. How many a request must carry depends on its position, which handOverStep
        // checks.
        bool ended = false;
        for (std::size_t i = 6; i <= 15; ++i) {
            bool hex = (d[i] >= '0' && d[i] <= '9') || (d[i] >= 'a' && d[i] <= 'f');
            if (d[i] == 0) {
                ended = true;
            } else if (!hex || ended) {
                why = "hash data byte " + std::to_string(i) + " is not a lower-case hex digit";
                return false;
            }
        }
        return zeroBytes(d, 16, 16, why);
    }
    const Layout* layout = nullptr;
    for (const Layout& candidate : layouts) {
        if (candidate.netfn == d[0] && candidate.command == d[1] && (candidate.sub < 0 || candidate.sub == d[2]))
            layout = &candidate;
    }
    if (layout == nullptr) {
        why = "unknown request " + hexBytes(d, 3);
        return false;
    }
    if (reqLen != layout->reqLen || rspLen != layout->rspLen) {
        why = "lengths " + std::to_string(reqLen) + "/" + std::to_string(rspLen) + ", expected "
              + std::to_string(layout->reqLen) + "/" + std::to_string(layout->rspLen);
        return false;
    }
    if (d[1] != 0xA2) {
        switch (d[1]) {
        case 0xAD:
        case 0xAE:
            return zeroBytes(d, 2, 3, why);
        case 0xBF:
            if (d[2] != 1) {
                why = "firmware version request byte 2 must be 1";
                return false;
            }
            return true;
        // Byte 3 is not checked, because it selects the power supply whose values handle returns.
        case 0xB0:
            if (d[2] != 0x0A) {
                why = "power-supply request byte 2 must be 0a";
                return false;
            }
            return true;
        case 0x59:
            if (d[3] != 0xEA) {
                why = "system info parameter must be ea";
                return false;
            }
            return zeroBytes(d, 2, 2, why) && zeroBytes(d, 4, 5, why);
        default:
            return true;
        }
    }
    // Except when a session is opened with 0x00, bytes 3 and 4 hold the session handle. They are
    // left out here and compared in command once the layout is right.
    switch (d[2]) {
    case 0x00:
        return zeroBytes(d, 3, 3, why) && zeroBytes(d, 6, 7, why);
    case 0x01:
    case 0x03:
        return zeroBytes(d, 5, 6, why);
    case 0x04:
        if (d[5] != 0x00 && d[5] != 0x80) {
            why = "partition type " + hexByte(d[5]) + " is neither 00 nor 80";
            return false;
        }
        // Eight partitions of each type: bit indexes 0 to 7.
        if (d[6] > 7) {
            why = "partition bit " + std::to_string(d[6]) + " out of range";
            return false;
        }
        return zeroBytes(d, 7, 8, why);
    case 0x05:
    case 0x06:
        return zeroBytes(d, 5, 5, why) && zeroBytes(d, 7, 9, why) && zeroBytes(d, 11, 12, why);
    case 0x07:
        if (std::memcmp(d + 7, "SECUPD", 6) != 0) {
            why = "drop box label is not SECUPD";
            return false;
        }
        if (d[13] != 0x40) {
            why = "partition attribute " + hexByte(d[13]) + ", expected 40";
            return false;
        }
        // The chunk count has its low byte first, so 40 00 asks for 64 chunks.
        if ((d[5] | (d[6] << 8)) == 0) {
            why = "no chunks requested";
            return false;
        }
        return true;
    case 0x08:
        return zeroBytes(d, 5, 5, why) && zeroBytes(d, 7, 10, why);
    case 0x0A:
        // A status request may name any known sub-command but its own.
        if (!isKnownSubCommand(d[5]) || d[5] == 0x0A) {
            why = "status asked for unknown sub-command " + hexByte(d[5]);
            return false;
        }
        return zeroBytes(d, 6, 7, why);
    case 0x11:
        return zeroBytes(d, 5, 5, why);
    default:
        return true;
    }
}

// Among the flash-store requests only 0x00, which opens the session, works without one. The other
// commands, the cold reset included, need no session.
bool Controller::needsSession() const
{
    const uint8_t* d = dataOf(m_in);
    return d[0] == 0xC0 && d[1] == 0xA2 && d[2] != 0x00;
}

// Without a times knob the other knobs of the key stay in force for later calls. With
// times.a2.07=2 the first use leaves 1 and the second removes the whole group, so the third such
// request is answered normally.
void Controller::consumeKnobs(const std::string& key)
{
    std::string timesKey = "times." + key;
    if (m_values.find(timesKey) == m_values.end())
        return;
    long left = number(timesKey, 1) - 1;
    if (left > 0) {
        setNumber(timesKey, left);
        return;
    }
    for (const char* knob : {"cc.", "status.", "pending.", "pendcode.", "pollstatus.", "callfail.", "times."})
        erase(knob + key);
}

// The handle the controller hands out next (never 0) becomes the session's.
uint16_t Controller::takeNextHandle()
{
    // Handles stay within 16 bits: after 0xFFFF the stored next_handle is 0, which the next call
    // turns into 1. The value 0 is kept out because closing and resetting store it as the handle
    // of no session.
    long next = number("next_handle", 0x1001) & 0xFFFF;
    if (next == 0)
        next = 1;
    setNumber("handle", next);
    setNumber("next_handle", (next + 1) & 0xFFFF);
    return static_cast<uint16_t>(next);
}

// The knob rehandle=<n>: the n-th flash-store request of the session answered
// with success from now on (opening and closing not counted) hands out a new
// handle in its response; from then on only the new one is accepted.
void Controller::maybeChangeHandle()
{
    const uint8_t* d = dataOf(m_in);
    if (d[1] != 0xA2 || d[2] == 0x00 || d[2] == 0x01 || m_values.find("rehandle") == m_values.end()
        || m_out.size() < 2)
        return;
    // With rehandle=3 the first two counted requests leave 2 and 1, and the third changes the
    // handle. Status requests count too. An answer forced by a cc knob has an empty m_out and is
    // not counted.
    long left = number("rehandle", 1) - 1;
    if (left > 0) {
        setNumber("rehandle", left);
        return;
    }
    erase("rehandle");
    uint16_t next = takeNextHandle();
    // The answer to this request already carries the new handle in data[3] and data[4], low byte
    // first, so a caller has to take the handle over from each response.
    m_out[0] = static_cast<uint8_t>(next & 0xFF);
    m_out[1] = static_cast<uint8_t>(next >> 8);
}

// The key is type and bit together: static bit 0 and dynamic bit 0 are different partitions. The
// pointer leads into m_partitions and is good only until an element is added or removed there.
Partition* Controller::findPartition(bool dynamic, unsigned bit)
{
    for (Partition& partition : m_partitions) {
        if (partition.isDynamic() == dynamic && partition.bit == bit)
            return &partition;
    }
    return nullptr;
}

uint16_t Controller::bitmap(bool dynamic) const
{
    uint16_t bits = 0;
    for (const Partition& partition : m_partitions) {
        // Bits of 16 and above would not fit the result and are left out. Static partitions at
        // bits 0 and 1 give 0x0003.
        if (partition.isDynamic() == dynamic && partition.bit < 16)
            bits = static_cast<uint16_t>(bits | (1u << partition.bit));
    }
    return bits;
}

// The hash hand-over: a header, then four data requests in order, ten
// characters each and two in the last; the fourth completes it.
void Controller::handOverStep(uint8_t& cc)
{
    // Progress is kept in hash_mask, hash_text and hash_parts, because each request is answered by
    // a new Controller. A header starts the sequence over at any point.
    const uint8_t* d = dataOf(m_in);
    if (d[5] == 0) {
        setNumber("hash_mask", d[7]);
        set("hash_text", "");
        setNumber("hash_parts", 0);
        return;
    }
    // hash_parts counts the data requests accepted so far. At 0, 1 and 2 ten characters are due
    // and at 3 the last two, 32 in all; -1 stands for a missing header.
    std::size_t count = 0;
    while (count < 10 && d[6 + count] != 0)
        ++count;
    long parts = number("hash_parts", -1);
    if (parts < 0 || parts > 3 || count != (parts == 3 ? 2u : 10u)) {
        log(parts < 0 ? std::string("VIOLATION hash data without a header")
                      : "VIOLATION hash data request " + std::to_string(parts + 1) + " carries " + std::to_string(count)
                            + " characters");
        // Without the counter further data requests are refused too, so the caller has to begin
        // again with a header.
        erase("hash_parts");
        cc = CC_INVALID;
        return;
    }
    set("hash_text", get("hash_text") + std::string(reinterpret_cast<const char*>(d + 6), count));
    if (parts < 3) {
        setNumber("hash_parts", parts + 1);
        return;
    }
    // Erased before the document is carried out, so the sequence is over whether that succeeds or
    // fails.
    erase("hash_parts");
    set("hash", get("hash_text"));
    carryOut(cc);
}

// The fourth data request: the drop box named in the header must exist and be
// detached; then the document service carries its update.xml out.
void Controller::carryOut(uint8_t& cc)
{
    // Counted before any check, so doc.refuse=2 hits the second hand-over whatever became of the
    // first.
    long handOver = number("handovers", 0) + 1;
    setNumber("handovers", handOver);
    if (number("doc.refuse", 0) == handOver) {
        log("REFUSED hand-over " + std::to_string(handOver) + " (doc.refuse)");
        cc = CC_FAILURE;
        return;
    }
    unsigned mask = static_cast<unsigned>(number("hash_mask", 0));
    // The mask must have exactly one of the low eight bits set. 0x04 stops at bit 2, while 0x00
    // and 0x05 run on to 8 and name no drop box.
    unsigned bit = 0;
    while (bit < 8 && mask != (1u << bit))
        ++bit;
    Partition* dropBox = bit < 8 ? findPartition(true, bit) : nullptr;
    if (dropBox == nullptr || dropBox->attached) {
        log(dropBox ? "VIOLATION hand-over while the drop box is attached"
                    : "VIOLATION hand-over names no drop box (mask " + hexByte(mask) + ")");
        cc = CC_FAILURE;
        return;
    }
    std::vector<kvipmsim::StaticPartition> statics;
    for (const Partition& partition : m_partitions) {
        if (!partition.isDynamic())
            statics.push_back({partition.label, partsDir() + "/" + partition.folder(), partition.attached});
    }
    kvipmsim::DocumentKnobs knobs;
    knobs.skipOrder = number("doc.skip", -1);
    knobs.flipOrder = number("doc.flip", -1);
    knobs.journal.journalFile = m_dir + "/journal";
    knobs.journal.depStatus = number("dep.status", 0);
    knobs.journal.answer = get("answer");
    std::string folder = partsDir() + "/" + dropBox->folder();
    auto started = std::chrono::steady_clock::now();
    kvipmsim::DocumentResult result = kvipmsim::carryOutDocument(folder, statics, get("hash"), knobs);
    long micros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    if (!result.done) {
        log((result.unsupported ? "UNSUPPORTED " : "VIOLATION ") + result.why + "; nothing changed");
        cc = CC_FAILURE;
        return;
    }
    // Unlike handovers, docs counts only the documents that were carried out, so the copies are
    // numbered without gaps, starting with 1-update.xml. A copy that fails lands in ec and does
    // not change the answer.
    long carried = number("docs", 0) + 1;
    setNumber("docs", carried);
    makeDirectory(m_dir + "/docs");
    std::error_code ec;
    std::filesystem::copy_file(folder + "/update.xml", m_dir + "/docs/" + std::to_string(carried) + "-update.xml",
                               std::filesystem::copy_options::overwrite_existing, ec);
    // A journal entry's document is kept beside its request.
    if (std::filesystem::is_regular_file(folder + "/input.xml", ec))
        std::filesystem::copy_file(folder + "/input.xml", m_dir + "/docs/" + std::to_string(carried) + "-input.xml",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    log("DOC " + std::to_string(carried) + " carried out, " + std::to_string(result.entries) + " entries");
    log("TIME handover " + std::to_string(micros) + " us");
}

// Carries out a request that has passed the layout and session checks and sets cc and m_out. The
// first switch answers the commands other than 0xA2; 0xA2 passes through its default to the switch
// on the sub-command.
void Controller::handle(uint8_t& cc)
{
    const uint8_t* d = dataOf(m_in);
    cc = CC_SUCCESS;
    // m_out holds data[3] on; flash-store answers start with the handle.
    uint16_t handle = static_cast<uint16_t>(number("handle", 0));
    if (d[1] == 0xA2) {
        m_out.assign(2, 0);
        m_out[0] = static_cast<uint8_t>(handle & 0xFF);
        m_out[1] = static_cast<uint8_t>(handle >> 8);
    }
    if (d[0] == 0x18 && d[1] == 0x02) {
        // Cold reset: the session ends, partitions go away from the host, and
        // the controller refuses sessions while it restarts.
        set("session", "0");
        set("handle", "0");
        for (Partition& partition : m_partitions)
            partition.attached = false;
        m_hostDisks->detachAll();
        setNumber("resets", number("resets", 0) + 1);
        // With reset_refusals=3 the next three attempts to open a session fail and the fourth can
        // succeed.
        setNumber("refuse_sessions", number("reset_refusals", 0));
        return;
    }
    switch (d[1]) {
    case 0xAD:
        m_out = {static_cast<uint8_t>(number("type", 0)), 0, 0};
        return;
    case 0xAE:
        m_out = {static_cast<uint8_t>(number("access", 0)), 0, 0};
        return;
    case 0xBD:
        // These 27 bytes and the three leading ones make up the 30 that the layout table demands.
        m_out.assign(27, 0);
        // The answer lies in the completion code itself: 1 when the knob is set to a non-zero
        // number, otherwise 0.
        cc = static_cast<uint8_t>(number("monolithic", 0) ? 1 : 0);
        return;
    case 0xBF:
        m_out.assign(27, 0);
        m_out[0] = static_cast<uint8_t>(number("fw_major", 1));
        m_out[1] = static_cast<uint8_t>(number("fw_minor", 0));
        return;
    case 0xB0: {
        m_out.assign(27, 0);
        // Byte 3 selects the knobs, for example psu.1.flags. In the answer the flags are data[4],
        // the version is data[9] to data[12], lowest byte first, and the text starts at data[13]
        // and is cut after 17 characters.
        std::string prefix = "psu." + std::to_string(d[3]) + ".";
        m_out[1] = static_cast<uint8_t>(number(prefix + "flags", 0));
        putLE32(m_out.data() + 6, static_cast<uint32_t>(number(prefix + "version", 0)));
        std::string text = get(prefix + "text");
        for (std::size_t i = 0; i < text.size() && 10 + i < m_out.size(); ++i)
            m_out[10 + i] = static_cast<uint8_t>(text[i]);
        return;
    }
    case 0x59:
        m_out.assign(27, 0);
        m_out[8] = static_cast<uint8_t>(number("ps_count", 2));
        return;
    default:
        break;
    }

    switch (d[2]) {
    case 0x00: {
        // Tested before the open session, so each refused attempt lowers the count by one.
        if (number("refuse_sessions", 0) > 0) {
            setNumber("refuse_sessions", number("refuse_sessions", 0) - 1);
            cc = CC_FAILURE;
            return;
        }
        if (number("session", 0)) {
            cc = CC_SESSION_IN_PROGRESS;
            return;
        }
        uint16_t next = takeNextHandle();
        set("session", "1");
        setNumber("timeout", d[4] | (d[5] << 8));
        setNumber("sessions", number("sessions", 0) + 1);
        m_out = {static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>(next >> 8), 0, 0, 0, 0};
        return;
    }
    case 0x01:
        set("session", "0");
        set("handle", "0");
        // handle was read before the session was cleared, so this answer still carries the handle
        // of the session just closed.
        m_out.resize(2);
        return;
    case 0x03: {
        // The bitmaps go out with the high byte first, unlike the handle. With static bits 0 and 1
        // data[5] and data[6] are 00 03; the dynamic bitmap follows in data[9] and data[10].
        uint16_t stat = bitmap(false);
        uint16_t dyn = bitmap(true);
        m_out.resize(10, 0);
        m_out[2] = static_cast<uint8_t>(stat >> 8);
        m_out[3] = static_cast<uint8_t>(stat & 0xFF);
        m_out[6] = static_cast<uint8_t>(dyn >> 8);
        m_out[7] = static_cast<uint8_t>(dyn & 0xFF);
        return;
    }
    case 0x04: {
        Partition* partition = findPartition(d[5] == 0x80, d[6]);
        if (partition == nullptr) {
            cc = CC_FAILURE;
            return;
        }
        m_out.resize(11, 0);
        m_out[2] = d[5];
        m_out[3] = d[6];
        // The label starts at data[7] and is cut to six bytes; a shorter one is followed by zeros.
        for (std::size_t i = 0; i < 6 && i < partition->label.size(); ++i)
            m_out[4 + i] = static_cast<uint8_t>(partition->label[i]);
        return;
    }
    case 0x05:
    case 0x06: {
        bool attach = d[2] == 0x05;
        m_out.resize(4, 0);
        // Byte 6 is the mask of static partitions and byte 10 that of dynamic ones. An attach that
        // names a missing partition fails, but the existing ones in the masks are attached all the
        // same. A detach skips missing ones without an error.
        for (int dynamic = 0; dynamic < 2; ++dynamic) {
            uint8_t bits = d[dynamic ? 10 : 6];
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((bits & (1u << bit)) == 0)
                    continue;
                Partition* partition = findPartition(dynamic != 0, bit);
                if (partition) {
                    partition->attached = attach;
                    presentOnHost(*partition, attach);
                } else if (attach)
                    cc = CC_FAILURE;
            }
        }
        return;
    }
    case 0x07: {
        unsigned long chunks = static_cast<unsigned long>(d[5] | (d[6] << 8));
        // Takes the lowest free dynamic bit, and fails when all eight are in use. The answer does
        // not carry the bit; a caller finds it through the bitmap of sub-command 0x03.
        unsigned bit = 0;
        while (bit < 8 && findPartition(true, bit))
            ++bit;
        if (bit == 8 || chunks > static_cast<unsigned long>(number("dyn_max_chunks", 65535))) {
            cc = CC_FAILURE;
            return;
        }
        Partition dropBox;
        dropBox.type = "dynamic";
        dropBox.bit = bit;
        dropBox.label = "SECUPD";
        dropBox.chunks = chunks;
        m_partitions.push_back(dropBox);
        // A new drop box is empty, whatever an earlier one left.
        std::error_code ec;
        std::filesystem::remove_all(partsDir() + "/" + dropBox.folder(), ec);
        makeDirectory(partsDir() + "/" + dropBox.folder());
        m_out.resize(6, 0);
        return;
    }
    case 0x08: {
        m_out.resize(m_rspLen > 3 ? m_rspLen - 3 : 0, 0);
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((d[6] & (1u << bit)) == 0)
                continue;
            // Handles the first drop box that the mask names and ends there. An attached one is
            // kept and answered with its own code. The return after the erase is needed, because
            // partition no longer refers to the deleted drop box and the index has shifted.
            for (std::size_t i = 0; i < m_partitions.size(); ++i) {
                Partition& partition = m_partitions[i];
                if (!partition.isDynamic() || partition.bit != bit)
                    continue;
                if (partition.attached) {
                    cc = CC_PARTITIONS_ATTACHED;
                    return;
                }
                std::error_code ec;
                std::filesystem::remove_all(partsDir() + "/" + partition.folder(), ec);
                m_partitions.erase(m_partitions.begin() + static_cast<long>(i));
                return;
            }
        }
        cc = CC_FAILURE;
        return;
    }
    case 0x09:
        m_out.resize(4, 0);
        handOverStep(cc);
        return;
    case 0x0A: {
        // poll.07=2 answers pending twice, leaving 1 and then 0; the third request reports
        // pollfinal.07 and removes both keys. A negative count stays pending without end. With no
        // poll key the status is success at once.
        std::string pollKey = "poll." + hexByte(d[5]);
        uint8_t status = CC_SUCCESS;
        if (m_values.find(pollKey) != m_values.end()) {
            long left = number(pollKey, 0);
            if (left < 0) {
                status = CC_PENDING;
            } else if (left > 0) {
                setNumber(pollKey, left - 1);
                status = CC_PENDING;
            } else {
                status = static_cast<uint8_t>(number("pollfinal." + hexByte(d[5]), 0));
                erase(pollKey);
                erase("pollfinal." + hexByte(d[5]));
            }
        }
        m_out.resize(4, 0);
        // The status of the sub-command asked about goes into data[5]; the completion code in
        // data[2] speaks for the status request itself.
        m_out[2] = status;
        return;
    }
    case 0x11:
        // Keeps the last flag, while state_flags collects the whole sequence, such as 1,0,1.
        setNumber("state_flag", d[6]);
        set("state_flags", get("state_flags") + (get("state_flags").empty() ? "" : ",") + std::to_string(d[6]));
        m_out.resize(4, 0);
        return;
    default:
        cc = CC_INVALID;
        return;
    }
}

// Returns 0 only when the callfail knob asks for it. Malformed and refused requests return 1 as
// well and carry their result in the completion code, so a caller has to look at the return value,
// the status word and the code.
unsigned short Controller::command(const uint8_t* request, uint8_t* response)
{
    std::memcpy(m_in, request, BLOCK_SIZE);
    m_reqLen = getLE32(m_in + 24);
    m_rspLen = getLE32(m_in + 28);
    const uint8_t* d = dataOf(m_in);
    log("REQ req=" + std::to_string(m_reqLen) + " rsp=" + std::to_string(m_rspLen)
        + " data=" + hexBytes(d, m_reqLen <= DATA_SIZE ? m_reqLen : DATA_SIZE));

    std::string key = requestKey();
    // Tested before the layout, so it applies to a malformed request too. The response block is
    // left untouched.
    if (number("callfail." + key, 0)) {
        consumeKnobs(key);
        log("RSP not carried out");
        return 0;
    }

    uint8_t cc = CC_SUCCESS;
    std::string why;
    m_out.clear();
    // A header error skips the layout check, so why holds the first reason.
    bool wellFormed = checkHeader(why) && checkLayout(why);
    if (!wellFormed) {
        log("VIOLATION " + why);
        cc = CC_INVALID;
    } else if (needsSession() && (!number("session", 0) || (d[3] | (d[4] << 8)) != number("handle", -1))) {
        log("REFUSED no session with handle " + hexBytes(d + 3, 2));
        cc = CC_INVALID;
    } else if (m_values.count("cc." + key) && !m_values.count("pending." + key)) {
        // A forced answer: the request has no effect.
        cc = static_cast<uint8_t>(number("cc." + key, 0));
    } else {
        // Reached also when a cc knob is set together with a pending knob: the request then takes
        // effect and the cc knob is not used.
        handle(cc);
        // The request has already been carried out; the knob changes only what the caller is told.
        // With pending.a2.07=2 the drop box exists, the answer is CC_PENDING, and poll.07=2 is
        // stored for the status requests to count down.
        if (m_values.count("pending." + key) && d[1] == 0xA2) {
            cc = static_cast<uint8_t>(number("pendcode." + key, CC_PENDING));
            set("poll." + hexByte(d[2]), get("pending." + key));
            setNumber("pollfinal." + hexByte(d[2]), number("pollstatus." + key, 0));
        }
        if (cc == CC_SUCCESS)
            maybeChangeHandle();
    }
    // Read before consumeKnobs, which may erase this knob.
    int32_t status = static_cast<int32_t>(number("status." + key, 0));
    // A malformed request does not use up a knob, so the count in times covers well-formed
    // requests only.
    if (wellFormed)
        consumeKnobs(key);

    // The answer starts as a copy of the request, so bytes 16 to 31 repeat type, address and
    // lengths. The library header is cleared and receives the status in bytes 12 to 15.
    uint8_t out[BLOCK_SIZE];
    std::memcpy(out, m_in, BLOCK_SIZE);
    std::memset(out, 0, 16);
    putLE32(out + 12, static_cast<uint32_t>(status));
    uint8_t* outData = out + DATA_AT;
    std::memset(outData, 0, DATA_SIZE);
    if (m_rspLen > 0) {
        std::vector<uint8_t> bytes = {d[0], d[1], cc};
        bytes.insert(bytes.end(), m_out.begin(), m_out.end());
        // The answer is cut to the length asked for; when there are fewer bytes, the rest stays 0.
        std::size_t count = bytes.size() < m_rspLen ? bytes.size() : m_rspLen;
        if (count > DATA_SIZE)
            count = DATA_SIZE;
        std::memcpy(outData, bytes.data(), count);
    }
    // Written only now, from a local block, so a caller may pass the same block as request and
    // response.
    std::memcpy(response, out, BLOCK_SIZE);
    log("RSP status=" + std::to_string(status) + " data="
        + hexBytes(outData, m_rspLen <= DATA_SIZE ? m_rspLen : DATA_SIZE));
    return 1;
}

}  // namespace

// The library's entry point; extern "C" and default visibility let dlsym find it under its plain
// name. Each call builds a new Controller, so nothing is kept in memory between calls and the
// state folder is the only link from one request to the next.
extern "C" __attribute__((visibility("default"))) unsigned short KVIPMCommand(void* request, void* response)
{
    if (request == nullptr || response == nullptr)
        return 0;
    Controller controller;
    if (!controller.load())
        return 0;
    unsigned short result = controller.command(static_cast<const uint8_t*>(request), static_cast<uint8_t*>(response));
    // Needed after refused requests as well, because counters and knobs may have changed.
    controller.save();
    return result;
}
