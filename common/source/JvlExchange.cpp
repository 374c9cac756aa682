// The drop-box request exchange shared by the journal entry, the journal query
// and the dependency check: drop box created, attached and mounted, request
// document and data files written, detached, digest handed over, answer read
// back where the caller wants one, drop box deleted. A failed step raises its
// code; each caller's handler stores it and cleans up by its own table.
#include "JvlExchange.h"
#include "md5wrapper.h"

#include "PlainFile.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// The mount directory followed by a file name, cut to 1023 characters.
std::string dropBoxPath(const char* mountDir, const char* name)
{
    char path[1024];
    strcpy_s(path, 1024, mountDir);
    strcat_s(path, 1023 - static_cast<uint32_t>(std::strlen(path)), name);
    return path;
}

// A file that did not get written whole is an entry the controller would take
// short: open, write and close are each checked.
void writeDropBoxFile(const std::string& path, const std::string& text)
{
    DescriptorStream out(openReplacing(host().path(path)), std::ios::out | std::ios::binary);
    if (!out.is_open()) {
        KAVL_DBG("Open of " + path + " failed.");
        throw KAVL_READWRITEERR;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) {
        KAVL_DBG("Write of " + path + " failed.");
        throw KAVL_READWRITEERR;
    }
}

}  // namespace

std::string fillJvlRequest(exmlMode mode, const std::string& source, const std::string& destination,
                           const std::string& hash)
{
    cfgEntry entry;
    entry.order = 1;
    entry.mode = mode;
    entry.hashAlgorithm = 1;
    entry.source = source;
    entry.destination = destination;
    entry.hash = hash;
    JvlRequest.clear();
    JvlRequest.push_back(entry);
    std::ostringstream request;
    CreateJVLConfigFile(&request, JvlRequest);
    return request.str();
}

bool secureTarvo::runJvlExchange(const JvlExchange& how, const std::string& request, uint16_t& mask)
{
    static md5wrapper l_md5;
    unsigned int granted = 0;
    // The drop box is made at the size the request needs. A creation that
    // fails keeps the code it stored and leaves nothing to clean up.
    if (!CreateDropBox(dynDriveName, how.size, &granted)) {
        KAVL_DBG("CreateDropBox failed");
        KAVL_DBG(std::string(how.name) + " failed");
        return false;
    }
    // The creation has put the drop box's mask in its row; every attach and
    // detach of this exchange uses it. The controller may grant less than was
    // asked for: too small a drop box cannot take the request.
    mask = tarvoPartInfo[dynPartSlot].mask;
    if (granted < how.size) {
        KAVL_DBG(how.sizeSmallLine);
        throw KAVL_PARTSIZESMALL;
    }
    std::string digest;
    if (how.digestBeforeAttach) {
        digest = l_md5.getHashFromString(request);
        if (how.logDigestBeforeAttach) {
            KAVL_DBG(digest);
            KAVL_DBG("Initiating the update.");
        }
    }
    // Attached and mounted, the drop box receives the request and its files.
    writeJvlRequest(how, request, mask, digest);
    // Detached, the drop box is the controller's to read.
    if (!DetachPartition(0, mask, 0)) {
        KAVL_DBG(std::string("DetachPartition failed") + dynDriveName);
        throw KAVL_DETACHFAILED;
    }
    KAVL_DBG("DetachPartition succeeded");
    // The request goes to the controller by the digest of update.xml; a true
    // hand-over means the controller has carried the request out.
    if (!SecureTarvoCopy(m_session, digest)) {
        KAVL_DBG("SecureTarvoCopy failed");
        throw KAVL_STCFAILED;
    }
    KAVL_DBG("SecureTarvoCopy succeeded");
    // A query or dependency check reads the controller's answer back now.
    if (how.readAnswer)
        how.readAnswer(mask);
    // The exchange ends with the drop box deleted; a delete that fails comes
    // after the controller has already taken the request.
    if (!DeleteDropBox()) {
        KAVL_DBG(how.deleteFailLine);
        throw KAVL_DELETEDROPBOXERR;
    }
    KAVL_DBG(how.deleteOkLine);
    return true;
}

// The drop box attached and mounted, the request document and the data files
// written into it, each followed by a sync when the caller asks for one (the
// digest taken now unless it was before).
void secureTarvo::writeJvlRequest(const JvlExchange& how, const std::string& request, uint16_t mask,
                                  std::string& digest)
{
    static md5wrapper l_md5;
    if (!AttachPartition(0, mask, 0)) {
        KAVL_DBG("AttachPartition failed.");
        throw KAVL_NODYNPRESENT;
    }
    KAVL_DBG("AttachPartition succeeded.");
    char mountDir[1024];
    getDynPartDrive(dynDriveName, mountDir);
    KAVL_DBG(std::string("Dynamic partition mount point found") + mountDir);
    if (!how.digestBeforeAttach)
        digest = l_md5.getHashFromString(request);
    std::string requestPath = dropBoxPath(mountDir, updFileName);
    if (how.queryLines) {
        KAVL_DBG("update.xml path: " + requestPath);
        KAVL_DBG("Update.xml Hash: " + digest);
        KAVL_DBG("Update.xml Content: " + request);
    } else {
        KAVL_DBG("update.xml File Hash: " + digest);
        KAVL_DBG("update.xml Contents: " + request);
    }
    writeDropBoxFile(requestPath, request);
    if (how.syncAfterEachFile)
        host().runCommand("sync");
    if (how.queryLines)
        KAVL_DBG("update.xml written");
    for (const auto& file : how.dataFiles) {
        writeDropBoxFile(dropBoxPath(mountDir, file.first.c_str()), file.second);
        if (how.syncAfterEachFile)
            host().runCommand("sync");
    }
    if (how.copyData)
        how.copyData(mountDir);
    syncAll("");
}

std::string secureTarvo::readJvlAnswer(uint16_t mask, const char* missingLine)
{
    // The controller has left its answer in the drop box: attached again, it
    // is mounted at the same place.
    if (!AttachPartition(0, mask, 0)) {
        KAVL_DBG("AttachPartition failed.");
        throw KAVL_NODYNPRESENT;
    }
    char mountDir[1024];
    getDynPartDrive(dynDriveName, mountDir);
    std::string path = dropBoxPath(mountDir, curInvFileName);
    KAVL_DBG(std::string("Dynamic Partition mount point: ") + mountDir);
    KAVL_DBG("output.xml path: " + path);
    // No output.xml, or one that cannot be opened, is an answer missing.
    struct stat info {};
    if (::stat(host().path(path).c_str(), &info) != 0) {
        KAVL_DBG(missingLine);
        throw KAVL_NOFILEFOUND;
    }
    DescriptorStream in(host().openForReading(host().path(path)), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KAVL_DBG("Open of output.xml failed.");
        throw KAVL_NOFILEFOUND;
    }
    // The whole file into a zeroed buffer one byte longer; the answer's text
    // ends at its first zero byte.
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length < 0) {
        KAVL_DBG("Length of output.xml cannot be read.");
        throw KAVL_NOFILEFOUND;
    }
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(length) + 1]());
    in.seekg(0, std::ios::beg);
    in.read(buffer.get(), length);
    in.close();
    return std::string(buffer.get());
}

void secureTarvo::detachJvlAnswer(uint16_t mask)
{
    // Detached again before the exchange deletes the drop box.
    if (!DetachPartition(0, mask, 0)) {
        KAVL_DBG("DetachPartition failed");
        throw KAVL_DETACHFAILED;
    }
}
