/*
 * Checks that reads through a ByteView stay within its bytes and report failure through a result
 * instead of reading on. Numbers and texts come back as a value with an ok flag, and a failed read
 * leaves the value 0 or empty. Narrowed views follow the same rule, and one that did not fit stays
 * unusable. The tests share one constant array of eight bytes, so their offsets and expected
 * values depend on its content.
 */
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Four bytes that differ in either byte order, then text with a NUL at offset 6 and one more
// letter behind it.
const unsigned char BYTES[8] = {0x12, 0x34, 0x56, 0x78, 'A', 'B', 0x00, 'C'};

}  // namespace

// Every width at the last place it fits, one place further, and at offsets
// that would wrap round if the bound were tested by addition.
TEST(ByteView, ReadsStopAtTheEnd)
{
    const ByteView view(BYTES, sizeof BYTES);
    // Tested by addition, huge - 1 plus 4 bytes would wrap round to 2 and seem to fit.
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* what;
        bool ok;
        std::uint64_t value;
        std::uint64_t expected;
        bool expectedOk;
    };
    const Case cases[] = {
        {"u8 first", view.u8(0).ok, view.u8(0).value, 0x12, true},
        {"u8 last", view.u8(7).ok, view.u8(7).value, 'C', true},
        {"u8 past", view.u8(8).ok, view.u8(8).value, 0, false},
        {"be16", view.be16(0).ok, view.be16(0).value, 0x1234, true},
        {"le16", view.le16(0).ok, view.le16(0).value, 0x3412, true},
        {"be16 last", view.be16(6).ok, view.be16(6).value, 0x0043, true},
        {"be16 past", view.be16(7).ok, view.be16(7).value, 0, false},
        {"be32", view.be32(0).ok, view.be32(0).value, 0x12345678, true},
        {"le32", view.le32(0).ok, view.le32(0).value, 0x78563412, true},
        {"be32 last", view.be32(4).ok, view.be32(4).value, 0x41420043, true},
        {"be32 past", view.be32(5).ok, view.be32(5).value, 0, false},
        {"be64", view.be64(0).ok, view.be64(0).value, 0x1234567841420043ull, true},
        {"be64 past", view.be64(1).ok, view.be64(1).value, 0, false},
        {"u8 huge", view.u8(huge).ok, view.u8(huge).value, 0, false},
        {"be32 huge", view.be32(huge - 1).ok, view.be32(huge - 1).value, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expectedOk, c.ok) << c.what;
        EXPECT_EQ(c.expected, c.value) << c.what;
    }
}

TEST(ByteView, TextsKeepOrCutAtTheirNul)
{
    const ByteView view(BYTES, sizeof BYTES);
    EXPECT_EQ(std::string("AB\0C", 4), view.text(4, 4).value);
    EXPECT_EQ("AB", view.textUpToNul(4, 4).value);
    EXPECT_EQ("AB", view.textUpToNul(4, 2).value);
    // Zero bytes at offset 8, just at the end, still fit.
    EXPECT_TRUE(view.text(8, 0).ok);
    EXPECT_FALSE(view.text(5, 4).ok);
    EXPECT_EQ("", view.text(5, 4).value);
    // The NUL at offset 6 does not help: bytes 5 to 8 must all be there before the text is cut.
    EXPECT_FALSE(view.textUpToNul(5, 4).ok);
}

TEST(ByteView, SearchesStayInside)
{
    const ByteView view(BYTES, sizeof BYTES);
    EXPECT_TRUE(view.holds(4, "AB", 2));
    EXPECT_FALSE(view.holds(7, "CD", 2));              // would run one byte past the end
    EXPECT_EQ(7u, view.find('C', 0));
    EXPECT_EQ(ByteView::npos, view.find('C', 8));
    EXPECT_EQ(ByteView::npos, view.find(0x99, 0));
    EXPECT_EQ(std::string("B\0C", 3), view.clippedText(5, 10));  // as much as there is
    // Unlike text(), this cuts to what is left, and gives an empty text at or beyond the end.
    EXPECT_EQ("", view.clippedText(8, 4));
    EXPECT_EQ("", view.clippedText(9, 4));
}

// A window that does not fit is a view on which every read fails, however
// far it is narrowed again.
TEST(ByteView, WindowsAreCheckedToo)
{
    const ByteView view(BYTES, sizeof BYTES);
    const ByteView inner = view.sub(4, 4);
    ASSERT_TRUE(inner);
    EXPECT_EQ(4u, inner.size());
    EXPECT_EQ('A', inner.u8(0).value);
    EXPECT_FALSE(inner.u8(4).ok);
    EXPECT_EQ(0u, view.from(8).size());
    EXPECT_TRUE(view.from(8));

    // Even a request for no bytes fails on these, whereas from(8) above is empty but valid.
    for (const ByteView& bad : {view.sub(5, 4), view.from(9), view.sub(std::numeric_limits<std::size_t>::max(), 2)}) {
        EXPECT_FALSE(bad);
        EXPECT_FALSE(bad.u8(0).ok);
        EXPECT_FALSE(bad.sub(0, 0));
        EXPECT_FALSE(bad.has(0, 0));
    }
    // A null pointer makes the view empty, whatever length is given with it.
    const ByteView none(nullptr, 16);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.u8(0).ok);
}
