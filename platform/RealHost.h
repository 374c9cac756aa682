#ifndef PLATFORM_REALHOST_H
#define PLATFORM_REALHOST_H

#include "Host.h"

// The host of the release binary: every call goes to the operating system as it
// stands, with no path mapping.
class RealHost : public Host {
public:
    void sleepSeconds(unsigned int seconds) override;
    long processTicks() override;
    long ticksPerSecond() override;
    int runCommand(const std::string& command) override;
    bool readCommand(const std::string& command, std::size_t maxBytes, std::string& output) override;
    std::string path(const std::string& fixedPath) override;
    int openDevice(const std::string& fixedPath, int flags) override;
    int ioctlDevice(int fd, unsigned long request, void* argument) override;
    int closeDevice(int fd) override;
    int setUserId(uid_t uid) override;
    int ignoreSignal(int signalNumber) override;
    uid_t effectiveUserId() override;
    int openForReading(const std::string& file) override;
    void* loadLibrary(const std::string& file, int flags) override;
    void* findSymbol(void* handle, const std::string& name) override;
    int unloadLibrary(void* handle) override;
    std::string libraryError() override;
};

#endif
