// The action driver: owns every engine object of the run, runs the chosen mode
// and carries the exit code back to main.
#ifndef ZEBWRAPPER_H
#define ZEBWRAPPER_H

#include <string>
#include <vector>

class CLIParser;
class DebugLog;
class DeviceEnumerator;
struct FamilyRow;
class ImageFiles;
class XMLWriter;
class ZEBDevice;
class ZEBStoreLibTalker;
class secureTarvo;

class ZEBWrapper {
public:
    ZEBWrapper();
    virtual ~ZEBWrapper();

    // It owns the run's engine objects through plain pointers: one owner only.
    ZEBWrapper(const ZEBWrapper&) = delete;
    ZEBWrapper& operator=(const ZEBWrapper&) = delete;

    void runZeb(int argc, char** argv);
    int getRC();

private:
    void takeAction();
    void takeUpdateAction();
    void takeInventoryAction();
    // Returns a new image loader that the caller must delete, or null when the family is unknown
    // or has no maker function.
    ZEBDevice* getFamilyDevice(const FamilyRow* family);

    // The steps of the update action, in the order it runs them.
    struct UpdateRun;
    enum class FlashStep { Flash, Aborted, StopLoop };
    void createImageSet();
    void detectTargetFamily(UpdateRun& run);
    bool chooseImageLoader(UpdateRun& run);
    bool loadImages(UpdateRun& run);
    void updateDevices(UpdateRun& run);
    bool updateOneDevice(UpdateRun& run, ZEBDevice* currDevice);
    bool isTargetDevice(const UpdateRun& run, ZEBDevice* currDevice);
    bool readImageVersion(ZEBDevice* currDevice);
    bool checkDependencies(ZEBDevice* currDevice);
    bool flashIfNeeded(UpdateRun& run, ZEBDevice* currDevice);
    FlashStep prepareFlash(UpdateRun& run, ZEBDevice* currDevice);
    void flashDevice(UpdateRun& run, ZEBDevice* currDevice);
    void recordDevice(UpdateRun& run, ZEBDevice* currDevice);
    void stageUpdatedImages(UpdateRun& run);
    void finishImageLoader(UpdateRun& run);
    void releaseStorageLibraries();
    void waitForSlowestDevice(const UpdateRun& run);
    bool UpdateRollBackRepository(ImageFiles* imageFiles, bool preformrollback, bool stagePowerCycleReboot);
    // The hand-over on a client that exists: the log text of the step that
    // failed (its code follows it), or null.
    struct RollbackOutcome;
    RollbackOutcome handOverToClient(secureTarvo& kavl_obj, ImageFiles* imageFiles, bool preformrollback,
                                     bool stagePowerCycleReboot);
    const char* copyImagesToClient(secureTarvo& kavl_obj, ImageFiles* imageFiles);

    XMLWriter* m_zebXmlWriter;
    CLIParser* m_zebCliParser;
    DeviceEnumerator* m_zebDeviceEnumerator;
    std::vector<ZEBDevice*>* m_zebDeviceVector;
    // One XML string per recorded device, including those that needed no flash;
    // UpdateRollBackRepository writes them out.
    std::vector<std::string>* m_JVLDeviceVector;
    DebugLog* m_DebugLog;
    ImageFiles* m_imageFiles;
    std::string m_imageDir;
    // Starts at 0; a later success does not reset it, so one failed device among several still
    // gives 2.
    int m_returnCode;
    ZEBStoreLibTalker* m_ZEBStoreLibTalker;
    // Set by the first successful flash and kept despite later failures; staging and the final
    // wait depend on it.
    bool AtLeastOneDeviceUpdatedSuccessfully;
};

#endif
