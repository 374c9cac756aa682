#include "TestProcess.h"
#include "XMLWriter.h"
#include "ZEBStatus.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(StatusCodes, MessageTableMatchesTheGoldenCopy)
{
    std::istringstream golden(readFile(std::string(GOLDEN_DIR) + "/status-messages.txt"));
    std::string line;
    unsigned count = 0;
    while (std::getline(golden, line)) {
        std::string::size_type tab = line.find('\t');
        ASSERT_NE(std::string::npos, tab);
        unsigned code = static_cast<unsigned>(std::stoul(line.substr(0, tab)));
        ASSERT_EQ(count, code);
        EXPECT_EQ(line.substr(tab + 1), ZEBStatusMessageTexts[code]) << "status " << code;
        ++count;
    }
    EXPECT_EQ(ZEBSTATUS_COUNT, count);
}

// The report's rule, written with the names ZEBSTATUS_SUCCESS and
// ZEBSTATUS_NOTUPDATED, holds for the codes 0 and 15 and no other. (That a
// device left at 7 gets no record is held by the driver's and the writer's
// tests.)
TEST(StatusCodes, OnlyZeroAndFifteenCountAsSuccess)
{
    XMLWriter writer;
    // Starts below zero, so an invalid code is shown to count as a failure too.
    for (int code = -1; code <= 40; ++code) {
        std::string expected = (code == 0 || code == 15) ? "true" : "false";
        EXPECT_EQ(expected, writer.convertStatus(code)) << code;
    }
}
