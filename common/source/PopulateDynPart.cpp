// Filling one drop-box batch: whole files and folders while they fit, or the
// next piece of a file too large for the drop box, one piece per batch.
#include "kavl.h"
#include "md5wrapper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Puts configuration entries into a drop box until the next one no longer fits, and records what
// it handled in a manifest. populateDynPart walks m_cfgEntries from next, hands whole files and
// folders to doCopy, and writes a piece of an oversized file itself, with its MD5 digest in the
// piece's own manifest entry. How far a split has come is kept in the entry (copyOffset and
// splitState), so the caller must pass next back unchanged, against the same list, to go on. A
// true return with next below the list size means another batch is due.
const uint32_t eps = 0x100000;
const char* const updFileName = "update.xml";
const char* const fileChunkName = "FileChunk";

namespace {

constexpr uint16_t SPLIT_STATE_MASK = 0x3F;
constexpr uint16_t SPLIT_DONE = 1;
constexpr uint16_t SPLIT_IN_PROGRESS = 2;
// splitState holds the state in its low 6 bits and the piece number above them: piece 3 in
// progress is (3 << 6) | 2 = 194, and 194 >> 6 gives 3 back.
constexpr unsigned SPLIT_PIECE_SHIFT = 6;

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Pairs with the calloc below; the default delete would not match it.
struct MemoryFreer {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};

}  // namespace

char* strcpy_s(char* buffer, uint32_t count, const char* text)
{
    return std::strncpy(buffer, text, count);
}

char* strcat_s(char* buffer, uint32_t count, const char* text)
{
    return std::strncat(buffer, text, count);
}

int doCopy(std::string dropBoxDir, std::string destination, std::string source, exmlMode mode)
{
    // The folders on the way, one level at a time, below the partition label.
    std::size_t first = destination.find('/');
    if (first != std::string::npos) {
        // For P/a/b/f.txt this makes a and then a/b; the last part is the target and is left to
        // the command below. mkdir fails on a folder that exists, so the status is logged but not
        // acted on.
        for (std::size_t at = destination.find('/', first + 1); at != std::string::npos;
             at = destination.find('/', at + 1)) {
            std::string folder = dropBoxDir + destination.substr(first + 1, at - first - 1);
            std::string command = "mkdir " + shellQuote(folder) + " > /dev/null 2>&1";
            int status = host().runCommand(command);
            KAVL_DBG(command + (status < 0 ? " failed" : " succeeded"));
        }
    }
    std::string target = dropBoxDir + pathInPartition(destination);
    std::string command;
    switch (mode) {
    case filecopy:
        command = "/bin/cp " + shellQuote(source) + " " + shellQuote(target) + " > /dev/null";
        break;
    case dirmake:
        command = "/bin/mkdir -p " + shellQuote(target) + " > /dev/null 2>&1";
        break;
    case xkwa:
        command = "/bin/cp " + shellQuote(source) + " " + shellQuote(dropBoxDir) + " > /dev/null";
        break;
    default:
        return 0;
    }
    KAVL_DBG("Executing command " + command);
    return host().runCommand(command);
}

bool secureTarvo::populateDynPart(std::string mountDir, std::ostringstream* manifest, uint32_t& next,
                                  uint32_t dropBoxSize)
{
    static md5wrapper md5;
    try {
        uint32_t spaceLeft = dropBoxSize;
        // eps stays free in each batch. A 4 MiB box takes pieces of 3 MiB, so a 7 MiB file goes
        // out as 3, 3 and 1. The subtraction is unsigned, so dropBoxSize must be above eps.
        const uint32_t pieceMax = dropBoxSize - eps;
        uint32_t i = next;
        while (i < m_cfgEntries.size()) {
            cfgEntry& entry = m_cfgEntries[i];
            KAVL_DBG("Source: " + entry.source);
            KAVL_DBG("Destination: " + entry.destination);
            // A split once begun is carried on, even if a later, larger box could take the whole
            // file.
            bool splitting = (entry.splitState & SPLIT_STATE_MASK) == SPLIT_IN_PROGRESS;
            if (entry.mode == filecopy && (splitting || entry.fileSize > pieceMax)) {
                unsigned piece = entry.splitState >> SPLIT_PIECE_SHIFT;
                std::string name = fileChunkName + std::to_string(piece);
                uint32_t left = entry.fileSize > entry.copyOffset ? entry.fileSize - entry.copyOffset : 0;
                uint32_t size = left < pieceMax ? left : pieceMax;
                // The sum is made in 64 bits, so it cannot wrap. A full piece needs an empty box:
                // if earlier entries took space, it waits for the next batch.
                if (static_cast<uint64_t>(size) + eps > spaceLeft) {
                    KAVL_DBG("FileSize > AvailableSpace");
                    next = i;
                    return true;
                }
                KAVL_DBG("Split File: Creating Chunk");
                std::size_t got = 0;
                std::string pieceHash;
                {
                    // Zero-filled by the allocator: fresh pages need no clearing.
                    std::unique_ptr<unsigned char, MemoryFreer> buffer(
                        static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size) + 1, 1)));
                    if (!buffer)
                        throw std::bad_alloc();
                    FilePtr in(std::fopen(entry.source.c_str(), "rb"));
                    if (in && size > 0 && std::fseek(in.get(), static_cast<long>(entry.copyOffset), SEEK_SET) == 0)
                        got = std::fread(buffer.get(), 1, size, in.get());
                    if (got == 0) {
                        KAVL_DBG("Could not read file");
                        throw KAVL_INTERROR;
                    }
                    // A piece that does not reach the drop box whole fails the
                    // batch: its digest would describe a short file.
                    std::FILE* out = std::fopen(host().path(mountDir + name).c_str(), "wb");
                    bool written = out != nullptr && std::fwrite(buffer.get(), 1, got, out) == got;
                    // fwrite may only fill the stdio buffer, so flush and close count too. They
                    // stand to the left of written so that they run even after an earlier failure;
                    // otherwise the stream would stay open.
                    written = out != nullptr && std::fflush(out) == 0 && written;
                    written = out != nullptr && std::fclose(out) == 0 && written;
                    host().runCommand("sync");
                    if (!written) {
                        KAVL_DBG("Could not write file " + mountDir + name);
                        throw KAVL_INTERROR;
                    }
                    // The piece file holds exactly these bytes: its digest is
                    // taken from them, not from reading the file back.
                    pieceHash = md5.getHashFromBytes(buffer.get(), got);
                }
                // Moves on by the bytes read, not those asked for, so the next piece makes up a
                // short read.
                entry.copyOffset += static_cast<uint32_t>(got);
                cfgEntry pieceEntry;
                pieceEntry.order = entry.order;
                // Piece 0 creates the target and later pieces append to it, so they have to be
                // applied in order.
                pieceEntry.mode = piece == 0 ? filecopy : fileappend;
                pieceEntry.hashAlgorithm = 1;
                pieceEntry.source = name;
                pieceEntry.destination = entry.destination;
                pieceEntry.hash = pieceHash;
                pieceEntry.fileSize = static_cast<uint32_t>(got);
                if (!AddCfgEntry(manifest, pieceEntry, true)) {
                    KAVL_DBG("AddCfgEntry failed");
                    throw KAVL_INTERROR;
                }
                if (entry.copyOffset < entry.fileSize) {
                    // After piece 0 this stores (1 << 6) | 2 = 66; the next call starts at the
                    // same entry with piece 1.
                    entry.splitState = static_cast<uint16_t>(((piece + 1) << SPLIT_PIECE_SHIFT) | SPLIT_IN_PROGRESS);
                    next = i;
                } else {
                    entry.splitState = SPLIT_DONE;
                    KAVL_DBG("Last Split File Chunk");
                    next = i + 1;
                }
                KAVL_DBG("Split File: Chunk " + name);
                return true;
            }
            // A file that comes here is at most pieceMax long, so it fits an empty box and the
            // next batch cannot stall on it.
            if (entry.mode == filecopy && static_cast<uint64_t>(entry.fileSize) + eps > spaceLeft) {
                KAVL_DBG("FileSize > AvailableSpace");
                next = i;
                return true;
            }
            bool inManifest = true;
            switch (entry.mode) {
            case filecopy:
            case dirmake:
            case xkwa:
                if (doCopy(mountDir, entry.destination, entry.source, static_cast<exmlMode>(entry.mode)) < 0) {
                    KAVL_DBG("doCopy failed");
                    throw KAVL_INTERROR;
                }
                break;
            // These need no data in the drop box; the manifest entry alone carries them.
            case filemove:
            case dirmove:
            case filedelete:
            case dirdelete:
                break;
            case fileappend:
                KAVL_DBG("fileappend ignored");
                inManifest = false;
                break;
            default:
                KAVL_DBG("Unhandled mode");
                inManifest = false;
                break;
            }
            if (inManifest) {
                if (!AddCfgEntry(manifest, entry, false)) {
                    KAVL_DBG("AddCfgEntry failed");
                    throw KAVL_INTERROR;
                }
                entry.splitState = SPLIT_DONE;
            }
            // Entries other than plain files are not checked against the space, so the result is
            // held at 0 rather than wrapping.
            spaceLeft = entry.fileSize < spaceLeft ? spaceLeft - entry.fileSize : 0;
            ++i;
        }
        next = static_cast<uint32_t>(m_cfgEntries.size());
        return true;
    } catch (uint8_t) {
        // next is left as it was. A std::bad_alloc is not caught here and goes on to the caller.
        KAVL_DBG("populateDynPart failed");
        return false;
    }
}
