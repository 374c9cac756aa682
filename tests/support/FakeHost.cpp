/*
 * Replaces the process host while a unit test runs: commands, paths, sleeps and library loads are
 * recorded, and commands are answered from a table the test fills first through answer(). Both
 * command methods look a command up by its exact text. File opening and library calls reach the
 * real system, while devices never open.
 */
#include "FakeHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

// m_previous is declared last, so the lists and the table exist before setHost makes this object
// reachable.
FakeHost::FakeHost() : m_previous(setHost(this)) {}

FakeHost::~FakeHost()
{
    setHost(m_previous);
}

void FakeHost::answer(const std::string& command, int status, const std::string& output)
{
    Answer reply;
    reply.status = status;
    reply.output = output;
    m_answers[command] = reply;
}

void FakeHost::answer(const std::string& command, const Answer& reply)
{
    m_answers[command] = reply;
}

void FakeHost::sleepSeconds(unsigned int seconds)
{
    sleeps.push_back(seconds);
}

long FakeHost::processTicks()
{
    // Time moves one tick per call: starting from 0, the 101st call returns 100, one second at the
    // rate below.
    return ticks++;
}

long FakeHost::ticksPerSecond()
{
    return 100;
}

int FakeHost::runCommand(const std::string& command)
{
    commands.push_back(command);
    auto it = m_answers.find(command);
    if (it == m_answers.end()) {
        // ADD_FAILURE does not stop the test, so the caller still needs a failure value.
        ADD_FAILURE() << "unexpected command: " << command;
        return -1;
    }
    return it->second.status;
}

bool FakeHost::readCommand(const std::string& command, std::size_t maxBytes, std::string& output)
{
    commands.push_back(command);
    output.clear();
    auto it = m_answers.find(command);
    if (it == m_answers.end()) {
        ADD_FAILURE() << "unexpected command: " << command;
        return false;
    }
    if (!it->second.pipeOpens)
        return false;
    // Cuts long output: "abcdef" with maxBytes 4 gives "abcd".
    output = it->second.output.substr(0, maxBytes);
    return true;
}

std::string FakeHost::path(const std::string& fixedPath)
{
    paths.push_back(fixedPath);
    auto it = pathMap.find(fixedPath);
    return it == pathMap.end() ? fixedPath : it->second;
}

int FakeHost::openDevice(const std::string& fixedPath, int)
{
    paths.push_back(fixedPath);
    return -1;
}

int FakeHost::ioctlDevice(int, unsigned long, void*)
{
    return -1;
}

int FakeHost::closeDevice(int)
{
    return 0;
}

int FakeHost::setUserId(uid_t)
{
    return setUserIdResult;
}

int FakeHost::ignoreSignal(int signalNumber)
{
    ignoredSignals.push_back(signalNumber);
    return 0;
}

uid_t FakeHost::effectiveUserId()
{
    return effectiveUserIdResult;
}

// The unit tests' own files: opened as they are.
int FakeHost::openForReading(const std::string& file)
{
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

void* FakeHost::loadLibrary(const std::string& file, int flags)
{
    libraries.push_back(file);
    return ::dlopen(file.c_str(), flags);
}

void* FakeHost::findSymbol(void* handle, const std::string& name)
{
    return ::dlsym(handle, name.c_str());
}

int FakeHost::unloadLibrary(void* handle)
{
    return ::dlclose(handle);
}

std::string FakeHost::libraryError()
{
    // dlerror gives null when no error is pending, and a std::string cannot be built from null.
    const char* text = ::dlerror();
    return text ? text : "";
}
