// The layout checks of the simulated controller: what a request block must
// hold, as a controller checks it, before anything it asks is done. A check
// that fails says why; the controller logs that as a VIOLATION and answers
// INVALID.
#ifndef SIM_KVIPM_LAYOUTS_H
#define SIM_KVIPM_LAYOUTS_H

#include <cstdint>
#include <string>

namespace kvipmsim {

// The part every request shares: library header cleared, request type 11,
// responder address 0x20 and LUN 0, lengths within the data area, and no
// data byte set past the request length.
bool checkBlock(const uint8_t* block, uint32_t reqLen, uint32_t rspLen, std::string& why);

// The checks of the request table's rows, on the data bytes. Reserved bytes
// must be 0 in all of them.
using LayoutCheck = bool (*)(const uint8_t* d, std::string& why);
bool checkBeginSession(const uint8_t* d, std::string& why);
bool checkSessionOnly(const uint8_t* d, std::string& why);
bool checkPartitionInfo(const uint8_t* d, std::string& why);   // type 00 or 80, bit 0-7
bool checkMasks(const uint8_t* d, std::string& why);
bool checkCreateDropBox(const uint8_t* d, std::string& why);   // SECUPD, attribute 40, chunks
bool checkDeleteDropBox(const uint8_t* d, std::string& why);
bool checkHashHeader(const uint8_t* d, std::string& why);
bool checkHashData(const uint8_t* d, std::string& why);        // lower-case hex digits
bool checkStatusPoll(const uint8_t* d, std::string& why);      // a known sub-command
bool checkStateFlag(const uint8_t* d, std::string& why);
bool checkTypeOrAccess(const uint8_t* d, std::string& why);
bool checkFirmwareVersion(const uint8_t* d, std::string& why);
bool checkPowerSupply(const uint8_t* d, std::string& why);
bool checkSystemInfo(const uint8_t* d, std::string& why);

// A flash-store sub-command that the status poll may ask about: any of the
// request table's but the poll's own.
bool isPolledSubCommand(uint8_t sub);

}  // namespace kvipmsim

#endif
