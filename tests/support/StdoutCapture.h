// Captures what the code under test writes to std::cout.
#ifndef TESTS_STDOUTCAPTURE_H
#define TESTS_STDOUTCAPTURE_H

#include <iostream>
#include <sstream>

class StdoutCapture {
public:
    StdoutCapture() : m_old(std::cout.rdbuf(m_buffer.rdbuf())) {}
    ~StdoutCapture() { std::cout.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

#endif
