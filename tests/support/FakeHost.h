// The unit tests' host: records every command, path and sleep, and answers
// commands from a table. A command that the table does not hold fails the test.
#ifndef TESTS_FAKEHOST_H
#define TESTS_FAKEHOST_H

#include "Host.h"

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

class FakeHost : public Host {
public:
    struct Answer {
        int status = 0;          // what system() returns
        std::string output;      // what the command prints (popen form)
        bool pipeOpens = true;   // false: popen fails
    };

    // Installs itself as the process host for its lifetime.
    FakeHost();
    ~FakeHost() override;

    void answer(const std::string& command, int status, const std::string& output = "");
    void answer(const std::string& command, const Answer& reply);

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

    std::vector<std::string> commands;   // every command, in order
    std::vector<std::string> paths;      // every fixed path asked for
    std::vector<unsigned int> sleeps;    // every sleep, in seconds
    std::vector<std::string> libraries;  // every library load
    std::vector<int> ignoredSignals;
    std::map<std::string, std::string> pathMap;  // fixed path -> path to use (default: unchanged)
    int setUserIdResult = 0;
    uid_t effectiveUserIdResult = ::geteuid();  // default: the user the tests run as
    long ticks = 0;

private:
    std::map<std::string, Answer> m_answers;
    Host* m_previous;
};

#endif
