/*
 * Answers ioctl requests from a table of ports read once out of the scenario file, and writes a
 * log of what was asked and answered. Each request passes checkRequest (is it well formed for the
 * descriptor's generation), findPort (does the scenario have that port) and carryOut (fill the
 * record or pick the errno), and answer turns the result into the return value and errno. The open
 * map and the closed set, kept by opened and closed, decide which generation a descriptor speaks.
 * The ports come from prepare, so until it has run a well-formed request gets ENODEV. A breach of
 * protocol is logged as a VIOLATION line and never stops the program.
 */
#include "SimMptDriver.h"

#include "HostPaths.h"
#include "MPTIoctlRecords.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

// What each generation's driver takes: the request, its record size, the
// maxDataSize the record must carry.
struct MptRequest {
    int gen;
    unsigned long number;
    const char* name;
    std::size_t size;
    // Equal to size for the queries, 0 for the resets.
    long maxDataSize;
};

namespace {

// One line of key=value words after its kind.
std::map<std::string, std::string> wordsOf(std::istringstream& in)
{
    std::map<std::string, std::string> words;
    std::string word;
    while (in >> word) {
        // The split is at the first =, so a value may hold further ones but no blanks. A key given
        // twice keeps its last value, and a bare word is stored with an empty one.
        std::size_t eq = word.find('=');
        if (eq != std::string::npos)
            words[word.substr(0, eq)] = word.substr(eq + 1);
        else
            words[word] = "";
    }
    return words;
}

// False for a missing key, which leaves value as it was, and for empty text or trailing
// characters, which may have changed value: use it only after true.
bool number(const std::map<std::string, std::string>& words, const char* key, long& value)
{
    auto it = words.find(key);
    if (it == words.end())
        return false;
    const std::string& text = it->second;
    char* end = nullptr;
    // The base is chosen here and not left to strtol, whose base 0 would read a leading zero as
    // octal: 010 is 10, 0x10 is 16.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    value = std::strtol(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
    return !text.empty() && end != nullptr && *end == '\0';
}

std::string hexBytes(const void* data, std::size_t size)
{
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        // The cast to unsigned char keeps a byte such as ff from being sign-extended: the bytes 0a
        // ff give "0aff".
        std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(data)[i]);
        text += two;
    }
    return text;
}

// Makes the folders on the way and an empty file; a file already there is emptied.
void touch(const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).flush();
}

// carryOut picks the answer by name, so both generations use the same names for the same kind of
// request. The number and size are what checkRequest matches.
const MptRequest kRequests[] = {
    {1, MPTEVENTQUERY, "eventquery", sizeof(mpt_ioctl_eventquery), sizeof(mpt_ioctl_eventquery)},
    {1, MPTIOCINFO, "iocinfo", sizeof(mpt_ioctl_iocinfo), sizeof(mpt_ioctl_iocinfo)},
    {1, MPTIOCINFO1, "iocinfo84", sizeof(mpt_ioctl_iocinfo_rev1), sizeof(mpt_ioctl_iocinfo_rev1)},
    {1, MPTHARDRESET, "hardreset", sizeof(mpt_ioctl_diag_reset), 0},
    {2, MPT2IOCINFO, "iocinfo", sizeof(mpt2_ioctl_iocinfo), sizeof(mpt2_ioctl_iocinfo)},
    {2, MPT2HARDRESET, "hardreset", sizeof(mpt2_ioctl_diag_reset), 0},
};

const unsigned kReadWrite = 3;   // direction bits 30-31

}  // namespace

// The log's path is built from m_root because root has been moved from by then; this relies on
// m_root being declared before m_logFile.
SimMptDriver::SimMptDriver(std::string root) : m_root(std::move(root)), m_logFile(m_root + "/mptsim.log")
{
}

void SimMptDriver::prepare()
{
    if (m_prepared)
        return;
    // Set before reading, so a scenario is read once even if its file changes later, and the nodes
    // are not emptied again.
    m_prepared = true;
    readScenario();
}

SimMptDriver::~SimMptDriver()
{
    for (const auto& open : m_open)
        violation("fd " + std::to_string(open.first) + " of generation " + std::to_string(open.second)
                  + " still open at exit");
}

void SimMptDriver::log(const std::string& line)
{
    // Opened anew for each line, so a line is in the file as soon as the call returns.
    std::ofstream out(m_logFile, std::ios::app);
    out << line << '\n';
}

void SimMptDriver::violation(const std::string& reason)
{
    log("VIOLATION " + reason);
}

// A missing file gives no ports and no nodes. A faulty line is logged as a violation and skipped,
// and the lines after it still count.
void SimMptDriver::readScenario()
{
    std::ifstream in(m_root + "/mptsim.scenario");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        std::map<std::string, std::string> w = wordsOf(words);
        long gen = 0;
        if (!number(w, "gen", gen) || (gen != 1 && gen != 2)) {
            violation("scenario line without gen=1 or gen=2: " + line);
            continue;
        }
        if (kind == "node") {
            const std::string when = w["when"];
            // Only start makes the node here; the other accepted words leave the node absent for
            // now.
            if (when == "start")
                touch(m_root + (gen == 1 ? hostpath::MPTCTL : hostpath::MPT2CTL));
            else if (when != "modprobe" && when != "mknod" && when != "never")
                violation("node line with when=" + when + ": " + line);
        } else if (kind == "port") {
            Port port;
            port.gen = static_cast<int>(gen);
            long value = 0;
            if (!number(w, "num", value) || value < 0) {
                violation("port line without num=: " + line);
                continue;
            }
            port.num = static_cast<unsigned>(value);
            // An optional key that is missing or not a number keeps the default of Port. For
            // example, "port gen=1 num=0 info=5" answers the information request with errno 5 and
            // the others with success.
            if (number(w, "bus", value))
                port.bus = static_cast<unsigned>(value);
            if (number(w, "dev", value))
                port.dev = static_cast<unsigned>(value);
            if (number(w, "func", value))
                port.func = static_cast<unsigned>(value);
            if (number(w, "proc", value))
                port.proc = value != 0;
            if (number(w, "subdevice", value))
                port.subdevice = static_cast<unsigned>(value);
            if (number(w, "event", value))
                port.event = static_cast<int>(value);
            if (number(w, "info", value))
                port.info = static_cast<int>(value);
            if (number(w, "info84", value))
                port.info84 = static_cast<int>(value);
            if (number(w, "reset", value))
                port.reset = static_cast<int>(value);
            // Asked with count first, since w["driver"] alone would yield an empty string and lose
            // the default version.
            if (w.count("driver"))
                port.driver = w["driver"];
            m_ports.push_back(port);
            if (port.gen == 1 && port.proc)
                touch(m_root + hostpath::PROC_MPT_IOC + std::to_string(port.num));
        } else {
            violation("unknown scenario line: " + line);
        }
    }
}

int SimMptDriver::generationOf(const std::string& fixedPath)
{
    if (fixedPath == hostpath::MPTCTL)
        return 1;
    if (fixedPath == hostpath::MPT2CTL)
        return 2;
    return 0;
}

void SimMptDriver::opened(int fd, int generation, int flags)
{
    log("open fd=" + std::to_string(fd) + " gen=" + std::to_string(generation));
    if ((flags & O_ACCMODE) != O_RDWR)
        violation("fd " + std::to_string(fd) + " opened without O_RDWR");
    m_open[fd] = generation;
    // The kernel hands out freed descriptor numbers again, so a reopened one must stop counting as
    // closed.
    m_closed.erase(fd);
}

bool SimMptDriver::knows(int fd) const
{
    // Closed numbers count too, so a late request or a second close can still be told to be this
    // driver's.
    return m_open.count(fd) != 0 || m_closed.count(fd) != 0;
}

void SimMptDriver::closed(int fd)
{
    if (m_open.erase(fd) == 0) {
        violation("close of fd " + std::to_string(fd) + " that is not open");
        return;
    }
    m_closed.insert(fd);
    log("close fd=" + std::to_string(fd));
}

const SimMptDriver::Port* SimMptDriver::findPort(int gen, unsigned num) const
{
    // Both generations may number their ports from 0, so gen is part of the key. Of two lines for
    // the same port the first wins.
    for (const Port& port : m_ports) {
        if (port.gen == gen && port.num == num)
            return &port;
    }
    return nullptr;
}

int SimMptDriver::answer(int error)
{
    if (error == 0)
        return 0;
    // Call this after the last log line, since writing the log may change errno.
    errno = error;
    return -1;
}

int SimMptDriver::ioctl(int fd, unsigned long request, void* argument)
{
    ++m_requests;
    int gen = 0;
    int error = 0;
    const MptRequest* known = checkRequest(fd, request, argument, gen, error);
    if (known == nullptr)
        return answer(error);
    mpt_ioctl_header header;
    // checkRequest has made sure that there is a record; the header opens it in both generations.
    std::memcpy(&header, argument, sizeof header);
    const Port* port = findPort(gen, header.iocnum);
    if (port == nullptr) {
        // Not a violation: asking for a port that does not exist is a well-formed request.
        log("rc=-1 errno=" + std::to_string(ENODEV) + " note=no-such-port");
        return answer(ENODEV);
    }
    std::string note;
    error = carryOut(*known, *port, static_cast<unsigned char*>(argument), note);
    log("rc=" + std::string(error == 0 ? "0" : "-1 errno=" + std::to_string(error)) + note);
    return answer(error);
}

// The request as the kernel's entry checks it: an open descriptor, a request
// number of its generation with the record's size and read-write direction,
// a record whose header carries the record's maxDataSize and no port word.
// Null after a violation, with the errno to answer.
const MptRequest* SimMptDriver::checkRequest(int fd, unsigned long request, void* argument, int& gen, int& error)
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lx", request);
    auto open = m_open.find(fd);
    if (open == m_open.end()) {
        violation(std::string("request ") + number + " on fd " + std::to_string(fd) + " that is closed");
        error = EBADF;
        return nullptr;
    }
    gen = open->second;
    // Decode the number as the kernel does: direction, size, type, number.
    const unsigned direction = static_cast<unsigned>((request >> 30) & 3);
    const std::size_t size = mptRequestSize(request);
    const MptRequest* known = nullptr;
    const MptRequest* otherGen = nullptr;
    for (const MptRequest& r : kRequests) {
        // The low 16 bits are type and number without size and direction. Entries that share them
        // are told apart by size; when no size fits, the first stays, so that a wrong size gives
        // EFAULT and not ENOTTY.
        if ((r.number & 0xFFFF) != (request & 0xFFFF))
            continue;
        if (r.gen != gen)
            otherGen = &r;
        else if (known == nullptr || r.size == size)
            known = &r;
    }
    std::string refused;
    if (known == nullptr) {
        refused = std::string(otherGen ? " of the other generation" : " unknown") + " on gen " + std::to_string(gen);
        error = ENOTTY;
    } else if (direction != kReadWrite || size != known->size) {
        refused = " size bits " + std::to_string(size) + " or direction " + std::to_string(direction)
                  + " not the record's " + std::to_string(known->size);
        error = EFAULT;
    } else if (argument == nullptr) {
        refused = " without a record";
        error = EFAULT;
    }
    // The record may be read only past this point: it is not null, and size is that of the table's
    // record.
    if (!refused.empty()) {
        violation(std::string("request ") + number + refused);
        return nullptr;
    }
    mpt_ioctl_header header;
    std::memcpy(&header, argument, sizeof header);
    // Logged before the header is judged, so the bytes of a refused record can be seen too.
    log(std::string("req=") + number + " name=" + known->name + " gen=" + std::to_string(gen)
        + " bytes=" + hexBytes(argument, size));
    if (header.maxDataSize != known->maxDataSize)
        refused = " maxDataSize " + std::to_string(header.maxDataSize) + " not " + std::to_string(known->maxDataSize);
    else if (header.port != 0)
        refused = " with the port word set";
    if (!refused.empty()) {
        violation(std::string("request ") + number + refused);
        error = EFAULT;
        return nullptr;
    }
    return known;
}

// What the port answers: the errno its scenario line gives the request, or 0
// with the record filled in (a reset only notes that it was done).
int SimMptDriver::carryOut(const MptRequest& known, const Port& port, unsigned char* record, std::string& note)
{
    const int gen = known.gen;
    int error = 0;
    if (std::strcmp(known.name, "eventquery") == 0) {
        error = port.event;
        if (error == 0) {
            mpt_ioctl_eventquery* query = reinterpret_cast<mpt_ioctl_eventquery*>(record);
            query->eventEntries = 50;
            query->eventTypes = 0xFFFFFFFF;
        }
    } else if (std::strcmp(known.name, "iocinfo") == 0 || std::strcmp(known.name, "iocinfo84") == 0) {
        const std::size_t size = known.size;
        const bool old = size == sizeof(mpt_ioctl_iocinfo_rev1);
        error = old ? port.info84 : port.info;
        if (error == 0) {
            // Both generations lay the answer out alike.
            mpt_ioctl_iocinfo info;
            // Only size bytes are copied in and back, so the shorter of the records is never
            // overrun, and fields not set below return as the caller sent them.
            std::memcpy(&info, record, size);
            info.adapterType = gen == 1 ? 5 : 7;
            info.port = static_cast<int>(port.num);
            info.pciId = gen == 1 ? 0x0058 : 0x0072;
            info.subSystemDevice = static_cast<int>(port.subdevice);
            info.subSystemVendor = 0x1028;
            std::memset(info.driverVersion, 0, sizeof info.driverVersion);
            // With the memset before it, copying one byte less than the field holds keeps the text
            // terminated, however long the scenario's driver is.
            std::strncpy(info.driverVersion, port.driver.c_str(), sizeof info.driverVersion - 1);
            if (!old)
                info.pciInfo.pciLocation = mptLocationWord(port.bus, port.dev, port.func);
            std::memcpy(record, &info, size);
        }
    } else {
        // The remaining name is hardreset. It changes no state, so later requests are answered as
        // before.
        error = port.reset;
        if (error == 0)
            note = " note=reset port=" + std::to_string(port.num);
    }
    return error;
}
