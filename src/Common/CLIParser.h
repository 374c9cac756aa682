// The program's arguments: the mode and the option values of one run.
#ifndef CLIPARSER_H
#define CLIPARSER_H

#include <string>

class CLIParser {
public:
    CLIParser();
    virtual ~CLIParser();

    // 0: go on with the run; 9: stop (refused, empty or a version request).
    int parseCLI(int argc, char** argv);
    void printUsage();

    int getMode() { return m_GAction; }
    std::string& getImageFileDirectory() { return m_ImageFileDirectory; }
    std::string& getOutputFileName() { return m_OutputFileName; }
    bool isForceMode() { return m_force; }
    std::string& getDeviceId() { return m_DeviceId; }
    std::string& getDebugFilename() { return m_DebugLogFilename; }
    bool isDebug() { return m_Debug; }

private:
    void printVersion();

    int m_Count;
    int m_GAction;
    std::string m_ImageFileDirectory;
    std::string m_OutputFileName;
    bool m_force;
    std::string m_DeviceId;
    std::string m_DebugLogFilename;
    bool m_Debug;
};

#endif
