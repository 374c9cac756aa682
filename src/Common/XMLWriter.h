// The run's one XML document, written piece by piece on one line to the -o
// file or to standard output.
#ifndef XMLWRITER_H
#define XMLWRITER_H

#include "ZEBStatus.h"

#include <fstream>
#include <sstream>
#include <string>

class DebugLog;

class XMLWriter {
public:
    XMLWriter();
    virtual ~XMLWriter();

    void setFileName(const std::string& outputFileName);
    void addXMLHeader();

    // "true" for a successful status (0 or 15), else "false".
    const char* convertStatus(int updateStatus);

    // The journal device string of the last addJVLUpdateDeviceInfo.
    std::ostringstream xmlStr;

private:
    void print();

    std::ostringstream m_ss;
    const char* m_statusMessages[ZEBSTATUS_COUNT];
    DebugLog* m_DebugLog;
    std::ofstream m_fstr;
};

#endif
