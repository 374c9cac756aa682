#include "RealHost.h"

#include "Shell.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/times.h>
#include <unistd.h>

void RealHost::sleepSeconds(unsigned int seconds)
{
    // sleep() returns early on a signal; finish the wait.
    unsigned int left = seconds;
    while (left > 0)
        left = ::sleep(left);
}

long RealHost::processTicks()
{
    struct tms t;
    ::times(&t);
    // Time of child processes is left out, since tms_cutime and tms_cstime are not added. Divide
    // by ticksPerSecond() to get seconds.
    return static_cast<long>(t.tms_utime + t.tms_stime);
}

long RealHost::ticksPerSecond()
{
    return ::sysconf(_SC_CLK_TCK);
}

int RealHost::runCommand(const std::string& command)
{
    return runShell(command);
}

bool RealHost::readCommand(const std::string& command, std::size_t maxBytes, std::string& output)
{
    return readShell(command, maxBytes, output);
}

std::string RealHost::path(const std::string& fixedPath)
{
    return fixedPath;
}

int RealHost::openDevice(const std::string& fixedPath, int flags)
{
    return ::open(fixedPath.c_str(), flags);
}

int RealHost::ioctlDevice(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

int RealHost::closeDevice(int fd)
{
    return ::close(fd);
}

int RealHost::setUserId(uid_t uid)
{
    return ::setuid(uid);
}

int RealHost::ignoreSignal(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return ::sigaction(signalNumber, &action, nullptr);
}

uid_t RealHost::effectiveUserId()
{
    return ::geteuid();
}

int RealHost::openForReading(const std::string& file)
{
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

void* RealHost::loadLibrary(const std::string& file, int flags)
{
    return ::dlopen(file.c_str(), flags);
}

void* RealHost::findSymbol(void* handle, const std::string& name)
{
    return ::dlsym(handle, name.c_str());
}

int RealHost::unloadLibrary(void* handle)
{
    return ::dlclose(handle);
}

std::string RealHost::libraryError()
{
    const char* text = ::dlerror();
    // dlerror() gives null when no error is pending, and reading an error clears it.
    return text ? text : "";
}
