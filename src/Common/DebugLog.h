// The engine's one trace file: a process-wide singleton that drops every write
// until the driver enables it for -debug.
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

class LogStream;

class DebugLog {
public:
    static DebugLog* getInstance();

    void enable(std::string fileName);
    void disable();

    // True when a write would reach the file. Test it before building a text
    // that only the log needs: a silent log must cost nothing.
    bool enabled() const { return m_Enable && m_fstr.good(); }

    // One entry: a time stamp and the text, flushed.
    void Log(const std::string& msg);
    // The same for a fixed text, without making a string while the log is off.
    void Log(const char* msg)
    {
        if (enabled())
            Log(std::string(msg));
    }
    // A time stamp; the caller inserts the text, a newline and a flush.
    inline LogStream Log();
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

inline void applyBase(std::ostream& out, LogBase base)
{
    if (base == LogBase::Hex)
        out.setf(std::ios::hex, std::ios::basefield);
    else if (base == LogBase::Dec)
        out.setf(std::ios::dec, std::ios::basefield);
}

template <class T>
std::ostream& operator<<(std::ostream& out, const LogNumber<T>& n)
{
    applyBase(out, n.base);
    // Promote bytes and enums so they print as numbers.
    out << +static_cast<typename std::conditional<std::is_enum<T>::value, long long, T>::type>(n.value);
    return out;
}

// What Log() hands back: the log's stream while the log writes, else nothing,
// so that an entry costs no formatting and no flush while tracing is off. The
// number base is the one thing a dropped entry still changes: it is sticky
// across entries (see logNum above), also for entries written before -debug
// turned the log on.
class LogStream {
public:
    LogStream(std::ostream& stream, bool on) : m_stream(&stream), m_on(on) {}

    template <class T>
    LogStream& operator<<(const T& value)
    {
        if (m_on)
            *m_stream << value;
        return *this;
    }
    template <class T>
    LogStream& operator<<(const LogNumber<T>& number)
    {
        if (m_on)
            *m_stream << number;
        else
            applyBase(*m_stream, number.base);
        return *this;
    }
    // std::hex, std::dec and the like change the stream's state, not its text.
    LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&))
    {
        manipulator(*m_stream);
        return *this;
    }
    // std::endl, std::flush: output only.
    LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&))
    {
        if (m_on)
            manipulator(*m_stream);
        return *this;
    }

private:
    std::ostream* m_stream;
    bool m_on;
};

inline LogStream DebugLog::Log()
{
    if (!enabled())
        return LogStream(m_fstr, false);
    LogTime();
    return LogStream(m_fstr, true);
}

#endif
