#include "DebugLog.h"
#include "StdoutCapture.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Contains one capture group of its own, (AM|PM), which shifts the group numbers of any pattern
// that wraps it in parentheses.
const std::string kStamp = R"(<\d\d/\d\d/\d\d, \d\d:\d\d:\d\d (AM|PM)>)";

}  // namespace

// Each case runs in its own process, so every case starts with a fresh singleton.

TEST(DebugLog, WritesBeforeEnableNeverReachTheFile)
{
    Sandbox box("debuglog-before");
    DebugLog* log = DebugLog::getInstance();
    EXPECT_EQ(log, DebugLog::getInstance());
    log->Log("early entry\n");
    log->Log() << "early stream entry" << std::endl;
    log->enable(box.file("d.log"));
    log->Log("first\n");
    log->disable();
    // regex_match must cover the whole file, so an early entry anywhere in it would fail the test.
    EXPECT_TRUE(std::regex_match(box.read("d.log"), std::regex(kStamp + "first\n")));
}

TEST(DebugLog, EnableEmptiesAnExistingFileAndIgnoresASecondCall)
{
    Sandbox box("debuglog-truncate");
    box.write("d.log", "old contents\n");
    box.write("other.log", "keep\n");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("d.log"));
    // The log is already on, so this call must neither redirect the entries nor empty other.log.
    log->enable(box.file("other.log"));
    log->Log("a\n");
    log->disable();
    EXPECT_TRUE(std::regex_match(box.read("d.log"), std::regex(kStamp + "a\n")));
    EXPECT_EQ("keep\n", box.read("other.log"));
}

TEST(DebugLog, UnopenableFileIsReportedOnceAndTheRunGoesOn)
{
    // Neither name can be opened: one is empty, the other lies in a folder that does not exist.
    // The two writes after the failed enable must not repeat the message.
    for (const std::string& name : {std::string(""), std::string(BUILD_DIR) + "/no/such/folder/d.log"}) {
        // A fresh process per name is not needed: a second enable is ignored, so
        // disable first to return to the off state.
        DebugLog* log = DebugLog::getInstance();
        std::string out;
        {
            StdoutCapture capture;
            log->enable(name);
            log->Log("dropped\n");
            log->Log() << "dropped too" << std::endl;
            out = capture.text();
        }
        EXPECT_EQ("Error opening debug log file.\n", out) << name;
        log->disable();
    }
}

TEST(DebugLog, StampFormatBareStampAndStickyNumberBase)
{
    Sandbox box("debuglog-format");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("d.log"));
    // std::hex stays set on the stream after this entry: 255 prints as ff here and 26 as 1a in the
    // next one.
    log->Log() << "value=" << std::hex << 255 << std::endl;
    log->Log() << "still hex " << 26 << std::endl;   // another writer, base unchanged
    // Writes a stamp without a line end, so the next entry puts its own stamp right behind it.
    log->LogTime();                                  // a bare stamp
    log->Log("continues\n");
    log->Log() << std::dec << "back " << 26 << std::endl;
    std::ostringstream os;
    os << "from a stream";
    // The pattern expects two stamps before this text and no line end after it, so the stamp of
    // "x" follows on the same line.
    log->Log(os);
    os.str("");
    log->Log("x\n");
    log->Log("y\n");
    log->disable();
    log->Log("after disable\n");

    std::string text = box.read("d.log");
    std::regex expected(kStamp + "value=ff\n" + kStamp + "still hex 1a\n" + kStamp + kStamp + "continues\n" + kStamp
                        + "back 26\n" + kStamp + kStamp + "from a stream" + "(" + kStamp + ")x\n" + "(" + kStamp + ")y\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, expected)) << text;
}

TEST(DebugLog, TwoEntriesInOneSecondCarryTheSameStamp)
{
    Sandbox box("debuglog-second");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("d.log"));
    // Retry across a second boundary: two writes right after each other share a stamp.
    bool same = false;
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
        log->Log("a\n");
        log->Log("b\n");
        // The file is read while the log is still on, so entries have to reach it without waiting
        // for disable.
        std::string text = box.read("d.log");
        std::smatch m;
        std::regex pair("(" + kStamp + ")a\n(" + kStamp + ")b\n$");
        // Group 1 is the first stamp, group 2 its AM or PM, and group 3 the second stamp.
        same = std::regex_search(text, m, pair) && m[1] == m[3];
    }
    log->disable();
    EXPECT_TRUE(same);
}

TEST(DebugLog, NumbersKeepTheCurrentBaseUntilALineSwitchesToHexadecimal)
{
    enum Kind { kLarge = 42 };
    Sandbox box("debuglog-numbers");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("d.log"));
    // A plain stream would print these two as characters. logNum prints 200 and 65, and in
    // hexadecimal the byte becomes c8.
    const unsigned char byte = 200;
    const char letter = 'A';
    log->Log() << "count=" << logNum(26) << " byte=" << logNum(byte) << " char=" << logNum(letter)
               << " kind=" << logNum(kLarge) << std::endl;
    log->Log() << "word=" << logHex(0x8011u) << std::endl;
    // Another writer after the switch: still hexadecimal, bytes still numbers.
    log->Log() << "count=" << logNum(26) << " byte=" << logNum(byte) << " negative=" << logNum(-1)
               << " size=" << logNum(std::size_t(4096)) << std::endl;
    // A line said to print in decimal switches back, and later lines follow it.
    log->Log() << "slot=" << logDec(12) << std::endl;
    // logDec in the entry before has switched the base back, so 26 prints as 26 again and not as
    // 1a.
    log->Log() << "count=" << logNum(26) << std::endl;
    log->disable();
    std::regex expected(kStamp + "count=26 byte=200 char=65 kind=42\n" + kStamp + "word=8011\n" + kStamp
                        + "count=1a byte=c8 negative=ffffffff size=1000\n" + kStamp + "slot=12\n" + kStamp
                        + "count=26\n");
    std::string text = box.read("d.log");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// A dropped entry writes nothing, yet a base switch in it still holds for the
// entries written once the log is on: the base belongs to the stream, not to
// the entry.
TEST(DebugLog, ADroppedEntryStillSwitchesTheBase)
{
    Sandbox box("debuglog-dropped-base");
    DebugLog* log = DebugLog::getInstance();
    EXPECT_FALSE(log->enabled());
    log->Log() << "dropped " << logHex(0x10u) << std::endl;
    log->enable(box.file("d.log"));
    EXPECT_TRUE(log->enabled());
    log->Log() << "count=" << logNum(26) << std::endl;
    log->disable();
    EXPECT_FALSE(log->enabled());
    log->Log() << "dropped " << std::dec << 1 << std::endl;
    log->Log("dropped text\n");
    log->enable(box.file("e.log"));
    log->Log() << "count=" << logNum(26) << std::endl;
    log->disable();
    EXPECT_TRUE(std::regex_match(box.read("d.log"), std::regex(kStamp + "count=1a\n"))) << box.read("d.log");
    EXPECT_TRUE(std::regex_match(box.read("e.log"), std::regex(kStamp + "count=26\n"))) << box.read("e.log");
}

TEST(DebugLog, ALogWhoseFileFailedToOpenIsNotEnabled)
{
    DebugLog* log = DebugLog::getInstance();
    StdoutCapture capture;
    log->enable(std::string(BUILD_DIR) + "/no/such/folder/d.log");
    EXPECT_FALSE(log->enabled());
    log->disable();
}

// Each form puts the line end where its name says: an entry that ends its
// line, one that leaves it open for the next entry, and a line in pieces that
// ends with an entry of its own or with its last piece.
TEST(DebugLog, EntryFormsPlaceTheLineEnd)
{
    Sandbox box("debuglog-forms");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("d.log"));
    log->line("plain");
    log->line(std::string("text ") + "built");
    log->line() << "n=" << logNum(12) << " h=" << logHex(255u);
    log->unterminated("open ");
    log->line("continued");
    LinePieces(log).piece("a").piece(std::string("b")).end();
    LinePieces pieces(log);
    pieces.piece("label=");
    pieces.piece() << logDec(1) << ":";
    pieces.last() << logNum(2) << ":";
    log->disable();

    const std::string s = "(" + kStamp + ")";
    std::regex expected(s + "plain\n" + s + "text built\n" + s + "n=12 h=ff\n" + s + "open " + s + "continued\n" + s
                        + "a" + s + "b" + s + "\n" + s + "label=" + s + "1:" + s + "2:\n");
    const std::string text = box.read("d.log");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// While the log is off the forms write nothing, yet a number written in
// hexadecimal still leaves the base switched for later entries.
TEST(DebugLog, EntryFormsOfAnOffLogWriteNothingButKeepTheBase)
{
    Sandbox box("debuglog-forms-off");
    DebugLog* log = DebugLog::getInstance();
    log->line() << "dropped " << logHex(1);
    LinePieces(log).piece("dropped").end();
    log->unterminated("dropped");
    log->enable(box.file("d.log"));
    log->line() << "n=" << logNum(26);
    log->disable();
    EXPECT_TRUE(std::regex_match(box.read("d.log"), std::regex(kStamp + "n=1a\n"))) << box.read("d.log");
}
