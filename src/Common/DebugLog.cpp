#include "DebugLog.h"

#include <cstring>
#include <ctime>
#include <iostream>

DebugLog* DebugLog::m_myself = nullptr;

DebugLog::DebugLog() : m_Enable(false)
{
    m_myself = nullptr;
    // No file yet: a failed stream discards every insertion.
    m_fstr.setstate(std::ios::failbit);
}

DebugLog::~DebugLog()
{
    if (m_fstr.is_open()) {
        m_fstr.flush();
        m_fstr.close();
    }
}

DebugLog* DebugLog::getInstance()
{
    if (m_myself == nullptr)
        m_myself = new DebugLog();
    return m_myself;
}

void DebugLog::enable(std::string fileName)
{
    if (m_Enable)
        return;
    m_Enable = true;
    // A symbolic link under the name is not followed: the log is then not
    // written at all (the program runs as root; the link may name any file).
    // No shell command of the run inherits the log.
    if (!m_fstr.open(fileName, OutputTarget::PlainFile)) {
        std::cout << "Error opening debug log file." << std::endl;
        m_fstr.setstate(std::ios::failbit);
    }
}

void DebugLog::disable()
{
    if (!m_Enable)
        return;
    m_Enable = false;
    if (m_fstr.is_open())
        m_fstr.close();
    // References handed out by Log() may still be written to, so the stream goes back to
    // discarding.
    m_fstr.setstate(std::ios::failbit);
}

void DebugLog::Log(const std::string& msg)
{
    if (!m_Enable || !m_fstr.is_open())
        return;
    m_fstr.seekp(0, std::ios::end);
    LogTime();
    m_fstr << msg;
    m_fstr.flush();
}

void DebugLog::Log(const std::ostringstream& osMsg)
{
    // This stamp comes in addition to the one the string overload writes, so the entry carries
    // two.
    LogTime();
    Log(osMsg.str());
}

void DebugLog::LogTime()
{
    // A disabled log writes nothing: skip the clock and the formatting, which
    // would otherwise cost every traced step of a download.
    if (!m_Enable)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[30];
    // In the C locale the stamp takes 8 + 2 + 11 = 21 characters, which fits the 30. strftime
    // returns the length without the terminator, hence the explicit zero after the copy.
    std::size_t length = std::strftime(stamp, sizeof stamp, "%D, %r", &local);
    char text[256];
    std::memcpy(text, stamp, length);
    text[length] = '\0';
    m_fstr << "<" << text << ">";
}
