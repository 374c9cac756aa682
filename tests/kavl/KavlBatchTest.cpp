// Filling drop-box batches: what fits, where a batch ends, pieces of a file
// too large for the drop box, and the shell commands that place the files.
// A drop box of the margin plus a few bytes keeps the pieces small.
#include "KavlSim.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const char* const MOUNT = "/tmp/SECUPD/";

std::string sized(std::size_t bytes, char fill = 'x')
{
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i)
        text += static_cast<char>(fill + i % 7);
    return text;
}

struct Batches {
    explicit Batches(const std::string& name) : sim(name)
    {
        dropBox = sim.host().path(MOUNT);
        fs::create_directories(dropBox);
        EXPECT_TRUE(tarvo.StartCopyFile());
    }
    void image(const std::string& name, std::size_t bytes)
    {
        std::ofstream(name, std::ios::binary) << sized(bytes);
        ASSERT_TRUE(tarvo.AddFile(name, "trv022/55/current/" + name, filecopy));
    }
    // One batch into an emptied drop box: its manifest, or "failed".
    std::string batch(uint32_t& next, uint32_t size)
    {
        fs::remove_all(dropBox);
        fs::create_directories(dropBox);
        std::ostringstream manifest;
        if (!tarvo.populateDynPart(MOUNT, &manifest, next, size))
            return "failed";
        return manifest.str();
    }
    std::string inBox(const std::string& relative) const { return readFile(dropBox + relative); }

    KavlSim sim;
    secureTarvo tarvo;
    std::string dropBox;
};

std::string copyElement(uint32_t order, const std::string& source, const std::string& destination,
                        const std::string& content, const char* mode = "filecopy")
{
    return "\t<File order=\"" + std::to_string(order) + "\"><Hash>" + md5wrapper().getHashFromString(content)
           + "</Hash><Source>" + source + "</Source><Destination>" + destination + "</Destination><Mode>" + mode
           + "</Mode><Algorithm>MD5</Algorithm>\n</File>\n";
}

}  // namespace

TEST(KavlBatch, NothingLeftIsAnEmptyBatch)
{
    Batches b("kavl-batch-empty");
    b.image("a.bin", 10);
    uint32_t next = 1;
    EXPECT_EQ(b.batch(next, eps + 100), "");
    EXPECT_EQ(next, 1u);
}

// A file of exactly the drop box less the margin goes whole; one byte more
// and it goes in two pieces, one batch each, the second appended.
TEST(KavlBatch, FileOfTheLimitGoesWholeOneByteMoreInTwoPieces)
{
    Batches b("kavl-batch-limit");
    b.image("exact.bin", 100);
    b.image("over.bin", 101);
    uint32_t next = 0;
    EXPECT_EQ(b.batch(next, eps + 100),
              copyElement(1, "55/current/exact.bin", "trv022/55/current/exact.bin", sized(100)));
    EXPECT_EQ(b.inBox("55/current/exact.bin"), sized(100));
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(b.batch(next, eps + 100),
              copyElement(2, "FileChunk0", "trv022/55/current/over.bin", sized(100)));
    EXPECT_EQ(b.inBox("FileChunk0"), sized(100));
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(b.tarvo.cfgEntries()[1].splitState, (1 << 6) | 2);
    EXPECT_EQ(b.tarvo.cfgEntries()[1].copyOffset, 100u);
    EXPECT_EQ(b.batch(next, eps + 100),
              copyElement(2, "FileChunk1", "trv022/55/current/over.bin", sized(101).substr(100), "fileappend"));
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(b.tarvo.cfgEntries()[1].splitState, 1);
    EXPECT_EQ(b.tarvo.cfgEntries()[1].copyOffset, 101u);
    // Each piece syncs once.
    std::size_t syncs = 0;
    for (const std::string& command : b.sim.host().commands())
        syncs += command == "sync";
    EXPECT_EQ(syncs, 2u);
}

// The space left falls with every handled operation's recorded size, also
// for the ones that are ignored; a file that no longer fits opens the next
// batch, and so does the first piece of a large file.
TEST(KavlBatch, BatchEndsWhereTheNextItemNoLongerFits)
{
    Batches b("kavl-batch-space");
    b.image("a.bin", 40);
    std::ofstream("log.bin") << sized(30);
    ASSERT_TRUE(b.tarvo.AddFile("log.bin", "trv022/55/log", fileappend));   // ignored, still counts
    ASSERT_TRUE(b.tarvo.AddFile("", "trv022/55/made", dirmake));
    ASSERT_TRUE(b.tarvo.AddFile("trv022/55/current/x", "trv022/55/previous/x", filemove));
    b.image("b.bin", 31);   // 40 + 30 + 31 > 100
    b.image("big.bin", 250);
    uint32_t next = 0;
    std::string first = b.batch(next, eps + 100);
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(first, copyElement(1, "55/current/a.bin", "trv022/55/current/a.bin", sized(40))
                         + "\t<File order=\"3\"><Hash></Hash><Destination>trv022/55/made</Destination><Mode>dirmake"
                           "</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"
                         + "\t<File order=\"4\"><Hash></Hash><SourceTARVO>trv022/55/current/x</SourceTARVO>\n"
                           "<Destination>trv022/55/previous/x</Destination>\n<Mode>filemove</Mode>\n"
                           "<Algorithm>MD5</Algorithm>\n</File>\n");
    EXPECT_TRUE(fs::is_directory(b.dropBox + "55/made"));
    EXPECT_FALSE(fs::exists(b.dropBox + "55/log"));
    // b.bin opens the second batch; the large file's first piece waits for the third.
    EXPECT_EQ(b.batch(next, eps + 100), copyElement(5, "55/current/b.bin", "trv022/55/current/b.bin", sized(31)));
    EXPECT_EQ(next, 5u);
    std::vector<std::string> pieces;
    while (next < b.tarvo.cfgEntries().size()) {
        std::string manifest = b.batch(next, eps + 100);
        ASSERT_NE(manifest, "failed");
        pieces.push_back(manifest);
    }
    ASSERT_EQ(pieces.size(), 3u);
    std::string big = sized(250);
    EXPECT_EQ(pieces[0], copyElement(6, "FileChunk0", "trv022/55/current/big.bin", big.substr(0, 100)));
    EXPECT_EQ(pieces[1], copyElement(6, "FileChunk1", "trv022/55/current/big.bin", big.substr(100, 100), "fileappend"));
    EXPECT_EQ(pieces[2], copyElement(6, "FileChunk2", "trv022/55/current/big.bin", big.substr(200), "fileappend"));
}

TEST(KavlBatch, ShrunkSourceOrUnwritablePieceFailsTheBatch)
{
    Batches b("kavl-batch-shrunk");
    b.image("big.bin", 150);
    uint32_t next = 0;
    ASSERT_NE(b.batch(next, eps + 100), "failed");
    EXPECT_EQ(next, 0u);
    std::ofstream("big.bin", std::ios::trunc) << sized(100);   // the rest is gone
    EXPECT_EQ(b.batch(next, eps + 100), "failed");
    EXPECT_EQ(next, 0u);

    Batches w("kavl-batch-unwritable");
    w.image("big.bin", 150);
    uint32_t at = 0;
    fs::remove_all(w.dropBox);
    fs::create_directories(w.dropBox + "FileChunk0");   // the piece cannot be written
    std::ostringstream manifest;
    EXPECT_FALSE(w.tarvo.populateDynPart(MOUNT, &manifest, at, eps + 100));
    EXPECT_EQ(at, 0u);
}

// A piece larger than the blocks it travels in: the same bytes and digest
// as a piece made in one go; a source that shrank before its piece still
// gives a piece of what is left, and the next one fails.
TEST(KavlBatch, PiecesOfSeveralBlocksAndAShrunkSource)
{
    const uint32_t pieceMax = (5u << 20) / 2;   // two and a half blocks of 1 MiB
    Batches b("kavl-batch-blocks");
    const std::string big = sized((3u << 20) + 5);
    b.image("big.bin", big.size());
    uint32_t next = 0;
    EXPECT_EQ(b.batch(next, eps + pieceMax), copyElement(1, "FileChunk0", "trv022/55/current/big.bin",
                                                         big.substr(0, pieceMax)));
    EXPECT_EQ(b.inBox("FileChunk0"), big.substr(0, pieceMax));
    EXPECT_EQ(b.batch(next, eps + pieceMax), copyElement(1, "FileChunk1", "trv022/55/current/big.bin",
                                                         big.substr(pieceMax), "fileappend"));
    EXPECT_EQ(b.inBox("FileChunk1"), big.substr(pieceMax));
    EXPECT_EQ(next, 1u);

    Batches s("kavl-batch-blocks-shrunk");
    s.image("big.bin", big.size());
    const std::string left = sized((3u << 20) / 2);   // a block and a half
    std::ofstream("big.bin", std::ios::trunc | std::ios::binary) << left;
    next = 0;
    EXPECT_EQ(s.batch(next, eps + pieceMax), copyElement(1, "FileChunk0", "trv022/55/current/big.bin", left));
    EXPECT_EQ(s.tarvo.cfgEntries()[0].copyOffset, left.size());
    EXPECT_EQ(s.batch(next, eps + pieceMax), "failed");
}

// Unhandled modes and folder removals, and the other data-less modes.
TEST(KavlBatch, ModesWithoutDataAndUnhandledModes)
{
    Batches b("kavl-batch-modes");
    ASSERT_TRUE(b.tarvo.AddFile("a", "b", dircopy));
    ASSERT_TRUE(b.tarvo.AddFile("", "trv022/55/old", filedelete));
    ASSERT_TRUE(b.tarvo.AddFile("trv022/55/gone", "", dirdelete));
    uint32_t next = 0;
    EXPECT_EQ(b.batch(next, eps + 100),
              "\t<File order=\"2\"><Hash></Hash><Destination>trv022/55/old</Destination>\n<Mode>filedelete</Mode>\n"
              "<Algorithm>MD5</Algorithm>\n</File>\n"
              "\t<File order=\"3\"><Hash></Hash><Destination>trv022/55/gone</Destination>\n<Mode>dirdelete</Mode>\n"
              "<Algorithm>MD5</Algorithm>\n</File>\n");
    EXPECT_EQ(next, 3u);
    EXPECT_TRUE(fs::is_empty(b.dropBox));
}

// Names with blanks, quotes and shell characters reach cp and mkdir as one
// argument each; a destination without "/" lands at the top.
TEST(KavlBatch, CopyCommandsQuoteEveryPath)
{
    KavlSim sim("kavl-docopy");
    std::string box = sim.host().path(MOUNT);
    fs::create_directories(box);
    const std::string name = "it's a $(touch pwned); `x` & y.bin";
    std::ofstream(name) << "data";
    EXPECT_EQ(doCopy(MOUNT, "trv022/c'd/" + name, name, filecopy), 0);
    EXPECT_EQ(readFile(box + "c'd/" + name), "data");
    EXPECT_EQ(doCopy(MOUNT, "toplevel.bin", name, filecopy), 0);
    EXPECT_EQ(readFile(box + "toplevel.bin"), "data");
    EXPECT_EQ(doCopy(MOUNT, "trv022/a b/c;d", "", dirmake), 0);
    EXPECT_TRUE(fs::is_directory(box + "a b/c;d"));
    EXPECT_EQ(doCopy(MOUNT, "", name, xkwa), 0);
    EXPECT_EQ(readFile(box + name), "data");
    EXPECT_FALSE(fs::exists("pwned"));
    std::vector<std::string> expected = {
        "mkdir '/tmp/SECUPD/c'\\''d' > /dev/null 2>&1",
        "/bin/cp '" + std::string("it'\\''s a $(touch pwned); `x` & y.bin") + "' '/tmp/SECUPD/c'\\''d/it'\\''s a $(touch pwned); `x` & y.bin' > /dev/null",
        "/bin/cp 'it'\\''s a $(touch pwned); `x` & y.bin' '/tmp/SECUPD/toplevel.bin' > /dev/null",
        "mkdir '/tmp/SECUPD/a b' > /dev/null 2>&1",
        "/bin/mkdir -p '/tmp/SECUPD/a b/c;d' > /dev/null 2>&1",
        "/bin/cp 'it'\\''s a $(touch pwned); `x` & y.bin' '/tmp/SECUPD/' > /dev/null",
    };
    EXPECT_EQ(sim.host().commands(), expected);
}

// A relative source that begins with "-" (an update folder named like an
// option, an image so named) reaches cp as a path: "./" goes in front of it,
// and only of it.
TEST(KavlBatch, CopyCommandsTakeNoPathAsAnOption)
{
    KavlSim sim("kavl-docopy-dash");
    std::string box = sim.host().path(MOUNT);
    fs::create_directories(box);
    fs::create_directories("-rf");
    std::ofstream("-rf/FW1.rom") << "image";
    std::ofstream("--help") << "named like an option";
    std::ofstream("plain.bin") << "plain";
    EXPECT_EQ(doCopy(MOUNT, "trv022/7021/current/FW1.rom", "-rf/FW1.rom", filecopy), 0);
    EXPECT_EQ(readFile(box + "7021/current/FW1.rom"), "image");
    EXPECT_EQ(doCopy(MOUNT, "", "--help", xkwa), 0);
    EXPECT_EQ(readFile(box + "--help"), "named like an option");
    EXPECT_EQ(doCopy(MOUNT, "trv022/plain.bin", "plain.bin", filecopy), 0);
    EXPECT_EQ(readFile(box + "plain.bin"), "plain");
    std::vector<std::string> expected = {
        "mkdir '/tmp/SECUPD/7021' > /dev/null 2>&1",
        "mkdir '/tmp/SECUPD/7021/current' > /dev/null 2>&1",
        "/bin/cp './-rf/FW1.rom' '/tmp/SECUPD/7021/current/FW1.rom' > /dev/null",
        "/bin/cp './--help' '/tmp/SECUPD/' > /dev/null",
        "/bin/cp 'plain.bin' '/tmp/SECUPD/plain.bin' > /dev/null",
    };
    EXPECT_EQ(sim.host().commands(), expected);
}

TEST(KavlBatch, BoundedCopyAndAppend)
{
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    strcpy_s(buffer, 16, "/tmp/SECUPD/");
    EXPECT_STREQ(buffer, "/tmp/SECUPD/");
    for (std::size_t i = 12; i < 16; ++i)
        EXPECT_EQ(buffer[i], 0);
    strcat_s(buffer, 15 - static_cast<uint32_t>(std::strlen(buffer)), "update.xml");
    EXPECT_STREQ(buffer, "/tmp/SECUPD/upd");
}
