// The copy transaction and its operation list: queuing records paths, sizes
// and digests; nothing reaches the flash store until the copy is completed.
#include "OwnedHandles.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Modes that need both a source and a destination. The others pass the empty-path checks in
// AddFile; an xkwa entry with an empty source still fails later, in statSource.
bool needsPaths(exmlMode mode)
{
    return mode == filecopy || mode == dircopy || mode == filemove || mode == dirmove || mode == fileappend;
}

std::string firstComponent(const std::string& path)
{
    // ABC012/dir/f gives ABC012. A path that begins with a slash gives an empty string, which
    // getPartIndex turns into slot 0.
    std::size_t slash = path.find('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// The size and mode of a source to copy. The recorded size is 32 bits wide:
// a source of 4 GiB or more cannot be staged and counts as missing.
void statSource(const std::string& source, cfgEntry& entry)
{
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0)
        throw KAVL_SRCFILEMISSING;
    // Must come before the narrowing below: 4294967295 bytes still fit, while 4294967296 would be
    // recorded as 0.
    if (static_cast<unsigned long long>(info.st_size) > 0xFFFFFFFFull) {
        KAVL_DBG("Source file too large: " + source);
        throw KAVL_SRCFILEMISSING;
    }
    entry.fileMode = static_cast<uint32_t>(info.st_mode);
    entry.fileSize = static_cast<uint32_t>(info.st_size);
}

bool isQueued(const std::vector<cfgEntry>& entries, const std::string& source, const std::string& destination)
{
    for (const cfgEntry& entry : entries) {
        if (entry.source == source && entry.destination == destination)
            return true;
    }
    return false;
}

}  // namespace

std::string fileHash(const std::string& path)
{
    static md5wrapper md5;
    FileDescriptor file(host().openForReading(path));
    return md5.getHashFromDescriptor(file.get());
}

bool secureTarvo::StartCopyFile()
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (l_state != 0) {
            KAVL_DBG("l_state != 0");
            throw KAVL_EWRONGORDER;
        }
        m_cfgEntries.clear();
        l_state = 1;
        m_recordSeq = 1;
        m_firstFileDone = 0;
        m_currentBeforeKnown = false;
        return true;
    });
}

bool secureTarvo::AddFile(std::string source, std::string destination, exmlMode mode)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (source.empty() && needsPaths(mode))
            throw KAVL_NOSRCFILE;
        if (destination.empty() && needsPaths(mode))
            throw KAVL_NODESTFILE;
        if (l_state == 0)
            throw KAVL_ADDORDERERROR;
        if (isQueued(m_cfgEntries, source, destination))
            return true;

        cfgEntry entry;
        std::string slotPath;
        switch (mode) {
        case filecopy:
        case fileappend:
            statSource(source, entry);
            entry.source = source;
            entry.destination = destination;
            slotPath = destination;
            entry.hash = fileHash(source);
            break;
        case filemove:
        case dirmove:
            entry.source = source;
            entry.destination = destination;
            slotPath = source;
            break;
        case filedelete:
        case dirmake:
            entry.destination = destination;
            slotPath = destination;
            break;
        case dirdelete:
            entry.source = source;
            slotPath = source;
            break;
        case xkwa:
            statSource(source, entry);
            entry.source = source;
            entry.hash = fileHash(source);
            break;
        default:
            // dircopy and the journal modes record no paths.
            break;
        }
        // The slot of the partition that the named path lies on; 0 when none.
        entry.partIndex = getPartIndex(firstComponent(slotPath));
        entry.order = m_recordSeq++;
        entry.mode = static_cast<uint32_t>(mode);
        entry.hashAlgorithm = 1;
        m_cfgEntries.push_back(entry);
        return true;
    });
}

bool secureTarvo::AddFile(std::string source, std::string destination, bool /*flag*/)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (source.empty())
            throw KAVL_NOSRCFILE;
        if (destination.empty())
            throw KAVL_NODESTFILE;
        if (l_state == 0)
            throw KAVL_ADDORDERERROR;
        if (isQueued(m_cfgEntries, source, destination))
            return true;
        cfgEntry entry;
        statSource(source, entry);
        entry.hash = fileHash(source);
        entry.order = ++m_recordSeq;
        entry.source = source;
        entry.destination = destination;
        entry.mode = filecopy;
        entry.hashAlgorithm = 1;
        entry.partIndex = GetPartNum(destination);
        m_cfgEntries.push_back(entry);
        return true;
    });
}

bool secureTarvo::DeleteTarvoFile(std::string path)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        cfgEntry entry;
        entry.order = ++m_recordSeq;
        entry.destination = path;
        entry.mode = filedelete;
        entry.hashAlgorithm = 1;
        entry.partIndex = getPartIndex(firstComponent(path));
        m_cfgEntries.push_back(entry);
        return true;
    });
}

unsigned short GetPartNum(std::string path)
{
    if (path.empty())
        return 0;
    // As atoi reads it (glibc's atoi is strtol cast to int), without its
    // undefined overflow.
    long value = std::strtol(firstComponent(path).c_str(), nullptr, 10);
    // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535. A first component that does not
    // start with a number gives 0.
    return static_cast<unsigned short>(static_cast<unsigned long>(value) & 0xFFFF);
}

// Closes the transaction without carrying anything out. The queued entries stay in memory until
// StartCopyFile clears them, but AddFile refuses new ones from here on.
bool secureTarvo::EndCopyFile()
{
    l_state = 0;
    return true;
}
