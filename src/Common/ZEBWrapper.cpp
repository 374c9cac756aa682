#include "ZEBWrapper.h"

#include "CLIParser.h"
#include "DebugLog.h"
#include "DeviceEnumerator.h"
#include "ImageFiles.h"
#include "XMLWriter.h"
#include "ZEBStoreLibTalker.h"

#include <iostream>

ZEBWrapper::ZEBWrapper()
    : m_zebXmlWriter(nullptr),
      m_zebCliParser(nullptr),
      m_zebDeviceEnumerator(nullptr),
      m_zebDeviceVector(nullptr),
      m_JVLDeviceVector(nullptr),
      m_DebugLog(nullptr),
      m_imageFiles(nullptr),
      m_returnCode(0),
      m_ZEBStoreLibTalker(nullptr),
      AtLeastOneDeviceUpdatedSuccessfully(false)
{
    m_imageDir = "";
    m_zebCliParser = new CLIParser();
    m_ZEBStoreLibTalker = new ZEBStoreLibTalker();
    // The enumerator is constructed with the talker pointer, so the talker has to exist first.
    m_zebDeviceEnumerator = new DeviceEnumerator(m_ZEBStoreLibTalker);
    m_zebXmlWriter = new XMLWriter();
    m_DebugLog = DebugLog::getInstance();
    m_imageFiles = nullptr;
    m_returnCode = 0;
    AtLeastOneDeviceUpdatedSuccessfully = false;
    m_JVLDeviceVector = new std::vector<std::string>();
}

ZEBWrapper::~ZEBWrapper()
{
    m_DebugLog->unterminated("ZEBWrapper:~ started");
    delete m_zebXmlWriter;
    m_zebXmlWriter = nullptr;
    delete m_zebCliParser;
    m_zebCliParser = nullptr;
    delete m_zebDeviceEnumerator;
    m_zebDeviceEnumerator = nullptr;
    m_zebDeviceVector = nullptr;
    if (m_imageFiles != nullptr) {
        m_DebugLog->unterminated("ZEBWrapper:deleting m_imageFiles");
        delete m_imageFiles;
        m_imageFiles = nullptr;
        m_DebugLog->unterminated("ZEBWrapper:Finished deleting m_imageFiles");
    }
    if (m_ZEBStoreLibTalker != nullptr) {
        m_DebugLog->unterminated("ZEBWrapper:deleting m_ZEBStoreLibTalker");
        delete m_ZEBStoreLibTalker;
        m_ZEBStoreLibTalker = nullptr;
        m_DebugLog->unterminated("ZEBWrapper:Finished deleting m_ZEBStoreLibTalker");
    }
    delete m_JVLDeviceVector;
    m_JVLDeviceVector = nullptr;
    m_DebugLog->unterminated("ZEBWrapper:~ finished");
    m_DebugLog->disable();
}

int ZEBWrapper::getRC()
{
    return m_returnCode;
}

void ZEBWrapper::runZeb(int argc, char** argv)
{
    if (m_zebCliParser == nullptr || m_zebXmlWriter == nullptr || m_zebDeviceEnumerator == nullptr)
        return;

    int cli_rc = m_zebCliParser->parseCLI(argc, argv);
    if (cli_rc != 0) {
        m_returnCode = 9;
        return;
    }

    if (m_zebCliParser->isDebug()) {
        m_DebugLog->enable(m_zebCliParser->getDebugFilename());
        m_DebugLog->line() << "===============================================";
        m_DebugLog->LogTime();
        m_DebugLog->line() << "ZEBWrapper: Logging enabled\n\n";
    }

    m_imageDir = m_zebCliParser->getImageFileDirectory();

    int mode = m_zebCliParser->getMode();
    if (mode != 4 && mode != 5)
        return;

    if (!m_zebCliParser->getOutputFileName().empty())
        m_zebXmlWriter->setFileName(m_zebCliParser->getOutputFileName());

    m_zebXmlWriter->addXMLHeader();

    m_zebDeviceVector = m_zebDeviceEnumerator->populateDeviceVector();

    takeAction();

    m_DebugLog->line() << "ZEBWrapper: takeAction complete\n\n";

    // A document that did not reach its reader whole fails the run with the
    // mode's own code (inventory 1, update 2); a code set before stays.
    if (!m_zebXmlWriter->closeOutput() && m_returnCode == 0)
        m_returnCode = mode == 5 ? 1 : 2;
}

void ZEBWrapper::takeAction()
{
    m_DebugLog->line("ZEBWrapper: Begin takeAction +++++++++++");
    int mode = m_zebCliParser->getMode();
    if (mode == 4)
        takeUpdateAction();
    else if (mode == 5)
        takeInventoryAction();
    m_DebugLog->line("ZEBWrapper: After takeAction +++++++++++");
}
