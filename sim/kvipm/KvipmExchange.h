// One request of the simulated controller while it is answered: the request's
// data bytes, and the answer built for it.
#ifndef SIM_KVIPM_EXCHANGE_H
#define SIM_KVIPM_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvipmsim {

// The request block of the hardware-access library: a 32-byte head (library
// header, status word, request type, responder, lengths), then 40 data bytes.
constexpr std::size_t BLOCK_SIZE = 72;
constexpr std::size_t DATA_AT = 32;
constexpr std::size_t DATA_SIZE = 40;

// Completion codes (response data[2]).
constexpr uint8_t CC_SUCCESS = 0;
constexpr uint8_t CC_FAILURE = 1;
constexpr uint8_t CC_PENDING = 2;
constexpr uint8_t CC_INVALID = 3;
constexpr uint8_t CC_SESSION_IN_PROGRESS = 7;
constexpr uint8_t CC_PARTITIONS_ATTACHED = 8;

struct Exchange {
    const uint8_t* data = nullptr;  // the 40 data bytes of the request block
    uint32_t rspLen = 0;
    uint8_t cc = CC_SUCCESS;
    std::vector<uint8_t> out;       // the response data from data[3] on
};

inline uint32_t getLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}

inline void putLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Two lower-case hex digits; bytes separated by blanks.
std::string hexByte(unsigned value);
std::string hexBytes(const uint8_t* bytes, std::size_t count);

}  // namespace kvipmsim

#endif
