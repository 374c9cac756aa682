// Filling one drop-box batch: whole files and folders while they fit, or the
// next piece of a file too large for the drop box, one piece per batch.
#include "OwnedHandles.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cstdio>
#include <cstring>
#include <memory>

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

// A piece travels from the source to the drop box in blocks of at most this
// size: a piece of up to 28 MiB is never held in memory whole.
constexpr std::size_t PIECE_BLOCK = 1 << 20;

// A path as one argument of cp or mkdir that neither the shell nor the tool
// reads as anything else: quoted, and a relative path that begins with "-"
// (an update folder or image named like an option) led by "./". Every other
// path keeps its text.
std::string pathArgument(const std::string& path)
{
    return shellQuote(!path.empty() && path[0] == '-' ? "./" + path : path);
}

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
        for (std::size_t at = destination.find('/', first + 1); at != std::string::npos;
             at = destination.find('/', at + 1)) {
            std::string folder = dropBoxDir + destination.substr(first + 1, at - first - 1);
            std::string command = "mkdir " + pathArgument(folder) + " > /dev/null 2>&1";
            int status = host().runCommand(command);
            KAVL_DBG(command + (status < 0 ? " failed" : " succeeded"));
        }
    }
    std::string target = dropBoxDir + pathInPartition(destination);
    std::string command;
    switch (mode) {
    case filecopy:
        command = "/bin/cp " + pathArgument(source) + " " + pathArgument(target) + " > /dev/null";
        break;
    case dirmake:
        command = "/bin/mkdir -p " + pathArgument(target) + " > /dev/null 2>&1";
        break;
    case xkwa:
        command = "/bin/cp " + pathArgument(source) + " " + pathArgument(dropBoxDir) + " > /dev/null";
        break;
    default:
        return 0;
    }
    KAVL_DBG("Executing command " + command);
    return host().runCommand(command);
}

namespace {

// A filecopy operation too large for the drop box, or one whose pieces have
// begun, goes in pieces.
bool needsSplitting(const cfgEntry& entry, uint32_t pieceMax)
{
    return entry.mode == filecopy
        && ((entry.splitState & SPLIT_STATE_MASK) == SPLIT_IN_PROGRESS || entry.fileSize > pieceMax);
}

// The piece's bytes as they reached the drop box, and their digest.
struct PieceCopy {
    std::size_t bytes = 0;
    std::string hash;
};

// Up to size bytes of the source from offset into the piece file target,
// read and written block by block; each block is fed to the digest as it is
// written, so the digest is that of the piece file as written. No byte read:
// "Could not read file", and no piece file is made. A piece that does not
// reach the drop box whole fails the batch: its digest would describe a
// short file.
PieceCopy copyPiece(const std::string& source, uint32_t offset, uint32_t size, const std::string& target)
{
    static md5wrapper md5;
    const std::size_t blockSize = size < PIECE_BLOCK ? size : PIECE_BLOCK;
    std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
    FileStream in(std::fopen(source.c_str(), "rbe"));
    std::size_t got = 0;
    if (in && size > 0 && std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) == 0)
        got = std::fread(block.get(), 1, blockSize, in.get());
    if (got == 0) {
        KAVL_DBG("Could not read file");
        throw KAVL_INTERROR;
    }
    PieceCopy copy;
    MD5_CTX digest;
    md5.begin(digest);
    std::FILE* out = std::fopen(host().path(target).c_str(), "wbe");
    bool written = out != nullptr;
    while (written && got > 0) {
        written = std::fwrite(block.get(), 1, got, out) == got;
        md5.add(digest, block.get(), got);
        copy.bytes += got;
        const std::size_t left = size - copy.bytes;
        got = left == 0 ? 0 : std::fread(block.get(), 1, left < blockSize ? left : blockSize, in.get());
    }
    written = out != nullptr && std::fflush(out) == 0 && written;
    written = out != nullptr && std::fclose(out) == 0 && written;
    host().runCommand("sync");
    if (!written) {
        KAVL_DBG("Could not write file " + target);
        throw KAVL_INTERROR;
    }
    copy.hash = md5.finish(digest);
    return copy;
}

// The manifest entry of a piece: piece 0 is copied to the destination, every
// later one appended to it.
cfgEntry pieceEntryFor(const cfgEntry& entry, unsigned piece, const std::string& name, const PieceCopy& copy)
{
    cfgEntry pieceEntry;
    pieceEntry.order = entry.order;
    pieceEntry.mode = piece == 0 ? filecopy : fileappend;
    pieceEntry.hashAlgorithm = 1;
    pieceEntry.source = name;
    pieceEntry.destination = entry.destination;
    pieceEntry.hash = copy.hash;
    pieceEntry.fileSize = static_cast<uint32_t>(copy.bytes);
    return pieceEntry;
}

// The next piece of operation i, when it fits the space left: the index at
// which the next batch starts (i again while pieces remain).
uint32_t placePiece(const std::string& mountDir, std::ostringstream* manifest, cfgEntry& entry, uint32_t i,
                    uint32_t pieceMax, uint32_t spaceLeft)
{
    const unsigned piece = entry.splitState >> SPLIT_PIECE_SHIFT;
    const std::string name = fileChunkName + std::to_string(piece);
    const uint32_t left = entry.fileSize > entry.copyOffset ? entry.fileSize - entry.copyOffset : 0;
    const uint32_t size = left < pieceMax ? left : pieceMax;
    if (static_cast<uint64_t>(size) + eps > spaceLeft) {
        KAVL_DBG("FileSize > AvailableSpace");
        return i;
    }
    KAVL_DBG("Split File: Creating Chunk");
    const PieceCopy copy = copyPiece(entry.source, entry.copyOffset, size, mountDir + name);
    entry.copyOffset += static_cast<uint32_t>(copy.bytes);
    if (!AddCfgEntry(manifest, pieceEntryFor(entry, piece, name, copy), true)) {
        KAVL_DBG("AddCfgEntry failed");
        throw KAVL_INTERROR;
    }
    uint32_t next;
    if (entry.copyOffset < entry.fileSize) {
        entry.splitState = static_cast<uint16_t>(((piece + 1) << SPLIT_PIECE_SHIFT) | SPLIT_IN_PROGRESS);
        next = i;
    } else {
        entry.splitState = SPLIT_DONE;
        KAVL_DBG("Last Split File Chunk");
        next = i + 1;
    }
    KAVL_DBG("Split File: Chunk " + name);
    return next;
}

// An operation that needs no splitting, by its mode: its data or folder in
// the drop box and its manifest entry.
void placeOperation(const std::string& mountDir, std::ostringstream* manifest, cfgEntry& entry)
{
    switch (entry.mode) {
    case filecopy:
    case dirmake:
    case xkwa:
        if (doCopy(mountDir, entry.destination, entry.source, static_cast<exmlMode>(entry.mode)) < 0) {
            KAVL_DBG("doCopy failed");
            throw KAVL_INTERROR;
        }
        break;
    case filemove:
    case dirmove:
    case filedelete:
    case dirdelete:
        break;
    case fileappend:
        KAVL_DBG("fileappend ignored");
        return;
    default:
        KAVL_DBG("Unhandled mode");
        return;
    }
    if (!AddCfgEntry(manifest, entry, false)) {
        KAVL_DBG("AddCfgEntry failed");
        throw KAVL_INTERROR;
    }
    entry.splitState = SPLIT_DONE;
}

}  // namespace

bool secureTarvo::populateDynPart(std::string mountDir, std::ostringstream* manifest, uint32_t& next,
                                  uint32_t dropBoxSize)
{
    try {
        uint32_t spaceLeft = dropBoxSize;
        const uint32_t pieceMax = dropBoxSize - eps;
        for (uint32_t i = next; i < m_cfgEntries.size(); ++i) {
            cfgEntry& entry = m_cfgEntries[i];
            KAVL_DBG("Source: " + entry.source);
            KAVL_DBG("Destination: " + entry.destination);
            // One piece per batch.
            if (needsSplitting(entry, pieceMax)) {
                next = placePiece(mountDir, manifest, entry, i, pieceMax, spaceLeft);
                return true;
            }
            if (entry.mode == filecopy && static_cast<uint64_t>(entry.fileSize) + eps > spaceLeft) {
                KAVL_DBG("FileSize > AvailableSpace");
                next = i;
                return true;
            }
            placeOperation(mountDir, manifest, entry);
            spaceLeft = entry.fileSize < spaceLeft ? spaceLeft - entry.fileSize : 0;
        }
        next = static_cast<uint32_t>(m_cfgEntries.size());
        return true;
    } catch (uint8_t) {
        KAVL_DBG("populateDynPart failed");
        return false;
    }
}
