// The journal request list, the journal query and the dependency check with
// its two raw queries of the controller firmware.
#include "JvlExchange.h"
#include "md5wrapper.h"

#include <cstring>

std::vector<cfgEntry> JvlRequest;
const char* const updInvFileName = "input.xml";
const char* const curInvFileName = "output.xml";

namespace {

// Version thresholds of the dependency-check service, by server kind.
constexpr uint8_t MonolithicMajor = 1, MonolithicMinor = 30;
constexpr uint8_t ModularMajor = 2, ModularMinor = 20;

bool atLeast(uint8_t major, uint8_t minor, uint8_t wantMajor, uint8_t wantMinor)
{
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

bool secureTarvo::QueryJVL(std::stringstream& out, exmlMode mode)
{
    uint16_t mask = tarvoPartInfo[dynPartSlot].mask;
    try {
        if (!IsSessionActive()) {
            KAVL_DBG("QueryJVL called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        if (mode != jvl_query_current_records && mode != jvl_query_history_records && mode != jvl_query_event_records) {
            KAVL_DBG("Invalid update JVL request.");
            throw KAVL_INVJVLREQ;
        }
        cfgEntry entry;
        entry.order = 1;
        entry.mode = mode;
        entry.hashAlgorithm = 1;
        entry.source = "Update.xml";
        entry.destination = "Output.xml";
        JvlRequest.clear();
        JvlRequest.push_back(entry);
        std::ostringstream request;
        CreateJVLConfigFile(&request, JvlRequest);

        JvlExchange how;
        how.name = "QueryJVL";
        how.size = 1048576;
        how.sizeSmallLine = "PartitionSize obtained is < ONE MEG";
        how.digestBeforeAttach = true;
        how.logDigestBeforeAttach = true;
        how.queryLines = true;
        how.readAnswer = [this, &out](uint16_t answerMask) {
            out << readJvlAnswer(answerMask, "Output.xml file does NOT exist");
            KAVL_DBG("Contents of Output.xml" + out.str());
            detachJvlAnswer(answerMask);
        };
        how.deleteOkLine = "Delete Drop Box succeeded.";
        how.deleteFailLine = "Delete Drop Box Failed.";
        if (!runJvlExchange(how, request.str(), mask))
            return false;
        KAVL_DBG("QueryJVL succeeded");
        return true;
    } catch (uint8_t code) {
        storeErr(code);
        KAVL_DBG("QueryJVL failed");
        if (code == KAVL_NODYNPRESENT || code == KAVL_NOFILEFOUND || code == KAVL_READWRITEERR) {
            if (!DetachPartition(0, mask, 0))
                KAVL_DBG("DetachPartition Failed.");
        }
        if (!DeleteDropBox())
            KAVL_DBG("DeleteDropBox Failed.");
        return false;
    } catch (...) {
        KAVL_DBG("QueryJVL failed");
        KAVL_DBG("KAVL internal error");
        storeErr(KAVL_INTERROR);
        return false;
    }
}

int secureTarvo::isMonolithic()
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    if (!directIPMIRequest(block, TARVO_NETFUN_LUN, SYSTEMKIND_CMD, SYSTEMKIND_REQLEN, SYSTEMKIND_RSPLEN))
        return -1;
    if (block.data[2] != 0) {
        KAVL_DBG("Monolithic Ostrel System");
        return 1;
    }
    KAVL_DBG("Modular Ostrel System");
    return 0;
}

int secureTarvo::isDepCheckSupported()
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    block.data[2] = 0x01;
    if (!directIPMIRequest(block, TARVO_NETFUN_LUN, BMCFWVERSION_CMD, BMCFWVERSION_REQLEN, BMCFWVERSION_RSPLEN))
        return -1;
    if (block.data[2] != 0)
        return 0;
    KAVL_DBG("Return Code 0");
    uint8_t major = block.data[3];
    uint8_t minor = block.data[4];
    // The firmware version is compared as a whole: 2.10 is above 1.30.
    bool supported = isMonolithic() != 0 ? atLeast(major, minor, MonolithicMajor, MonolithicMinor)
                                         : atLeast(major, minor, ModularMajor, ModularMinor);
    return supported ? 1 : 0;
}

int secureTarvo::doDepCheck(std::stringstream& answer, exmlMode mode)
{
    // Firmware without the service counts as a passed check.
    if (isDepCheckSupported() == 0) {
        KAVL_DBG("Dependency Checking is NOT supported by the Ostrel FW.  Reporting success");
        return 1;
    }
    KAVL_DBG("Dependency Checking is supported by the Ostrel FW");
    uint16_t mask = tarvoPartInfo[dynPartSlot].mask;
    try {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (mode != jvl_query_dependency) {
            KAVL_DBG("doDepCheck called with incorrect queryType");
            throw KAVL_INVALID_QUERY;
        }
        if (!IsSessionActive()) {
            KAVL_DBG("doDepCheck called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        cfgEntry entry;
        entry.order = 1;
        entry.mode = mode;
        entry.hashAlgorithm = 1;
        entry.source = updFileName;
        entry.destination = curInvFileName;
        JvlRequest.clear();
        JvlRequest.push_back(entry);
        std::ostringstream request;
        CreateJVLConfigFile(&request, JvlRequest);

        std::string reply;
        JvlExchange how;
        how.name = "doDepCheck";
        how.size = 1048576;
        how.sizeSmallLine = "PartitionSize obtained is < ONE MEG";
        how.digestBeforeAttach = true;
        how.syncAfterEachFile = false;
        how.copyData = [](const std::string& mountDir) {
            if (doCopy(mountDir, "package.xml", "package.xml", filecopy) < 0) {
                KAVL_DBG("doCopy failed");
                throw KAVL_INTERROR;
            }
        };
        how.readAnswer = [this, &reply](uint16_t answerMask) {
            reply = readJvlAnswer(answerMask, "output.xml file does NOT exist");
            KAVL_DBG("Contents of output.xml" + reply);
            detachJvlAnswer(answerMask);
        };
        how.deleteFailLine = "Delete Drop Box Failed.";
        if (!runJvlExchange(how, request.str(), mask))
            return 0;
        KAVL_DBG("doDepCheck succeeded");

        // The verdict is the controller's: a plain substring search.
        if (reply.find("<status>0</status>") != std::string::npos) {
            KAVL_DBG("Dependency Check successful");
            return 1;
        }
        KAVL_DBG("Dependency Check failed");
        std::size_t declarationEnd = reply.find("?>");
        std::string body = declarationEnd == std::string::npos ? reply : reply.substr(declarationEnd + 2);
        KAVL_DBG(body);
        answer << body;
        return 0;
    } catch (uint8_t code) {
        storeErr(code);
        KAVL_DBG("doDepCheck failed");
        if (code == KAVL_NOFILEFOUND || code == KAVL_NODYNPRESENT || code == KAVL_READWRITEERR) {
            if (!DetachPartition(0, mask, 0))
                KAVL_DBG("DetachPartition Failed.");
        }
        if (!DeleteDropBox())
            KAVL_DBG("DeleteDropBox Failed.");
        return 0;
    } catch (...) {
        KAVL_DBG("doDepCheck failed");
        KAVL_DBG("KAVL internal error");
        storeErr(KAVL_INTERROR);
        return 0;
    }
}
