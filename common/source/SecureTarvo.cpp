// The client object's core: the debug file, the error store, construction
// and destruction.
#include "kavl.h"

#include <cctype>
#include <sstream>
#include <sys/stat.h>

uint8_t DebugFlag = 0;
uint8_t BenchFlag = 0;
OutputFile LogFile;
const char* const LogFilePath = "KAVL_DBG.log";
const char* const KavlDebugMarker = "kavldebuglog";
const char* const KavlBenchMarker = "benchtest";

namespace {

bool fileExists(const char* name)
{
    struct stat info {};
    return ::stat(name, &info) == 0;
}

}  // namespace

void logTarvoMsg(const char* file, unsigned int line, std::string text)
{
    if (!DebugFlag)
        return;
    LogFile << file << ":" << line << ": " << text << "\n";
    // Flushed line by line, so the log is complete up to a crash.
    LogFile.flush();
}

// Reads the leading hex digits: 1F gives 31, 12zz gives 18, and text with none gives 0, the same
// as a real 0.
int Ascii2Hex(std::string text)
{
    std::istringstream in(text);
    unsigned int value = 0;
    in >> std::hex >> value;
    if (in.fail())
        return 0;
    return static_cast<int>(value);
}

void secureTarvo::storeErrorInfo(uint8_t code)
{
    m_lastError = code;
}

uint8_t secureTarvo::getKAVLError(const secureTarvo* object)
{
    if (object == nullptr) {
        KAVL_DBG("secureTarvo object does not exist");
        return KAVL_NOINSTANCE;
    }
    return object->m_lastError;
}

void secureTarvo::openDebugFile()
{
    if (!fileExists(KavlDebugMarker))
        return;
    // Never through a symbolic link planted under the name: the file then
    // stays unwritten, as one that cannot be opened. No shell command of the
    // client inherits it.
    LogFile.open(LogFilePath, OutputTarget::PlainFile);
    DebugFlag = 1;
    KAVL_DBG("Debug message logging started.");
}

secureTarvo::secureTarvo()
{
    openDebugFile();
    BenchFlag = fileExists(KavlBenchMarker) ? 1 : 0;
    m_halWasRunning = IsHalDaemonRunning();
    CSignalHandler signalHandler;
    signalHandler.setupSignalHandlers();
    if (!secureTarvoInitIPMI()) {
        KAVL_DBG("KAVL Library initialization failed");
        return;
    }
    // A failed type request stored 20; the type simply stays noTarvoPresent.
    storeErr(KAVL_OK_CODE);
    getLinuxOSVer();
    if (m_osType == -1)
        KAVL_DBG("Unsupported OS");
    if (m_osType == ESX || m_osType == ESX4) {
        // The arbitrator would take the flash-store disks from the service console.
        if (host().runCommand("ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null") == 0) {
            KAVL_DBG("usbarbitrator serice is running.. please stop it");
            storeErr(KAVL_ESX_USBARBITRATOR_SERVICE_RUNNING);
            m_initOk = false;
            return;
        }
    }
    if (!udevhalInstall())
        KAVL_DBG("Udev and Hal Installation failed");
}

bool secureTarvo::secureTarvoInit()
{
    m_initOk = false;
    getLinuxOSVer();
    if (m_osType == -1) {
        KAVL_DBG("Unsupported OS");
        return false;
    }
    m_tarvoType = GetTarvoType();
    if (m_tarvoType == noTarvoPresent)
        return false;
    if (!IsTarvoEnabled()) {
        KAVL_DBG("Tarvo is disabled.");
        storeErr(KAVL_TARVO_DISABLED);
        return false;
    }
    if (!BeginTarvoSession(static_cast<unsigned short>(TARVO_SESSION_TIMEOUT))) {
        KAVL_DBG("Begin Tarvo Session Failed.");
        return false;
    }
    KAVL_DBG("Tarvo Session Handle = " + std::to_string(m_session.handle));
    unsigned short bitmap = getPartIndexInfo();
    getPartInfo(bitmap);
    // Partitions a run before this one left attached, then the drop boxes
    // earlier runs left: this session has made none yet.
    DetachAll();
    deleteLeftDropBoxes();
    m_initOk = true;
    return true;
}

bool secureTarvo::secureTarvoInitIPMI()
{
    m_initOk = false;
    int installed = InstallIPMI();
    if (installed == 0) {
        m_initOk = true;
        m_tarvoType = GetTarvoType();
        return true;
    }
    KAVL_DBG("loadVelxLib failed");
    storeErr(installed == 3 ? KAVL_VELXNOTPRES : KAVL_VELXINSTALLERROR);
    return false;
}

void secureTarvo::restartController()
{
    if (m_tarvoType == TarvoLite || m_tarvoType == Liter) {
        cm_sleep(60);
        KAVL_DBG("TARVO Lite/Liter NOT resetting Ostrel");
        return;
    }
    rstOstrel();
    cm_sleep(60);
    // The session only shows that the controller answers again, so it is ended at once. 24 tries
    // with 10-second waits allow at least four minutes.
    for (int attempt = 0; attempt < 24; ++attempt) {
        if (BeginTarvoSession(60)) {
            EndTarvoSession();
            cm_sleep(60);
            return;
        }
        cm_sleep(10);
    }
    KAVL_DBG("Reboot wait timeout reached");
}

secureTarvo::~secureTarvo()
{
    m_cfgEntries.clear();
    // The order matters: the session ends before a restart can cut it off, restartController still
    // needs IPMI, which is uninstalled after it, and the log closes last to take the messages of
    // the earlier steps.
    if (m_session.handle != 0 && !EndTarvoSession())
        KAVL_DBG("EndTarvoSession failed");
    m_session = sessionHandle();
    if (m_restart)
        restartController();
    if (UnInstallIPMI() != 0)
        KAVL_DBG("UnInstallIPMI failed");
    if (!udevhalUninstall())
        KAVL_DBG("Udev and Hal Uninstallation failed");
    if (DebugFlag) {
        LogFile.close();
        DebugFlag = 0;
    }
}
