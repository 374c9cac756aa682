// The engine's one trace file: a process-wide singleton that drops every write
// until the driver enables it for -debug.
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include "PlainFile.h"

#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

class LogEntry;
class LogStream;

// Every entry begins with a time stamp. Where a line ends is part of the
// entry's form, never of its text:
//   log->line("text")                   an entry that ends its line
//   log->line() << "n=" << logNum(n);   the same, written into; the line ends
//                                       with the statement
//   log->unterminated("text")           an entry that the trace leaves open on
//                                       purpose: the next entry continues its line
//   LinePieces(log).piece("a").piece(b).end();
//                                       a line written as several entries, each
//                                       with a time stamp of its own, ended by an
//                                       entry of its own (end) or by its last
//                                       piece (last)
// Log(msg) and Log() are the raw forms underneath: msg as it stands, and a
// stream the caller ends.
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

    // An entry that ends its line.
    inline void line(const std::string& text);
    inline void line(const char* text);
    inline LogEntry line();
    // An entry that leaves its line open: the next entry goes on on the same
    // line, as the trace has it.
    void unterminated(const std::string& text) { Log(text); }
    void unterminated(const char* text) { Log(text); }

    ~DebugLog();

private:
    DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    bool m_Enable;
    OutputFile m_fstr;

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

// One entry written into: a time stamp when it is made, and, when the
// statement that made it ends, either the line end or a flush that leaves the
// line open.
class LogEntry {
public:
    enum Ending { ENDS_LINE, LEAVES_LINE_OPEN };

    LogEntry(DebugLog& log, Ending ending) : m_stream(log.Log()), m_ending(ending) {}
    ~LogEntry()
    {
        if (m_ending == ENDS_LINE)
            m_stream << std::endl;
        else
            m_stream << std::flush;
    }
    LogEntry(const LogEntry&) = delete;
    LogEntry& operator=(const LogEntry&) = delete;

    // Texts and numbers (logNum, logHex, logDec); the ending is the entry's own.
    template <class T>
    LogEntry& operator<<(const T& value)
    {
        m_stream << value;
        return *this;
    }

private:
    LogStream m_stream;
    Ending m_ending;
};

inline void DebugLog::line(const std::string& text)
{
    LogEntry(*this, LogEntry::ENDS_LINE) << text;
}

inline void DebugLog::line(const char* text)
{
    LogEntry(*this, LogEntry::ENDS_LINE) << text;
}

inline LogEntry DebugLog::line()
{
    return LogEntry(*this, LogEntry::ENDS_LINE);
}

// A line written as several entries, each with a time stamp of its own.
class LinePieces {
public:
    explicit LinePieces(DebugLog* log) : m_log(log) {}

    // One more entry of the line; the line stays open.
    LinePieces& piece(const std::string& text)
    {
        m_log->unterminated(text);
        return *this;
    }
    LinePieces& piece(const char* text)
    {
        m_log->unterminated(text);
        return *this;
    }
    // The same, written into.
    LogEntry piece() { return LogEntry(*m_log, LogEntry::LEAVES_LINE_OPEN); }
    // The last piece, which ends the line.
    LogEntry last() { return LogEntry(*m_log, LogEntry::ENDS_LINE); }
    // The line's end as an entry of its own: a time stamp and the line end.
    void end() { LogEntry(*m_log, LogEntry::ENDS_LINE); }

private:
    DebugLog* m_log;
};

#endif
