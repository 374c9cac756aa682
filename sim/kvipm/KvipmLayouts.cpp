#include "KvipmLayouts.h"

#include "KvipmExchange.h"

#include <cstdio>
#include <cstring>

namespace kvipmsim {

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

namespace {

bool zeroBytes(const uint8_t* d, std::size_t from, std::size_t to, std::string& why)
{
    for (std::size_t i = from; i <= to; ++i) {
        if (d[i] != 0) {
            why = "byte " + std::to_string(i) + " must be 0";
            return false;
        }
    }
    return true;
}

bool byteIs(const uint8_t* d, std::size_t at, uint8_t value, const char* complaint, std::string& why)
{
    if (d[at] == value)
        return true;
    why = complaint;
    return false;
}

}  // namespace

bool checkBlock(const uint8_t* block, uint32_t reqLen, uint32_t rspLen, std::string& why)
{
    for (std::size_t i = 0; i < 16; ++i) {
        if (block[i] != 0) {
            why = "library header not cleared (byte " + std::to_string(i) + ")";
            return false;
        }
    }
    if (getLE32(block + 16) != 11) {
        why = "reqType " + std::to_string(getLE32(block + 16)) + ", expected 11";
        return false;
    }
    if (block[20] != 0x20 || block[21] != 0 || block[22] != 0 || block[23] != 0) {
        why = "responder address " + hexBytes(block + 20, 4) + ", expected 20 00 00 00";
        return false;
    }
    if (reqLen < 2 || reqLen > DATA_SIZE || rspLen > DATA_SIZE) {
        why = "lengths " + std::to_string(reqLen) + "/" + std::to_string(rspLen) + " outside the data area";
        return false;
    }
    const uint8_t* data = block + DATA_AT;
    for (std::size_t i = reqLen; i < DATA_SIZE; ++i) {
        if (data[i] != 0) {
            why = "data byte " + std::to_string(i) + " beyond the request length is not 0";
            return false;
        }
    }
    return true;
}

bool checkBeginSession(const uint8_t* d, std::string& why)
{
    return zeroBytes(d, 3, 3, why) && zeroBytes(d, 6, 7, why);
}

bool checkSessionOnly(const uint8_t* d, std::string& why)
{
    return zeroBytes(d, 5, 6, why);
}

bool checkPartitionInfo(const uint8_t* d, std::string& why)
{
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
}

bool checkMasks(const uint8_t* d, std::string& why)
{
    return zeroBytes(d, 5, 5, why) && zeroBytes(d, 7, 9, why) && zeroBytes(d, 11, 12, why);
}

bool checkCreateDropBox(const uint8_t* d, std::string& why)
{
    if (std::memcmp(d + 7, "SECUPD", 6) != 0) {
        why = "drop box label is not SECUPD";
        return false;
    }
    if (d[13] != 0x40) {
        why = "partition attribute " + hexByte(d[13]) + ", expected 40";
        return false;
    }
    if ((d[5] | (d[6] << 8)) == 0) {
        why = "no chunks requested";
        return false;
    }
    return true;
}

bool checkDeleteDropBox(const uint8_t* d, std::string& why)
{
    return zeroBytes(d, 5, 5, why) && zeroBytes(d, 7, 10, why);
}

bool checkHashHeader(const uint8_t* d, std::string& why)
{
    return byteIs(d, 6, 0, "hash header mask low byte must be 0", why) && zeroBytes(d, 8, 12, why);
}

// Ten characters at most, zeros after the last.
bool checkHashData(const uint8_t* d, std::string& why)
{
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

bool checkStatusPoll(const uint8_t* d, std::string& why)
{
    if (!isPolledSubCommand(d[5])) {
        why = "status asked for unknown sub-command " + hexByte(d[5]);
        return false;
    }
    return zeroBytes(d, 6, 7, why);
}

bool checkStateFlag(const uint8_t* d, std::string& why)
{
    return zeroBytes(d, 5, 5, why);
}

bool checkTypeOrAccess(const uint8_t* d, std::string& why)
{
    return zeroBytes(d, 2, 3, why);
}

bool checkFirmwareVersion(const uint8_t* d, std::string& why)
{
    return byteIs(d, 2, 1, "firmware version request byte 2 must be 1", why);
}

bool checkPowerSupply(const uint8_t* d, std::string& why)
{
    return byteIs(d, 2, 0x0A, "power-supply request byte 2 must be 0a", why);
}

bool checkSystemInfo(const uint8_t* d, std::string& why)
{
    return byteIs(d, 3, 0xEA, "system info parameter must be ea", why) && zeroBytes(d, 2, 2, why)
           && zeroBytes(d, 4, 5, why);
}

}  // namespace kvipmsim
