// The engine's one trace file: a process-wide singleton that drops every write
// until the driver enables it for -debug.
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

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

// Numbers in the log. The trace file's number base is sticky: a line that
// switches to hexadecimal leaves every later line in hexadecimal until some
// line switches back. Write numbers only through these two:
//   log << logNum(n)   the number in the stream's current base
//   log << logHex(n)   switches the stream to hexadecimal and leaves it so
//   log << logDec(n)   switches the stream back to decimal and leaves it so
//                      (only where a line is said to print in decimal)
// Bytes (U8, char) print as numbers, never as characters.
enum class LogBase { Current, Hex, Dec };

template <class T>
struct LogNumber {
    T value;
    LogBase base;
};

template <class T>
LogNumber<T> logNum(T value)
{
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "logNum takes a number");
    return LogNumber<T>{value, LogBase::Current};
}

template <class T>
LogNumber<T> logHex(T value)
{
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "logHex takes a number");
    return LogNumber<T>{value, LogBase::Hex};
}

template <class T>
LogNumber<T> logDec(T value)
{
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "logDec takes a number");
    return LogNumber<T>{value, LogBase::Dec};
}

template <class T>
std::ostream& operator<<(std::ostream& out, const LogNumber<T>& n)
{
    if (n.base == LogBase::Hex)
        out.setf(std::ios::hex, std::ios::basefield);
    else if (n.base == LogBase::Dec)
        out.setf(std::ios::dec, std::ios::basefield);
    // Promote bytes and enums so they print as numbers.
    out << +static_cast<typename std::conditional<std::is_enum<T>::value, long long, T>::type>(n.value);
    return out;
}

#endif
