// The engine's one trace file: a process-wide singleton that drops every write
// until the driver enables it for -debug.
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <fstream>
#include <sstream>
#include <string>

class DebugLog {
public:
    static DebugLog* getInstance();

    void enable(std::string fileName);
    void disable();

    // One entry: a time stamp and the text, flushed.
    void Log(const std::string& msg);
    // A time stamp; the caller inserts the text, a newline and a flush.
    std::ostream& Log();
    // A time stamp, then the string stream's text as an entry of its own.
    void Log(const std::ostringstream& osMsg);
    void LogTime();

    ~DebugLog();

private:
    DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    bool m_Enable;
    std::ofstream m_fstr;

    static DebugLog* m_myself;
};

#endif
