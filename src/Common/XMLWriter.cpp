#include "XMLWriter.h"

#include "DebugLog.h"

#include <iostream>

XMLWriter::XMLWriter() : m_DebugLog(DebugLog::getInstance())
{
    for (unsigned i = 0; i < ZEBSTATUS_COUNT; ++i)
        m_statusMessages[i] = ZEBStatusMessageTexts[i];
}

XMLWriter::~XMLWriter()
{
    if (m_fstr.is_open())
        m_fstr.close();
}

void XMLWriter::setFileName(const std::string& outputFileName)
{
    m_fstr.open(outputFileName.c_str(), std::ios::out | std::ios::trunc);
}

void XMLWriter::addXMLHeader()
{
    m_ss << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    print();
}

const char* XMLWriter::convertStatus(int updateStatus)
{
    return (updateStatus == 0 || updateStatus == 15) ? "true" : "false";
}

void XMLWriter::print()
{
    if (m_fstr.is_open())
        m_fstr << m_ss.str();
    else
        std::cout << m_ss.str();
    m_ss.str("");
    m_ss.clear();
}
