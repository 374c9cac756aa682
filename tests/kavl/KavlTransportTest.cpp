// The IPMI transport through the real loader and the simulated controller:
// the request block, the two result mappings, the dispatcher and its poll,
// the cold reset.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Copy of the last block handed to captureCommand. The tests compare this copy and not IPMIReqBuf,
// which may already hold the answer by then.
VorIPMICmdIoctlReq g_seen;
// Nothing here sets this back to zero, so the 1 and the 0 that two tests expect presume that each
// test starts in a fresh process.
int g_calls = 0;

// Stands in for the library's entry point. Status 0, completion code 0 in data[2] and a return of
// 1 together make the request function report 0, as the golden-block test checks.
unsigned short captureCommand(VorIPMICmdIoctlReq* request, VorIPMICmdIoctlReq* response)
{
    // The copy is taken before the response is written, so it stays a true request even when both
    // pointers name the same block.
    std::memcpy(&g_seen, request, sizeof g_seen);
    ++g_calls;
    response->status = 0;
    response->data[2] = 0;
    return 1;
}

// Takes the raw object bytes, including any padding, so the comparison is only meaningful for a
// block that was zeroed with memset first.
std::vector<uint8_t> bytesOf(const VorIPMICmdIoctlReq& block)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&block);
    return std::vector<uint8_t>(p, p + sizeof block);
}

// Zeroes the library header as well as the data area. Tests call it before building each request
// because the simulated controller answers leftovers, such as 0x55 in data[20] or a header status
// of 5, with INVALID.
void clearBlock()
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
}

// A set-state-flag request built as setStateFlag builds it.
void stateFlagBlock(uint16_t handle, uint8_t flag)
{
    // Bytes 0 to 2 stay zero here; the dispatcher fills in c0, a2 and the sub-command. With handle
    // 0x1001 and flag 5 the request goes out as c0 a2 11 01 10 00 05, the handle low byte first.
    clearBlock();
    putBlockHandle(IPMIReqBuf, handle);
    IPMIReqBuf.data[6] = flag;
}

// Gives two lowercase digits with a leading zero, as the knob names are spelled: 7 becomes "07",
// for "cc.a2.07". The buffer has room for both digits and the terminator.
std::string hexText(uint8_t value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

// Counts status requests by their first three bytes, whichever command they ask about. A shorter
// request such as "18 02" simply compares unequal.
size_t countPolls(const std::vector<std::string>& requests)
{
    size_t polls = 0;
    for (const std::string& request : requests)
        polls += request.compare(0, 8, "c0 a2 0a") == 0;
    return polls;
}

}  // namespace

// Pins the layout byte by byte. The lengths 4 and 6 passed to the request function must turn up at
// offsets 24 and 28, and bytes not named below must be zero.
TEST(KavlRequestBlock, TheWholeBlockAsTheLibraryReceivesIt)
{
    KavlSim sim("kavl-block-golden");
    pfnCommand = captureCommand;
    clearBlock();
    EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 6), 0);
    ASSERT_EQ(g_calls, 1);
    // The size is checked too: 72 bytes, of which 32 are header, leave 40 for data, so offsets 32
    // and 33 are data[0] and data[1].
    std::vector<uint8_t> expected(72, 0);
    expected[16] = 11;    // reqType
    expected[20] = 0x20;  // responder slave address
    expected[24] = 4;     // request length
    expected[28] = 6;     // response length
    expected[32] = 0xC0;
    expected[33] = 0xAD;
    EXPECT_EQ(bytesOf(g_seen), expected);
    // The entry point is a global that outlives the test, so the capture function is taken out
    // again.
    pfnCommand = nullptr;
}

// Both refusals return 1, the same value as an ordinary failure, so the call counter is what
// proves that the library was not reached.
TEST(KavlRequestBlock, NothingIsSentWithoutAnEntryPointOrBeyondTheDataArea)
{
    KavlSim sim("kavl-block-unbound");
    pfnCommand = nullptr;
    clearBlock();
    EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 6), 1);
    EXPECT_EQ(rstOstrel(), 1);
    // With an entry point bound, only the length can cause the refusals below. The data area holds
    // 40 bytes, so 41 is the first length that does not fit; response and request are tried
    // separately.
    pfnCommand = captureCommand;
    EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 41), 1);
    EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 41, 6), 1);
    EXPECT_EQ(g_calls, 0);
    pfnCommand = nullptr;
}

// Shows that the status word alone can decide the result. The tried values below -1 or above 22
// give 0, as do 0, 16 and 20; inside that range the rest give 1 or 2.
TEST(KavlTransport, LibraryStatusMapping)
{
    KavlSim sim("kavl-status-mapping");
    // Binds the library directly, since this test creates no client object to do it.
    ASSERT_EQ(InstallIPMI(), 0);
    // The library's call status word and the request function's result; the
    // controller's completion code is 0 throughout.
    struct { int status; unsigned char result; } table[] = {
        {-100, 0}, {-2, 0}, {-1, 1}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 1}, {6, 2}, {7, 1},
        {8, 2}, {9, 1}, {10, 2}, {11, 1}, {12, 1}, {13, 1}, {14, 2}, {15, 1}, {16, 0}, {17, 2},
        {18, 1}, {19, 1}, {20, 0}, {21, 2}, {22, 2}, {23, 0}, {1000, 0},
    };
    for (const auto& row : table) {
        sim.knob("status.cmd.ad", std::to_string(row.status));
        clearBlock();
        EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 6), row.result) << "status " << row.status;
    }
    // A result of 2 from a status word brings no wait at this level, unlike completion code 0xFF
    // in the next test.
    EXPECT_TRUE(sim.host().sleeps().empty());
    EXPECT_FALSE(sim.anyViolation());
}

// Codes 0 to 8 come back unchanged as the result and stay in data[2]. 0xFF costs a two-second
// sleep and is rewritten to 2 in both places. 0x20 gives 1 but remains readable in data[2], which
// the dispatcher's handling of unlisted codes builds on, and it writes no debug text.
TEST(KavlTransport, CompletionCodeMapping)
{
    KavlSim sim("kavl-cc-mapping");
    // Set before the client is constructed, because the constructor is what opens the debug file.
    sim.debugMarker();
    secureTarvo tarvo;  // opens the debug file and binds the library
    struct { int code; unsigned char result; uint8_t data2; std::vector<unsigned> sleeps; const char* text; } table[] = {
        {0, 0, 0, {}, "OSTREL returned SUCCESS"},
        {1, 1, 1, {}, "OSTREL returned FAILURE"},
        {2, 2, 2, {}, "OSTREL returned PENDING"},
        {3, 3, 3, {}, "OSTREL returned INVALID"},
        {4, 4, 4, {}, "OSTREL returned OVERFLOW"},
        {5, 5, 5, {}, "OSTREL returned TARVO_DISABLED"},
        {6, 6, 6, {}, "OSTREL returned TARVO_BMAP_IMAGE_INVALID"},
        {7, 7, 7, {}, "OSTREL returned TARVO_SESSION_IN_PROGRESS"},
        {8, 8, 8, {}, "OSTREL returned TARVO_PARTITIONS_ATTACHED"},
        {0xFF, 2, 2, {2}, "OSTREL is processing"},
        {0x20, 1, 0x20, {}, nullptr},
    };
    for (const auto& row : table) {
        sim.knob("cc.cmd.ad", std::to_string(row.code));
        // The sleep and debug logs grow across rows, so each row remembers the old sizes and
        // compares only what was added after them.
        size_t before = sim.host().sleeps().size();
        size_t linesBefore = sim.debugTexts().size();
        clearBlock();
        EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 6), row.result) << "code " << row.code;
        EXPECT_EQ(IPMIReqBuf.data[2], row.data2) << "code " << row.code;
        std::vector<unsigned> sleeps(sim.host().sleeps().begin() + static_cast<long>(before), sim.host().sleeps().end());
        EXPECT_EQ(sleeps, row.sleeps) << "code " << row.code;
        std::vector<std::string> texts = sim.debugTexts();
        std::vector<std::string> added(texts.begin() + static_cast<long>(linesBefore), texts.end());
        // A listed code adds two entries, its text and an empty one; an unlisted code must add
        // none.
        if (row.text)
            EXPECT_EQ(added, (std::vector<std::string>{row.text, ""})) << "code " << row.code;
        else
            EXPECT_TRUE(added.empty()) << "code " << row.code;
    }
}

// The dispatcher does not poll on the result alone. Status 3 yields 2 in both halves, but only the
// second half also has code 2 in data[2], and only then is a status request sent, whose success
// turns the result into 0.
TEST(KavlDispatcher, StatusThreeGivesTwoWithoutAPoll)
{
    KavlSim sim("kavl-status3");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.knob("status.a2.11", "3");
    stateFlagBlock(tarvo.session().handle, 5);
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 2);
    EXPECT_EQ(countPolls(sim.requests()), 0u);
    EXPECT_TRUE(sim.host().sleeps().empty());

    // The same status with a pending code in data[2] is polled.
    sim.knob("cc.a2.11", "2");
    stateFlagBlock(tarvo.session().handle, 5);
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 0);
    EXPECT_EQ(countPolls(sim.requests()), 1u);
}

// The first sleep belongs to the 0xFF answer itself, and each poll round then sleeps one second
// before asking. With one pending round that makes 2, 1, 1.
TEST(KavlDispatcher, InProcessWaitsTwoSecondsThenOneBeforeTheFirstPoll)
{
    KavlSim sim("kavl-inprocess");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // Opening the session sent requests of its own, which would otherwise precede the expected
    // list.
    sim.clearControllerLog();
    sim.knob("pending.a2.11", "1");
    sim.knob("pendcode.a2.11", "0xff");
    stateFlagBlock(tarvo.session().handle, 5);
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 0);
    EXPECT_EQ(sim.host().sleeps(), (std::vector<unsigned>{2, 1, 1}));
    // In a status request byte 5 names the command being asked about, here 0x11, after the handle
    // in bytes 3 and 4.
    std::vector<std::string> expected = {
        "c0 a2 11 01 10 00 05",
        "c0 a2 0a 01 10 11 00 00",  // still pending
        "c0 a2 0a 01 10 11 00 00",  // done
    };
    EXPECT_EQ(sim.requests(), expected);
    EXPECT_FALSE(sim.anyViolation());
}

// Code 0x20 makes the request function return 1. For create and hash the dispatcher polls all the
// same and ends with 0; for the state flag it passes the 1 on and sends nothing more.
TEST(KavlDispatcher, UnlistedCodeIsPolledOnlyForCreateAndHash)
{
    KavlSim sim("kavl-unlisted");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // Each sub-command answered 0x20; create and hash are polled, and the
    // poll reports them done.
    struct {
        uint8_t sub; std::vector<uint8_t> parameters; uint16_t reqLen; uint16_t rspLen;
        unsigned char result; std::vector<std::string> requests;
    } table[] = {
        {CREATEDYNPART, {0x01, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40}, 14, 9, 0,
         {"c0 a2 07 01 10 01 00 53 45 43 55 50 44 40", "c0 a2 0a 01 10 07 00 00"}},
        {UPDATEHASH, {0x00, 0x00, 0x01}, 13, 7, 0,
         {"c0 a2 09 01 10 00 00 01 00 00 00 00 00", "c0 a2 0a 01 10 09 00 00"}},
        {SETFLAGSTATUS, {0x00, 0x05}, 7, 7, 1, {"c0 a2 11 01 10 00 05"}},
    };
    for (const auto& row : table) {
        sim.clearControllerLog();
        sim.knob("cc.a2." + hexText(row.sub), "0x20");
        clearBlock();
        putBlockHandle(IPMIReqBuf, tarvo.session().handle);
        // Parameters start after the handle, at byte 5. The hash row supplies three bytes for a
        // length of 13, so bytes 8 to 12 go out as the zeros clearBlock left.
        std::copy(row.parameters.begin(), row.parameters.end(), IPMIReqBuf.data + 5);
        EXPECT_EQ(tarvo.IPMIRequest(row.sub, &IPMIReqBuf, row.reqLen, row.rspLen), row.result) << int(row.sub);
        EXPECT_EQ(sim.requests(), row.requests) << int(row.sub);
    }
    EXPECT_FALSE(sim.anyViolation());
}

// Guards the upper bound of the poll loop. When it runs out, the caller gets the pending result 2,
// not a failure. The sleeps are virtual, so the 3000 seconds cost no real time.
TEST(KavlDispatcher, APollThatStaysPendingEndsAfter3000Rounds)
{
    KavlSim sim("kavl-poll-forever");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.knob("pending.a2.11", "-1");
    stateFlagBlock(tarvo.session().handle, 5);
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 2);
    EXPECT_EQ(countPolls(sim.requests()), 3000u);
    EXPECT_EQ(sim.host().sleeps().size(), 3000u);
    EXPECT_EQ(sim.host().virtualSeconds(), 3000u);
}

// The poll writes each status into data[2] of the global block, over the pending code. A caller
// that gets 2 must therefore read data[2] to tell a command that failed from one still running.
TEST(KavlDispatcher, ThePollsLastStatusIsLeftInTheRequestBlock)
{
    KavlSim sim("kavl-poll-final");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // The command is pending for one poll, then the controller reports a
    // final status. Only 0 counts as done; any other status leaves the
    // dispatcher's pending result, with the status in data[2].
    struct { uint8_t status; unsigned char result; } table[] = {{0, 0}, {1, 2}, {5, 2}, {0x20, 2}};
    for (const auto& row : table) {
        sim.clearControllerLog();
        sim.knob("pending.a2.11", "1");
        sim.knob("pollstatus.a2.11", std::to_string(row.status));
        stateFlagBlock(tarvo.session().handle, 5);
        EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), row.result) << int(row.status);
        EXPECT_EQ(IPMIReqBuf.data[2], row.status) << int(row.status);
        // One round finds the command pending and the next gets the final status; a nonzero final
        // status ends the loop as well.
        EXPECT_EQ(countPolls(sim.requests()), 2u) << int(row.status);

        // The poll alone, on the state a pending answer leaves: done only for 0.
        sim.knob("poll.11", "0");
        sim.knob("pollfinal.11", std::to_string(row.status));
        clearBlock();
        // A marker that is none of the expected statuses, so a match below proves that the poll
        // wrote the byte.
        IPMIReqBuf.data[2] = 0xEE;
        EXPECT_EQ(tarvo.PollTarvoCmdComplete(3000, SETFLAGSTATUS), row.status == 0 ? 1 : 0) << int(row.status);
        EXPECT_EQ(IPMIReqBuf.data[2], row.status) << int(row.status);
    }
    EXPECT_FALSE(sim.anyViolation());
}

// Results other than 0 and 1 from the status request do not end the loop. In the 0xff row the
// sleeps are one second before the first round, two for the in-process answer and one before the
// second round.
TEST(KavlDispatcher, APollRoundWithAnotherResultGoesOnToTheNextRound)
{
    KavlSim sim("kavl-poll-other");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // The first status request gets a result that is neither 0 nor 1; the
    // second reports the command done.
    struct { const char* knob; const char* value; std::vector<unsigned> sleeps; } table[] = {
        {"cc.a2.0a", "3", {1, 1}},       // completion code INVALID
        {"status.a2.0a", "3", {1, 1}},   // library status 3: result 2
        {"cc.a2.0a", "0xff", {1, 2, 1}}, // in process: two seconds more
    };
    for (const auto& row : table) {
        sim.clearControllerLog();
        size_t before = sim.host().sleeps().size();
        // With no pending rounds the first poll would already report done, so the second one is
        // due to the injected answer alone.
        sim.knob("pending.a2.11", "0");
        sim.knob(row.knob, row.value);
        // Limits the injected answer to one request; the next status request is answered normally.
        sim.knob("times.a2.0a", "1");
        stateFlagBlock(tarvo.session().handle, 5);
        EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 0) << row.knob << "=" << row.value;
        EXPECT_EQ(countPolls(sim.requests()), 2u) << row.knob << "=" << row.value;
        std::vector<unsigned> sleeps(sim.host().sleeps().begin() + static_cast<long>(before), sim.host().sleeps().end());
        EXPECT_EQ(sleeps, row.sleeps) << row.knob << "=" << row.value;
    }
    EXPECT_FALSE(sim.anyViolation());
}

// A status request that itself returns 1 stops the loop at once, but the dispatcher still reports
// 2, since the command's own outcome is unknown.
TEST(KavlDispatcher, AFailedStatusRequestEndsThePoll)
{
    KavlSim sim("kavl-poll-failure");
    sim.debugMarker();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // The command never finishes, so without the early exit the count below would be 3000 instead
    // of 1.
    sim.knob("pending.a2.11", "-1");
    sim.knob("cc.a2.0a", "1");
    stateFlagBlock(tarvo.session().handle, 5);
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 2);
    EXPECT_EQ(countPolls(sim.requests()), 1u);
    std::vector<std::string> texts = sim.debugTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "GetTARVOStatus Command returned: FAILURE.  Breaking out of Poll Loop"),
              texts.end());
}

// The session check comes before the first wait: the call returns 0 and sets the error without a
// sleep or a request.
TEST(KavlDispatcher, APollWithoutSessionSendsNothing)
{
    KavlSim sim("kavl-poll-nosession");
    secureTarvo tarvo;
    // Drops whatever construction sent, so that the empty list speaks for the poll only.
    sim.clearControllerLog();
    EXPECT_EQ(tarvo.PollTarvoCmdComplete(3000, CREATEDYNPART), 0);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(sim.host().sleeps().empty());
}

// The answer to the open request carries the handle in bytes 3 and 4, low byte first: 0x01 0x10 is
// 0x1001, or 4097 in the debug text. Byte 2 of the dump is the completion code, no longer the
// sub-command.
TEST(KavlDispatcher, HandleCaptureAndTheDumpLine)
{
    KavlSim sim("kavl-handle-dump");
    sim.debugMarker();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(tarvo.session().handle, 0x1001);
    std::vector<std::string> texts = sim.debugTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "New Tarvo Handle = 4097"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        " 0x00 IPMIReq[ 0xc0 0xa2 0x00 0x01 0x10 0x00 0x00 0x00 0x00]"),
              texts.end());

    // A successful answer without a handle leaves the session's handle alone.
    sim.knob("cc.a2.11", "0");
    stateFlagBlock(tarvo.session().handle, 5);
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 0);
    // Confirms that the answer really had no handle in it. Taking it over regardless would replace
    // 0x1001 and break the requests that follow in the session.
    EXPECT_EQ(IPMIReqBuf.data[3], 0);
    EXPECT_EQ(tarvo.session().handle, 0x1001);
}

// All three failures return 1, and the dump line tells them apart. Byte 2 is the failure code
// 0x01, then 0x00 for an answered request with a bad library status, then still the sub-command
// 0x11 when the call was not carried out.
TEST(KavlDispatcher, TheDumpLineIsWrittenAfterAFailedRequestToo)
{
    KavlSim sim("kavl-dump-failed");
    sim.debugMarker();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // The line shows the block as the library left it.
    struct { const char* knob; const char* line; } table[] = {
        {"cc.a2.11", " 0x11 IPMIReq[ 0xc0 0xa2 0x01 0x00 0x00 0x00 0x00]"},      // answered FAILURE
        {"status.a2.11", " 0x11 IPMIReq[ 0xc0 0xa2 0x00 0x01 0x10 0x00 0x00]"},  // library status 1
        {"callfail.a2.11", " 0x11 IPMIReq[ 0xc0 0xa2 0x11 0x01 0x10 0x00 0x05]"}, // not carried out
    };
    for (const auto& row : table) {
        sim.knob(row.knob, "1");
        // The fault lasts for one request, so a row's knob does not carry over into the next row.
        sim.knob("times.a2.11", "1");
        stateFlagBlock(tarvo.session().handle, 5);
        EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), 1) << row.knob;
        std::vector<std::string> texts = sim.debugTexts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), row.line) << row.knob;
    }
}

// The reset takes no client object, so the two sides disagree afterwards: the controller has
// dropped the session while the client still holds its handle, and ending the session fails.
TEST(KavlColdReset, EndsTheSessionAndRefusesNewOnesForAWhile)
{
    KavlSim sim("kavl-cold-reset");
    secureTarvo tarvo;
    sim.knob("reset_refusals", "2");
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.clearControllerLog();
    EXPECT_EQ(rstOstrel(), 0);
    EXPECT_EQ(sim.requests(), std::vector<std::string>{"18 02"});
    EXPECT_EQ(sim.stateValue("session"), "0");
    // The client still believes in its session; a new one needs a fresh object state.
    ASSERT_FALSE(tarvo.EndTarvoSession());  // the controller no longer knows the handle
    // A reset that is not carried out must be reported as 1, not taken for a restart.
    sim.knob("callfail.cmd.02", "1");
    EXPECT_EQ(rstOstrel(), 1);
    EXPECT_FALSE(sim.anyViolation());
}

// The client object is gone before the logs are read, so work done at its destruction counts too.
// Each refused open is repeated with identical bytes, and the session finally opened is closed
// again with its handle 0x1001, leaving none behind.
TEST(KavlColdReset, AClientWaitsForTheControllerAfterARestart)
{
    KavlSim sim("kavl-restart-wait");
    sim.knob("reset_refusals", "2");
    {
        secureTarvo tarvo;
        tarvo.setRestart();
    }
    // Reset, 60 s, two refused attempts of 10 s each, the third opens and closes, 60 s.
    EXPECT_EQ(sim.host().sleeps(), (std::vector<unsigned>{60, 10, 10, 60}));
    std::vector<std::string> requests = sim.requests();
    std::vector<std::string> expected = {"c0 ad 00 00", "18 02", "c0 a2 00 00 3c 00 00 00", "c0 a2 00 00 3c 00 00 00",
                                         "c0 a2 00 00 3c 00 00 00", "c0 a2 01 01 10 00 00"};
    EXPECT_EQ(requests, expected);
}

// Checks the simulator's own strictness, on which the anyViolation checks of the other tests rest.
// A violation is kept apart from an ordinary failure: bit 7 is a valid index without a partition,
// so it gives FAILURE and no violation, while bit 8 is out of range.
TEST(KavlController, MalformedRequestsAreAnsweredInvalid)
{
    KavlSim sim("kavl-malformed");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // Each request is built as a state-flag request (flag 5 in byte 6), then
    // one byte changed. A well-formed request is answered by what it asks.
    struct {
        const char* what; uint8_t sub; uint16_t reqLen; uint16_t rspLen; int poke; uint8_t value;
        unsigned char code; bool violation;
    } table[] = {
        {"wrong request length", SETFLAGSTATUS, 8, 7, -1, 0, TARVO_INVALID, true},
        {"wrong response length", SETFLAGSTATUS, 7, 9, -1, 0, TARVO_INVALID, true},
        {"unknown sub-command", 0x02, 7, 7, -1, 0, TARVO_INVALID, true},
        {"reserved byte set", SETFLAGSTATUS, 7, 7, 5, 1, TARVO_INVALID, true},
        {"stale byte past the request", SETFLAGSTATUS, 7, 7, 20, 0x55, TARVO_INVALID, true},
        // Partition info names a bit index of 0 to 7; bit 7 has no partition here.
        {"partition bit 7", GETPARTINFO, 9, 14, 6, 7, TARVO_FAILURE, false},
        {"partition bit 8", GETPARTINFO, 9, 14, 6, 8, TARVO_INVALID, true},
        {"partition bit 15", GETPARTINFO, 9, 14, 6, 15, TARVO_INVALID, true},
    };
    for (const auto& row : table) {
        // Also forgets earlier violations; otherwise the bit 7 row, which expects none, would fail
        // because of the rows before it.
        sim.clearControllerLog();
        stateFlagBlock(tarvo.session().handle, 5);
        // A poke of -1 leaves the block as built, and the fault then lies in the lengths or the
        // sub-command.
        if (row.poke >= 0)
            IPMIReqBuf.data[row.poke] = row.value;
        EXPECT_EQ(tarvo.IPMIRequest(row.sub, &IPMIReqBuf, row.reqLen, row.rspLen), row.code) << row.what;
        EXPECT_EQ(sim.anyViolation(), row.violation) << row.what;
    }
    // A library header that was not cleared.
    sim.clearControllerLog();
    clearBlock();
    // The request function does not clear the header status itself, so zeroing the block is the
    // caller's duty.
    IPMIReqBuf.status = 5;
    EXPECT_EQ(OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, 4, 6), TARVO_INVALID);
    EXPECT_TRUE(sim.anyViolation());
}

// These queries work without an open session. On failure they return -1 and leave the
// out-arguments untouched, so a caller must check the return value before using them.
TEST(KavlPowerSupply, CountAndVersion)
{
    KavlSim sim("kavl-psu");
    sim.knob("ps_count", "4");
    sim.knob("psu.1.version", "0x01020304");
    sim.knob("psu.1.flags", "1");
    // Text that fills the response leaves no room for a terminating zero, so the reader has to
    // stop by length.
    sim.knob("psu.1.text", "ABCDEFGHIJKLMNOPQ");  // 17 characters: to the end of the response
    secureTarvo tarvo;
    sim.clearControllerLog();
    int count = -1;
    EXPECT_EQ(tarvo.getPSCount(count), 0);
    EXPECT_EQ(count, 4);
    unsigned int version = 0, flag = 0;
    std::string text;
    EXPECT_EQ(tarvo.getPSUVersion(1, version, text, flag), 0);
    EXPECT_EQ(version, 0x01020304u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(text, "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(sim.requests(), (std::vector<std::string>{"18 59 00 ea 00 00", "c0 b0 0a 01"}));

    sim.knob("callfail.cmd.59", "1");
    // The values set before each failing call differ from the earlier answers, so a stray write
    // would show.
    count = 77;
    EXPECT_EQ(tarvo.getPSCount(count), -1);
    EXPECT_EQ(count, 77);
    // A failed version query leaves its out-arguments as they were.
    sim.knob("callfail.cmd.b0", "1");
    version = 7;
    text = "kept";
    flag = 9;
    EXPECT_EQ(tarvo.getPSUVersion(1, version, text, flag), -1);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(flag, 9u);
    EXPECT_FALSE(sim.anyViolation());
}
