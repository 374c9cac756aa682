// Sessions, the flash-store type, the access state and the state flag,
// through the real transport and the simulated controller.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

// Follows one session through the local record and the simulated controller's state at once, then
// compares the full request list. That list has a single begin, which proves that the refused
// second one never reached the controller.
TEST(KavlSession, BeginAndEnd)
{
    KavlSim sim("kavl-session");
    secureTarvo tarvo;
    // Drops the constructor's type request from the log.
    sim.clearControllerLog();
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
    EXPECT_TRUE(tarvo.IsSessionActive());
    EXPECT_EQ(tarvo.session().handle, 0x1001);
    EXPECT_EQ(sim.stateValue("session"), "1");
    EXPECT_EQ(sim.stateValue("timeout"), "1200");

    // A second begin is refused locally: 29, nothing sent.
    EXPECT_FALSE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SESSIONACTIVE);

    // The bitmaps belong to the session record and go with it.
    sim.partitions({"type=static bit=0 label=TRV022", "type=dynamic bit=1 label=SECUPD chunks=1"});
    // Both bitmaps are filled by this one call, so that the end of the session has something to
    // clear.
    EXPECT_EQ(tarvo.getPartIndexInfo(), 0x0001);
    EXPECT_EQ(tarvo.session().dynBitmap, 0x0002);
    ASSERT_TRUE(tarvo.EndTarvoSession());
    EXPECT_EQ(tarvo.session().handle, 0);
    EXPECT_EQ(tarvo.session().active, 0);
    EXPECT_EQ(tarvo.session().statBitmap, 0);
    EXPECT_EQ(tarvo.session().dynBitmap, 0);
    EXPECT_EQ(sim.stateValue("session"), "0");

    // 1200 is 0x04B0, sent as b0 04. The handle 0x1001 returned by the begin appears as 01 10 in
    // the two later requests.
    std::vector<std::string> expected = {
        "c0 a2 00 00 b0 04 00 00",  // timeout 1200, low byte first
        "c0 a2 03 01 10 00 00",
        "c0 a2 01 01 10 00 00",
    };
    EXPECT_EQ(sim.requests(), expected);
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlSession, AHandleTheControllerChangesIsSentFromTheNextRequestOn)
{
    KavlSim sim("kavl-session-rehandle");
    sim.debugMarker();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    ASSERT_EQ(tarvo.session().handle, 0x1001);
    sim.clearControllerLog();
    // Set after the log is cleared and the session is open, so the two setStateFlag calls below
    // are the first and second answers counted.
    sim.knob("rehandle", "2");  // the second answer from now on hands out 0x1002

    // This answer still carries the old handle. The next request also goes out with the old one,
    // and only its answer brings 0x1002, which is 4098 in the debug line.
    EXPECT_EQ(tarvo.setStateFlag(5), 0);
    EXPECT_EQ(tarvo.session().handle, 0x1001);
    EXPECT_EQ(tarvo.setStateFlag(5), 0);
    EXPECT_EQ(tarvo.session().handle, 0x1002);
    std::vector<std::string> texts = sim.debugTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "New Tarvo Handle = 4098"), texts.end());

    // The controller takes the new handle and refuses the old one.
    EXPECT_EQ(tarvo.getPartIndexInfo(), 0x0003);
    // A hand-made request with the old handle, since the session would now put in the new one. The
    // buffer is global and is cleared first, so that no bytes of an earlier request remain.
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, 0x1001);
    // Byte 6, the last of the seven sent, holds the flag value, as in the requests that
    // setStateFlag builds.
    IPMIReqBuf.data[6] = 5;
    EXPECT_EQ(tarvo.IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, 7, 7), TARVO_INVALID);
    std::vector<std::string> log = sim.controllerLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "REFUSED no session with handle 01 10"), 1);
    EXPECT_TRUE(tarvo.EndTarvoSession());

    // The last entry shows that the refused request did not disturb the session: the end still
    // goes out with 02 10.
    std::vector<std::string> expected = {
        "c0 a2 11 01 10 00 05",
        "c0 a2 11 01 10 00 05",  // answered with 02 10 in bytes 3-4
        "c0 a2 03 02 10 00 00",
        "c0 a2 11 01 10 00 05",  // the old handle, refused
        "c0 a2 01 02 10 00 00",
    };
    EXPECT_EQ(sim.requests(), expected);
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlSession, EndWithoutSessionSendsNothing)
{
    KavlSim sim("kavl-session-none");
    secureTarvo tarvo;
    sim.clearControllerLog();
    // With no session open, the call is refused locally, before the transport is used.
    EXPECT_FALSE(tarvo.EndTarvoSession());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_TRUE(sim.requests().empty());
}

TEST(KavlSession, AFailedEndKeepsTheSession)
{
    KavlSim sim("kavl-session-endfail");
    sim.debugMarker();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // The controller refuses the end request, so the session may still be open there. The record
    // therefore keeps its handle and active flag, and the end can be tried again.
    sim.knob("cc.a2.01", "1");
    EXPECT_FALSE(tarvo.EndTarvoSession());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_ENDSESSERR);
    EXPECT_TRUE(tarvo.IsSessionActive());
    EXPECT_EQ(tarvo.session().handle, 0x1001);
    std::vector<std::string> texts = sim.debugTexts();
    // A single failed call logs this line twice.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "EndTarvoSession failed"), 2);
}

TEST(KavlSession, BeginFailures)
{
    // Each answer of the controller that does not open a session gives 5.
    struct { const char* key; const char* value; } table[] = {
        {"cc.a2.00", "1"},          // failure
        {"pending.a2.00", "0"},     // pending: the poll needs a session, so it cannot tell
        {"status.a2.00", "-1"},     // the library reports an error
        {"callfail.a2.00", "1"},    // the library did not carry out the call
    };
    for (const auto& row : table) {
        KavlSim sim(std::string("kavl-begin-fail-") + row.key);
        secureTarvo tarvo;
        sim.knob(row.key, row.value);
        EXPECT_FALSE(tarvo.BeginTarvoSession(1200)) << row.key;
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_GETSESSFAIL) << row.key;
        EXPECT_FALSE(tarvo.IsSessionActive()) << row.key;
        // No poll request may go out, not even for the pending answer, because there is no session
        // handle to send with it.
        for (const std::string& request : sim.requests())
            EXPECT_NE(request.compare(0, 8, "c0 a2 0a"), 0) << row.key;
    }
}

TEST(KavlSession, AnotherHostsSessionIsReportedInProgress)
{
    KavlSim sim("kavl-session-busy");
    // The controller already holds a session under a handle this object did not obtain. The begin
    // must fail and leave the local handle at 0, not take over the foreign one.
    sim.knob("session", "1");
    sim.knob("handle", "0x2222");
    secureTarvo tarvo;
    EXPECT_FALSE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_GETSESSFAIL);
    EXPECT_EQ(tarvo.session().handle, 0);
}

TEST(KavlTarvoType, TypeByteMapping)
{
    // Values 0 to 2 map to the three supported kinds; 3 and 5 stand for the rest and give
    // noTarvoPresent. That is a valid answer, so the error code stays OK.
    struct { const char* type; tarvoSupport_t expected; } table[] = {
        {"0", fullTarvoPresent}, {"1", TarvoLite}, {"2", Liter}, {"3", noTarvoPresent}, {"5", noTarvoPresent},
    };
    for (const auto& row : table) {
        KavlSim sim(std::string("kavl-type-") + row.type);
        sim.knob("type", row.type);
        secureTarvo tarvo;
        EXPECT_EQ(tarvo.IsTarvoPresent(), row.expected) << row.type;
        EXPECT_EQ(tarvo.GetTarvoType(), row.expected) << row.type;
        EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE) << row.type;
        // The log is not cleared here. One request comes from construction, so the two calls above
        // send only one between them, and one of them answers from a type already known.
        EXPECT_EQ(sim.requests(), (std::vector<std::string>{"c0 ad 00 00", "c0 ad 00 00"}));
    }
}

TEST(KavlTarvoType, AFailedTypeRequest)
{
    KavlSim sim("kavl-type-fail");
    // Must be set before the object is made, since the constructor sends the first type request.
    sim.knob("cc.cmd.ad", "1");
    secureTarvo tarvo;
    // Construction drops the 20 of its own type request.
    EXPECT_TRUE(tarvo.m_initOk);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
    EXPECT_EQ(tarvo.IsTarvoPresent(), noTarvoPresent);
    EXPECT_EQ(tarvo.GetTarvoType(), noTarvoPresent);
    // Here noTarvoPresent comes from a request that failed, and only the error code separates this
    // from a controller that reports no such store.
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOPRESENT);
}

TEST(KavlAccessState, EnabledOnlyForZero)
{
    // A false result has two meanings, told apart by the code: OK means the controller answered
    // with a nonzero state, KAVL_GTRVFAILED that the question itself failed.
    struct { const char* key; const char* value; bool enabled; uint8_t code; } table[] = {
        {"access", "0", true, KAVL_OK_CODE},
        {"access", "1", false, KAVL_OK_CODE},
        {"access", "7", false, KAVL_OK_CODE},
        {"cc.cmd.ae", "1", false, KAVL_GTRVFAILED},
        {"status.cmd.ae", "3", false, KAVL_GTRVFAILED},
    };
    for (const auto& row : table) {
        KavlSim sim(std::string("kavl-access-") + row.key + row.value);
        secureTarvo tarvo;
        sim.clearControllerLog();
        sim.knob(row.key, row.value);
        EXPECT_EQ(tarvo.IsTarvoEnabled(), row.enabled) << row.key << "=" << row.value;
        EXPECT_EQ(tarvo.getKAVLError(), row.code) << row.key << "=" << row.value;
        EXPECT_EQ(sim.requests(), std::vector<std::string>{"c0 ae 00 00"});
    }
}

TEST(KavlStateFlag, SetWithAndWithoutSession)
{
    KavlSim sim("kavl-state-flag");
    secureTarvo tarvo;
    sim.clearControllerLog();
    // Without a session the request still goes out, with handle 0, and the
    // controller refuses it.
    EXPECT_EQ(tarvo.setStateFlag(5), 1);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SETSTATEERROR);
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(tarvo.setStateFlag(5), 0);
    // The error left by the refused call above is gone after a successful begin and set.
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
    EXPECT_EQ(sim.stateValue("state_flag"), "5");
    // The refused request is in the log with handle bytes 00 00, while the one made inside the
    // session carries 01 10.
    std::vector<std::string> expected = {
        "c0 a2 11 00 00 00 05",
        "c0 a2 00 00 b0 04 00 00",
        "c0 a2 11 01 10 00 05",
    };
    EXPECT_EQ(sim.requests(), expected);
    // Completion code 4 still gives a return value of 1: setStateFlag reports only success as 0 or
    // failure as 1, and does not pass on the controller's code.
    sim.knob("cc.a2.11", "4");
    EXPECT_EQ(tarvo.setStateFlag(5), 1);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SETSTATEERROR);
    EXPECT_FALSE(sim.anyViolation());
}
