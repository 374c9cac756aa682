// The path judge of the simulated host's check: where a path of a command may
// lead, as written and through the links that exist.
#include "SimCheckFolders.h"
#include "SimHost.h"
#include "SimPathJudge.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace simshell;
namespace fs = std::filesystem;

namespace {

// A sandbox in a folder of its own, the working folder, beside a folder
// outside it that links of the sandbox lead to.
class PathJudgeTest : public ::testing::Test {
protected:
    // Lays out the links the cases refer to by name. The box and the outside folder are siblings
    // in one temporary folder, so a link from one to the other truly leaves the box while
    // everything stays in the test's own folder.
    PathJudgeTest()
        : m_folder("simhost-paths"), m_box(m_folder.path() + "/box"), m_outside(m_folder.path() + "/outside")
    {
        fs::create_directories(m_box + "/sub");
        fs::create_directories(m_outside);
        // A real, executable script under a fake's name, so the refusal of ./out/doRPM.sh comes
        // from the link on the way and not from the name or a missing file.
        std::ofstream(m_outside + "/doRPM.sh") << "#!/bin/sh\n";
        fs::permissions(m_outside + "/doRPM.sh", fs::perms::owner_all);
        fs::create_directory_symlink(m_outside, m_box + "/out");
        // Makes the box's own /etc lead out. Reading /etc/x is still mapped as text, while writing
        // it is refused for the link.
        fs::create_directory_symlink(m_outside, m_box + "/etc");
        // The target doesn't exist, yet writing to the link would create it outside, so a dangling
        // link has to be judged by where it points.
        fs::create_symlink(m_outside + "/new", m_box + "/dangling");
        fs::create_directory_symlink(SIM_BIN_DIR, m_box + "/tobin");
        // The counterpart to the links above: it is a link too, but its target is in the box, so
        // writing through it is allowed.
        fs::create_directory_symlink(m_box + "/sub", m_box + "/inside");
        // Relative cases such as out/f are looked up from here, so the box must exist and become
        // the working folder before a test judges anything.
        m_cwd.reset(new WorkingFolder(m_box));
        m_rules.root = m_box;
        m_rules.simBin = SIM_BIN_DIR;
        m_rules.tools = SimHost::defaultToolsDir();
        m_rules.ownFolders = {m_box, SIM_BIN_DIR};
    }

    // Puts the real folders in place of the placeholders, since the box's path is known only at
    // run time while the tables hold plain literals. Input and expected text both go through it.
    std::string filled(const std::string& text) const
    {
        return replaced(replaced(text, "@BOX@", m_box), "@SIMBIN@", SIM_BIN_DIR);
    }

    // "!reasons" when refused, else the command with its edits.
    std::string outcome(const std::string& command, const Findings& findings) const
    {
        // A refusal wins over any edits: the command would not run, so its edited text is of no
        // interest. Every reason is kept, since one word can be refused on more than one count.
        if (!findings.refusals.empty()) {
            std::string reasons = "!";
            for (const std::string& reason : findings.refusals)
                reasons += reason + "; ";
            return reasons;
        }
        // Edits hold offsets into the original command, so they are applied from last to first.
        // With edits at 2 and 10, making the first one 5 characters longer would move the second
        // place to 15. This relies on the edits being listed in ascending order.
        std::string out = command;
        for (auto edit = findings.edits.rbegin(); edit != findings.edits.rend(); ++edit)
            out.replace(edit->at, edit->length, edit->text);
        return out;
    }

    // The second word of "x TEXT" judged for the use.
    std::string judged(const std::string& text, PathUse use, bool folderChanged = false) const
    {
        // The leading x stands for a program name, which makes the text word 1, an argument. Text
        // with blanks has to carry its own quotes, or the shell reader would split it and only the
        // first part would be judged.
        std::string command = "x " + filled(text);
        ShellReader reader(command);
        std::vector<Command> commands = reader.read();
        Findings findings;
        PathJudge judge(m_rules, command, findings);
        // Has to come before word(), since it changes how that word's relative path is judged.
        if (folderChanged)
            judge.folderChanged();
        judge.word(commands.at(0).words.at(1), use);
        return outcome(command, findings);
    }

    void expect(const char* text, PathUse use, const char* expected, const std::string& got) const
    {
        // A refusal is matched as a part of the reasons, so a case may give the whole message or
        // just its tail: "!a .. in a path" fits the refusal of a/../b. Anything else must equal
        // the edited command exactly.
        std::string want = filled(expected);
        if (!want.empty() && want[0] == '!')
            EXPECT_NE(std::string::npos, got.find(want.substr(1))) << text << "\ngot: " << got;
        else
            EXPECT_EQ(want, got) << text << " (use " << static_cast<int>(use) << ")";
    }

    // Members are built in this order and destroyed in reverse: the box and outside paths are
    // derived from this folder, and the working folder object is released before the folder it
    // points into.
    TempFolder m_folder;
    std::string m_box, m_outside;
    std::unique_ptr<WorkingFolder> m_cwd;
    CommandRules m_rules;
};

struct Case {
    const char* text;
    PathUse use;
    const char* expected;  // "!reason" for a refusal, else the command as the shell gets it
};

}  // namespace

TEST_F(PathJudgeTest, AbsolutePathsStayInsideOrAreRefused)
{
    const PathUse R = PathUse::Read;
    // Mapping only puts the box in front and keeps the spelling, so //etc/./x keeps its double
    // slash and dot. A refused path shows its normalised form in brackets when that differs. The
    // later cases place a path after =, a colon, a comma, option letters or a blank within quotes;
    // in a/etc/x the slash continues a relative path, so nothing is edited.
    const Case cases[] = {
        {"/etc/x", R, "x @BOX@/etc/x"},
        {"//etc/./x", R, "x @BOX@//etc/./x"},
        {"/dev/null", R, "x /dev/null"},
        {"@BOX@/f", R, "x @BOX@/f"},
        {"@SIMBIN@/modprobe", R, "x @SIMBIN@/modprobe"},
        {"/root/x", R, "!/root/x: outside the sandbox"},
        {"/", R, "!/: outside the sandbox"},
        {"/bin/cp", R, "!/bin/cp: a file of the machine's tools"},
        {"/tmp/../etc/x", R, "!/tmp/../etc/x (/etc/x): a .. in a path"},
        {"@BOX@/a/..", R, "!a .. in a path"},
        {"/tmp/$x", R, "!a path built at run time"},
        // Wherever a path starts in a word.
        {"a=/etc/x", R, "x a=@BOX@/etc/x"},
        {"a:/root/x", R, "!/root/x: outside"},
        {"a,/root/x", R, "!/root/x: outside"},
        {"-f/etc/x", R, "x -f@BOX@/etc/x"},
        {"-vt/root", R, "!/root: outside"},
        {"'a /root/x'", R, "!/root/x: outside"},
        {"a/etc/x", R, "x a/etc/x"},
    };
    for (const Case& c : cases)
        expect(c.text, c.use, c.expected, judged(c.text, c.use));
}

TEST_F(PathJudgeTest, NoDotDotAndNoWildcardThatCouldClimb)
{
    const PathUse R = PathUse::Read;
    // Only a whole part made of two dots climbs, so a..b and .../x pass. Quotes don't hide '..',
    // because the shell drops them before the path is used, but they do turn '*.c' into a plain
    // name. A pattern such as .[.] or /tmp/.* could match .. itself, which is why a wildcard after
    // a leading dot is refused even in an absolute path.
    const Case cases[] = {
        {"a/b", R, "x a/b"},
        {"a/../b", R, "!a/../b: a .. in a path"},
        {"..", R, "!..: a .. in a path"},
        {"x=a/..", R, "!a .. in a path"},
        {"-t../x", R, "!a .. in a path"},
        {"a,..", R, "!a .. in a path"},
        {"a..b", R, "x a..b"},
        {".../x", R, "x .../x"},
        {"'..'", R, "!a .. in a path"},
        {"*.c", R, "!a wildcard outside an absolute path"},
        {".[.]", R, "!a wildcard outside an absolute path"},
        {"'*.c'", R, "x '*.c'"},
        {"/tmp/F*", R, "x @BOX@/tmp/F*"},
        {"/sys/block/sd*/device/model", R, "x @BOX@/sys/block/sd*/device/model"},
        {"@BOX@/s?b", R, "x @BOX@/s?b"},
        {"/tmp/.*", R, "!a wildcard in a name that starts with a dot"},
        {"@BOX@/.?/x", R, "!a wildcard in a name that starts with a dot"},
        {"/tmp/[ab]", R, "!a bracket wildcard"},
        {"/root/*", R, "!/root/*: outside"},
        {"~/x", R, "!~ is the home folder"},
        {"{a,b}", R, "!a brace in a word"},
    };
    for (const Case& c : cases)
        expect(c.text, c.use, c.expected, judged(c.text, c.use));
}

// The same path can pass for one use and fail for another: sim/bin may be read but neither written
// nor entered, and doRPM.sh may be read or entered but not written. Links are followed before the
// comparison, so tobin/x counts as sim/bin. For the fakes' names only the last part matters, as
// /tmp/x/haldaemon shows.
TEST_F(PathJudgeTest, WhatIsWrittenStaysInTheSandboxAndNeverInSimBin)
{
    const PathUse W = PathUse::Write, E = PathUse::Enter, R = PathUse::Read;
    const Case cases[] = {
        {"/etc/x", W, "!/etc/x: leads out of the sandbox through a link"},  // box/etc links out
        {"/tmp/x", W, "x @BOX@/tmp/x"},
        {"/dev/null", W, "x /dev/null"},
        {"sub/f", W, "x sub/f"},
        {"inside/f", W, "x inside/f"},  // a link that stays inside
        {"out/f", W, "!out/f: leads out of the sandbox through a link"},
        {"dangling", W, "!dangling: leads out of the sandbox through a link"},
        {"@BOX@/out", W, "!leads out of the sandbox through a link"},
        {"@SIMBIN@/modprobe", W, "!sim/bin (the fakes) is run and read, never written"},
        {"@SIMBIN@", W, "!sim/bin (the fakes) is run and read, never written"},
        {"tobin/x", W, "!tobin/x: sim/bin (the fakes) is run and read, never written"},
        {"@SIMBIN@", E, "!sim/bin (the fakes) is run and read, never written"},
        {"out", E, "!leads out of the sandbox through a link"},
        {"sub", E, "x sub"},
        // The programs of the sandbox go by the fakes' names: none is written.
        {"doRPM.sh", W, "!doRPM.sh: the name of a fake of sim/bin"},
        {"/usr/sbin/haldaemon", W, "!the name of a fake of sim/bin"},
        {"/tmp/x/haldaemon", W, "!the name of a fake of sim/bin"},
        {"doRPM.sh", E, "x doRPM.sh"},
        {"doRPM.sh", R, "x doRPM.sh"},
        {"@SIMBIN@/modprobe", R, "x @SIMBIN@/modprobe"},
    };
    for (const Case& c : cases)
        expect(c.text, c.use, c.expected, judged(c.text, c.use));
    // After a cd the folder a relative path starts in is not known: its
    // links are not looked at, the fakes' names still are.
    expect("out/f", W, "x out/f", judged("out/f", W, true));
    // The name check needs only the text, so it still works when the starting folder is unknown.
    expect("doRPM.sh", W, "!the name of a fake", judged("doRPM.sh", W, true));
}

// The last part of the path decides. /sbin/modprobe becomes sim/bin's fake, while a script in the
// box keeps its place and may run only if it has a fake's name. That is why the write rule
// protects those names: a file written under one could then be run. /usr/bin/id is judged as a
// program of the sandbox and refused by name, /bin/id as outside it.
TEST_F(PathJudgeTest, AProgramNamedByAPathIsAFakeAToolOrRefused)
{
    struct Program {
        const char* text;
        const char* expected;  // "fake NAME", "tool NAME" or "!reason"
        // Null where the text isn't compared: for the refusals, and for sed, where only the kind
        // and the name are checked.
        const char* mapped;    // the command as the shell gets it, when it may run
    } cases[] = {
        {"/sbin/modprobe", "fake modprobe", "@SIMBIN@/modprobe"},
        {"/usr/sbin/esxcfg-rescan", "fake esxcfg-rescan", "@SIMBIN@/esxcfg-rescan"},
        {"@SIMBIN@/sync", "fake sync", "@SIMBIN@/sync"},
        {"/bin/sed", "tool sed", nullptr},
        // The host's own scripts, in the sandbox, by the names of the fakes
        // that stand for them.
        {"./doRPM.sh", "fake doRPM.sh", "./doRPM.sh"},
        {"@BOX@/./zebwexelinstall.sh", "fake zebwexelinstall.sh", "@BOX@/./zebwexelinstall.sh"},
        {"/etc/init.d/haldaemon", "fake haldaemon", "@BOX@/etc/init.d/haldaemon"},
        {"sub/getSystemId", "fake getSystemId", "sub/getSystemId"},
        {"./myid", "!./myid: a program of the sandbox that is not named after a fake", nullptr},
        {"/usr/bin/id", "!/usr/bin/id: a program of the sandbox that is not named after a fake", nullptr},
        {"./out/doRPM.sh", "!leads out of the sandbox through a link", nullptr},
        {"a/../doRPM.sh", "!a .. in a path", nullptr},
        {"/bin/id", "!/bin/id: outside the sandbox", nullptr},
        {"@SIMBIN@/lib/simtools.sh", "!not one of sim/bin's fakes", nullptr},
        {"/dev/null", "!/dev/null: not a program", nullptr},
    };
    for (const auto& c : cases) {
        std::string command = filled(c.text);
        ShellReader reader(command);
        std::vector<Command> commands = reader.read();
        Findings findings;
        PathJudge judge(m_rules, command, findings);
        // The qualifier is needed because the local struct Program of the table hides the one from
        // simshell.
        simshell::Program program = judge.command(commands.at(0).words.at(0));
        std::string got = program.allowed ? std::string(program.fake ? "fake " : "tool ") + program.name
                                          : outcome(command, findings);
        expect(c.text, PathUse::Read, c.expected, got);
        // The returned flag and the recorded refusals must agree, since a caller may look at
        // either one.
        EXPECT_EQ(program.allowed, findings.refusals.empty()) << c.text;
        if (c.mapped) {
            EXPECT_EQ(filled(c.mapped), outcome(command, findings)) << c.text;
        }
    }
}

// In a sed or awk program a slash mostly belongs to a pattern. The slash right after the shell's
// opening quote therefore starts no path, unlike the one after a blank or after awk's inner double
// quote. That path runs on to the next blank, so the refusal names /root/x together with the quote
// and brace behind it.
TEST_F(PathJudgeTest, AProgramTextHasPathsOnlyAfterABlankOrAQuote)
{
    struct Text {
        const char* text;
        const char* expected;
    } cases[] = {
        {"'/etc/x/p'", "x '/etc/x/p'"},  // sed's own regular expression
        {"'{print \"/root/x\"}'", "!/root/x\"}: outside"},
        {"'/a/w /bin/x'", "!/bin/x: a file of the machine's tools"},
        {"'s/a/b/ /tmp/x'", "x 's/a/b/ @BOX@/tmp/x'"},
    };
    for (const auto& c : cases) {
        std::string command = "x " + filled(c.text);
        ShellReader reader(command);
        std::vector<Command> commands = reader.read();
        Findings findings;
        PathJudge judge(m_rules, command, findings);
        judge.programText(commands.at(0).words.at(1));
        expect(c.text, PathUse::Read, c.expected, outcome(command, findings));
    }
}

TEST(PathJudgeFolders, NormalisingAndTheSimulatorsOwnFolders)
{
    // A .. at the top stays at the top: /a/../../b goes to /, stays there and ends as /b. A
    // trailing slash is kept, and a relative or empty path comes back unchanged because there is
    // no known start to resolve it from.
    struct Normal {
        const char* in;
        const char* out;
    } paths[] = {
        {"/a//b/./c", "/a/b/c"}, {"/a/../../b", "/b"}, {"/a/b/", "/a/b/"}, {"/..", "/"},
        {"//", "/"}, {"a/../b", "a/../b"}, {"", ""},
    };
    for (const Normal& p : paths)
        EXPECT_EQ(p.out, normalisePath(p.in)) << p.in;
    // A folder below /tmp is usable but /tmp itself is not, while /usr is barred with everything
    // in it. The path is judged after its .. parts are resolved: /work/../usr counts as /usr, and
    // /tmp/.. as the top folder.
    struct Own {
        const char* folder;
        bool usable;
    } folders[] = {
        {"/work/build", true}, {"/tmp/box-1", true}, {"/home/u/src", true}, {"/", false}, {"/tmp", false},
        {"/usr", false}, {"/usr/lib", false}, {"/tmp/..", false}, {"relative", false}, {"/work/../usr", false},
    };
    for (const Own& f : folders)
        EXPECT_EQ(f.usable, usableOwnFolder(f.folder)) << f.folder;
}
