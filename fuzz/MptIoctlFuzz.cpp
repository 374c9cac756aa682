// What the MPT control drivers answer, on any bytes: the /proc port entries,
// the event query and both forms of the adapter information of the first
// generation, the adapter information of the second, and the hard reset, for
// an adapter at a location from the input. A reset may only reach the first
// port whose information succeeded with that location, the record each
// answer fills is the size its request number carries, and the control
// device is closed again whatever happens.
//
// Input: a byte (bit 0: the second generation; bits 1-2: how many opens of
// the control device fail), the location (bus, device, function), a 32-bit
// mask of the /proc port entries that exist (little-endian), then the
// driver's answers in order: a result byte (odd: the request succeeds) and
// as many record bytes as the request carries.
#include "DebugLog.h"
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "HostPaths.h"
#include "SASCtrl/MPTReset.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Driver {
    fuzzengine::InputReader* answers = nullptr;
    MPTLocation location{0, 0, 0};
    int generation = 1;
    int matchingPort = -1;      // the first port whose information matched
    int resetPort = -1;         // the port the reset named
    unsigned resets = 0;
};

Driver g_driver;

// The port a request names: the header's first word (iocnum, ioc_number).
U32 portOf(const void* record)
{
    U32 port = 0;
    std::memcpy(&port, record, sizeof port);
    return port;
}

int answerRequest(unsigned long request, void* argument)
{
    const std::size_t size = mptRequestSize(request);
    const unsigned expectedType = g_driver.generation == 2 ? 'L' : 'm';
    if (mptRequestType(request) != expectedType)
        std::abort();   // a request for the other driver
    const U32 port = portOf(argument);
    if (port >= static_cast<U32>(MPT_MAX_PORTS))
        std::abort();
    const bool reset = request == MPTHARDRESET || request == MPT2HARDRESET;
    if (reset) {
        ++g_driver.resets;
        g_driver.resetPort = static_cast<int>(port);
    }
    const bool succeeds = (g_driver.answers->byte() & 1) != 0;
    // The driver writes the whole record; the header stays as it was sent.
    U8* record = static_cast<U8*>(argument);
    for (std::size_t i = sizeof(mpt_ioctl_header); i < size; ++i)
        record[i] = g_driver.answers->byte();
    if (succeeds && (request == MPTIOCINFO || request == MPT2IOCINFO) && g_driver.matchingPort < 0) {
        U32 word = 0;
        std::memcpy(&word, record + 84, sizeof word);
        const MPTLocation& at = g_driver.location;
        if (mptLocationBus(word) == static_cast<U32>(at.bus) && mptLocationDevice(word) == static_cast<U32>(at.device)
            && mptLocationFunction(word) == static_cast<U32>(at.function))
            g_driver.matchingPort = static_cast<int>(port);
    }
    return succeeds ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    FuzzHost& host = FuzzHost::instance();
    fuzzengine::InputReader input(data, size);
    const U8 options = input.byte();
    g_driver = Driver();
    g_driver.generation = (options & 1) != 0 ? 2 : 1;
    g_driver.location.bus = input.byte();
    g_driver.location.device = input.byte();
    g_driver.location.function = input.byte();
    U32 entries = input.byte();
    entries |= static_cast<U32>(input.byte()) << 8;
    entries |= static_cast<U32>(input.byte()) << 16;
    entries |= static_cast<U32>(input.byte()) << 24;
    g_driver.answers = &input;

    static const std::string present = [&host] {
        host.writeHostFile("/proc/mpt/present", "ioc\n");
        return host.hostFile("/proc/mpt/present");
    }();
    static const std::string absent = host.hostFile("/proc/mpt/absent");
    host.paths = [entries](const std::string& fixedPath) -> std::string {
        const std::string prefix = hostpath::PROC_MPT_IOC;
        if (fixedPath.compare(0, prefix.size(), prefix) != 0)
            return "";
        const int n = std::atoi(fixedPath.c_str() + prefix.size());
        return n >= 0 && n < 32 && (entries >> n & 1) != 0 ? present : absent;
    };
    host.devicesOpen = true;
    host.failingOpens = (options >> 1) & 3;
    host.ioctls = answerRequest;

    const MPTGeneration& generation = g_driver.generation == 2 ? kMPTGeneration2 : kMPTGeneration1;
    const bool done = resetMPTController(generation, g_driver.location, DebugLog::getInstance());

    host.paths = nullptr;
    host.ioctls = nullptr;
    host.devicesOpen = false;
    host.failingOpens = 0;
    if (host.openDevices != 0)
        std::abort();   // the control device was left open
    if (g_driver.resets > 1 || (g_driver.resets == 1 && g_driver.resetPort != g_driver.matchingPort))
        std::abort();   // a reset of a port that is not the adapter's
    if (done && g_driver.resets != 1)
        std::abort();
    if (g_driver.resets == 0 && g_driver.matchingPort >= 0)
        std::abort();   // the adapter's port was found, but not reset
    return 0;
}

namespace {

std::string record(std::size_t size, U32 locationWord, bool withLocation)
{
    std::string bytes(size - sizeof(mpt_ioctl_header), '\0');
    if (withLocation) {
        for (int i = 0; i < 4; ++i)
            bytes[84 - sizeof(mpt_ioctl_header) + i] = static_cast<char>(locationWord >> (8 * i));
    }
    return bytes;
}

std::string answer(bool succeeds, const std::string& recordBytes)
{
    return std::string(1, succeeds ? '\x01' : '\x00') + recordBytes;
}

std::string head(U8 options, U8 bus, U8 device, U8 function, U32 entries)
{
    std::string bytes{static_cast<char>(options), static_cast<char>(bus), static_cast<char>(device),
                      static_cast<char>(function)};
    return bytes + fuzzlib::le32(entries);
}

}  // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    const std::size_t query = sizeof(mpt_ioctl_eventquery);
    const std::size_t info = sizeof(mpt_ioctl_iocinfo);
    const std::size_t older = sizeof(mpt_ioctl_iocinfo_rev1);
    const std::size_t reset = sizeof(mpt_ioctl_diag_reset);

    // First generation: ports 0 and 2 listed; port 0 is another adapter, port
    // 2 is ours (bus 3, device 0, function 0); the reset succeeds.
    std::string first = head(0, 3, 0, 0, 0x5);
    first += answer(true, record(query, 0, false));
    first += answer(true, record(info, mptLocationWord(1, 0, 0), true));
    first += answer(true, record(query, 0, false));
    first += answer(true, record(info, mptLocationWord(3, 0, 0), true));
    first += answer(true, record(reset, 0, false));
    seeds.push_back(first);

    // The newer information fails and the older one answers: never ours.
    std::string older1 = head(2, 0, 0, 0, 0x1);
    older1 += answer(true, record(query, 0, false));
    older1 += answer(false, record(info, 0, true));
    older1 += answer(true, record(older, 0, false));
    seeds.push_back(older1);

    // Second generation after a module load: port 1 answers with the
    // location (bus 0x41, device 0x1F, function 7); the reset fails.
    std::string second = head(3, 0x41, 0x1F, 7, 0);
    second += answer(false, record(info, 0, true));
    second += answer(true, record(info, mptLocationWord(0x41, 0x1F, 7), true));
    second += answer(false, record(reset, 0, false));
    seeds.push_back(second);

    // The control device never opens.
    seeds.push_back(head(6, 0, 0, 0, 0xFFFFFFFF));
    seeds.emplace_back("");
    return seeds;
}
