// Each family's own entries and statuses for an image it needs but cannot use
// (none loaded, or loaded without data), in populateFileVersion and
// updateDevice.
#include "DebugLog.h"
#include "Ferrow/FerrowZEBDevice.h"
#include "ImageFiles.h"
#include "QVSASBP/QVSASBPZEBDevice.h"
#include "Quarn/QuarnZEBDevice.h"
#include "Ravn/RAVNZEBDevice.h"
#include "SASCtrl/SAS2ControllerZEBDevice.h"
#include "SASCtrl/SASControllerZEBDevice.h"
#include "SASHDD/SASHardDriveZEBDevice.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// The image loaders stand for no device: nothing here reaches a library.
struct Family {
    // Joined to Case::family by text, so both tables must spell it the same way.
    const char* name;
    // A factory rather than a shared object: each case gets a new device, so a status left by one
    // case cannot show up in the next one's getUpdateStatus().
    std::function<ZEBDevice*()> make;
};

// A family used in CASES needs a row here, or the test stops at the first case that names it.
const Family FAMILIES[] = {
    {"disk", [] { return new SASHardDriveZEBDevice(nullptr); }},
    {"quarn", [] { return new QuarnZEBDevice(); }},
    {"ferrow", [] { return new FerrowZEBDevice(); }},
    {"backplane", [] { return new QVSASBPZEBDevice(); }},
    {"ravn", [] { return new RAVNZEBDevice(); }},
    {"sas", [] { return new SASControllerZEBDevice(); }},
    {"sas2", [] { return new SAS2ControllerZEBDevice(); }},
};

// Selects which of the two device calls a case makes. A case runs just one of them, so an update
// case starts on a device that has not been through populateFileVersion.
enum class Step { Populate, Update };

// One image set, one call and its full expected outcome. The two file lists together make up the
// whole set, so {"SAS1068.FW"} empty plus {"kzmsasir.rom"} good gives the "image count = 2" entry.
struct Case {
    const char* family;
    Step step;
    std::vector<const char*> emptyFiles;   // loaded with no data; other images are absent
    std::vector<const char*> goodFiles;    // loaded with 64 bytes
    // Expected twice: as the call's return value and as the status the device keeps.
    unsigned status;
    // Compared as a whole list, so an extra, missing or reordered entry fails the case.
    std::vector<std::string> entries;      // the entries this step writes, in order
};

// The rows also pin the order of the checks. "sas" looks at the BIOS image first when populating
// (status 12 if absent, 13 if empty, then 9 for firmware) but at the firmware first when updating.
// "sas2" looks at the firmware first in both, and gives 13 for a BIOS image that is absent or
// empty when populating. Swapping two checks in a device changes which entry and status come out.
const Case CASES[] = {
    {"disk", Step::Populate, {}, {}, 9, {"SASHardDriveZEBDevice: Enter populateFileVersion", "ImageFilesObject does not exist!"}},
    {"disk", Step::Populate, {"a.fwh"}, {}, 9, {"SASHardDriveZEBDevice: Enter populateFileVersion", "ImageFilesObject is empty!"}},
    {"disk", Step::Update, {}, {}, 9, {"ImageFilesObject does not exist!"}},
    {"disk", Step::Update, {"a.fwh"}, {}, 9, {"ImageFilesObject is empty!"}},
    {"quarn", Step::Populate, {}, {}, 9,
     {"QuarnZEBDevice::populateFileVersion: Begin", "QuarnZEBDevice: m_ImageFileCount = 0", "ImageFile not found. Null returned"}},
    {"quarn", Step::Populate, {"JX72a.bin"}, {}, 9,
     {"QuarnZEBDevice::populateFileVersion: Begin", "QuarnZEBDevice: m_ImageFileCount = 1", "ImageFilesObject is empty!"}},
    {"quarn", Step::Update, {}, {}, 9,
     {"QuarnZEBDevice::updateDevice Begin", "Updating Device - CtrlId:0 DeviceId:0", "ImageFilesObject does not exist!"}},
    {"quarn", Step::Update, {"JX72a.bin"}, {}, 9,
     {"QuarnZEBDevice::updateDevice Begin", "Updating Device - CtrlId:0 DeviceId:0", "ImageFilesObject is empty!"}},
    {"ferrow", Step::Populate, {}, {}, 9, {"FerrowZEBDevice::populateFileVersion: Begin", "ImageFile not found."}},
    {"ferrow", Step::Populate, {"JX71a.bin"}, {}, 9,
     {"FerrowZEBDevice::populateFileVersion: Begin", "Setting Tamsel image file type!", "ImageFilesObject is empty!"}},
    {"ferrow", Step::Update, {}, {}, 9,
     {"FerrowZEBDevice::updateDevice Begin", "Updating Device - CtrlId:0 DeviceId:0",
      "FerrowZEBDevice::updateDevice: ImageFile not found."}},
    {"backplane", Step::Populate, {}, {}, 9, {"QVSASBPZEBDevice::populateFileVersion: Begin", "ImageFile not found."}},
    {"backplane", Step::Populate, {"bpflsh.bin"}, {}, 9,
     {"QVSASBPZEBDevice::populateFileVersion: Begin", "ImageFilesObject is empty!"}},
    {"backplane", Step::Update, {}, {}, 9,
     {"QVSASBPZEBDevice::updateDevice: Starting", "QVSASBPZEBDevice::updateDevice: ImageFile not found."}},
    {"backplane", Step::Update, {"bpflsh.bin"}, {}, 9,
     {"QVSASBPZEBDevice::updateDevice: Starting", "QVSASBPZEBDevice::updateDevice: ImageFilesObject is empty!"}},
    {"ravn", Step::Populate, {}, {}, 9, {"RAVNZEBDevice::populateFileVersion: Begin", "ImageFile not found.", "Got a null"}},
    {"ravn", Step::Populate, {"FW01.rom"}, {}, 9, {"RAVNZEBDevice::populateFileVersion: Begin", "ImageFilesObject is empty!"}},
    {"sas", Step::Populate, {}, {}, 12,
     {"SASControllerZEBDevice::populateFileVersion: Begin.", "SASControllerZEBDevice::populateFileVersion: image count = 0",
      "BIOSImageFile not found."}},
    {"sas", Step::Populate, {"kzmsasir.rom"}, {}, 13,
     {"SASControllerZEBDevice::populateFileVersion: Begin.", "SASControllerZEBDevice::populateFileVersion: image count = 1",
      "BIOSImageFilesObject is NULL!"}},
    {"sas", Step::Populate, {}, {"kzmsasir.rom"}, 9,
     {"SASControllerZEBDevice::populateFileVersion: Begin.", "SASControllerZEBDevice::populateFileVersion: image count = 1",
      "FWImageFile not found."}},
    {"sas", Step::Populate, {"SAS1068.FW"}, {"kzmsasir.rom"}, 9,
     {"SASControllerZEBDevice::populateFileVersion: Begin.", "SASControllerZEBDevice::populateFileVersion: image count = 2",
      "FWImageFilesObject is NULL!"}},
    {"sas", Step::Update, {"SAS1068.FW"}, {}, 9, {"SASControllerZEBDevice::updateDevice: Begin.", "FWImageFiles.Buffer is NULL!"}},
    {"sas", Step::Update, {}, {"SAS1068.FW"}, 9, {"SASControllerZEBDevice::updateDevice: Begin.", "BIOSImageFile not found."}},
    {"sas2", Step::Populate, {}, {}, 9,
     {"SAS2ControllerZEBDevice::populateFileVersion: Begin.", "SAS2ControllerZEBDevice::populateFileVersion: image count = 0",
      "FWImageFile not found."}},
    {"sas2", Step::Populate, {"x64sas2.rom"}, {"QN40a.FW", "mptsas2.rom"}, 13,
     {"SAS2ControllerZEBDevice::populateFileVersion: Begin.", "SAS2ControllerZEBDevice::populateFileVersion: image count = 3",
      "BIOSImageFiles.Buffer is NULL!"}},
    {"sas2", Step::Populate, {}, {"QN40a.FW"}, 13,
     {"SAS2ControllerZEBDevice::populateFileVersion: Begin.", "SAS2ControllerZEBDevice::populateFileVersion: image count = 1",
      "BIOSImageFile not found."}},
    {"sas2", Step::Update, {"6GBPSAS.FW"}, {}, 9, {"SAS2ControllerZEBDevice::updateDevice: Begin.", "FWImageFiles.Buffer is NULL!"}},
    {"sas2", Step::Update, {}, {"6GBPSAS.FW", "mptsas2.rom"}, 9,
     {"SAS2ControllerZEBDevice::updateDevice: Begin.", "BIOSImageFile not found."}},
};

// The debug log's entries without their time stamps, leaving out the image
// set's own lines.
std::vector<std::string> entries(const std::string& log)
{
    // Static, so the pattern is compiled once and not for each case. It fits a stamp such as
    // <01/02/03, 04:05:06 PM>, angle brackets included.
    static const std::regex stamp(R"(<\d\d/\d\d/\d\d, \d\d:\d\d:\d\d (AM|PM)>)");
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // With "A\nB" the first pass takes "A" and moves start to 2; the second finds no line end,
    // takes "B" and moves start to 4, past the size of 3, which ends the loop. An empty log gives
    // an empty list.
    while (start < log.size()) {
        std::string::size_type end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        // Removes a stamp wherever it stands in the line, not just at the front. Two entries
        // written without a line end between them would therefore come out as one joined string.
        const std::string line = std::regex_replace(log.substr(start, end - start), stamp, "");
        start = end + 1;
        // rfind with position 0 is a "starts with" test. It has to run on the line after the
        // stamps are gone, because a leading stamp would hide the prefix. A device entry that
        // merely mentions one of these names further on is kept.
        if (line.rfind("getImage:", 0) == 0 || line.rfind("ImageFiles::", 0) == 0
            || line.rfind("DoesFilenameMatchTemplate:", 0) == 0)
            continue;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(ImageTexts, EveryFamilySaysWhatIsMissingInItsOwnWords)
{
    // One folder and one log name serve all cases, so the exact comparison relies on no entries of
    // an earlier case being left in the log.
    Sandbox box("imagetexts");
    DebugLog* log = DebugLog::getInstance();
    for (const Case& c : CASES) {
        const Family* family = nullptr;
        for (const Family& f : FAMILIES) {
            // Both names are plain char pointers; wrapping one in std::string compares the text
            // instead of the addresses.
            if (std::string(f.name) == c.family)
                family = &f;
        }
        // Ends the whole test, since the pointer is used below. The checks after the call are
        // EXPECTs, so one failing case does not hide the others.
        ASSERT_NE(nullptr, family) << c.family;
        // Declared before the device, so it is destroyed after it and the device never outlives
        // the images it was given.
        ImageFiles images(box.path());
        // The set takes ownership of the image. The trailing () zeroes the 64 bytes, so these
        // cases depend on data being present and not on what it holds.
        for (const char* name : c.goodFiles)
            images.addImage(new ImageFile(64, new unsigned char[64](), name, name));
        // Still counted and found by name, unlike an absent image; only its data is missing. That
        // is what separates the "is empty" or "is NULL" entries from the "not found" ones.
        for (const char* name : c.emptyFiles)
            images.addImage(new ImageFile(0, nullptr, name, name));
        // Built before the log is enabled, so anything a constructor traces stays out of the
        // compared entries.
        std::unique_ptr<ZEBDevice> device(family->make());

        log->enable(box.file("debug.log"));
        const int status = c.step == Step::Populate ? device->populateFileVersion(&images)
                                                     : device->updateDevice(&images);
        // Stopped before the file is read and before the device and the images are destroyed, so
        // the log covers the one call alone.
        log->disable();

        const std::string what = std::string(c.family) + (c.step == Step::Populate ? " populate" : " update")
            + " with " + std::to_string(c.emptyFiles.size()) + " empty, " + std::to_string(c.goodFiles.size()) + " good";
        // The return value is signed and the stored status unsigned, hence the cast on this line
        // alone. Checking both catches a path that returns an error without recording it.
        EXPECT_EQ(static_cast<int>(c.status), status) << what;
        EXPECT_EQ(c.status, device->getUpdateStatus()) << what;
        EXPECT_EQ(c.entries, entries(box.read("debug.log"))) << what;
    }
}
