// The client object's core: the debug file, the error store, the small helpers
// and the library found by name.
#include "KavlSim.h"
#include "kavl.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <regex>

TEST(KavlDebugFile, StartsEmptiedWithTheFirstLineWhenTheMarkerExists)
{
    KavlSim sim("kavl-debug-on");
    sim.debugMarker();
    std::ofstream("KAVL_DBG.log") << "left over from an earlier run\n";
    {
        secureTarvo tarvo;
        ASSERT_TRUE(tarvo.m_initOk);
    }
    std::vector<std::string> lines = sim.debugLines();
    ASSERT_FALSE(lines.empty());
    // The source path is relative to the tree, in every build.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("common/source/SecureTarvo\\.cpp:[0-9]+: Debug message logging started\\.")))
        << lines[0];
    std::vector<std::string> texts = sim.debugTexts();
    for (const std::string& text : texts)
        EXPECT_EQ(text.find("left over"), std::string::npos);
    // The loader's lines and the type request's completion text (a text that
    // ends in a newline leaves an empty line), the host detection and the
    // hardware-daemon policy, which the embedded environment does without.
    std::vector<std::string> expected = {
        "Debug message logging started.",
        "Inside secureTarvo::IsHalDaemonRunning",
        "Inside CSignalHandler::setupSignalHandlers()",
        "libkvipm found on system",
        "VELX Library found",
        "OSTREL returned SUCCESS",
        "",
        "getLinuxOSVer: VRE(ZRT) Found",
        "Udev and Hal Installation failed",
        "Udev and Hal Installation failed",
        "VELX library unloaded successfully",
        "Udev and Hal successfully Uninstalled",
    };
    EXPECT_EQ(texts, expected);
}

TEST(KavlDebugFile, NothingIsWrittenWithoutTheMarker)
{
    KavlSim sim("kavl-debug-off");
    {
        // A session, a partition query and the null-object error path all run here, so the final
        // check covers more than construction.
        secureTarvo tarvo;
        ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
        tarvo.getPartInfo(tarvo.getPartIndexInfo());
        EXPECT_EQ(secureTarvo::getKAVLError(nullptr), KAVL_NOINSTANCE);
    }
    EXPECT_FALSE(sim.debugFileExists());
}

TEST(KavlErrorStore, NullObjectGives17AndSaysSo)
{
    KavlSim sim("kavl-null-object");
    sim.debugMarker();
    secureTarvo tarvo;
    // The static form takes the object as a pointer and answers null with 17, the value of
    // KAVL_NOINSTANCE.
    EXPECT_EQ(secureTarvo::getKAVLError(nullptr), 17);
    EXPECT_EQ(sim.debugTexts().back(), "secureTarvo object does not exist");
    EXPECT_EQ(secureTarvo::getKAVLError(&tarvo), 0);
}

TEST(KavlErrorStore, AFailureCodeStaysUntilTheNextStore)
{
    KavlSim sim("kavl-error-store");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.m_initOk);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
    // Ending a session that was never begun fails and stores a code. The presence query leaves
    // that code in place, and the successful begin replaces it with KAVL_OK_CODE.
    EXPECT_FALSE(tarvo.EndTarvoSession());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_EQ(tarvo.IsTarvoPresent(), fullTarvoPresent);  // sends nothing, stores nothing
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_TRUE(tarvo.BeginTarvoSession(60));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
}

TEST(KavlLoaderByName, TheLibraryOnTheLoaderPathNeedsNoInstaller)
{
    KavlSim sim("kavl-found-by-name");
    {
        secureTarvo tarvo;
        EXPECT_TRUE(tarvo.m_initOk);
        EXPECT_EQ(tarvo.getKAVLError(), 0);
        // The value 1 goes with the empty command list below: a library found by name is neither
        // installed nor removed.
        EXPECT_EQ(VELXAlreadyInstalled, 1);
        EXPECT_NE(pfnCommand, nullptr);
    }
    // No install at the start, no uninstall at the end.
    EXPECT_TRUE(sim.host().commands().empty());
    EXPECT_EQ(kvipmiLib, nullptr);
    EXPECT_EQ(sim.requests(), std::vector<std::string>{"c0 ad 00 00"});
}

TEST(KavlSignals, InterruptIsIgnoredOnceAClientExists)
{
    KavlSim sim("kavl-sigint");
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, &standard, &before), 0);
    {
        secureTarvo tarvo;
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
        ASSERT_EQ(now.sa_handler, SIG_IGN) << "raising it would end the test";
        // Raised while ignored, the interrupt is dropped: the run goes on and
        // nothing is left pending.
        EXPECT_EQ(std::raise(SIGINT), 0);
        sigset_t pending;
        sigemptyset(&pending);
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGINT), 0);
    }
    // It stays ignored after the client is gone.
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGINT, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(KavlHelpers, SmallFunctions)
{
    EXPECT_EQ(secureTarvo::swapBytes(0x00FF), 0xFF00);
    EXPECT_EQ(secureTarvo::swapBytes(0x1234), 0x3412);
    // Leading blanks are skipped and parsing stops at the first character that is no hex digit:
    // "10zz" gives 0x10, which is 16, and text without digits gives 0.
    struct { const char* text; int value; } hex[] = {{"1f", 31}, {"  ff", 255}, {"10zz", 16}, {"zz", 0}, {"", 0}};
    for (const auto& row : hex)
        EXPECT_EQ(Ascii2Hex(row.text), row.value) << row.text;

    KavlSim sim("kavl-helpers");
    EXPECT_EQ(cm_sleep(0), 0u);
    // A zero wait returns without reaching the host's sleep.
    EXPECT_TRUE(sim.host().sleeps().empty());
    EXPECT_EQ(cm_sleep(3), 3u);
    EXPECT_EQ(sim.host().sleeps(), std::vector<unsigned>{3});
    // The argument does not show up in the command; a plain sync is run.
    EXPECT_EQ(syncAll("ignored"), 0);
    EXPECT_EQ(sim.host().commands(), std::vector<std::string>{"sync"});
}

// The guard of every client operation: a raised Kavl code is stored and
// handled by the operation; anything else is an internal error named at the
// operation's own place; the failure value comes back either way.
TEST(KavlGuard, ARaisedCodeIsStoredAndHandledByTheOperation)
{
    KavlSim sim("kavl-guard-code");
    sim.debugMarker();
    secureTarvo tarvo;
    std::vector<uint8_t> handled;
    int result = kavlGuard(tarvo, KAVL_OPERATION().first("Step failed").last("Operation Failed."), -1,
                           [] {
                               throw KAVL_DETACHFAILED;
                               return 0;
                           },
                           [&](uint8_t code) {
                               handled.push_back(code);
                               KAVL_DBG("cleaning up");
                           });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_DETACHFAILED);
    EXPECT_EQ(handled, std::vector<uint8_t>{KAVL_DETACHFAILED});
    std::vector<std::string> texts = sim.debugTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"Step failed", "cleaning up", "Operation Failed."}));

    // A body that goes through gives its own value and stores nothing.
    EXPECT_EQ(kavlGuard(tarvo, KAVL_OPERATION(), false, [] { return true; }), true);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_DETACHFAILED);
}

TEST(KavlGuard, AnythingElseIsAnInternalErrorAtTheOperationsPlace)
{
    KavlSim sim("kavl-guard-internal");
    sim.debugMarker();
    secureTarvo tarvo;
    bool handled = false;
    const unsigned int place = __LINE__ + 1;
    bool result = kavlGuard(tarvo, KAVL_OPERATION().first("Step failed"), false,
                            []() -> bool { throw std::bad_alloc(); }, [&](uint8_t) { handled = true; });
    EXPECT_FALSE(result);
    EXPECT_FALSE(handled);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INTERROR);
    std::vector<std::string> lines = sim.debugLines();
    ASSERT_GE(lines.size(), 2u);
    std::string at = std::string(__FILE__) + ":" + std::to_string(place) + ": ";
    EXPECT_EQ(lines[lines.size() - 2], at + "Step failed");
    EXPECT_EQ(lines.back(), at + "KAVL internal error");
}
