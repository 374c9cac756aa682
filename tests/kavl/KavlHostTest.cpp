// Host OS detection, the hardware-daemon policy, and the client's set-up and
// teardown, on the simulated host.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Picks the host commands that contain at least one of the words and keeps their order, so the
// result can be compared with an exact sequence.
std::vector<std::string> commandsWith(const KavlSim& sim, const std::vector<std::string>& words)
{
    std::vector<std::string> found;
    // The cast is needed to call host() on a const reference; the command list is only read.
    for (const std::string& command : const_cast<KavlSim&>(sim).host().commands()) {
        for (const std::string& word : words) {
            if (command.find(word) != std::string::npos) {
                found.push_back(command);
                // Leaves the word loop, so a command that matches several words is listed once.
                break;
            }
        }
    }
    return found;
}

// The closing slash is needed because file names are appended directly.
const std::string packageDir = std::string(SOURCE_DIR) + "/sim/demo/";

// The client copies the policy by its bare name, so both files must lie in the working directory
// before it is constructed.
void placePolicyFiles(const KavlSim& sim)
{
    for (const char* file : {"10-ignore-secupd.fdi", "10-ignore-secupd-rhel4.fdi"})
        fs::copy_file(packageDir + file, sim.workDir() + "/" + file);
}

// In the simulation the existence of this file stands for a running daemon. It is tested directly,
// without asking the client.
bool halRunning(const KavlSim& sim)
{
    return fs::exists(sim.hostFile("/var/run/haldaemon"));
}

}  // namespace

TEST(KavlHostOs, ReleaseFilesInTheirOrder)
{
    // Each case lists the release files present, the expected type and the log line. The
    // combinations fix the precedence: an ESX line wins over a Red Hat file beside it, while an
    // unknown VMware line lets detection go on to Red Hat. Likewise a Red Hat file that just says
    // "Embedded" lets the later files decide.
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        int os;
        const char* log;
    } cases[] = {
        {{{"/etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n"}}, REDHAT5,
         "getLinuxOSVer REDHAT 5 found"},
        {{{"/etc/redhat-release", "Red Hat Enterprise Linux AS release 4 (Nahant Update 8)\n"}}, REDHAT4,
         "getLinuxOSVer REDHAT 4 found"},
        {{{"/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.1 (Santiago)\n"}}, REDHAT6,
         "getLinuxOSVer REDHAT 6 found"},
        {{{"/etc/vmware-release", "VMware ESX 4.0 (Kandinsky)\n"},
          {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4\n"}}, ESX4, "getLinuxOSVer: ESX 4 Found"},
        {{{"/etc/vmware-release", "VMware ESX Server 3.5.0 build-64607\n"}}, ESX, "getLinuxOSVer: ESX 3 Found"},
        {{{"/etc/vmware-release", "VMware Workstation 7\n"},
          {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.0\n"}}, REDHAT6,
         "getLinuxOSVer: Unrecognized VMWare Found"},
        {{{"/etc/redhat-release", "XenServer release 5.6.0-31188p (xenenterprise)\n"}}, XENSERVER,
         "getLinuxOSVer Xenserver found"},
        {{{"/etc/redhat-release", "Embedded release 2\n"}, {"/zrt-version", "BUILD=7\nZRT_MAJOR_VERSION=2\n"}},
         VRE_NEW, "getLinuxOSVer: NEW VRE(WMX) Found"},
        {{{"/etc/redhat-release", "Embedded release 2\n"},
          {"/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (i586)\nVERSION = 11\n"}}, SUSE11,
         "getLinuxOSVer: SLES 11 Found"},
        {{{"/etc/SuSE-release", "SUSE LINUX Enterprise Server 9 (i586)\n"}}, SUSE9, "getLinuxOSVer: SLES 9 Found"},
        {{{"/etc/SuSE-release", "SUSE Linux Enterprise Server 10 (i586)\n"}}, SUSE10, "getLinuxOSVer: SLES 10 Found"},
        // A 9 anywhere in the first line wins over 10 and 11.
        {{{"/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (i586) 2009\n"}}, SUSE9,
         "getLinuxOSVer: SLES 9 Found"},
        {{{"/VERSION", "a\nb\nc\nd\nZRT_MAJOR_VERSION=3\n"}}, VRE, "getLinuxOSVer: VRE(ZRT) Found"},
        {{{"/VERSION", "nothing here\n"}, {"/VER_INFO", "WMX_MAJOR_VERSION=1\n"}}, VRE, "getLinuxOSVer: VRE(WMX) Found"},
        // Only the first line of a release file counts.
        {{{"/etc/redhat-release", "Embedded\nRed Hat release 5\n"}, {"/VERSION", "ZRT_MAJOR_VERSION=1\n"}}, VRE,
         "getLinuxOSVer: VRE(ZRT) Found"},
        // A line longer than 1023 characters does not match.
        {{{"/etc/redhat-release", std::string(1100, ' ') + "Red Hat release 5\n"}, {"/VERSION", "ZRT_MAJOR_VERSION=1\n"}},
         VRE, "getLinuxOSVer: VRE(ZRT) Found"},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-os");
        sim.debugMarker();
        // The simulated host comes with a /VERSION file that is itself detected as VRE. It has to
        // go, or a case that finds nothing would still get a type.
        fs::remove(sim.hostFile("/VERSION"));
        for (const auto& file : c.files)
            writeHostFile(sim, file.first, file.second);
        {
            // Construction already does the detection. The explicit call afterwards succeeds from
            // the remembered type, which is what the "previously set" line proves.
            secureTarvo tarvo;
            EXPECT_EQ(tarvo.osType(), c.os) << c.log;
            EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE) << c.log;
            EXPECT_TRUE(tarvo.getLinuxOSVer());
        }
        // Read after the client is gone, so the file holds the lines of its whole life.
        std::vector<std::string> texts = sim.debugTexts();
        EXPECT_TRUE(hasText(texts, c.log)) << c.log;
        EXPECT_TRUE(hasText(texts, "getLinuxOSVer OS Version previously set")) << c.log;
    }
}

TEST(KavlHostOs, Undetected)
{
    // The first two cases show that a recognised vendor with an unknown release stops the search
    // although a later file would match, and that no error is stored. KAVL_UNSUPPORTEDOS is stored
    // when no file gives any hint.
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        uint8_t code;
        const char* log;
    } cases[] = {
        // A Red Hat line without a known release ends the detection.
        {{{"/etc/redhat-release", "Red Hat Enterprise Linux Server release 7.1\n"},
          {"/etc/SuSE-release", "SUSE Linux Enterprise Server 11\n"}, {"/VERSION", "ZRT_MAJOR_VERSION=1\n"}},
         KAVL_OK_CODE, "getLinuxOSVer: Unrecognized Redhat Found"},
        // With a SUSE release file the embedded environment's files are not read.
        {{{"/etc/SuSE-release", "openSUSE 12\n"}, {"/VERSION", "ZRT_MAJOR_VERSION=1\n"}}, KAVL_OK_CODE,
         "getLinuxOSVer: Unrecognized SLES Found"},
        {{{"/VERSION", "no key\n"}}, KAVL_UNSUPPORTEDOS, "getLinuxOSVer: Unsupported OS"},
        {{}, KAVL_UNSUPPORTEDOS, "getLinuxOSVer: Unsupported OS"},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-os-undetected");
        sim.debugMarker();
        fs::remove(sim.hostFile("/VERSION"));
        for (const auto& file : c.files)
            writeHostFile(sim, file.first, file.second);
        {
            secureTarvo tarvo;
            EXPECT_EQ(tarvo.osType(), -1) << c.log;
            // Construction counts as successful even without a host type; it is secureTarvoInit
            // that refuses.
            EXPECT_TRUE(tarvo.m_initOk) << c.log;
            // Checked before secureTarvoInit runs, so the code is the one left by construction.
            EXPECT_EQ(tarvo.getKAVLError(), c.code) << c.log;
            EXPECT_FALSE(tarvo.secureTarvoInit());
        }
        std::vector<std::string> texts = sim.debugTexts();
        EXPECT_TRUE(hasText(texts, c.log)) << c.log;
        EXPECT_TRUE(hasText(texts, "Unsupported OS")) << c.log;
    }
}

TEST(KavlHostOs, AReleaseFileThatIsNoRegularFileIsNotOpened)
{
    // A FIFO would block the read for ever.
    KavlSim sim("kavl-os-fifo");
    // With /VERSION gone, nothing after the FIFO could supply a type, so -1 is the expected
    // result.
    fs::remove(sim.hostFile("/VERSION"));
    fs::create_directories(sim.hostFile("/etc"));
    ASSERT_EQ(::mkfifo(sim.hostFile("/etc/SuSE-release").c_str(), 0644), 0);
    // This line matches no release, which sends detection on to the SUSE file, the FIFO.
    writeHostFile(sim, "/etc/redhat-release", "Embedded\n");
    secureTarvo tarvo;
    EXPECT_EQ(tarvo.osType(), -1);
}

TEST(KavlHostOs, NotRoot)
{
    KavlSim sim("kavl-os-notroot");
    sim.debugMarker();
    // Set before construction, since the client tries to change its user id while it looks for the
    // host type.
    sim.host().m_setUserIdResult = -1;
    {
        secureTarvo tarvo;
        EXPECT_EQ(tarvo.osType(), -1);
        // Missing root rights are reported through the missing type and the log, not through the
        // stored code.
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
        EXPECT_FALSE(tarvo.unmountDynPartition()) << "nothing done without a host OS";
    }
    EXPECT_TRUE(hasText(sim.debugTexts(), "getLinuxOSVer:user is not root"));
    // Without a host type not one tool was started during the client's whole life, teardown
    // included.
    EXPECT_TRUE(sim.toolLog().empty());
}

// Follows the policy file through one life of the client: the daemon's state is noted, the file is
// copied and the daemon restarted, and teardown removes the file and puts the daemon back as it
// was found.
TEST(KavlHal, StoppedAtConstructionOnRedHat5)
{
    KavlSim sim("kavl-hal-rhel5");
    sim.release("/etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)");
    sim.installTool("haldaemon", "/etc/init.d/haldaemon");
    // The target folder must exist beforehand, because the client does not create it.
    fs::create_directories(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty"));
    placePolicyFiles(sim);
    std::string policy = sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi");
    {
        secureTarvo tarvo;
        // Keeps what was found at construction. The daemon runs by now, but it was stopped then,
        // and teardown goes by the earlier state.
        EXPECT_FALSE(tarvo.halWasRunning());
        EXPECT_EQ(readFile(policy), readFile(packageDir + "10-ignore-secupd.fdi"));
        EXPECT_EQ(fs::status(policy).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
        EXPECT_TRUE(halRunning(sim)) << "the install starts HAL";
        EXPECT_EQ(sim.toolLog(), (std::vector<std::string>{"haldaemon status", "haldaemon stop", "haldaemon start"}));
        fs::create_directories(sim.hostFile("/dev"));
        // The link's target does not exist. That is enough, since the teardown removes links by
        // their name.
        fs::create_symlink(sim.hostFile("/dev/sdb1"), sim.hostFile("/dev/sectrvupd-TRV022"));
        // From here on the log holds just what the destructor starts.
        sim.clearToolLog();
    }
    EXPECT_FALSE(fs::exists(policy));
    // Just the file is removed; the folder belongs to the host and stays.
    EXPECT_TRUE(fs::is_directory(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty")));
    EXPECT_TRUE(fs::is_empty(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty")));
    EXPECT_FALSE(halRunning(sim)) << "stopped as it was found";
    EXPECT_TRUE(sim.onlyFakeTools());
    EXPECT_EQ(sim.toolLog(), (std::vector<std::string>{"haldaemon stop"}));
    // The link is asked for with is_symlink because exists follows it and would be false for a
    // dangling link in either case.
    EXPECT_FALSE(fs::is_symlink(sim.hostFile("/dev/sectrvupd-TRV022")));
    // The commands are recorded with the paths of a real host, while their effects land under the
    // simulated root. The first five belong to construction and the last three to teardown.
    std::vector<std::string> expected = {
        "/etc/init.d/haldaemon status",
        "cp -rf 10-ignore-secupd.fdi /usr/share/hal/fdi/policy/20thirdparty/ > /dev/null 2>&1",
        "chmod 755 /usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi ",
        "/etc/init.d/haldaemon stop > /dev/null 2>&1",
        "/etc/init.d/haldaemon start > /dev/null 2>&1",
        "rm -rf /usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi > /dev/null 2>&1",
        "/etc/init.d/haldaemon stop > /dev/null 2>&1",
        "rm -f /dev/sectrvupd-* > /dev/null 2>&1",
    };
    EXPECT_EQ(commandsWith(sim, {"haldaemon", "fdi", "sectrvupd"}), expected);
}

TEST(KavlHal, RunningAtConstructionOnSuse11)
{
    KavlSim sim("kavl-hal-sles11");
    sim.release("/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)");
    sim.installTool("haldaemon", "/etc/init.d/haldaemon");
    writeHostFile(sim, "/var/run/haldaemon", "running\n");
    fs::create_directories(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty"));
    placePolicyFiles(sim);
    {
        secureTarvo tarvo;
        EXPECT_TRUE(tarvo.halWasRunning());
        EXPECT_TRUE(fs::exists(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi")));
        EXPECT_EQ(sim.toolLog(), (std::vector<std::string>{"haldaemon status", "haldaemon stop", "haldaemon start"}));
        EXPECT_EQ(readFile(sim.hostFile("/haldaemon.log")), "start: policy/20thirdparty/10-ignore-secupd.fdi\n")
            << "HAL is restarted with the policy in place";
        fs::create_directories(sim.hostFile("/dev"));
        fs::create_symlink(sim.hostFile("/dev/sdb1"), sim.hostFile("/dev/sectrvupd-TRV022"));
        sim.clearToolLog();
    }
    EXPECT_FALSE(fs::exists(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi")));
    EXPECT_TRUE(halRunning(sim));
    EXPECT_EQ(sim.toolLog(), (std::vector<std::string>{"haldaemon stop", "haldaemon start"}));
    EXPECT_EQ(readFile(sim.hostFile("/haldaemon.log")),
              "start: policy/20thirdparty/10-ignore-secupd.fdi\nstart: no fdi files\n")
        << "and started again once the policy is gone";
    EXPECT_TRUE(fs::is_symlink(sim.hostFile("/dev/sectrvupd-TRV022"))) << "SUSE keeps the device links";
}

TEST(KavlHal, RedHat4UsesItsOwnPolicy)
{
    KavlSim sim("kavl-hal-rhel4");
    sim.release("/etc/redhat-release", "Red Hat Enterprise Linux ES release 4 (Nahant Update 8)");
    // Release 4 has both another folder and another policy file. No daemon script is installed
    // here, so the list below has no status query, though stop and start are still issued.
    fs::create_directories(sim.hostFile("/usr/share/hal/fdi/95userpolicy"));
    placePolicyFiles(sim);
    std::string policy = sim.hostFile("/usr/share/hal/fdi/95userpolicy/10-ignore-secupd-rhel4.fdi");
    {
        secureTarvo tarvo;
        EXPECT_EQ(readFile(policy), readFile(packageDir + "10-ignore-secupd-rhel4.fdi"));
    }
    EXPECT_FALSE(fs::exists(policy));
    std::vector<std::string> expected = {
        "cp -rf 10-ignore-secupd-rhel4.fdi /usr/share/hal/fdi/95userpolicy/ > /dev/null 2>&1",
        "chmod 755 /usr/share/hal/fdi/95userpolicy//10-ignore-secupd-rhel4.fdi ",
        "/etc/init.d/haldaemon stop > /dev/null 2>&1",
        "/etc/init.d/haldaemon start > /dev/null 2>&1",
        "rm -rf /usr/share/hal/fdi/95userpolicy/10-ignore-secupd-rhel4.fdi > /dev/null 2>&1",
        "/etc/init.d/haldaemon stop > /dev/null 2>&1",
    };
    EXPECT_EQ(commandsWith(sim, {"haldaemon", "fdi", "sectrvupd"}), expected);
}

TEST(KavlHal, AMissingPolicyFolderIsNotMadeIntoAFile)
{
    KavlSim sim("kavl-hal-nofolder");
    sim.release("/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.2 (Santiago)");
    // Just the parent exists. A copy that took 20thirdparty for a file name would leave a file
    // there, and a later look for the folder would find the wrong thing.
    fs::create_directories(sim.hostFile("/usr/share/hal/fdi/policy"));
    placePolicyFiles(sim);
    {
        secureTarvo tarvo;
        EXPECT_FALSE(fs::exists(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty")));
    }
    // Teardown must not leave anything behind either.
    EXPECT_TRUE(fs::is_empty(sim.hostFile("/usr/share/hal/fdi/policy")));
}

TEST(KavlHal, HostsWithoutAPolicyRunNoCommand)
{
    // These hosts have no policy to install. The last case writes a file that detection does not
    // look at, so it stands for an unknown host.
    struct Case { const char* file; const char* line; } cases[] = {
        {"/etc/vmware-release", "VMware ESX Server 3.5.0"},
        {"/etc/SuSE-release", "SUSE LINUX Enterprise Server 9 (i586)"},
        {"/VERSION", "ZRT_MAJOR_VERSION=3"},
        {"/zrt-version", "ZRT_MAJOR_VERSION=3"},  // with a red hat file below: the newer environment
        {"/none", ""},                            // not detected
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-hal-none");
        sim.debugMarker();
        sim.release(c.file, c.line);
        // The newer environment is recognised through a Red Hat file that matches no release, so
        // the version file alone would not do.
        if (std::string(c.file) == "/zrt-version")
            writeHostFile(sim, "/etc/redhat-release", "Embedded\n");
        // The daemon script is present, so its absence cannot be the reason why nothing is stopped
        // or started.
        sim.installTool("haldaemon", "/etc/init.d/haldaemon");
        {
            secureTarvo tarvo;
            // With nothing to do, installing reports failure and uninstalling reports success;
            // callers cannot treat the two results alike.
            EXPECT_FALSE(tarvo.udevhalInstall()) << c.file;
            EXPECT_TRUE(tarvo.udevhalUninstall()) << c.file;
        }
        // The blank before "stop" and "start" ties the match to a command's argument. A status
        // query is still allowed.
        EXPECT_TRUE(commandsWith(sim, {"cp ", "chmod", "rm ", " stop", " start"}).empty()) << c.file;
        std::vector<std::string> texts = sim.debugTexts();
        EXPECT_TRUE(hasText(texts, "Udev and Hal Installation failed")) << c.file;
        EXPECT_TRUE(hasText(texts, "Udev and Hal successfully Uninstalled")) << c.file;
    }
}

TEST(KavlHal, StatusOutput)
{
    // The init script's status text as distributions word it (the fake
    // prints the text it is given), or no script at all.
    struct Case { const char* status; bool running; } cases[] = {
        {"Checking for service HAL daemon\nhald is running\n", true},
        {"hald is stopped\n", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-hal-status");
        if (c.status) {
            sim.installTool("haldaemon", "/etc/init.d/haldaemon");
            writeHostFile(sim, "/var/run/haldaemon.status", c.status);
        }
        secureTarvo tarvo;
        EXPECT_EQ(tarvo.IsHalDaemonRunning(), c.running);
        if (!c.status) {
            EXPECT_TRUE(commandsWith(sim, {"haldaemon"}).empty()) << "no command without the script";
        }
    }
}

TEST(KavlSetUp, InitRequestsAndTheSessionEndAtDelete)
{
    KavlSim sim("kavl-init");
    sim.partitions({"type=static bit=0 label=TRV022", "type=static bit=1 label=TRV023"});
    // Created on the heap so that the test decides when the destructor runs and can look at the
    // requests it sends.
    auto* tarvo = new secureTarvo;
    ASSERT_TRUE(tarvo->m_initOk);
    EXPECT_EQ(tarvo->getKAVLError(), KAVL_OK_CODE);
    EXPECT_EQ(tarvo->IsTarvoPresent(), fullTarvoPresent);
    // Removes the type request that construction has already sent.
    sim.clearControllerLog();
    ASSERT_TRUE(tarvo->secureTarvoInit());
    EXPECT_TRUE(tarvo->m_initOk);
    // The row number is the number in the label, and the partition's bit counts from 0x0100: bit 0
    // gives 0x0100 and bit 1 gives 0x0200.
    EXPECT_EQ(tarvoPartInfo[22].mask, 0x0100);
    EXPECT_EQ(tarvoPartInfo[23].mask, 0x0200);
    // The order is part of the check: type and access come before the session, and detaching all
    // partitions comes last. The session request carries b0 04, low byte first, which is 0x04B0 or
    // 1200. From then on the requests carry the handle 01 10.
    std::vector<std::string> requests = {
        "c0 ad 00 00",
        "c0 ae 00 00",
        "c0 a2 00 00 b0 04 00 00",
        "c0 a2 03 01 10 00 00",
        "c0 a2 04 01 10 00 00 00 00",
        "c0 a2 04 01 10 00 01 00 00",
        "c0 a2 06 01 10 00 ff 00 00 00 ff 00 00",
    };
    EXPECT_EQ(sim.requests(), requests);
    EXPECT_EQ(sim.stateValue("timeout"), "1200");
    sim.clearControllerLog();
    // Deleting the client ends the open session with a single request.
    delete tarvo;
    EXPECT_EQ(sim.requests(), (std::vector<std::string>{"c0 a2 01 01 10 00 00"}));
    EXPECT_EQ(sim.stateValue("session"), "0");
    EXPECT_FALSE(sim.anyViolation());
}

// Drop boxes earlier runs left (one still attached) are deleted after the
// detach of everything, one request and one trace line each; a deletion the
// controller refuses changes neither the result nor the code.
TEST(KavlSetUp, InitDeletesTheDropBoxesEarlierRunsLeft)
{
    for (bool refused : {false, true}) {
        KavlSim sim("kavl-init-leftovers");
        sim.debugMarker();
        sim.partitions({"type=static bit=0 label=TRV022", "type=dynamic bit=1 label=SECUPD chunks=34 attached=1",
                        "type=dynamic bit=5 label=SECUPD chunks=928"});
        secureTarvo tarvo;
        if (refused)
            sim.knob("cc.a2.08", "1");
        sim.clearControllerLog();
        EXPECT_TRUE(tarvo.secureTarvoInit()) << refused;
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE) << refused;
        std::vector<std::string> requests = sim.requests();
        ASSERT_EQ(requests.size(), 8u) << refused;
        EXPECT_EQ(requests[5], "c0 a2 06 01 10 00 ff 00 00 00 ff 00 00");
        EXPECT_EQ(requests[6], "c0 a2 08 01 10 00 02 00 00 00 00");
        EXPECT_EQ(requests[7], "c0 a2 08 01 10 00 20 00 00 00 00");
        std::vector<std::string> texts = sim.debugTexts();
        const std::string outcome = refused ? "Could not delete the drop box an earlier run left, mask "
                                            : "Deleted the drop box an earlier run left, mask ";
        EXPECT_TRUE(hasText(texts, outcome + "0x0200")) << refused;
        EXPECT_TRUE(hasText(texts, outcome + "0x2000")) << refused;
        EXPECT_EQ(fs::exists("kvipm-state/parts/dynamic-1"), refused);
        EXPECT_EQ(fs::exists("kvipm-state/parts/dynamic-5"), refused);
        EXPECT_FALSE(sim.anyViolation());
    }
}

TEST(KavlSetUp, InitFailures)
{
    // Each knob stops the initialisation at another step, before a session exists. The unknown
    // type 9 is refused as well, but leaves KAVL_OK_CODE, so the return value has to be tested and
    // not the code alone.
    struct Case { const char* knob; const char* value; uint8_t code; bool sessionOpened; } cases[] = {
        {"access", "1", KAVL_TARVO_DISABLED, false},
        {"cc.cmd.ae", "1", KAVL_TARVO_DISABLED, false},
        {"cc.a2.00", "1", KAVL_GETSESSFAIL, false},
        {"type", "9", KAVL_OK_CODE, false},
        {"cc.cmd.ad", "1", KAVL_NOTARVOPRESENT, false},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-init-fail");
        sim.partitions({"type=static bit=0 label=TRV022"});
        {
            secureTarvo tarvo;
            // Set after construction, so the client starts out normally and the failure hits
            // secureTarvoInit.
            sim.knob(c.knob, c.value);
            sim.clearControllerLog();
            EXPECT_FALSE(tarvo.secureTarvoInit()) << c.knob;
            EXPECT_FALSE(tarvo.m_initOk) << c.knob;
            EXPECT_EQ(tarvo.getKAVLError(), c.code) << c.knob;
            // Cleared once more, so that what follows can only come from the destructor.
            sim.clearControllerLog();
        }
        EXPECT_TRUE(sim.requests().empty()) << c.knob << ": no session to end";
    }
}

TEST(KavlSetUp, ASessionAlreadyOpenGives29)
{
    KavlSim sim("kavl-init-open");
    secureTarvo tarvo;
    // A session opened by hand stands in the way, because secureTarvoInit wants to open its own.
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_FALSE(tarvo.secureTarvoInit());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SESSIONACTIVE);
}

TEST(KavlSetUp, AFailedDetachAllStillSucceeds)
{
    KavlSim sim("kavl-init-detachfails");
    secureTarvo tarvo;
    // Detaching is the last step of the initialisation. Its failure is stored but does not take
    // back the success, so the return value and the code differ on purpose.
    sim.knob("cc.a2.06", "1");
    EXPECT_TRUE(tarvo.secureTarvoInit());
    EXPECT_TRUE(tarvo.m_initOk);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_DETACHFAILED);
}

TEST(KavlSetUp, ATypeRequestFailingAtConstruction)
{
    KavlSim sim("kavl-ctor-type");
    // Set before construction. The same failure that makes secureTarvoInit store
    // KAVL_NOTARVOPRESENT leaves no code here; it shows in the presence query alone.
    sim.knob("cc.cmd.ad", "1");
    secureTarvo tarvo;
    EXPECT_TRUE(tarvo.m_initOk);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
    EXPECT_EQ(tarvo.IsTarvoPresent(), noTarvoPresent);
}

TEST(KavlEsx, TheDetachedDiskEntryIsRemoved)
{
    // Every field is read whole: scsi123 is not host 12, nor Id: 100 id 10.
    // Where a field has three digits, a disk of the host's own sits at the
    // address that fields cut to two digits would name.
    struct Case {
        const char* host;
        const char* channel;
        const char* id;
        const char* lun;
        const char* address;     // the entry as /proc/scsi/scsi shows it
        const char* removal;     // the line the detach writes
        const char* neighbour;   // the address of the host's own disk, or null
    } cases[] = {
        {"2", "0", "0", "0", "Host: scsi2 Channel: 00 Id: 00 Lun: 00", "2 00 00 00", nullptr},
        {"123", "0", "0", "0", "Host: scsi123 Channel: 00 Id: 00 Lun: 00", "123 00 00 00", nullptr},
        {"2", "0", "0", "12", "Host: scsi2 Channel: 00 Id: 00 Lun: 12", "2 00 00 12", nullptr},
        {"2", "0", "100", "0", "Host: scsi2 Channel: 00 Id: 100 Lun: 00", "2 00 100 00",
         "Host: scsi2 Channel: 00 Id: 10 Lun: 00"},
        {"2", "1", "100", "12", "Host: scsi2 Channel: 01 Id: 100 Lun: 12", "2 01 100 12",
         "Host: scsi2 Channel: 01 Id: 10 Lun: 12"},
        {"2", "100", "100", "123", "Host: scsi2 Channel: 100 Id: 100 Lun: 123", "2 100 100 123",
         "Host: scsi2 Channel: 10 Id: 10 Lun: 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        KavlSim sim("kavl-esx3");
        sim.release("/etc/vmware-release", "VMware ESX Server 3.5.0 build-64607");
        secureTarvo tarvo;
        ASSERT_EQ(tarvo.osType(), ESX);
        ASSERT_TRUE(tarvo.secureTarvoInit());
        sim.knob("scsi_host", c.host);
        sim.knob("scsi_channel", c.channel);
        sim.knob("scsi_id", c.id);
        sim.knob("scsi_lun", c.lun);
        if (c.neighbour != nullptr)
            writeHostFile(sim, "/proc/scsi/scsi",
                          std::string("Attached devices:\n") + c.neighbour
                              + "\n  Vendor: KOLV     Model: LOCALDISK2       Rev: 1.00\n");
        sim.clearToolLog();
        ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
        EXPECT_NE(readFile(sim.hostFile("/proc/scsi/scsi")).find(std::string(c.address) + "\n"), std::string::npos);
        ASSERT_TRUE(tarvo.DetachTarvoPartition("TRV022"));
        EXPECT_EQ(readFile(sim.hostFile("/proc/scsi/scsi")), std::string("scsi remove-single-entry ") + c.removal + "\n");
        // The controller's next call finds the line carried out.
        ASSERT_TRUE(tarvo.EndTarvoSession());
        std::string scsi = readFile(sim.hostFile("/proc/scsi/scsi"));
        EXPECT_EQ(scsi.find(c.address), std::string::npos);
        EXPECT_NE(scsi.find("Host: scsi0 "), std::string::npos) << "the local disk stays";
        if (c.neighbour != nullptr) {
            EXPECT_NE(scsi.find(std::string(c.neighbour) + "\n"), std::string::npos) << "the host's other disk stays";
        }
        EXPECT_FALSE(sim.anyViolation());
        EXPECT_TRUE(sim.onlyFakeTools());
        for (const std::string& line : sim.toolLog())
            EXPECT_NE(line.compare(0, 4, "sync"), 0) << line;
        EXPECT_TRUE(commandsWith(sim, {"sync", "drop_caches"}).empty());
        EXPECT_FALSE(fs::exists(sim.hostFile("/proc/sys/vm/drop_caches")));
    }
}

TEST(KavlEsx, AFieldThatIsNotAllDigitsSkipsTheRemoval)
{
    // The first address line before the label is taken; a sign or a second
    // blank in one of its fields leaves the entries as they are.
    for (const char* address : {"Host: scsi2 Channel: 00 Id: -1 Lun: 00", "Host: scsi2 Channel: 00 Id: 00 Lun: +5",
                                "Host: scsi2 Channel:  0 Id: 00 Lun: 00"}) {
        SCOPED_TRACE(address);
        KavlSim sim("kavl-esx3-notdigits");
        sim.release("/etc/vmware-release", "VMware ESX Server 3.5.0 build-64607");
        secureTarvo tarvo;
        ASSERT_TRUE(tarvo.secureTarvoInit());
        writeHostFile(sim, "/proc/scsi/scsi",
                      std::string("Attached devices:\n") + address
                          + "\n  Vendor: Corvane  Model: JVDRIVE TRV022   Rev: 1.00\n");
        ASSERT_TRUE(tarvo.AttachTarvoPartition("TRV022"));
        ASSERT_TRUE(tarvo.DetachTarvoPartition("TRV022"));
        EXPECT_TRUE(commandsWith(sim, {"remove-single-entry"}).empty());
        ASSERT_TRUE(tarvo.EndTarvoSession());
        EXPECT_NE(readFile(sim.hostFile("/proc/scsi/scsi")).find(std::string(address) + "\n"), std::string::npos);
        EXPECT_FALSE(sim.anyViolation());
    }
}

TEST(KavlEsx, NoEntryForTheLabelWritesNothing)
{
    KavlSim sim("kavl-esx3-noentry");
    sim.release("/etc/vmware-release", "VMware ESX Server 3.5.0 build-64607");
    // The listing holds the local disk alone, so the detach during initialisation finds no entry
    // of its own to remove.
    writeHostFile(sim, "/proc/scsi/scsi",
                  "Attached devices:\nHost: scsi0 Channel: 00 Id: 00 Lun: 00\n  Vendor: KOLV     Model: LOCALDISK\n");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.secureTarvoInit());
    EXPECT_TRUE(commandsWith(sim, {"remove-single-entry"}).empty());
    EXPECT_NE(readFile(sim.hostFile("/proc/scsi/scsi")).find("Host: scsi0"), std::string::npos);
}

TEST(KavlEsx, Esx4RescansTheAdapters)
{
    KavlSim sim("kavl-esx4");
    sim.release("/etc/vmware-release", "VMware ESX 4.0 (Kandinsky)");
    sim.installTool("esxcfg-scsidevs", "/usr/sbin/esxcfg-scsidevs");
    sim.installTool("esxcfg-rescan", "/usr/sbin/esxcfg-rescan");
    secureTarvo tarvo;
    ASSERT_EQ(tarvo.osType(), ESX4);
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.clearToolLog();
    ASSERT_TRUE(tarvo.DetachAll());
    std::vector<std::string> tools = sim.toolLog();
    std::vector<std::string> rescan(tools.end() - 3, tools.end());
    EXPECT_EQ(rescan, (std::vector<std::string>{"esxcfg-scsidevs -A", "esxcfg-rescan vmhba0", "esxcfg-rescan vmhba32"}));
    EXPECT_EQ(commandsWith(sim, {"esxcfg"}).back(),
              "for i in `/usr/sbin/esxcfg-scsidevs -A | /bin/awk '{print $1}'` ; do /usr/sbin/esxcfg-rescan \"$i\" > "
              "/dev/null 2>&1 ; done");
}

TEST(KavlEsx, TheUsbArbitratorRefusesTheClient)
{
    KavlSim sim("kavl-esx4-arbitrator");
    sim.debugMarker();
    sim.release("/etc/vmware-release", "VMware ESX 4.1.0 (Kandinsky)");
    // The simulated process list, with the arbitrator among other processes.
    writeHostFile(sim, "/var/run/simps", "/sbin/init\n/usr/lib/vmware/bin/vmware-usbarbitrator -t\n");
    // Folder and policy files are in place, so a missing copy can only come from the refusal.
    fs::create_directories(sim.hostFile("/usr/share/hal/fdi/policy/20thirdparty"));
    placePolicyFiles(sim);
    {
        secureTarvo tarvo;
        EXPECT_FALSE(tarvo.m_initOk);
        // Unlike an unknown host, a running arbitrator makes construction itself fail, with a code
        // of its own.
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_ESX_USBARBITRATOR_SERVICE_RUNNING);
        EXPECT_TRUE(commandsWith(sim, {"cp "}).empty()) << "no policy installed";
    }
    std::vector<std::string> texts = sim.debugTexts();
    EXPECT_TRUE(hasText(texts, "usbarbitrator serice is running.. please stop it"));
    EXPECT_TRUE(hasText(texts, "VELX library unloaded successfully"));
    // Teardown removes the policy file even though none was installed; with -f a missing file is
    // no error.
    EXPECT_EQ(commandsWith(sim, {"rm -rf"}),
              (std::vector<std::string>{"rm -rf /usr/share/hal/fdi/policy/20thirdparty/10-ignore-secupd.fdi > /dev/null 2>&1"}));
    // The list is asked for once. The first grep drops the search's own process, which would
    // otherwise match, and -q leaves just the exit status as the answer.
    EXPECT_EQ(commandsWith(sim, {"ps aux"}),
              (std::vector<std::string>{"ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null"}));
}
