// The one gateway from the engine and the flash-store client to the operating
// system. Engine code calls host(); the release binary's main installs RealHost,
// which does exactly what it is asked with the command texts and paths as
// written. Tests install a FakeHost or a SimHost through setHost(). RealHost
// lives in a library of its own that only the release binary links.
#ifndef PLATFORM_HOST_H
#define PLATFORM_HOST_H

#include <cstddef>
#include <string>
#include <sys/types.h>

class Host {
public:
    virtual ~Host() = default;

    // Waiting: sleeps of whole seconds, and the process's consumed processor
    // time (user plus system, as times() counts it) for busy waits.
    virtual void sleepSeconds(unsigned int seconds) = 0;
    virtual long processTicks() = 0;
    virtual long ticksPerSecond() = 0;

    // Shell commands. runCommand is the system() form and returns its raw
    // status (-1 when no shell could be started). readCommand is the popen()
    // form: it reads at most maxBytes of the command's output into output and
    // closes the pipe; false when the pipe could not be opened.
    virtual int runCommand(const std::string& command) = 0;
    virtual bool readCommand(const std::string& command, std::size_t maxBytes, std::string& output) = 0;

    // A fixed absolute path of the host (see HostPaths.h) as this host sees it.
    virtual std::string path(const std::string& fixedPath) = 0;

    // The MPT control devices.
    virtual int openDevice(const std::string& fixedPath, int flags) = 0;
    virtual int ioctlDevice(int fd, unsigned long request, void* argument) = 0;
    virtual int closeDevice(int fd) = 0;

    // Identity and signals.
    virtual int setUserId(uid_t uid) = 0;
    // Sets the disposition of the signal to ignored (empty mask, no flags);
    // 0 on success, as sigaction answers.
    virtual int ignoreSignal(int signalNumber) = 0;
    // The user the process acts as, as geteuid() answers.
    virtual uid_t effectiveUserId() = 0;

    // A file the program reads to hash or copy it, by the path the program
    // has (a fixed path goes through path() first): a descriptor of its own,
    // closed with close(), or -1 with errno set, as open() answers for
    // reading (O_RDONLY | O_CLOEXEC).
    virtual int openForReading(const std::string& file) = 0;

    // The vendor libraries, loaded at run time.
    virtual void* loadLibrary(const std::string& file, int flags) = 0;
    virtual void* findSymbol(void* handle, const std::string& name) = 0;
    virtual int unloadLibrary(void* handle) = 0;
    virtual std::string libraryError() = 0;
};

// The process-wide host that setHost installed. With none installed it stops
// the process with a message on standard error: nothing falls back to the
// machine.
Host& host();

// Installs a host for the rest of the process (not owned); null leaves none
// installed. Returns the host that was installed before.
Host* setHost(Host* replacement);

// One argument for /bin/sh: the text in single quotes, every ' written as '\''.
std::string shellQuote(const std::string& text);

#endif
