// The image set: the name rule, the family picked from a folder, and loading.
#include "DebugLog.h"
#include "ImageFiles.h"
#include "TestProcess.h"
#include "ZEBDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct MatchCase {
    const char* name;
    const char* pattern;
    bool fits;
};

const MatchCase MATCH_CASES[] = {
    {"fw123.ROM", "FW*.rom", true},
    {"FW.rom", "FW*.rom", true},
    {"fw42.ROM", "FW*.rom", true},
    {"FW.ro", "FW*.rom", false},          // shorter than the pattern without its '*'
    {"FWrom", "FW*.rom", false},          // front and back would overlap
    {".fwh", "*.fwh", true},
    {"disk.FWH", "*.fwh", true},
    {"disk.fwh.bak", "*.fwh", false},
    {"anything", "*", true},
    {"", "*", false},                     // empty name never fits
    {"x", "", false},                     // empty pattern never fits
    {"bpflsh.bin", "bpflsh.bin", true},
    {"BPFLSH.BIN", "bpflsh.bin", true},
    {"6GBPSAS.FW.bak", "6GBPSAS.FW", false},
    {"xbpflsh.bin", "bpflsh.bin", false},
    {"sasxfwz.fw", "SAS*.FW", true},
    {"vq20_1.fw", "vq20_*.fw", true},
    {"vq20_.fw", "vq20_*.fw", true},      // '*' may stand for nothing
    {"ab*cd", "a*b*cd", true},            // a second '*' is an ordinary character of the back
    {"abxcd", "a*b*cd", false},
    {"FW?.rom", "FW?.rom", true},         // '?' is an ordinary character
    {"FW1.rom", "FW?.rom", false},
    {"\xC9X.rom", "\xE9x.rom", false},    // only A to Z are folded
    {"pre", "pre*", true},
    {"PREFIX", "pre*", true},
    {"suffix", "*fix", true},
};

TEST(ImageFilesMatch, NameRuleTable)
{
    Sandbox box("imgmatch");
    ImageFiles set(box.path());
    for (const MatchCase& c : MATCH_CASES)
        EXPECT_EQ(c.fits, set.DoesFilenameMatchTemplate(c.name, c.pattern)) << c.name << " vs " << c.pattern;
}

struct FamilyCase {
    std::vector<std::string> files;
    int family;
};

void PrintTo(const FamilyCase& c, std::ostream* out)
{
    *out << "[";
    for (const std::string& f : c.files)
        *out << f << " ";
    *out << "]->" << c.family;
}

class ImageFilesFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ImageFilesFamily, PicksFirstFittingRow)
{
    Sandbox box("imgfamily");
    for (const std::string& f : GetParam().files)
        box.write(f, "x");
    ImageFiles set(box.path());
    EXPECT_EQ(GetParam().family, set.getTargetDeviceFromImageFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageFilesFamily,
    ::testing::Values(FamilyCase{{"vq20_a.fw"}, SASEXPANDER_FAMILY}, FamilyCase{{"VQ30_b.FW"}, SASEXPANDER_FAMILY},
                      FamilyCase{{"vq40_c.fw"}, SASEXPANDER_FAMILY},
                      FamilyCase{{"sasxfwz.fw"}, SASEXPANDER_FAMILY},  // also fits "SAS*.FW"
                      FamilyCase{{"FW1.rom"}, RAVN_FAMILY}, FamilyCase{{"sas1068.fw"}, SAS_FAMILY},
                      FamilyCase{{"bpflsh.bin"}, BP_FAMILY}, FamilyCase{{"JX7200.bin"}, QUARN_FAMILY},
                      FamilyCase{{"jx7100.bin"}, FERROW_FAMILY}, FamilyCase{{"disk.fwh"}, SASHDD_FAMILY},
                      FamilyCase{{"QN40X.fw"}, SAS2_FAMILY}, FamilyCase{{"6gbpsas.fw"}, SAS2_FAMILY},
                      // two families: the earlier row decides, whatever the listing order
                      FamilyCase{{"disk.fwh", "FW1.rom"}, RAVN_FAMILY},
                      FamilyCase{{"6GBPSAS.FW", "bpflsh.bin"}, BP_FAMILY},
                      FamilyCase{{"JX7100.bin", "JX7200.bin"}, QUARN_FAMILY},
                      // none
                      FamilyCase{{}, 9}, FamilyCase{{"readme.txt", "6GBPSAS.FW.bak", "FW.ro"}, 9}));

TEST(ImageFilesFamily, MissingFolderIsEmpty)
{
    Sandbox box("imgmissing");
    DebugLog::getInstance()->enable(box.file("d.log"));
    ImageFiles set(box.file("nowhere"));
    EXPECT_TRUE(set.getFileNames().empty());
    EXPECT_EQ(9, set.getTargetDeviceFromImageFiles());
    EXPECT_EQ(9, set.loadImageFile("*"));
    DebugLog::getInstance()->disable();
    // The trace line carries no line end of its own: the next entry follows on it.
    const std::string log = box.read("d.log");
    EXPECT_NE(std::string::npos, log.find("pDir was NULL<")) << log;
}

// The families' image names are tried in one order, the first fit deciding;
// a folder that fits none shows the whole order in the trace.
TEST(ImageFilesFamily, TriesEveryFamilysNamesInOrder)
{
    Sandbox box("imgorder");
    box.write("readme.txt", "x");
    DebugLog::getInstance()->enable(box.file("d.log"));
    ImageFiles set(box.path());
    EXPECT_EQ(9, set.getTargetDeviceFromImageFiles());
    DebugLog::getInstance()->disable();
    const std::string log = box.read("d.log");
    const std::string mark = "DoesFilenameMatchTemplate: filename:readme.txt pattern:";
    std::vector<std::string> tried;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const std::size_t start = at + mark.size();
        tried.push_back(log.substr(start, log.find('\n', start) - start));
    }
    EXPECT_EQ((std::vector<std::string>{"vq20_*.fw", "vq30_*.fw", "vq40_*.fw", "sasxfwz.fw", "FW*.rom", "SAS*.FW",
                                        "bpflsh.bin", "JX72*.bin", "JX7*.bin", "*.fwh", "QN40*.FW", "6GBPSAS.FW"}),
              tried);
}

TEST(ImageFilesFamily, DotEntriesAreListedButFitNothing)
{
    Sandbox box("imgdots");
    ImageFiles set(box.path());
    std::vector<std::string> names = set.getFileNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".", ".."}), names);
    EXPECT_EQ(9, set.getTargetDeviceFromImageFiles());
}

TEST(ImageFilesLoad, NothingLoadedYet)
{
    Sandbox box("imgnothing");
    box.write("FW1.rom", "abc");
    ImageFiles set(box.path());
    EXPECT_EQ(0, set.getCount());
    EXPECT_EQ(nullptr, set.getImageVector());
    EXPECT_EQ(nullptr, set.getImage("FW*.rom"));
}

TEST(ImageFilesLoad, LoadsBytesNameAndPath)
{
    Sandbox box("imgload");
    const std::string content("\x00\x01\xFFimage", 8);
    box.write("FW1.ROM", content);
    box.write("other.bin", "zz");
    ImageFiles set(box.path() + "/");  // trailing slash: still one slash in the path
    EXPECT_EQ(0, set.loadImageFile("fw*.rom"));
    ASSERT_EQ(1, set.getCount());
    ImageFile* image = set.getImage("FW*.rom");
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(8, image->getSize());
    EXPECT_EQ(content, std::string(reinterpret_cast<const char*>(image->getBuffer()), 8));
    EXPECT_EQ("FW1.ROM", image->getName());
    EXPECT_EQ(box.path() + "/FW1.ROM", image->getFullPath());
    EXPECT_EQ(nullptr, set.getImage("other.bin"));  // listed but not loaded
}

TEST(ImageFilesLoad, EmptyFileLoadsAsSizeZero)
{
    Sandbox box("imgempty");
    box.write("bpflsh.bin", "");
    ImageFiles set(box.path());
    EXPECT_EQ(0, set.loadImageFile("bpflsh.bin"));
    ASSERT_EQ(1, set.getCount());
    EXPECT_EQ(0, set.getImage("bpflsh.bin")->getSize());
}

TEST(ImageFilesLoad, EveryCallAppends)
{
    Sandbox box("imgtwice");
    box.write("a.fwh", "1");
    box.write("b.fwh", "22");
    ImageFiles set(box.path());
    EXPECT_EQ(0, set.loadImageFile("*.fwh"));
    EXPECT_EQ(0, set.loadImageFile("*.FWH"));
    EXPECT_EQ(4, set.getCount());
}

TEST(ImageFilesLoad, NoMatchIsNotFound)
{
    Sandbox box("imgnomatch");
    box.write("a.fwh", "1");
    ImageFiles set(box.path());
    EXPECT_EQ(9, set.loadImageFile("FW*.rom"));
    EXPECT_EQ(0, set.getCount());
}

// A matching entry that cannot be loaded (the names tell which) next to one
// that can: the last matching entry in listing order decides the result, and
// the good file is loaded either way.
void expectLastMatchDecides(const Sandbox& box, const std::string& goodName)
{
    ImageFiles set(box.path());
    std::string lastMatch;
    for (const std::string& n : set.getFileNames()) {
        if (set.DoesFilenameMatchTemplate(n, "SAS*.FW"))
            lastMatch = n;
    }
    const int result = set.loadImageFile("SAS*.FW");
    EXPECT_EQ(lastMatch == goodName ? 0 : 9, result);
    ASSERT_EQ(1, set.getCount());
    EXPECT_EQ(goodName, set.getImageVector()->at(0)->getName());
}

TEST(ImageFilesLoad, UnopenableFileIsSkipped)
{
    Sandbox box("imgdangling");
    box.write("SAS1.FW", "good");
    ASSERT_EQ(0, ::symlink("missing-target", box.file("SAS2.FW").c_str()));  // cannot be opened, even by root
    expectLastMatchDecides(box, "SAS1.FW");
}

TEST(ImageFilesLoad, FolderIsNotLoaded)
{
    Sandbox box("imgfolder");
    box.write("SAS1.FW", "good");
    ASSERT_EQ(0, ::mkdir(box.file("SAS2.FW").c_str(), 0755));
    expectLastMatchDecides(box, "SAS1.FW");
}

TEST(ImageFilesLoad, FifoDoesNotBlock)
{
    Sandbox box("imgfifo");
    box.write("SAS1.FW", "good");
    ASSERT_EQ(0, ::mkfifo(box.file("SAS2.FW").c_str(), 0644));
    expectLastMatchDecides(box, "SAS1.FW");
}

TEST(ImageFilesLoad, HugeFileIsAReadFailure)
{
    // 2 GiB does not fit the signed 32-bit size; it must fail without an attempt
    // to allocate it. The file is sparse, so it costs no disk space.
    Sandbox box("imghuge");
    const std::string path = box.file("disk.fwh");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_LARGEFILE, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate64(fd, 0x80000000LL));
    ::close(fd);
    ImageFiles set(box.path());
    EXPECT_EQ(9, set.loadImageFile("*.fwh"));
    EXPECT_EQ(0, set.getCount());
}

TEST(ImageFilesLoad, WorkingDirectoryWhenNoFolder)
{
    Sandbox box("imgcwd");
    box.write("FW9.rom", "abc");
    char previous[4096];
    ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
    ASSERT_EQ(0, ::chdir(box.path().c_str()));
    {
        ImageFiles set("");
        EXPECT_EQ(RAVN_FAMILY, set.getTargetDeviceFromImageFiles());
        EXPECT_EQ(0, set.loadImageFile("FW*.rom"));
        ASSERT_EQ(1, set.getCount());
        EXPECT_EQ("FW9.rom", set.getImage("fw*.ROM")->getFullPath());  // the entry name alone
    }
    ASSERT_EQ(0, ::chdir(previous));
}

TEST(ImageFilesLoad, GetImageReturnsFirstInLoadOrder)
{
    Sandbox box("imgorder");
    box.write("one.fwh", "1");
    box.write("two.fwh", "22");
    ImageFiles set(box.path());
    EXPECT_EQ(0, set.loadImageFile("two.fwh"));
    EXPECT_EQ(0, set.loadImageFile("*.fwh"));
    EXPECT_EQ("two.fwh", set.getImage("*.fwh")->getName());
    EXPECT_EQ(3, set.getCount());
}

TEST(ImageFilesLoad, AddImageOwnsWhatItIsGiven)
{
    Sandbox box("imgadd");
    ImageFiles set(box.path());
    set.addImage(nullptr);  // creates the list, appends nothing
    ASSERT_NE(nullptr, set.getImageVector());
    EXPECT_EQ(0, set.getCount());
    set.addImage(new ImageFile(3, new unsigned char[3]{1, 2, 3}, "x.bin", "x.bin"));
    EXPECT_EQ(1, set.getCount());
    EXPECT_EQ(2, set.getImage("X.BIN")->getBuffer()[1]);
}

}  // namespace
