// The action driver: owns every engine object of the run, runs the chosen mode
// and carries the exit code back to main.
#ifndef ZEBWRAPPER_H
#define ZEBWRAPPER_H

#include <string>
#include <vector>

class CLIParser;
class DebugLog;
class DeviceEnumerator;
class ImageFiles;
class XMLWriter;
class ZEBDevice;
class ZEBStoreLibTalker;

class ZEBWrapper {
public:
    ZEBWrapper();
    virtual ~ZEBWrapper();

    void runZeb(int argc, char** argv);
    int getRC();

private:
    void takeAction();
    void takeUpdateAction();
    void takeInventoryAction();
    ZEBDevice* getFamilyDevice(int targetDeviceFamily);
    bool UpdateRollBackRepository(ImageFiles* imageFiles, bool preformrollback, bool stagePowerCycleReboot);

    XMLWriter* m_zebXmlWriter;
    CLIParser* m_zebCliParser;
    DeviceEnumerator* m_zebDeviceEnumerator;
    std::vector<ZEBDevice*>* m_zebDeviceVector;
    std::vector<std::string>* m_JVLDeviceVector;
    DebugLog* m_DebugLog;
    ImageFiles* m_imageFiles;
    std::string m_imageDir;
    int m_returnCode;
    ZEBStoreLibTalker* m_ZEBStoreLibTalker;
    bool AtLeastOneDeviceUpdatedSuccessfully;
};

#endif
