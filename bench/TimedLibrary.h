// The simulated storage libraries' and management controller's entry points
// wrapped through the Host seam, so that a benchmark can keep the time spent
// inside them apart from the engine's.
#ifndef BENCH_TIMEDLIBRARY_H
#define BENCH_TIMEDLIBRARY_H

#include "SimHost.h"
#include "StoreLibRecords.h"
#include "kavl.h"

#include <chrono>
#include <string>

using LibraryClock = std::chrono::steady_clock;

// A benchmark's own look at each call, after it returned.
using LibraryObserver = void (*)(const SL_LIB_CMD_PARAM_T* block, LibraryClock::time_point start,
                                 LibraryClock::time_point end);

struct LibraryTime {
    double seconds = 0;
    unsigned long calls = 0;
    LibraryObserver observer = nullptr;
};

inline LibraryTime& libraryTime()
{
    static LibraryTime time;
    return time;
}

inline PFN_PROCESS_LIB_COMMAND& realEntry(int n)
{
    static PFN_PROCESS_LIB_COMMAND entries[3] = {nullptr, nullptr, nullptr};
    return entries[n];
}

template <int N>
U32 timedLibraryEntry(SL_LIB_CMD_PARAM_T* block)
{
    const LibraryClock::time_point start = LibraryClock::now();
    const U32 rc = realEntry(N)(block);
    const LibraryClock::time_point end = LibraryClock::now();
    LibraryTime& time = libraryTime();
    time.seconds += std::chrono::duration<double>(end - start).count();
    ++time.calls;
    if (time.observer != nullptr)
        time.observer(block, start, end);
    return rc;
}

// The simulated management controller's entry point, timed apart: it runs
// in the process too, and is no more the engine's than the storage library.
struct ControllerTime {
    double seconds = 0;
    unsigned long requests = 0;
    KVIPMCommandFn real = nullptr;
};

inline ControllerTime& controllerTime()
{
    static ControllerTime time;
    return time;
}

inline unsigned short timedControllerEntry(VorIPMICmdIoctlReq* request, VorIPMICmdIoctlReq* response)
{
    const LibraryClock::time_point start = LibraryClock::now();
    const unsigned short rc = controllerTime().real(request, response);
    controllerTime().seconds += std::chrono::duration<double>(LibraryClock::now() - start).count();
    ++controllerTime().requests;
    return rc;
}

// The simulated host, with every library entry point timed.
class TimedLibraryHost : public SimHost {
public:
    using SimHost::SimHost;
    void* findSymbol(void* handle, const std::string& name) override
    {
        void* real = SimHost::findSymbol(handle, name);
        if (real == nullptr)
            return nullptr;
        if (name == KvipmEntryPoint) {
            controllerTime().real = reinterpret_cast<KVIPMCommandFn>(real);
            return reinterpret_cast<void*>(&timedControllerEntry);
        }
        const int n = name == "ProcessLibCommand" ? 0
                      : name == "ProcessLibCommandIR" ? 1
                      : name == "ProcessLibCommandIR2" ? 2
                                                        : -1;
        if (n < 0)
            return real;
        realEntry(n) = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(real);
        PFN_PROCESS_LIB_COMMAND timed =
            n == 0 ? &timedLibraryEntry<0> : (n == 1 ? &timedLibraryEntry<1> : &timedLibraryEntry<2>);
        return reinterpret_cast<void*>(timed);
    }
};

#endif
