// MD5 digest texts: RFC 1321's test suite, the padding boundaries against the
// system's md5sum, files, and the forms the flash store compares.
#include "KavlSim.h"
#include "TestProcess.h"
#include "kavl.h"
#include "md5.h"
#include "md5wrapper.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// What md5sum (the build's listed file tool) says of the file: its first 32
// characters. It runs in the file's own folder, where its output is captured.
std::string md5sumOf(const std::string& path)
{
    std::string folder = path.substr(0, path.rfind('/'));
    const std::string tools = SimHost::defaultToolsDir();
    ProcessResult result = runProcess({tools + "/sh", "-c", "\"$1\" < \"$0\"", path, tools + "/md5sum"}, folder);
    if (result.exitCode != 0 || result.out.size() < 32)
        return "md5sum failed";
    return result.out.substr(0, 32);
}

std::string patterned(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>((i * 7 + 3) & 0xFF);
    return text;
}

}  // namespace

TEST(Md5, Rfc1321Suite)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    md5wrapper wrapper;
    for (const Case& c : cases)
        EXPECT_EQ(wrapper.getHashFromString(c.text), c.digest) << '"' << c.text << '"';
}

// Texts around the 56-byte padding limit and the block end, written to files
// so that md5sum can say what they should give; files around the 1024-byte
// step and the 128 KiB block a file is read in. Both ways in must agree with
// it.
TEST(Md5, PaddingAndReadBoundariesAgreeWithMd5sum)
{
    Sandbox box("md5-boundaries");
    md5wrapper wrapper;
    const std::size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1023, 1024, 1025, 2048, 70001,
                                   (1u << 17) - 1, 1u << 17, (1u << 17) + 1, (3u << 17) + 1000};
    for (std::size_t length : lengths) {
        std::string text = patterned(length);
        std::string file = box.file("data-" + std::to_string(length));
        box.write("data-" + std::to_string(length), text);
        std::string expected = md5sumOf(file);
        EXPECT_EQ(wrapper.getHashFromString(text), expected) << length << " bytes as text";
        EXPECT_EQ(wrapper.getHashFromFile(file), expected) << length << " bytes as file";
        // The same wrapper again: nothing carries over between digests.
        EXPECT_EQ(wrapper.getHashFromFile(file), expected) << length << " bytes, second time";
    }
}

// A split file's piece is hashed from the bytes written, not read back: the
// digest of bytes in memory must be the file's.
TEST(Md5, BytesInMemoryGiveTheDigestOfTheSameFile)
{
    Sandbox box("md5-bytes");
    md5wrapper wrapper;
    for (std::size_t length : {std::size_t{0}, std::size_t{64}, std::size_t{1025}, std::size_t{70001}}) {
        std::string bytes = patterned(length);
        box.write("piece", bytes);
        EXPECT_EQ(wrapper.getHashFromBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  md5sumOf(box.file("piece")))
            << length << " bytes";
    }
}

TEST(Md5, TextWithZeroBytesIsHashedOverItsFullLength)
{
    md5wrapper wrapper;
    std::string withZero("ab\0cd", 5);
    EXPECT_NE(wrapper.getHashFromString(withZero), wrapper.getHashFromString("ab"));
    Sandbox box("md5-zero");
    box.write("z", withZero);
    EXPECT_EQ(wrapper.getHashFromString(withZero), md5sumOf(box.file("z")));
}

TEST(Md5, TextIsLowerCaseHexWithLeadingZerosKept)
{
    md5wrapper wrapper;
    // MD5("a") starts with byte 0x0c: its leading zero stays.
    std::string text = wrapper.getHashFromString("a");
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.substr(0, 2), "0c");
    for (char c : text)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
}

TEST(Md5, UnopenableFileGivesMinusOne)
{
    Sandbox box("md5-missing");
    md5wrapper wrapper;
    EXPECT_EQ(wrapper.getHashFromFile(box.file("no-such-file")), "-1");
    box.write("plain", "secret");
    EXPECT_EQ(wrapper.getHashFromFile(box.file("plain/below")), "-1") << "a path through a file";
    EXPECT_EQ(wrapper.getHashFromDescriptor(-1), "-1");
    // An empty file is the empty message, not a failure.
    box.write("empty", "");
    EXPECT_EQ(wrapper.getHashFromFile(box.file("empty")), "d41d8cd98f00b204e9800998ecf8427e");
}

// The client hashes the files it reads through the host: a file the host
// does not let it read gives "-1" though it is there, a readable one its
// digest.
TEST(Md5, ClientHashOfAFileItMayNotReadIsMinusOne)
{
    KavlSim sim("md5-unreadable");
    std::ofstream("locked") << "secret";
    std::ofstream("open") << "secret";
    sim.host().m_unreadableFiles = {"locked"};
    md5wrapper wrapper;
    EXPECT_EQ(fileHash("locked"), "-1");
    EXPECT_EQ(wrapper.getHashFromFile("locked"), wrapper.getHashFromString("secret")) << "the file is there";
    EXPECT_EQ(fileHash("open"), wrapper.getHashFromString("secret"));
    EXPECT_EQ(fileHash("missing"), "-1");
}

// The engine used directly, fed in odd pieces: the buffered part of a block
// and the whole blocks taken straight from the input give the same digest.
TEST(Md5, EngineFedInPiecesEqualsOneUpdate)
{
    std::string text = patterned(1000);
    MD5 engine;
    MD5_CTX context;
    engine.MD5Init(&context);
    const unsigned int pieces[] = {1, 62, 1, 64, 65, 130, 3, 500};
    unsigned int at = 0;
    for (unsigned int piece : pieces) {
        engine.MD5Update(&context, reinterpret_cast<unsigned char*>(&text[at]), piece);
        at += piece;
    }
    engine.MD5Update(&context, reinterpret_cast<unsigned char*>(&text[at]), static_cast<unsigned int>(text.size() - at));
    unsigned char digest[16];
    engine.MD5Final(digest, &context);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    md5wrapper wrapper;
    EXPECT_EQ(std::string(hex, 32), wrapper.getHashFromString(text));
    // The context is cleared by the final step.
    for (unsigned char byte : context.buffer)
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(context.state[0], 0u);
    EXPECT_EQ(context.count[0], 0u);
}
