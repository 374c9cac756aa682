// Loading the hardware-access library when the loader does not find it by
// name: at its fallback place, through its installer, or not at all.
#include "KavlSim.h"
#include "kavl.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Relative to the sandbox: the simulated host's root is its folder "root", so the program itself
// sees /opt/corvane/zeb/lib/libkvipm.so.5, and the debug texts name that place without "root".
const char* const fallbackLibrary = "root/opt/corvane/zeb/lib/libkvipm.so.5";

// Call this before InstallIPMI or a secureTarvo, which look for the script in the working
// directory. conf holds key=value lines: library= names the file to put in place, fail=install
// makes that step fail. One call per sim, since copy_file throws when the script is already there.
void placeInstaller(const KavlSim& sim, const std::string& conf)
{
    fs::copy_file(std::string(SIM_BIN_DIR) + "/zebwexelinstall.sh", sim.workDir() + "/zebwexelinstall.sh");
    std::ofstream(sim.workDir() + "/zebwexel.conf") << conf;
}

// The library as the package carries it, beside its installer: the installer
// copies only from inside the simulated host.
std::string packageLibrary(const KavlSim& sim)
{
    std::string library = sim.workDir() + "/zebwexel/libkvipm.so.5";
    fs::create_directories(fs::path(library).parent_path());
    fs::copy_file(KVIPM_SIM_LIBRARY, library);
    return library;
}

// One line per run of the script, the verb and then its status: "install 1" is a failed install.
std::string installerLog(const KavlSim& sim)
{
    return readFile(sim.workDir() + "/zebwexel.log");
}

// Compares whole texts, not parts of them, so an expected text must be spelled out completely.
bool has(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

TEST(KavlLoader, NoLibraryAndNoInstaller)
{
    KavlSim sim("kavl-load-none");
    sim.debugMarker();
    {
        // Each way of failing has its own value: 3 when there is no installer script to run, 1
        // when the script ran but the library still does not load.
        EXPECT_EQ(InstallIPMI(), 3);
        EXPECT_EQ(kvipmiLib, nullptr);
        // The missing script is noticed before a shell is started, so no command is recorded here.
        EXPECT_TRUE(sim.host().commands().empty());
    }
    {
        // The inner block makes the destructor run before the checks below, which look at the
        // uninstall it attempts.
        secureTarvo tarvo;
        EXPECT_FALSE(tarvo.m_initOk);
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_VELXNOTPRES);
        EXPECT_EQ(tarvo.IsTarvoPresent(), noTarvoPresent);
    }
    // The uninstall is still attempted at the end and its failure reported.
    std::string cwd = sim.workDir();
    // The whole list is compared: neither the direct InstallIPMI nor the constructor may have run
    // a command, and the one uninstall comes from the end of the block.
    EXPECT_EQ(sim.host().commands(), std::vector<std::string>{shellQuote(cwd) + "/./zebwexelinstall.sh uninstall"});
    std::vector<std::string> texts = sim.debugTexts();
    std::vector<std::string> loading = {
        "libkvipm NOT found on system",
        "libkvipm32 NOT found on system",
        "libkvipm NOT found at /opt/corvane/zeb/lib",
        "libkvipm NOT found on system",
        "Error! Unable to find zebwexelinstall.sh script",
        "loadVelxLib failed",
        "KAVL Library initialization failed",
    };
    // The comparison starts after this text, so anything logged earlier, such as by the direct
    // InstallIPMI call, does not count. The seven loading texts must then follow in this order
    // with nothing between them.
    auto start = std::find(texts.begin(), texts.end(), "Inside CSignalHandler::setupSignalHandlers()");
    ASSERT_NE(start, texts.end());
    EXPECT_EQ(std::vector<std::string>(start + 1, start + 1 + static_cast<long>(loading.size())), loading);
    EXPECT_TRUE(has(texts, "Error unloading VELX Library"));
    EXPECT_TRUE(has(texts, "UnInstallIPMI failed"));
}

TEST(KavlLoader, InstallerFailing)
{
    KavlSim sim("kavl-load-installfail");
    sim.debugMarker();
    placeInstaller(sim, "library=" + packageLibrary(sim) + "\nfail=install\n");
    {
        secureTarvo tarvo;
        EXPECT_FALSE(tarvo.m_initOk);
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_VELXINSTALLERROR);
    }
    EXPECT_EQ(installerLog(sim), "install 1\nuninstall 0\n");
    EXPECT_TRUE(has(sim.debugTexts(), "Error! Unable to execute zebwexelinstall.sh install"));
    EXPECT_FALSE(sim.sandbox().exists(fallbackLibrary));
}

TEST(KavlLoader, InstallerPutsTheLibraryInPlace)
{
    // A working directory whose name needs quoting for the shell.
    KavlSim sim("kavl-load-install", "it's a \"dir\" $HOME; x");
    sim.debugMarker();
    placeInstaller(sim, "library=" + packageLibrary(sim) + "\n");
    {
        secureTarvo tarvo;
        EXPECT_TRUE(tarvo.m_initOk);
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
        EXPECT_EQ(tarvo.IsTarvoPresent(), fullTarvoPresent);
        EXPECT_EQ(VELXAlreadyInstalled, 0);
        EXPECT_TRUE(sim.sandbox().exists(fallbackLibrary));
        EXPECT_TRUE(tarvo.BeginTarvoSession(1200));
    }
    std::string quoted = shellQuote(sim.workDir());
    EXPECT_EQ(sim.host().commands(), (std::vector<std::string>{quoted + "/./zebwexelinstall.sh install",
                                                               quoted + "/./zebwexelinstall.sh uninstall"}));
    EXPECT_EQ(installerLog(sim), "install 0\nuninstall 0\n");
    EXPECT_FALSE(sim.sandbox().exists(fallbackLibrary));
    std::vector<std::string> texts = sim.debugTexts();
    for (const char* text : {"VELX not found, installing...", "zebwexelinstall.sh install successful",
                             "Loading VELX library", "VELX library found at /opt/corvane/zeb/lib",
                             "EndTarvoSession succeeded", "VELX library unloaded successfully"})
        EXPECT_TRUE(has(texts, text)) << text;
}

TEST(KavlLoader, TheInstallerCopiesNoLibraryFromOutsideTheHost)
{
    // The build's own library, a path that climbs out of the sandbox, and a
    // link in the sandbox that leads out: each is a VIOLATION, and nothing is
    // installed.
    struct Case { const char* name; std::string (*library)(const KavlSim&); } cases[] = {
        {"outside", [](const KavlSim&) { return std::string(KVIPM_SIM_LIBRARY); }},
        {"climbing", [](const KavlSim& sim) {
             return sim.hostFile("/opt/") + upToTheTop(sim.hostFile("/opt")) + std::string(KVIPM_SIM_LIBRARY).substr(1);
         }},
        {"link", [](const KavlSim& sim) {
             fs::create_symlink(KVIPM_SIM_LIBRARY, sim.workDir() + "/libkvipm-link.so.5");
             return sim.workDir() + "/libkvipm-link.so.5";
         }},
    };
    for (const Case& c : cases) {
        KavlSim sim(std::string("kavl-load-outside-") + c.name);
        fs::create_directories(sim.hostFile("/opt"));
        std::string library = c.library(sim);
        ASSERT_TRUE(fs::is_regular_file(library)) << c.name << ": " << library;
        placeInstaller(sim, "library=" + library + "\n");
        EXPECT_EQ(InstallIPMI(), 1) << c.name;
        EXPECT_FALSE(sim.sandbox().exists(fallbackLibrary)) << c.name;
        EXPECT_EQ(installerLog(sim), "install 1\n") << c.name;
        // The log shows the host's paths, without the sandbox.
        std::string root = sim.hostFile("");
        std::string shown = library.compare(0, root.size(), root) == 0 ? library.substr(root.size()) : library;
        EXPECT_EQ(sim.toolLog(), std::vector<std::string>{"VIOLATION zebwexelinstall.sh: the library " + shown
                                                          + " lies outside the sandbox; nothing done"})
            << c.name;
    }
}

TEST(KavlLoader, InstalledButStillNotLoadable)
{
    KavlSim sim("kavl-load-notloadable");
    // The configuration names itself as the library, so the install step has a real file to copy
    // and only the loading can fail.
    placeInstaller(sim, "library=" + sim.workDir() + "/zebwexel.conf\n");  // not a library
    EXPECT_EQ(InstallIPMI(), 1);
    EXPECT_EQ(kvipmiLib, nullptr);
}

TEST(KavlLoader, ALibraryAtTheFallbackPlaceWithoutTheEntryPoint)
{
    KavlSim sim("kavl-load-noentry");
    sim.debugMarker();
    // copy_file does not create parent folders, so they must exist first.
    fs::create_directories(sim.sandbox().file("root/opt/corvane/zeb/lib"));
    fs::copy_file(KVIPM_NOENTRY_LIBRARY, sim.sandbox().file(fallbackLibrary));
    {
        secureTarvo tarvo;
        EXPECT_FALSE(tarvo.m_initOk);
        // The same error as for a failed installer, although no installer ran: a library without
        // its entry point counts as an unusable installation.
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_VELXINSTALLERROR);
        EXPECT_EQ(pfnCommand, nullptr);
    }
    std::vector<std::string> texts = sim.debugTexts();
    EXPECT_TRUE(has(texts, "libkvipm found at /opt/corvane/zeb/lib"));
    EXPECT_TRUE(has(texts, "Error! Unable to bind pfnCommand"));
    // Found without the installer: nothing is uninstalled either.
    EXPECT_TRUE(sim.host().commands().empty());
}

TEST(KavlLoader, ALibraryAtTheFallbackPlace)
{
    KavlSim sim("kavl-load-fallback");
    fs::create_directories(sim.sandbox().file("root/opt/corvane/zeb/lib"));
    fs::copy_file(KVIPM_SIM_LIBRARY, sim.sandbox().file(fallbackLibrary));
    EXPECT_EQ(InstallIPMI(), 0);
    // Found at the fallback place, the library belongs to the host, so UnInstallIPMI must succeed
    // without running the script.
    EXPECT_EQ(VELXAlreadyInstalled, 1);
    EXPECT_EQ(UnInstallIPMI(), 0);
    // A further free after UnInstallIPMI reports -1, so the two are not to be paired.
    EXPECT_EQ(FreeIPMILibrary(), -1);
    EXPECT_TRUE(sim.host().commands().empty());
}
