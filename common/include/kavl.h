// The flash-store client library: the client object secureTarvo, the
// flash-store type, the request block of the hardware-access library, the
// command tables and their length constants, and the partition table.
#ifndef KAVL_H
#define KAVL_H

#include "Host.h"
#include "HostOS.h"
#include "PlainFile.h"
#include "kavl_error.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Debug file
// ---------------------------------------------------------------------------

extern uint8_t DebugFlag;
extern uint8_t BenchFlag;
extern OutputFile LogFile;
extern const char* const LogFilePath;
extern const char* const KavlDebugMarker;
extern const char* const KavlBenchMarker;

// One debug line: file, ":", line, ": ", text. Written only while DebugFlag is set.
void logTarvoMsg(const char* file, unsigned int line, std::string text);
#define KAVL_DBG(text) logTarvoMsg(__FILE__, __LINE__, (text))

// Every wait of the library goes through here: whole seconds, through the host.
inline unsigned int cm_sleep(unsigned int seconds)
{
    if (seconds > 0)
        host().sleepSeconds(seconds);
    return seconds;
}

// Runs "sync"; the argument is not used.
int syncAll(std::string ignored);

// A hexadecimal integer as a formatted base-16 extraction reads it; 0 when no digit.
int Ascii2Hex(std::string text);

// Runs a command through a pipe; the start of its output (at most 512 bytes,
// up to a NUL byte), empty when nothing could be read.
std::string executeCmd(const std::string& command);
// True when blkid reports the device under that volume label.
bool IsDeviceAvailable(const std::string& label, const std::string& device);
// The block device of the attached flash partition with that label: partition
// 1 of its disk (partition true) or the whole disk; empty when not found.
std::string getDevicePath(const std::string& label, bool partition);

// ---------------------------------------------------------------------------
// Host OS codes and the host's fixed paths
// ---------------------------------------------------------------------------

// The codes REDHAT4 ... REDHAT6 come from the host OS table (HostOS.h).

extern const char* const ESXRel;
extern const char* const RedHatRel;
extern const char* const NewWMXRel;
extern const char* const SuseRel;
extern const char* const ZRTRel;
extern const char* const WMXRel;
extern const char* const RHatPartDir;    // the mount root
extern const char* const StatSecTrvDev;  // the device-link prefix
extern const char* const RHatFdiDir;     // the root of the HAL policy files
extern const char* const HalDaemonScript;
extern const char* const FdiFileRhel4;   // "10-ignore-secupd-rhel4.fdi"
extern const char* const FdiFile;        // "10-ignore-secupd.fdi"

// ---------------------------------------------------------------------------
// Flash-store type, session record, operation entries
// ---------------------------------------------------------------------------

enum etarvoSupport { noTarvoPresent = 0, fullTarvoPresent = 1, TarvoLite = 2, Liter = 3 };
typedef etarvoSupport tarvoSupport_t;

struct sessionHandle {
    uint16_t handle = 0;
    uint8_t active = 0;
    uint16_t statBitmap = 0;
    uint16_t dynBitmap = 0;
};

constexpr uint32_t TARVO_SESSION_TIMEOUT = 1200;

enum exmlMode {
    filecopy = 1,
    dircopy = 2,
    filemove = 3,
    dirmove = 4,
    filedelete = 5,
    dirdelete = 6,
    fileappend = 7,
    dirmake = 8,
    xkwa = 9,
    jvl_update_records = 10,
    jvl_update_entire_inventory = 11,
    jvl_query_current_records = 12,
    jvl_query_history_records = 13,
    jvl_query_event_records = 14,
    jvl_query_dependency = 15
};

struct cfgEntry {
    uint32_t order = 0;
    uint32_t mode = 0;
    uint32_t hashAlgorithm = 0;
    uint32_t reservedA = 0;
    uint32_t fileMode = 0;
    uint32_t fileSize = 0;
    uint32_t reservedB = 0;
    uint32_t copyOffset = 0;
    uint16_t partIndex = 0;
    uint16_t splitState = 0;
    std::string source;
    std::string destination;
    std::string hash;
};

// The MD5 text of a file the client reads (a source it queues, a stored copy,
// package.xml), opened through the host; "-1" when it does not open.
std::string fileHash(const std::string& path);

// ---------------------------------------------------------------------------
// Request documents: the staging manifest and the journal request
// ---------------------------------------------------------------------------

// A text from an entry as the documents carry it: "&", "<" and ">" become
// entity references, every other character stays as it is.
std::string kavlXmlEscape(const std::string& text);

// A flash-store path without its partition label: everything after the
// first "/", or the whole path when it has none (trv022/1234/a.bin gives
// 1234/a.bin). It names the place in a mounted partition or the drop box.
inline std::string pathInPartition(const std::string& path)
{
    std::size_t slash = path.find('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The staging manifest, written around and for each item of a batch.
void AddCfgHdr(std::ostringstream* out);
bool AddCfgEntry(std::ostringstream* out, cfgEntry entry, bool useSource);
void AddCfgFtr(std::ostringstream* out);
// A whole journal request document for the entries; always 1.
int CreateJVLConfigFile(std::ostringstream* out, std::vector<cfgEntry> requests);

// ---------------------------------------------------------------------------
// Drop-box batches
// ---------------------------------------------------------------------------

extern char DynMountPoint[1024];
extern char targetFilePath[1024];
extern const uint32_t eps;              // margin kept free in every batch: 1 MiB
extern const char* const updFileName;   // "update.xml"
extern const char* const fileChunkName; // "FileChunk"

// Places one item in the drop box through the shell; the raw wait status of
// its last command, as the host's command runner returns it.
int doCopy(std::string dropBoxDir, std::string destination, std::string source, exmlMode mode);
// Bounded copy and append of the drop-box users: at most count characters.
char* strcpy_s(char* buffer, uint32_t count, const char* text);
char* strcat_s(char* buffer, uint32_t count, const char* text);

// package.xml and folder listings.
bool string_in_list(std::string name, std::vector<std::string> list);
struct _xmlNode;
// The value text of the element's attribute, or null; it belongs to the document.
const unsigned char* GetAttribute(_xmlNode* node, const char* name);

// ---------------------------------------------------------------------------
// IPMI transport
// ---------------------------------------------------------------------------

// The 72-byte block exchanged with the hardware-access library, for request
// and response alike.
constexpr std::size_t IPMI_DATASIZE = 40;
struct VorIPMICmdIoctlReq {
    uint8_t hdr[12];        // library header; its fourth word is status
    int32_t status;         // call status written by the library
    uint32_t reqType;       // always 11
    uint8_t rsSlaveAddr;    // always TARVO_BMC_ADD
    uint8_t rsLun;          // always 0
    uint8_t reserved[2];
    uint32_t reqLen;        // counted from data[0]
    uint32_t rspLen;        // counted from data[0]
    uint8_t data[IPMI_DATASIZE];
};
static_assert(offsetof(VorIPMICmdIoctlReq, status) == 12, "status at 12");
static_assert(offsetof(VorIPMICmdIoctlReq, reqType) == 16, "reqType at 16");
static_assert(offsetof(VorIPMICmdIoctlReq, rsSlaveAddr) == 20, "rsSlaveAddr at 20");
static_assert(offsetof(VorIPMICmdIoctlReq, rsLun) == 21, "rsLun at 21");
static_assert(offsetof(VorIPMICmdIoctlReq, reqLen) == 24, "reqLen at 24");
static_assert(offsetof(VorIPMICmdIoctlReq, rspLen) == 28, "rspLen at 28");
static_assert(offsetof(VorIPMICmdIoctlReq, data) == 32, "data at 32");
static_assert(sizeof(VorIPMICmdIoctlReq) == 72, "the block is 72 bytes");

constexpr uint32_t IPMI_REQTYPE = 11;
constexpr uint8_t TARVO_BMC_ADD = 0x20;
constexpr uint8_t TARVO_NETFUN_LUN = 0xC0;
constexpr uint8_t IPMI_APP_NETFUN_LUN = 0x18;
constexpr uint16_t IPMI_HDRSIZE = 2;

// Commands of network function 0x30 (data[1]).
enum eOEMIPMIRequestType : unsigned char {
    TARVO_IPMI_OEM_CMD = 0xA2,
    GETTARVOTYPE = 0xAD,
    GETTARVOACCESSSTATE = 0xAE
};
constexpr uint8_t SYSTEMKIND_CMD = 0xBD;
constexpr uint8_t BMCFWVERSION_CMD = 0xBF;
constexpr uint8_t PSUINFO_CMD = 0xB0;
constexpr uint8_t GETSYSINFOPARAM_CMD = 0x59;
constexpr uint8_t COLDRESET_CMD = 0x02;

// Sub-commands of the flash-store command 0xA2 (data[2]).
constexpr uint8_t BEGINTARVOSESS = 0x00;
constexpr uint8_t ENDTARVOSESS = 0x01;
constexpr uint8_t GETPARTINDEX = 0x03;
constexpr uint8_t GETPARTINFO = 0x04;
constexpr uint8_t ATTACHPART = 0x05;
constexpr uint8_t DETACHPART = 0x06;
constexpr uint8_t CREATEDYNPART = 0x07;
constexpr uint8_t DELETEDYNPART = 0x08;
constexpr uint8_t UPDATEHASH = 0x09;
constexpr uint8_t GETTARVOSTATUS = 0x0A;
constexpr uint8_t SETFLAGSTATUS = 0x11;

// Request and response lengths, counted from data[0].
constexpr uint16_t BEGINTARVOSESS_REQLEN = 8, BEGINTARVOSESS_RSPLEN = 9;
constexpr uint16_t ENDTARVOSESS_REQLEN = 7, ENDTARVOSESS_RSPLEN = 5;
constexpr uint16_t GETPARTINDEX_REQLEN = 7, GETPARTINDEX_RSPLEN = 13;
constexpr uint16_t GETPARTINFO_REQLEN = 9, GETPARTINFO_RSPLEN = 14;
constexpr uint16_t ATTACHPART_REQLEN = 13, ATTACHPART_RSPLEN = 7;
constexpr uint16_t DETACHPART_REQLEN = 13, DETACHPART_RSPLEN = 7;
constexpr uint16_t CREATEDYNPART_REQLEN = 14, CREATEDYNPART_RSPLEN = 9;
constexpr uint16_t DELETEDYNPART_REQLEN = 11, DELETEDYNPART_RSPLEN = 7;
// The delete request is sent with a response length of 11, not the 7 above.
constexpr uint16_t DELETEDYNPART_SENTRSPLEN = 11;
constexpr uint16_t UPDATEHASHHDR_REQLEN = 13, UPDATEHASHHDR_RSPLEN = 7;
constexpr uint16_t SECTARVOUP_HASHDATA_REQLEN = 17, SECTARVOUP_HASHDATA_RSPLEN = 7;
constexpr uint16_t GETTARVOSTATUS_REQLEN = 8, GETTARVOSTATUS_RSPLEN = 7;
constexpr uint16_t SETFLAGSTATUS_REQLEN = 7, SETFLAGSTATUS_RSPLEN = 7;
constexpr uint16_t GETTARVOTYPE_REQLEN = 4, GETTARVOTYPE_RSPLEN = 6;
constexpr uint16_t GETTARVOACCESSSTATE_REQLEN = 4, GETTARVOACCESSSTATE_RSPLEN = 6;
constexpr uint16_t SYSTEMKIND_REQLEN = 2, SYSTEMKIND_RSPLEN = 30;
constexpr uint16_t BMCFWVERSION_REQLEN = 3, BMCFWVERSION_RSPLEN = 30;
constexpr uint16_t PSUINFO_REQLEN = 4, PSUINFO_RSPLEN = 30;
constexpr uint16_t GETPSCOUNT_REQLEN = 6, GETPSCOUNT_RSPLEN = 30;
constexpr uint16_t COLDRESET_REQLEN = 2, COLDRESET_RSPLEN = 0;
// Requests that this program never sends.
constexpr uint16_t TARVOSESSWDOG_REQLEN = 7, TARVOSESSWDOG_RSPLEN = 7;
constexpr uint16_t DETACHDYNPART_REQLEN = 11, DETACHDYNPART_RSPLEN = 7;
constexpr uint16_t CMDREGXKWATASK1_REQLEN = 8, CMDREGXKWATASK1_RSPLEN = 7;
constexpr uint16_t CMDREGXKWATASK2_REQLEN = 17, CMDREGXKWATASK2_RSPLEN = 7;
constexpr uint16_t SETTARVOACCESSSTATE_REQLEN = 6, SETTARVOACCESSSTATE_RSPLEN = 5;
constexpr uint16_t QUERYJVL_REQLEN = 7, QUERYJVL_RSPLEN = 7;
constexpr uint16_t GETFLAGSTATUS_REQLEN = 8, GETFLAGSTATUS_RSPLEN = 8;
constexpr uint16_t RESEXTCFG_REQLEN = 5, RESEXTCFG_RSPLEN = 7;
constexpr uint16_t SETEXTCFG_REQLEN = 17, SETEXTCFG_RSPLEN = 7;

// Completion codes of the flash-store commands (response data[2]).
constexpr uint8_t TARVO_SUCCESS = 0;
constexpr uint8_t TARVO_FAILURE = 1;
constexpr uint8_t TARVO_PENDING = 2;
constexpr uint8_t TARVO_INVALID = 3;
constexpr uint8_t TARVO_OVERFLOW = 4;
constexpr uint8_t TARVO_DISABLED = 5;
constexpr uint8_t TARVO_BMAP_IMAGE_INVALID = 6;
constexpr uint8_t TARVO_SESSION_IN_PROGRESS = 7;
constexpr uint8_t TARVO_PARTITIONS_ATTACHED = 8;
constexpr uint8_t TARVO_INPROCESS = 0xFF;

constexpr uint32_t KAVL_MAXPOLLCNT = 3000;

// The entry point of the hardware-access library: request block, response
// block; non-zero when the library carried out the call.
typedef unsigned short (*KVIPMCommandFn)(VorIPMICmdIoctlReq* request, VorIPMICmdIoctlReq* response);

extern VorIPMICmdIoctlReq IPMIReqBuf;
extern VorIPMICmdIoctlReq PollReqBuf;
extern void* kvipmiLib;
extern KVIPMCommandFn pfnCommand;
extern uint8_t VELXAlreadyInstalled;
extern char currentpath[512];
extern uint8_t u8ChangePath;

extern const char* const KvipmLibraryName;     // "libkvipm.so.5"
extern const char* const Kvipm32LibraryName;   // "libkvipm32.so"
extern const char* const KvipmEntryPoint;      // "KVIPMCommand"
extern const char* const VelxInstaller;        // "zebwexelinstall.sh"

int InstallIPMI();
int UnInstallIPMI();
int FreeIPMILibrary();
int ChangeDrive();
int InstallFiles(char* command);
unsigned char OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char subCommand, VorIPMICmdIoctlReq* block,
                             unsigned short reqLen, unsigned short rspLen);
unsigned char newIPMIRequest(VorIPMICmdIoctlReq* block, unsigned short reqLen, unsigned short rspLen);
int rstOstrel();
// A request of its own sent straight to the entry point, for the raw queries:
// neither the status word nor the completion code is looked at. False (and
// "VELX Command ERROR") when the library did not carry out the call or no
// library is bound.
bool directIPMIRequest(VorIPMICmdIoctlReq& block, uint8_t netfnLun, uint8_t command, uint16_t reqLen,
                       uint16_t rspLen);

// The session handle in data[3] and data[4], in the byte order the controller
// returned it.
inline uint16_t getBlockHandle(const VorIPMICmdIoctlReq& block)
{
    return static_cast<uint16_t>(block.data[3] | (block.data[4] << 8));
}
inline void putBlockHandle(VorIPMICmdIoctlReq& block, uint16_t handle)
{
    block.data[3] = static_cast<uint8_t>(handle & 0xFF);
    block.data[4] = static_cast<uint8_t>(handle >> 8);
}
// A 16-bit value written low byte first at data[at].
inline void putBlockWordLE(VorIPMICmdIoctlReq& block, std::size_t at, uint16_t value)
{
    block.data[at] = static_cast<uint8_t>(value & 0xFF);
    block.data[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline uint16_t getBlockWordLE(const VorIPMICmdIoctlReq& block, std::size_t at)
{
    return static_cast<uint16_t>(block.data[at] | (block.data[at + 1] << 8));
}

// ---------------------------------------------------------------------------
// Partition table
// ---------------------------------------------------------------------------

struct spartInfo {
    uint16_t slot = 0;
    std::string partName;
    uint32_t entryFlag = 0;
    uint16_t sizeMB = 0;
    std::string label;
    uint32_t kind = 0;
    uint8_t lowSlotFlag = 0;
    std::string generation;
    std::string mountPoint;
    uint16_t mask = 0;
    uint8_t present = 0;
    uint32_t totalBytes = 0;
    uint32_t usedBytes = 0;
    uint32_t freeBytes = 0;
    uint16_t spareWord = 0;
};

constexpr uint16_t maxPartitions = 257;
constexpr uint32_t MaxPartInfoEntry = 257;
constexpr uint16_t dynPartSlot = 0;
constexpr uint32_t DYNCHUNK_SZ = 32768;
constexpr uint32_t MAXCHUNK_SZ = 0x80000000u;
constexpr uint8_t USB_KEY = 0x40;
constexpr uint8_t staticPartType = 0x00;
constexpr uint8_t dynamicPartType = 0x80;
extern const char* const dynDriveName;   // "SECUPD"

extern spartInfo tarvoPartInfo[maxPartitions];
extern spartInfo tarvoDynPartInfo[maxPartitions];

// ---------------------------------------------------------------------------
// The client object
// ---------------------------------------------------------------------------

class secureTarvo {
public:
    secureTarvo();
    virtual ~secureTarvo();
    secureTarvo(const secureTarvo&) = delete;
    secureTarvo& operator=(const secureTarvo&) = delete;

    // Error store and query.
    void storeErrorInfo(uint8_t code);
    void storeErr(uint8_t code) { m_lastError = code; }
    uint8_t getKAVLError() const { return m_lastError; }
    // Well defined for a null object: 17 (KAVL_NOINSTANCE).
    static uint8_t getKAVLError(const secureTarvo* object);
    static unsigned short swapBytes(unsigned short value)
    {
        return static_cast<unsigned short>(((value & 0xFF) << 8) | (value >> 8));
    }

    // Set-up.
    bool secureTarvoInitIPMI();
    bool secureTarvoInit();
    void setRestart() { m_restart = 1; }

    // Host OS and the hardware-daemon policy.
    bool getLinuxOSVer();
    bool IsHalDaemonRunning();
    bool StartHalDaemon();
    bool StopHalDaemon();
    bool CopyFile(const std::string& source, const std::string& targetDir);
    bool udevhalInstall();
    bool udevhalUninstall();

    // Transport.
    unsigned char IPMIRequest(unsigned char subCommand, void* block, unsigned short reqLen, unsigned short rspLen);
    unsigned char PollTarvoCmdComplete(int rounds, unsigned char subCommand);

    // Sessions, type and state flag.
    bool BeginTarvoSession(unsigned short timeout);
    bool EndTarvoSession();
    bool IsSessionActive();
    tarvoSupport_t IsTarvoPresent() const { return m_tarvoType; }
    tarvoSupport_t GetTarvoType();
    bool IsTarvoEnabled();
    int setStateFlag(unsigned char flag);
    int getPSCount(int& count);
    int getPSUVersion(unsigned char index, unsigned int& version, std::string& text, unsigned int& flag);

    // Partition queries.
    static unsigned short getPartIndex(std::string label);
    unsigned short getPartIndexInfo();
    unsigned short getDynPartIndexInfo();
    bool getPartInfo(unsigned short bitmap);
    bool getDynPartInfo(unsigned short bitmap);

    // Attach and detach, mounting, the drop box.
    bool AttachPartition(unsigned short statMask, unsigned short dynMask, unsigned short slot);
    bool DetachPartition(unsigned short statMask, unsigned short dynMask, unsigned short slot);
    bool DetachAll();
    bool AttachTarvoPartition(std::string label);
    bool AttachTarvoPartition(unsigned short slot);
    bool DetachTarvoPartition(std::string label);
    bool DetachTarvoPartition(unsigned short slot);
    bool getPartDrive(std::string label, std::string* out);
    bool getDynPartDrive(const char* name, char* out);
    void LxGetVolNameInfo(unsigned short slot, const char* name);
    bool CalculateTarvoPartitionSize(unsigned short slot);
    bool mountStatPartition(std::string label);
    bool mountDynPartition();
    bool unmountStatPartition(std::string label);
    bool unmountDynPartition();
    bool CreateDropBox(const char* label, unsigned int size, unsigned int* granted);
    bool DeleteDropBox();
    // The delete request for the dynamic partition of that mask; true when
    // the controller carried it out. No session check, no code stored.
    bool sendDropBoxDelete(uint16_t mask);

    // Staging: the copy transaction and its operation list.
    bool StartCopyFile();
    bool AddFile(std::string source, std::string destination, exmlMode mode);
    bool AddFile(std::string source, std::string destination, bool flag);
    bool DeleteTarvoFile(std::string path);
    bool EndCopyFile();
    bool AddNFile(std::string fullPath);
    bool CompleteCopyFile();
    bool SecureTarvoCopy(sessionHandle session, std::string md5);
    bool VerifyCopyFiles();
    int regPowerCycle();
    bool populateDynPart(std::string mountDir, std::ostringstream* manifest, uint32_t& next, uint32_t dropBoxSize);
    bool get_comp_id(std::string& id);
    bool system_specific_list_dir(std::string folder, std::vector<std::string>& names);

    // Journal entries, journal queries and the dependency check; each goes
    // through the drop-box request exchange.
    bool UpdateJVL(std::string componentId, exmlMode mode, std::string deviceXml);
    std::string getJVLXml(const std::string& componentId, const std::string& deviceXml);
    bool QueryJVL(std::stringstream& out, exmlMode mode);
    int isMonolithic();
    int isDepCheckSupported();
    int doDepCheck(std::stringstream& answer, exmlMode mode);

    // Read access for the driver and the tests.
    const sessionHandle& session() const { return m_session; }
    const std::vector<cfgEntry>& cfgEntries() const { return m_cfgEntries; }
    bool transactionOpen() const { return l_state != 0; }
    int osType() const { return m_osType; }
    const std::string& curPartition() const { return m_curPartition; }
    bool halWasRunning() const { return m_halWasRunning; }

private:
    struct JvlExchange;
    bool runJvlExchange(const JvlExchange& how, const std::string& request, uint16_t& mask);
    void writeJvlRequest(const JvlExchange& how, const std::string& request, uint16_t mask, std::string& digest);
    std::string readJvlAnswer(uint16_t mask, const char* missingLine);
    void detachJvlAnswer(uint16_t mask);
    void cleanUpJvlQuery(uint16_t mask, uint8_t code);
    void copyBatch(uint32_t& index, unsigned int granted);
    void carryOut(uint32_t& handedOver, unsigned int& granted);
    bool queueRotation(const std::string& mount);
    bool listHeldFiles(const std::string& folder, std::vector<std::string>& names, std::vector<std::string>* held);
    bool queueWithdrawal(const std::vector<cfgEntry>& staged, bool onlyIfChanged);
    void withdrawCurrent(unsigned int dropBoxLeft, bool onlyIfChanged);
    void cleanUpCopy(uint8_t code);
    void openDebugFile();
    void deleteLeftDropBoxes();
    void restartController();
    unsigned short queryPartIndex();
    unsigned char sendPartRequest(unsigned char subCommand, unsigned short statMask, unsigned short dynMask);
    void removeScsiEntry(const std::string& label);
    void requireReportedSlot(unsigned short slot);
    bool mountPartition(const std::string& label, bool partition, bool readWrite, const char* mountedText);
    bool unmountPartition(const std::string& label, const char* entryText, const char* doneText);
    void flushCaches(bool both);

    sessionHandle m_session;
    std::vector<cfgEntry> m_cfgEntries;
    int32_t l_state = 0;
    uint8_t m_lastError = KAVL_OK_CODE;
    tarvoSupport_t m_tarvoType = noTarvoPresent;
    uint32_t m_recordSeq = 0;
    std::string m_curPartition;
    int32_t m_osType = -1;
    uint32_t m_restart = 0;
    uint32_t m_firstFileDone = 0;
    std::string m_componentId;
    // What the component's "current" held when the rotation was queued (one
    // "name size time" a file, in name order; empty when there was none), to
    // tell after a hand-over whose outcome is unknown whether the controller
    // carried it out.
    std::vector<std::string> m_currentBefore;
    bool m_currentBeforeKnown = false;
    bool m_halWasRunning = false;

public:
    bool m_initOk = false;
};

// ---------------------------------------------------------------------------
// The guard of the client's operations
// ---------------------------------------------------------------------------

// Where an operation stands in the source, and the lines it writes first and
// last whenever it fails (null: none). Made with KAVL_OPERATION(), so that its
// "KAVL internal error" line names the operation's own file and line.
struct KavlOperation {
    const char* file;
    unsigned int line;
    const char* failedLine = nullptr;
    const char* closingLine = nullptr;

    KavlOperation(const char* sourceFile, unsigned int sourceLine) : file(sourceFile), line(sourceLine) {}
    KavlOperation& first(const char* text)
    {
        failedLine = text;
        return *this;
    }
    KavlOperation& last(const char* text)
    {
        closingLine = text;
        return *this;
    }
};
#define KAVL_OPERATION() KavlOperation(__FILE__, __LINE__)

// Runs an operation's body. The body raises a one-byte Kavl code where a step
// fails: the guard stores it, writes the operation's first line, runs onCode
// (the operation's own failure line and clean-up for that code), writes its
// last line and gives the failure value. Anything else thrown is an internal
// error: the first line, "KAVL internal error", code 31, the last line, the
// failure value; no clean-up. No exception leaves the guard.
template <typename Result, typename Body, typename OnCode>
Result kavlGuard(secureTarvo& client, const KavlOperation& operation, Result failure, Body body, OnCode onCode)
{
    auto line = [&operation](const char* text) {
        if (text != nullptr)
            logTarvoMsg(operation.file, operation.line, text);
    };
    try {
        return body();
    } catch (uint8_t code) {
        client.storeErr(code);
        line(operation.failedLine);
        onCode(code);
        line(operation.closingLine);
        return failure;
    } catch (...) {
        line(operation.failedLine);
        line("KAVL internal error");
        client.storeErr(KAVL_INTERROR);
        line(operation.closingLine);
        return failure;
    }
}

template <typename Result, typename Body>
Result kavlGuard(secureTarvo& client, const KavlOperation& operation, Result failure, Body body)
{
    return kavlGuard(client, operation, failure, body, [](uint8_t) {});
}

// Partition number from a numeric first path component, as atoi reads it,
// kept to 16 bits.
unsigned short GetPartNum(std::string path);

// SIGINT is ignored from the first construction of a client object on.
class CSignalHandler {
public:
    CSignalHandler() {}
    ~CSignalHandler() {}
    bool setupSignalHandlers();
};

// ---------------------------------------------------------------------------
// Journal requests
// ---------------------------------------------------------------------------

struct _xmlNode;

// The one entry of the current journal request or dependency check.
extern std::vector<cfgEntry> JvlRequest;
extern const char* const updInvFileName;   // "input.xml"
extern const char* const curInvFileName;   // "output.xml"

std::string getPkgInfo(std::string systemId, std::string& display, std::string& componentType, std::string& version);
std::string getSysID();
// The Device elements of a journal device string, AgentID="3" added where missing.
std::string jvlDeviceElements(const std::string& deviceXml);
const char* getAttr(struct _xmlNode* node, const char* name);
// The five predefined entity references for a text that goes into an attribute.
std::string kavlXmlEscapeAll(const std::string& text);

#endif
