// Copy completion: the drop box sized to the staged files, filled batch by
// batch, each batch's manifest handed over by its MD5; then the deletion of
// the drop box and the verification. The staging manifest update.xml is
// written here byte for byte: the controller is handed the MD5 of exactly
// these bytes. The hash hand-over and the power-cycle request share the file.
#include "OwnedHandles.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// Hands over the MD5 text in five requests: one header naming the drop box by its mask, then four
// with the characters. Byte 5 tells them apart, 0 for the header and 1 for data.
bool secureTarvo::SecureTarvoCopy(sessionHandle session, std::string md5)
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, session.handle);
    IPMIReqBuf.data[5] = 0;
    putBlockWordLE(IPMIReqBuf, 6, tarvoPartInfo[dynPartSlot].mask);
    IPMIRequest(UPDATEHASH, &IPMIReqBuf, UPDATEHASHHDR_REQLEN, UPDATEHASHHDR_RSPLEN);

    bool sent = false;
    for (std::size_t part = 0; part < 4; ++part) {
        // Cleared for each part, so that the last request carries its two characters followed by
        // zeros and not the remains of the third.
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        putBlockHandle(IPMIReqBuf, session.handle);
        IPMIReqBuf.data[5] = 1;
        // Ten characters a request; the fourth carries the last two.
        std::size_t first = part * 10;
        std::size_t count = part < 3 ? 10 : 2;
        std::string line = std::to_string(part + 1);
        // Part 2, for example, puts characters 20 to 29 into bytes 6 to 15, and part 3 puts 30 and
        // 31 into bytes 6 and 7. The size test keeps a shorter text from being read past its end;
        // the bytes left over stay zero.
        for (std::size_t i = 0; i < count && first + i < md5.size(); ++i) {
            IPMIReqBuf.data[6 + i] = static_cast<uint8_t>(md5[first + i]);
            line += ' ';
            line += md5[first + i];
        }
        KAVL_DBG(line);
        sent = IPMIRequest(UPDATEHASH, &IPMIReqBuf, SECTARVOUP_HASHDATA_REQLEN, SECTARVOUP_HASHDATA_RSPLEN) == 0;
    }
    // Only the last data request tells whether the controller took the text.
    return sent;
}

// Returns 0 on success and -1 on failure, unlike the bool methods around it; setStateFlag likewise
// reports success as 0.
int secureTarvo::regPowerCycle()
{
    if (setStateFlag(5) == 0) {
        KAVL_DBG("Setting the SSM flag succeeded");
        return 0;
    }
    KAVL_DBG("Setting the SSM flag failed");
    return -1;
}

// Rewritten for each batch by getDynPartDrive, then used for clearing old files, for filling the
// drop box and as the start of targetFilePath. Both buffers are global, so two completions must
// not run at once.
char DynMountPoint[1024];
char targetFilePath[1024];

namespace {

// Two chunks of 32 KiB: even a queue without any filecopy entry asks for a drop box of at least
// this size.
constexpr uint64_t MIN_PAYLOAD = 65536;
constexpr uint64_t MAX_DROPBOX = 0x1D00000;

// The drop box for the staged copies: their sizes plus the margin, in 32 KiB
// chunks, never above 29 MiB. The sum is taken wide, so that many or large
// files give the largest drop box and never a wrapped small one.
uint32_t dropBoxSizeFor(const std::vector<cfgEntry>& entries)
{
    uint64_t sum = 0;
    for (const cfgEntry& entry : entries) {
        if (entry.mode == filecopy)
            sum += entry.fileSize;
    }
    if (sum < MIN_PAYLOAD)
        sum = MIN_PAYLOAD;
    // Rounds up to whole chunks: 100000 bytes become 132767 / 32768 = 4 chunks, or 131072 bytes. A
    // sum that is already a multiple stays as it is.
    sum = (sum + DYNCHUNK_SZ - 1) / DYNCHUNK_SZ * DYNCHUNK_SZ;
    // The margin comes after the rounding, so the result need not be a whole number of chunks;
    // CreateDropBox rounds up once more and reports the size it really asked for.
    sum += eps;
    return static_cast<uint32_t>(sum > MAX_DROPBOX ? MAX_DROPBOX : sum);
}

// What a batch leaves in the drop box for the next: the files of the entries
// before the batch index, and the pieces of split files.
void emptyDropBox(const std::vector<cfgEntry>& entries, uint32_t done)
{
    for (uint32_t i = 0; i < done; ++i) {
        const cfgEntry& entry = entries[i];
        if (entry.mode == filecopy || entry.mode == fileappend)
            ::unlink(host().path(DynMountPoint + pathInPartition(entry.destination)).c_str());
    }
    host().runCommand(std::string("rm -f ") + DynMountPoint + fileChunkName + "* > /dev/null 2>&1");
}

// The batch manifest at the drop box's root, byte for byte. Not checked: a
// manifest that did not arrive whole fails the controller's digest check, and
// the hand-over with it.
void writeManifest(const std::string& text)
{
    strcpy_s(targetFilePath, 1024, DynMountPoint);
    strcat_s(targetFilePath, 1023 - static_cast<uint32_t>(std::strlen(targetFilePath)), updFileName);
    KAVL_DBG(std::string("Dynamic Partition volumeLabel: ") + targetFilePath);
    if (FileStream out{std::fopen(host().path(targetFilePath).c_str(), "wbe")}) {
        std::fwrite(text.data(), 1, text.size(), out.get());
        std::fflush(out.get());
    }
    host().runCommand("sync");
    syncAll("");
}

}  // namespace

// One batch: the drop box attached, emptied and filled from the batch index
// on (which the filler advances), its manifest written, the drop box
// detached and the manifest's digest handed over.
void secureTarvo::copyBatch(uint32_t& index, unsigned int granted)
{
    static md5wrapper md5;
    std::ostringstream manifest;
    AddCfgHdr(&manifest);
    if (!AttachPartition(0, tarvoPartInfo[dynPartSlot].mask, dynPartSlot)) {
        KAVL_DBG("AttachPartition failed");
        throw KAVL_NODYNPRESENT;
    }
    KAVL_DBG("AttachPartition succeeded");
    getDynPartDrive(dynDriveName, DynMountPoint);
    KAVL_DBG(std::string("Dynamic Partition Mount Point: ") + DynMountPoint);
    emptyDropBox(m_cfgEntries, index);
    if (!populateDynPart(DynMountPoint, &manifest, index, granted)) {
        KAVL_DBG("populateDynPart failed");
        throw KAVL_FINDMOUNTERR;
    }
    AddCfgFtr(&manifest);
    const std::string text = manifest.str();
    KAVL_DBG("update.xml Contents: " + text);
    const std::string hash = md5.getHashFromString(text);
    KAVL_DBG("update.xml Hash: " + hash);
    writeManifest(text);
    if (!DetachPartition(0, tarvoPartInfo[dynPartSlot].mask, dynPartSlot)) {
        KAVL_DBG("DetachPartition failed");
        throw KAVL_DETACHFAILED;
    }
    KAVL_DBG("DetachPartition succeeded");
    if (!SecureTarvoCopy(m_session, hash)) {
        KAVL_DBG("SecureTarvoCopy failed");
        throw KAVL_STCFAILED;
    }
    KAVL_DBG("SecureTarvoCopy succeeded");
}

// A failed completion detaches the drop box where it may be attached and
// deletes it where it exists; the completion's code stands.
void secureTarvo::cleanUpCopy(uint8_t code)
{
    bool detach = code == KAVL_NODYNPRESENT || code == KAVL_FINDMOUNTERR;
    bool remove = detach || code == KAVL_STCFAILED;
    if (detach) {
        if (DetachPartition(0, tarvoPartInfo[dynPartSlot].mask, dynPartSlot))
            KAVL_DBG("DetachPartition succeeded");
        else
            KAVL_DBG("DetachPartition Failed");
    }
    if (remove) {
        if (DeleteDropBox())
            KAVL_DBG("DeleteDropBox succeeded");
        else
            KAVL_DBG("DeleteDropBox Failed");
    }
    storeErr(code);
}

// The staged list carried out through one drop box: made (unless granted
// already holds the size of one still there; else it receives the size
// made), filled and handed over batch by batch, deleted. handedOver counts
// the batches the controller carried out.
void secureTarvo::carryOut(uint32_t& handedOver, unsigned int& granted)
{
    if (granted == 0) {
        if (!CreateDropBox(dynDriveName, dropBoxSizeFor(m_cfgEntries), &granted)) {
            KAVL_DBG("CreateDrobBox failed");
            throw KAVL_NODYNPRESENT;
        }
        KAVL_DBG("CreateDropBox succeeded");
    }
    for (uint32_t index = 0; index < m_cfgEntries.size(); ++handedOver)
        copyBatch(index, granted);
    if (!DeleteDropBox()) {
        KAVL_DBG("DeleteDropBox Failed");
        throw KAVL_DELETEDROPBOXERR;
    }
    KAVL_DBG("DeleteDropBox succeeded");
}

// A staging that failed after the controller carried out one of its batches
// has left in the component's "current" folder a copy that is not whole, or
// not verified; the next staging would move it into "previous" in place of
// the last whole copy. What "current" holds is deleted, through a drop box of
// its own (or the one whose deletion was just refused, of that size), so that
// the next staging finds it empty and keeps "previous". The staged list, its
// numbering and the completion's code stay as they were.
void secureTarvo::withdrawCurrent(unsigned int dropBoxLeft, bool onlyIfChanged)
{
    const uint8_t code = m_lastError;
    const uint32_t sequence = m_recordSeq;
    std::vector<cfgEntry> staged;
    staged.swap(m_cfgEntries);
    l_state = 1;
    m_recordSeq = 1;
    auto cleanUp = [this](uint8_t failed) { cleanUpCopy(failed); };
    kavlGuard(*this, KAVL_OPERATION().first("Deleting what Current holds failed"), false, [&] {
        if (!queueWithdrawal(staged, onlyIfChanged))
            return false;
        KAVL_DBG("Staging failed after a hand-over: deleting what Current holds");
        uint32_t handedOver = 0;
        carryOut(handedOver, dropBoxLeft);
        KAVL_DBG("Current emptied");
        return true;
    }, cleanUp);
    m_cfgEntries.swap(staged);
    m_recordSeq = sequence;
    storeErr(code);
}

bool secureTarvo::CompleteCopyFile()
{
    auto cleanUp = [this](uint8_t code) { cleanUpCopy(code); };
    uint32_t handedOver = 0;
    unsigned int granted = 0;
    bool done = kavlGuard(*this, KAVL_OPERATION().first("copyPayload failed"), false, [&] {
        if (m_cfgEntries.empty()) {
            // Nothing staged: nothing to carry out and nothing to verify.
            KAVL_DBG("Nothing to copy");
            return true;
        }
        carryOut(handedOver, granted);
        if (!VerifyCopyFiles()) {
            KAVL_DBG("Copy verification Failed");
            throw KAVL_COPYVERIFYFAIL;
        }
        KAVL_DBG("Copy verification Succeeded");
        return true;
    }, cleanUp);
    // A failed hand-over (24) may still have been carried out, all or in
    // part: the controller acts before it answers. After the first batch's,
    // "current" shows whether it was.
    if (!done && (handedOver > 0 || m_lastError == KAVL_STCFAILED))
        withdrawCurrent(m_lastError == KAVL_DELETEDROPBOXERR ? granted : 0, handedOver == 0);
    // The transaction is closed on every way out.
    l_state = 0;
    return done;
}

namespace {

// Indexed by entry.mode, so the order must follow the values of exmlMode; index 0 is a filler. A
// mode inserted in the enum without a word here would shift the names written to the manifest.
const char* const modeWords[] = {"",          "filecopy",   "dircopy",   "filemove", "dirmove",
                                 "filedelete", "dirdelete", "fileappend", "dirmake", "xkwa"};

}  // namespace

// Looks at each input character once, so the ampersands it produces are not escaped again. Quotes
// pass unchanged, which suits element text but not attribute values.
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

std::string baseName(const std::string& path)
{
    // A path such as /tmp/a.bin gives a.bin; without a slash the whole path is returned, and with
    // a trailing slash the result is empty.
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

// Builds the whole element in a string before touching the stream, so an exception while composing
// it returns false without leaving half an element in the manifest. A mode without a case gets no
// path or mode elements.
bool AddCfgEntry(std::ostringstream* out, cfgEntry entry, bool useSource)
{
    try {
        const std::string H = kavlXmlEscape(entry.hash);
        const std::string P = kavlXmlEscape(entry.source);
        // useSource decides whether the controller is pointed at the source path as queued or at
        // the file's place inside the drop box.
        const std::string S = kavlXmlEscape(useSource ? entry.source : pathInPartition(entry.destination));
        std::string destination = entry.destination;
        // AddFile records the directory to delete as source and leaves destination empty, while
        // the manifest names it in the Destination element.
        if (entry.mode == dirdelete)
            destination = entry.source;
        else if (entry.mode == xkwa)
            destination = baseName(entry.source);
        const std::string D = kavlXmlEscape(destination);

        std::string element = "\t<File order=\"" + std::to_string(entry.order) + "\"><Hash>" + H + "</Hash>";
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
        // An entry that names no target gets no Algorithm element, and neither does a
        // hashAlgorithm other than 0 or 1.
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
