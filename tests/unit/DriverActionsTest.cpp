// The driver's inventory and update actions with a scripted family in place of
// the RAID controllers: the simulated library lists the controllers, the
// family table makes scripted disks of them, and the whole run goes through
// the real driver, writer and adapter.
#include "FamilyTable.h"
#include "ImageFiles.h"
#include "StoreLibSandbox.h"
#include "ZEBHardDriveDevice.h"
#include "ZEBMain.h"
#include "ZEBStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one scripted device does at each step of the update sequence.
struct Script {
    // The defaults describe a disk that needs an update and takes it: it starts with 15, passes
    // its checks, is out of date and ends with 0. A test changes just the step it is about.
    unsigned startStatus = 15;       // status after construction
    int populateStatus = 15;         // result of populateFileVersion (also its status)
    bool depOk = true;
    // Used only with depOk false; a passed check leaves the status as it was.
    unsigned depStatus = 15;         // status left by a failed depCheck
    bool outOfDate = true;
    unsigned updateStatus = 0;       // status after updateDevice
    U8 processTime = 0;
    int delay = 0;                   // getMultipleDeviceDelay
    bool abortAfterUpdate = false;
    bool rebootAtStart = false;
    bool rebootAfterUpdate = false;
    bool powerCycle = false;         // asks for a power cycle after its update
    // -1 removes nothing. The image stays in the loaded list while its file is gone, so a later
    // copy of it fails.
    int removeImage = -1;            // removes the loaded image of this index after its update
};

// Answers for the steps that concern the family as a whole. Zero is success in each of the three
// codes.
struct LoaderScript {
    int systemDep = 0;
    // Any other value is returned as it is and no image is loaded; with 0 the files FW*.rom are
    // really loaded.
    int loadResult = 0;
    int preUpdate = 0;
    bool rollback = false;
};

// The management controller behind the flash store, when the run has one.
struct FlashStoreScript {
    // When this is false, run() ignores the other fields.
    bool library = false;                 // the hardware-access library is installed
    std::vector<std::string> controller;  // lines of the simulated controller's state
    std::string package;                  // package.xml of the working directory
    // FW1.rom is written in every run, so 1 adds nothing and 3 adds FW2.rom and FW3.rom.
    int images = 1;                       // FW1.rom, FW2.rom, ...
};

// The family table holds plain function pointers, which cannot carry data of their own. The
// scripts are therefore global, and SetUp resets them before each test.
std::vector<Script> g_scripts;
LoaderScript g_loader;
FlashStoreScript g_flash;
// The steps in the order in which the driver called them, from loader and disks together.
// Comparing the whole list also catches calls that should not have happened.
std::vector<std::string> g_events;

class ScriptedDisk : public ZEBHardDriveDevice {
public:
    // The index serves as device id too, so the records read "CtrlId 1 DeviceId 1". The script is
    // copied, and at() throws if there is a disk without one.
    ScriptedDisk(U32 ctrlId, int index, ZEBStoreLibTalker* talker)
        : ZEBHardDriveDevice(ctrlId, static_cast<unsigned short>(index), talker), m_script(g_scripts.at(index)),
          m_index(index)
    {
        // Set after the base constructor has run, which would otherwise leave its own starting
        // values.
        m_UpdateStatus = m_script.startStatus;
        m_RebootRequired = m_script.rebootAtStart;
        m_ProductID = "DISK" + std::to_string(index);
        m_FirmwareVersion = "A1";
        // Gives 12340, 12341 and so on, so every disk in a document can be told apart by its id.
        m_VselID = "1234" + std::to_string(index);
    }
    bool depCheck() override
    {
        g_events.push_back("depCheck " + std::to_string(m_index));
        // A failed check must leave the status that explains it, as the driver takes it from
        // there.
        if (!m_script.depOk)
            m_UpdateStatus = m_script.depStatus;
        return m_script.depOk;
    }
    int updateDevice(ImageFiles* images) override
    {
        g_events.push_back("update " + std::to_string(m_index));
        m_UpdateStatus = m_script.updateStatus;
        m_ProcessTime = m_script.processTime;
        m_AbortErrorOccured = m_script.abortAfterUpdate;
        // The flag is raised and never cleared, so a reboot asked for at the start survives the
        // update.
        if (m_script.rebootAfterUpdate)
            m_RebootRequired = true;
        if (m_script.powerCycle)
            m_PowerCycleRebootRequired = true;
        // Done after the update and before the images are staged, which is the moment a vanished
        // source file matters. The index must be valid, or at() throws.
        if (m_script.removeImage >= 0)
            std::remove((*images->getImageVector()).at(static_cast<std::size_t>(m_script.removeImage))->getFullPath().c_str());
        return static_cast<int>(m_UpdateStatus);
    }
    int populateFileVersion(ImageFiles*) override
    {
        // Set for a failing result too, so the record of such a disk still names the package
        // version B2.
        m_ImageVersion = "B2";
        m_UpdateStatus = static_cast<unsigned>(m_script.populateStatus);
        return m_script.populateStatus;
    }
    bool isOutOfDate() override { return m_script.outOfDate; }
    int getFWImageFiles(ImageFiles*) override { return 0; }
    void setDeviceID(const std::string&) override {}
    int getMultipleDeviceDelay() override { return m_script.delay; }

private:
    Script m_script;
    int m_index;
};

class ScriptedLoader : public ZEBHardDriveDevice {
public:
    ScriptedLoader()
    {
        // The driver asks the loader and not the single disks whether the family may be staged.
        m_TarvoRoolbackSupported = g_loader.rollback;
    }
    bool depCheck() override { return true; }
    int updateDevice(ImageFiles*) override { return 0; }
    int populateFileVersion(ImageFiles*) override { return 0; }
    bool isOutOfDate() override { return false; }
    int checkFamilySystemDep() override
    {
        // Status and result are set together, so the error record can show the same number.
        m_UpdateStatus = static_cast<unsigned>(g_loader.systemDep);
        return g_loader.systemDep;
    }
    int getFWImageFiles(ImageFiles* images) override
    {
        g_events.push_back("load");
        // A scripted failure goes first; otherwise the real loader searches the sandbox, so the
        // later steps work on real files.
        return g_loader.loadResult != 0 ? g_loader.loadResult : images->loadImageFile("FW*.rom");
    }
    void setDeviceID(const std::string&) override {}
    int preUpdateActions() override
    {
        g_events.push_back("pre");
        return g_loader.preUpdate;
    }
    int postUpdateActions() override
    {
        g_events.push_back("post");
        return 0;
    }
};

// The talker is ignored, as the scripted loader sends nothing to a controller.
ZEBDevice* makeLoader(ZEBStoreLibTalker*)
{
    return new ScriptedLoader();
}

ZEBDevice* makeDevice(U32 ctrlId, int index, ZEBStoreLibTalker* talker)
{
    return new ScriptedDisk(ctrlId, index, talker);
}

// One row that takes the place of the real family table. Its two functions make the scripted
// objects; the entries left null are not used by these tests.
const FamilyRow kScriptedFamily[] = {
    {RAVN_FAMILY, "RAVN_FAMILY", {}, makeLoader, makeDevice, nullptr, nullptr, nullptr, nullptr},
};

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The execution record of a hard drive, from the writer's template.
std::string diskRecord(int index, unsigned status)
{
    // The expected text is compared character by character, blanks included: here one stands
    // between the message and its closing tag, which errorRecord does not have. Status 0 (updated)
    // and 15 (no update needed) give result true, the others false.
    const std::string product = "DISK" + std::to_string(index);
    return "<Device componentID=\"1234" + std::to_string(index) + "\" enum=\"CtrlId " + std::to_string(index)
        + " DeviceId " + std::to_string(index) + "\" display=\"" + product
        + "\"><Application componentType=\"FRMW\" version=\"A1\" display=\"" + product
        + " Firmware\"><Package version=\"B2\"/><SPStatus result=\""
        + ((status == 0 || status == 15) ? "true" : "false") + "\"><Message id=\"" + std::to_string(status) + "\">"
        + ZEBStatusMessageTexts[status] + " </Message></SPStatus></Application></Device>";
}

std::string inventoryRecord(int index)
{
    // The same device as in diskRecord but without package and status, because an inventory names
    // just what is installed.
    const std::string product = "DISK" + std::to_string(index);
    return "<Device componentID=\"1234" + std::to_string(index) + "\" enum=\"CtrlId " + std::to_string(index)
        + " DeviceId " + std::to_string(index) + "\" display=\"" + product
        + "\"><Application componentType=\"FRMW\" version=\"A1\" display=\"" + product + " Firmware\"/></Device>";
}

std::string errorRecord(unsigned status)
{
    // Stands alone without a device around it. The blanks around the equals sign belong to the
    // expected text.
    return "<SPStatus result = \"false\"><Message id=\"" + std::to_string(status) + "\">"
        + ZEBStatusMessageTexts[status] + "</Message></SPStatus>";
}

std::string execution(const std::string& body, bool reboot)
{
    // The body is the plain sequence of records, so their order in the document is checked too.
    return kDeclaration + "<QRXExecution lang=\"en\">" + body + "<RebootRequired>" + (reboot ? "1" : "0")
        + "</RebootRequired></QRXExecution>";
}

// What a run leaves behind, copied out of the sandbox, which is gone once run() returns.
struct Outcome {
    int exitCode;
    std::string document;
    std::vector<unsigned> sleeps;
    std::vector<std::string> hostLog;
    std::string debugLog;
    std::vector<std::string> controllerLog;  // the simulated management controller's log
    std::string journal;                     // its journal
    std::string controllerState;
    std::vector<std::string> repository;     // the files of its partitions, with contents
};

class DriverActions : public ::testing::Test {
protected:
    // The globals outlive a test, so each one starts from empty scripts and default answers. The
    // override is set here too, because TearDown takes it away.
    void SetUp() override
    {
        g_scripts.clear();
        g_loader = LoaderScript();
        g_flash = FlashStoreScript();
        g_events.clear();
        setFamilyOverrides(kScriptedFamily, 1);
    }
    // Removes the override, so tests of other groups in the same program do not meet the scripted
    // family.
    void TearDown() override { setFamilyOverrides(nullptr, 0); }

    // Lines added to the simulated library's scenario (devices behind the controllers).
    std::string m_extraScenario;

    // Each call is a complete run in a sandbox of its own. Scripts and extra scenario lines stay
    // as they are between calls, so a test with several runs sets them again for each case.
    Outcome run(const std::vector<std::string>& extraArgs)
    {
        storelibtest::StoreLibSandbox sandbox("driver-actions");
        std::string scenario;
        // One controller per script, with the script's index as its id. Three scripts therefore
        // make three scripted disks, and no scripts make an empty system.
        for (std::size_t i = 0; i < g_scripts.size(); ++i)
            scenario += "controller gen=0 id=" + std::to_string(i) + " product=\"P\" package=\"1.0\"\n";
        sandbox.scenario(scenario + m_extraScenario);
        sandbox.box().write("FW1.rom", "image bytes");
        if (g_flash.library) {
            // The library is found by its path, so putting the file there or leaving it out
            // decides whether the machine has it.
            storelibtest::fs::create_directories(sandbox.box().file("opt/corvane/zeb/lib"));
            storelibtest::fs::copy_file(KVIPM_SIM_LIBRARY, sandbox.box().file("opt/corvane/zeb/lib/libkvipm.so.5"));
            std::string lines;
            for (const std::string& line : g_flash.controller)
                lines += line + "\n";
            sandbox.box().write("kvipm-state/controller", lines);
            sandbox.box().write("kvipm-state/partitions", "type=static bit=0 label=TRV022\n");
            storelibtest::fs::create_directories(sandbox.box().file("kvipm-state/parts/TRV022"));
            storelibtest::fs::create_directories(sandbox.box().file("proc/sys/vm"));
            sandbox.box().write("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n");
            if (!g_flash.package.empty())
                sandbox.box().write("package.xml", g_flash.package);
            // Starts at 2 because FW1.rom has already been written above.
            for (int i = 2; i <= g_flash.images; ++i)
                sandbox.box().write("FW" + std::to_string(i) + ".rom", "image " + std::to_string(i));
        }

        // The output file is added here, so tests pass just the options they are about.
        std::vector<std::string> args = extraArgs;
        args.push_back("-o");
        args.push_back("out.xml");
        Outcome outcome;
        outcome.exitCode = saszebieMain(args);
        outcome.document = sandbox.box().read("out.xml");
        outcome.sleeps = sandbox.host().sleeps();
        outcome.hostLog = sandbox.hostLog();
        outcome.debugLog = sandbox.box().read("debug.log");
        outcome.controllerLog = splitLines(sandbox.box().read("kvipm-state/kvipm.log"));
        outcome.journal = sandbox.box().read("kvipm-state/journal");
        outcome.controllerState = sandbox.box().read("kvipm-state/controller");
        // Without a flash store the directory does not exist. With an error code given, the
        // iterator then equals the end and the loop is skipped; without one it would throw.
        std::error_code none;
        for (const auto& item : storelibtest::fs::recursive_directory_iterator(sandbox.box().file("kvipm-state/parts"), none)) {
            // Directories are left out. The sandbox path and its slash are cut off, leaving
            // entries such as "kvipm-state/parts/TRV022/4321/current/FW1.rom=image bytes".
            if (item.is_regular_file())
                outcome.repository.push_back(item.path().string().substr(sandbox.box().path().size() + 1) + "="
                                             + readFile(item.path().string()));
        }
        // A directory is read in no fixed order, so the list is sorted before it is compared.
        std::sort(outcome.repository.begin(), outcome.repository.end());
        // Checked after every run, so a breach of the simulated controller's protocol fails a test
        // that is about something else.
        for (const std::string& line : outcome.controllerLog)
            EXPECT_EQ(std::string::npos, line.find("VIOLATION")) << line;
        return outcome;
    }
};

}  // namespace

TEST_F(DriverActions, InventoryReportsTheFirstBadStatusOnce)
{
    // Statuses 15 and 0 give a record; 4 and 1 do not. Only 4, the first bad one, becomes an error
    // record, and it stands behind all the devices.
    g_scripts.resize(4);
    g_scripts[0].startStatus = 15;
    g_scripts[1].startStatus = 4;
    g_scripts[2].startStatus = 0;
    g_scripts[3].startStatus = 1;
    Outcome o = run({"-i"});
    // A bad status in the inventory does not change the exit code.
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(kDeclaration + "<QRXInventory lang=\"en\">" + inventoryRecord(0) + inventoryRecord(2) + errorRecord(4)
                  + "</QRXInventory>",
              o.document);
}

TEST_F(DriverActions, InventoryOfAnEmptyList)
{
    Outcome o = run({"-i"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(kDeclaration + "<QRXInventory lang=\"en\"></QRXInventory>", o.document);
}

// A run inside the test's process is the program's run: it takes the C
// locale, which the trace's time stamps are written in, whatever it found.
TEST_F(DriverActions, TheRunTakesTheProgramsLocale)
{
    // The locale's spelling differs between systems, so both are tried. Without either one there
    // is nothing to change back from, and the test is skipped.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr && std::setlocale(LC_ALL, "C.utf8") == nullptr)
        GTEST_SKIP() << "no second locale on this machine";
    run({"-i"});
    // A null second argument asks for the current locale without changing it.
    EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr));
}

TEST_F(DriverActions, LongestProcessTimeIsWaitedOnceAfterTheLibrariesAreReleased)
{
    // The longest time is in the middle, so a driver that took the first or the last would be
    // noticed.
    g_scripts.resize(3);
    g_scripts[0].processTime = 5;
    g_scripts[1].processTime = 30;
    g_scripts[2].processTime = 12;
    Outcome o = run({"-u"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(execution(diskRecord(0, 0) + diskRecord(1, 0) + diskRecord(2, 0), false), o.document);
    // 30 is the maximum of 5, 30 and 12; adding them would give 47. The 1 has nothing to do with
    // the process times, as it is also there in runs that set none.
    EXPECT_EQ((std::vector<unsigned>{1, 30}), o.sleeps);
    // The wait comes after the storage libraries were closed.
    auto wait = std::find(o.hostLog.begin(), o.hostLog.end(), "sleep 30");
    auto close = std::find(o.hostLog.begin(), o.hostLog.end(), "dlclose");
    // If nothing had been closed, close would be the end of the list and the comparison would
    // fail.
    EXPECT_TRUE(close < wait);
    // "pre" comes once, after the first disk has passed its check and before the first update;
    // "post" comes once at the end.
    EXPECT_EQ((std::vector<std::string>{"load", "depCheck 0", "pre", "update 0", "depCheck 1", "update 1",
                                        "depCheck 2", "update 2", "post"}),
              g_events);
}

TEST_F(DriverActions, DelayOnlyBeforeLaterDevices)
{
    g_scripts.resize(2);
    g_scripts[0].delay = 2;
    g_scripts[1].delay = 2;
    Outcome o = run({"-u"});
    // Both disks ask for 2, but the value appears once.
    EXPECT_EQ((std::vector<unsigned>{1, 2}), o.sleeps) << "no wait before the first device, 2 s before the second";
}

TEST_F(DriverActions, FailedPreUpdateEndsTheLoopAndStillRunsThePostStep)
{
    g_scripts.resize(2);
    // The failure comes after the check of disk 0, when the update step is about to start.
    g_loader.preUpdate = 3;
    Outcome o = run({"-u"});
    EXPECT_EQ(2, o.exitCode);
    // Neither disk gets a record: the step failed for the family, so one error record stands for
    // both.
    EXPECT_EQ(execution(errorRecord(3), false), o.document);
    // "depCheck 1" is missing, so the loop ended at once, yet "post" is there to restore what
    // "pre" may have changed.
    EXPECT_EQ((std::vector<std::string>{"load", "depCheck 0", "pre", "post"}), g_events);
}

TEST_F(DriverActions, AnAbortingDeviceStopsTheUpdatesAfterIt)
{
    g_scripts.resize(3);
    g_scripts[0].abortAfterUpdate = true;
    Outcome o = run({"-u"});
    EXPECT_EQ(0, o.exitCode) << "aborted devices do not change the exit code";
    // The disk that aborted keeps its own result 0; the ones after it are reported with 24.
    EXPECT_EQ(execution(diskRecord(0, 0) + diskRecord(1, 24) + diskRecord(2, 24), false), o.document);
    // The later disks are still checked, but neither is updated.
    EXPECT_EQ((std::vector<std::string>{"load", "depCheck 0", "pre", "update 0", "depCheck 1", "depCheck 2", "post"}),
              g_events);
}

TEST_F(DriverActions, DeviceOutcomesAndExitCodes)
{
    g_scripts.resize(6);
    g_scripts[0].populateStatus = 2;                       // record, exit 2
    g_scripts[1].depOk = false;                            // not present: nothing at all
    g_scripts[1].depStatus = 7;
    g_scripts[2].depOk = false;                            // record, exit 2
    g_scripts[2].depStatus = 2;
    g_scripts[3].outOfDate = false;                        // not needed: record with 15
    g_scripts[4].updateStatus = 1;                         // failed flash: record, exit 2
    g_scripts[5].outOfDate = false;                        // reboot flag of a device not updated
    g_scripts[5].rebootAtStart = true;
    Outcome o = run({"-u"});
    EXPECT_EQ(2, o.exitCode);
    // Disk 1 is absent from the document. Disk 5 was not updated, but its flag from the start
    // still makes RebootRequired 1. The exit code stays 2 although the last disk is fine.
    EXPECT_EQ(execution(diskRecord(0, 2) + diskRecord(2, 2) + diskRecord(3, 15) + diskRecord(4, 1) + diskRecord(5, 15),
                        true),
              o.document);
    EXPECT_EQ(std::string::npos, o.debugLog.find("Attempting to update the rollback repository"))
        << "nothing was updated, so nothing is staged";
}

TEST_F(DriverActions, StagingOnlyAfterAnUpdateOfAFamilyThatAllowsIt)
{
    // Staging needs both conditions, so of the three rows just the one with rollback and an
    // outdated disk expects it.
    struct Case {
        bool rollback;
        bool outOfDate;
        bool staged;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        // Begins each case with one fresh script, as the list survives the previous run.
        g_scripts.assign(1, Script());
        g_scripts[0].outOfDate = c.outOfDate;
        g_loader.rollback = c.rollback;
        Outcome o = run({"-u", "-debug"});
        EXPECT_EQ(c.staged, o.debugLog.find("Attempting to update the rollback repository") != std::string::npos)
            << c.rollback << c.outOfDate;
        // No flash store is set up here, so the staging that is attempted cannot succeed.
        EXPECT_EQ(0, o.exitCode) << "a failed staging changes nothing";
    }
}

TEST_F(DriverActions, LoaderFailures)
{
    // A failed system check (28) is reported but leaves the exit code at 0, while a failed image
    // load (11) makes it 2. Either way a single error record replaces the devices.
    struct Case {
        int systemDep;
        int loadResult;
        int exitCode;
        unsigned errorStatus;
    } cases[] = {{28, 0, 0, 28}, {0, 11, 2, 11}};
    for (const Case& c : cases) {
        g_scripts.assign(1, Script());
        // Both answers are set in each round, so the first case's 28 does not reach the second.
        g_loader.systemDep = c.systemDep;
        g_loader.loadResult = c.loadResult;
        Outcome o = run({"-u"});
        EXPECT_EQ(c.exitCode, o.exitCode);
        EXPECT_EQ(execution(errorRecord(c.errorStatus), false), o.document);
    }
}

TEST_F(DriverActions, HandOverNeedsAFullFlashStore)
{
    // A reduced flash store (lite, liter): nothing staged, journaled or asked
    // for, no session; the hand-over still counts as done.
    for (const char* type : {"1", "2"}) {
        g_scripts.assign(1, Script());
        // A power cycle is asked for as well, to show that on a reduced store even this request is
        // not passed on.
        g_scripts[0].powerCycle = true;
        g_loader.rollback = true;
        // The library has to be installed here, so the refusal comes from the store's type and not
        // from a failed access.
        g_flash.library = true;
        g_flash.controller = {std::string("type=") + type};
        Outcome o = run({"-u", "-debug"});
        EXPECT_EQ(0, o.exitCode);
        EXPECT_NE(std::string::npos,
                  o.debugLog.find("ZEBWrapper::UpdateRollBackRepository: System does not support system rollback"));
        EXPECT_EQ(std::string::npos, o.debugLog.find("IE failed to update rollback repository")) << type;
        for (const std::string& line : o.controllerLog)
            EXPECT_EQ(std::string::npos, line.find("REQ req=8 rsp=9 data=c0 a2 00")) << "no session: " << line;
    }
}

TEST_F(DriverActions, HandOverWithoutTheAccessLibraryFails)
{
    // The fixture has left the flash store off, so no library file is put into the sandbox and
    // opening the access fails.
    g_scripts.assign(1, Script());
    g_loader.rollback = true;
    Outcome o = run({"-u", "-debug"});
    EXPECT_EQ(0, o.exitCode) << "a failed hand-over changes nothing";
    // The code (16) is a number in the trace's current base, never the byte's character.
    EXPECT_TRUE(o.debugLog.find("ZEBWrapper::3: KAVL creation failed rc:16\n") != std::string::npos
                || o.debugLog.find("ZEBWrapper::3: KAVL creation failed rc:10\n") != std::string::npos)
        << o.debugLog;
    EXPECT_NE(std::string::npos, o.debugLog.find("ZEBWrapper: IE failed to update rollback repository"));
}

TEST_F(DriverActions, TraceNumbersFollowTheBaseTheLastSwitchLeft)
{
    // Twelve controllers and twelve tapes behind the first: every number below
    // is 10 or more, so the base shows.
    g_scripts.resize(12);
    // 30 is printed as 1e, while in decimal it would read the same as the value set here.
    g_scripts[0].processTime = 30;
    for (int id = 20; id < 32; ++id)
        m_extraScenario += "device gen=0 ctrl=0 id=" + std::to_string(id) + " type=1 vendor=V product=T revision=1\n";
    Outcome o = run({"-u", "-debug"});
    EXPECT_EQ(0, o.exitCode);

    std::vector<std::string> trace;
    {
        // The time stamps differ from run to run. Removing each "<...>" leaves just the texts,
        // which can then be compared as whole lines.
        std::istringstream in(o.debugLog);
        for (std::string line; std::getline(in, line);)
            trace.push_back(std::regex_replace(line, std::regex("<[^>]*>"), ""));
    }
    // The lines are in the order of the run: once an entry has switched to hexadecimal, later
    // numbers stay in it, even in lines that never set a base. Status 15 thus reads f.
    struct Case {
        const char* why;
        std::string line;
    } cases[] = {
        {"the device base switches to hexadecimal", "ZEBDevice::ZEBDevice: New Device m_CtrlId=b DeviceID=b"},
        {"a count of the enumeration after a device was made",
         "DeviceEnum:populateDeviceVector:There are c Devices attached"},
        {"the enumeration's ids and index in the current base", "DeviceEnum:populateDeviceVector: ctrlid:b index:b"},
        {"the populate line switches (again)", "ZEBWrapper: populate rc=f"},
        {"a driver line after the populate line", "ZEBWrapper: deviceProcessWaitTime=1e"},
    };
    for (const Case& c : cases)
        EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), c.line)) << c.why << ": " << c.line << "\n"
                                                                              << o.debugLog;
}

namespace {

// Its parts come back in the results: the display text up to the comma and the vendor version in
// the journal entry, and the component id 4321 as a directory name in the repository.
const char* const kPackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoftwareComponent vendorVersion=\"2.0\">\n"
    "  <Name>\n    <Display>Disk Firmware, 2.0</Display>\n  </Name>\n"
    "  <ComponentType value=\"FRMW\"/>\n  <SupportedDevices>\n    <Device componentID=\"4321\"/>\n  </SupportedDevices>\n"
    "</SoftwareComponent>\n";

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST_F(DriverActions, APowerCycleWithoutStagingStillSendsTheEntries)
{
    // Two disks, of which just the second asks for the power cycle; one such disk is enough for
    // the request.
    g_scripts.assign(2, Script());
    g_scripts[1].powerCycle = true;
    // Staging is switched off, so the hand-over is started by the power cycle alone.
    g_loader.rollback = false;
    g_flash.library = true;
    g_flash.package = kPackage;
    Outcome o = run({"-u", "-debug"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(std::string::npos, o.debugLog.find("AddNFile adding:")) << "no copy";
    EXPECT_EQ(2u, countOf(o.debugLog, "ZEBWrapper: In UPDATEROLL Str = \n")) << "two disks, two empty strings";
    EXPECT_EQ(std::string::npos, o.debugLog.find("WriteJVL call failed")) << o.debugLog;
    EXPECT_NE(std::string::npos, o.debugLog.find("ZEBWrapper::UpdateRollBackRepository: stage power cycle: rc=0\n"));
    // Each empty string is an entry for the package itself.
    const std::string entry = "<Device AgentID=\"3\" componentID=\"0\" display=\"Disk Firmware\">"
                              "<Application componentType=\"FRMW\" version=\"2.0\" display=\"Disk Firmware\"/></Device>";
    // One entry and one event per disk, numbered in order. The two entries are alike because both
    // stand for the package and neither names its disk.
    EXPECT_EQ("current 1 " + entry + "\nevent 1 jvl_update_records 1\ncurrent 2 " + entry
                  + "\nevent 2 jvl_update_records 1\n",
              o.journal);
    // The request for the power cycle leaves its mark in this key; a run that does not ask for one
    // leaves the key out.
    EXPECT_NE(std::string::npos, o.controllerState.find("state_flags=5\n")) << o.controllerState;
    EXPECT_NE(std::string::npos, o.controllerState.find("session=0\n")) << "the session is closed again";
}

TEST_F(DriverActions, AFailedImageEndsTheHandOverBeforeAnyEntry)
{
    g_scripts.assign(1, Script());
    // Counted from 0, so the second of the three loaded images disappears.
    g_scripts[0].removeImage = 1;
    g_loader.rollback = true;
    g_flash.library = true;
    g_flash.package = kPackage;
    g_flash.images = 3;
    Outcome o = run({"-u", "-debug"});
    EXPECT_EQ(0, o.exitCode);
    // The first image is copied and the second fails, which makes two attempts.
    EXPECT_EQ(2u, countOf(o.debugLog, "ZEBWrapper::UpdateRollBackRepository:AddNFile adding:")) << "the third is not tried";
    // 8: the source is missing; a number in the trace's current base.
    EXPECT_NE(std::string::npos, o.debugLog.find("ZEBWrapper::UpdateRollBackRepository:AddNFile failed rc:8\n"));
    EXPECT_NE(std::string::npos, o.debugLog.find("ZEBWrapper: IE failed to update rollback repository"));
    EXPECT_EQ(std::string::npos, o.debugLog.find("In UPDATEROLL Str")) << "no journal entry";
    // Entries are written after the images are copied, so a failed copy leaves the journal empty
    // and records nothing that is not in the repository.
    EXPECT_EQ("", o.journal);
    for (const std::string& line : o.controllerLog)
        EXPECT_EQ(std::string::npos, line.find("data=c0 a2 09")) << "nothing handed over: " << line;
}

TEST_F(DriverActions, TheWholeHandOverOfAStagingFamily)
{
    g_scripts.assign(1, Script());
    g_loader.rollback = true;
    g_flash.library = true;
    g_flash.package = kPackage;
    Outcome o = run({"-u", "-debug"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(std::string::npos, o.debugLog.find("IE failed to update rollback repository")) << o.debugLog;
    // The package description is stored beside the image, in a directory named after its component
    // id. The order is the sorted one: "F" comes before "p".
    EXPECT_EQ((std::vector<std::string>{"kvipm-state/parts/TRV022/4321/current/FW1.rom=image bytes",
                                        "kvipm-state/parts/TRV022/4321/current/package.xml=" + std::string(kPackage)}),
              o.repository);
    EXPECT_NE(std::string::npos, o.journal.find("current 1 <Device AgentID=\"3\" componentID=\"0\""));
    // The shortened key matches any name that begins with it.
    EXPECT_EQ(std::string::npos, o.controllerState.find("state_flag")) << "no power cycle asked for";
}

// A family whose classes this build leaves out: its images get the "not
// supported" error record, nothing is flashed, and the exit code stays 0.
TEST_F(DriverActions, ImagesOfAFamilyThisBuildCannotUpdate)
{
    // Static, so the row outlives the run that reads it through the override.
    static const FamilyRow kNotBuilt[] = {
        {RAVN_FAMILY, "RAVN_FAMILY", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // Replaces the scripted row that SetUp installed; TearDown removes this one in the same way.
    setFamilyOverrides(kNotBuilt, 1);
    Outcome o = run({"-u"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(execution(errorRecord(21), false), o.document);
    // No scripted object was ever made, so not even "load" was recorded.
    EXPECT_TRUE(g_events.empty());
}
