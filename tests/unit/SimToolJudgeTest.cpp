// The tool judge of the simulated host's check: which commands may run, with
// which options and operands; the sed and awk programs it lets through.
#include "SimCheckFolders.h"
#include "SimCommandCheck.h"
#include "SimHost.h"
#include "SimToolJudge.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

namespace {

// One row of a table: a whole shell command and the outcome expected for it. The command may hold
// @SIMBIN@, which expectAll replaces by the folder of the fakes.
struct Case {
    const char* command;
    const char* refused;  // a part of the reason; empty: it may run
};

// Gives each test a sandbox and rules of its own, so that a test only has to list its rows. The
// commands are passed to checkCommand as text; the fixture itself starts none of them.
class ToolJudgeTest : public ::testing::Test {
protected:
    ToolJudgeTest() : m_box("simhost-tool-judge"), m_cwd(m_box.path())
    {
        m_rules.root = m_box.path();
        m_rules.simBin = SIM_BIN_DIR;
        m_rules.tools = SimHost::defaultToolsDir();
        // Both folders are listed, yet they are not treated alike: the rows expect changes below
        // the sandbox to pass and changes to the folder of the fakes to be refused.
        m_rules.ownFolders = {m_box.path(), SIM_BIN_DIR};
    }

    // Checks each row on its own and goes on after a failure, as the expectations are not fatal.
    // The command is printed with a failure, which is how to find the row.
    void expectAll(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            std::string command = replaced(c.command, "@SIMBIN@", SIM_BIN_DIR);
            CheckedCommand checked = checkCommand(command, m_rules);
            // A command can be refused for several reasons at once. They are joined so that a row
            // matches when its part occurs in any of them; further reasons beside it do not fail
            // the row.
            std::string reasons;
            for (const std::string& reason : checked.refusals)
                reasons += reason + "; ";
            // The empty case needs its own branch: searching for an empty string succeeds in every
            // text, so a command that must run would pass even if it had been refused.
            if (*c.refused == '\0')
                EXPECT_EQ("", reasons) << command;
            else
                EXPECT_NE(std::string::npos, reasons.find(c.refused)) << command << "\nrefused: " << reasons;
        }
    }

    // Must stay declared before m_cwd, which is built from its path. Members are destroyed in
    // reverse order, so the working folder object goes before the sandbox does.
    Sandbox m_box;
    WorkingFolder m_cwd;
    CommandRules m_rules;
};

}  // namespace

// A value glued to its option is refused only where it is a path: mkdir -m755 a passes, while cp
// -vt/tmp/x a does not, though t comes second in its group of letters. After -- a word with a dash
// is an operand, and chmod -x a has a mode there, not an option. Even a link that merely points to
// the fakes is refused, just as a chmod of them is.
TEST_F(ToolJudgeTest, TheFileToolsTakeTheirOwnOptionsAndNoGluedPath)
{
    expectAll({
        {"cp -rf a /tmp/x/", ""},
        {"cp -t /tmp/x a b", ""},
        {"cp -vt/tmp/x a", "a path glued to its option -t (cp takes it as a word of its own)"},
        {"cp -t", "cp -t: an option without its value"},
        {"cp --target-directory=/tmp/x a", "a long option the simulated host does not allow for cp"},
        {"cp -s a b", "cp -s: makes links instead of copies"},
        {"cp -l a b", "cp -l: makes links instead of copies"},
        {"cp -Z a b", "cp -Z: an option the simulated host does not allow"},
        {"cp -- -a b", ""},
        {"mv a b", ""},
        {"mv -t/tmp a", "a path glued to its option -t"},
        {"rm -rf a", ""},
        {"mkdir -p -m 755 a", ""},
        {"mkdir -m755 a", ""},
        {"ln -sf /dev/sdb1 /dev/l", ""},
        {"ln -t/tmp a", "a path glued to its option -t"},
        {"ln -s @SIMBIN@ a", "sim/bin (the fakes) is run and read, never written"},
        {"ln @SIMBIN@/sync a", "sim/bin (the fakes) is run and read, never written"},
        {"chmod 755 a", ""},
        {"chmod -R u+x,go-w a", ""},
        {"chmod -x a", ""},
        {"chmod a+q a", "a+q: not a mode chmod takes"},
        {"chmod 755 @SIMBIN@/sync", "sim/bin (the fakes) is run and read, never written"},
        {"touch -r a b", ""},
        {"touch -d 2000-01-01 a", ""},
        {"touch -r/etc/x a", "a path glued to its option -r"},
        {"grep -r -e x -A3 /sys/a", ""},
        {"grep -v grep", ""},
        {"grep -f/etc/x a", "a path glued to its option -f"},
        {"grep --include=x a", "a long option the simulated host does not allow for grep"},
        {"tail -1", ""},
        {"tail -n 1 a", ""},
        {"tail -n", "tail -n: an option without its value"},
        {"wc -l a", ""},
        {"diff -u a b", ""},
        {"readlink -f a", ""},
        {"basename -s .x a", ""},
        {"md5sum a", ""},
        {"md5sum -c list", "md5sum -c: reads the files a list names"},
        {"cat -- -a", ""},
    });
}

// The command rows cover what surrounds a program: the options, several -e parts that are each
// read (the second one is refused in -e 'p' -e 'wx'), and a program with $x in it, whose text is
// not known before it runs. The tables after them give the program texts directly to the two
// readers.
TEST_F(ToolJudgeTest, SedAndAwkRunOnlyProgramsThatKeepToThemselves)
{
    expectAll({
        {"sed -n '/SECUPD/{g;1!p;};h'", ""},
        {"sed -n -e 'p' a", ""},
        {"sed -e'p' a", ""},
        {"sed -E 's/a+/b/g' a", ""},
        {"sed -i s/a/b/ a", "sed -i: edits the files in place"},
        {"sed -f prog a", "sed -f: a program from a file the check cannot read"},
        {"sed -n 'w x' a", "w: writes a file"},
        {"sed -e 'p' -e 'wx' a", "w: writes a file"},
        {"sed \"s/$x/y/\" a", "handed to sed"},
        {"sed --sandbox p a", "a long option"},
        {"awk '{print $1}'", ""},
        {"awk -F: -v x=1 '{print $1}' a", ""},
        {"awk -f prog a", "awk -f: a program from a file the check cannot read"},
        {"awk '{print > \"f\"}'", "> writes a file"},
        {"awk --exec x", "a long option"},
    });
    // These texts have no shell quoting around them, since they skip checkCommand. An empty
    // refused means that the program may run, as in Case.
    struct Program {
        const char* text;
        const char* refused;
    } sed[] = {
        {"/SECUPD/{g;1!p;};h", ""},
        {"s/a/b/g;s|x|y|2p", ""},
        {"1,/x/d;$!N;3~2p;/a/,+2y/ab/cd/", ""},
        {"\\%x%I!d", ""},
        {":a;N;ba", ""},
        {"a text ; w not a command\np", ""},
        {"# w comment\np", ""},
        {"w/x", "w: writes a file"},
        {"W x", "W: writes a file"},
        {"/a/r /x", "r: reads a file"},
        {"R x", "R: reads a file"},
        {"e id", "e: runs a command"},
        {"1e id", "e: runs a command"},
        {"s/.*/id/e", "s///e runs the text as a command"},
        {"s/.*/x/gw f", "s///w writes a file"},
        {"s/a\\/b/c/w f", "s///w writes a file"},
        {"{p", "a sed program the simulated host does not read"},
        {"p}", "a sed program the simulated host does not read"},
        {"s/a/b", "a sed program the simulated host does not read"},
        {"s/a/b/q", "a sed program the simulated host does not read"},
        {"k", "a sed program the simulated host does not read"},
        {"p x", "a sed program the simulated host does not read"},
    }, awk[] = {
        {"{print $1}", ""},
        {"BEGIN{FS=\":\"} $1 == \"x\" {n++} END{print n}", ""},
        {"BEGIN{system(\"id\")}", "system() runs a command"},
        {"BEGIN{print \"id\" | \"sh\"}", "| runs a command"},
        {"BEGIN{\"id\" | getline x}", "| runs a command"},
        {"{print > \"/tmp/x\"}", "> writes a file"},
        {"{print >> \"x\"}", "> writes a file"},
        {"BEGIN{getline l < \"x\"}", "getline reads a file"},
        {"BEGIN{ARGV[1]=\"x\"; ARGC=2}", "ARGV names the files awk reads"},
        {"BEGIN{f=\"s\"; @f()}", "@ calls a function"},
        {"@include \"x\"", "@ calls a function"},
        {"BEGIN{print \"\\057etc\"}", "an octal or hex escape"},
        {"BEGIN{print \"\\x2f\"}", "an octal or hex escape"},
        {"BEGIN{print \"a\\tb\\\\\"}", ""},
    };
    // Stricter than expectAll: the reason must begin with the expected part, not just contain it.
    // An empty reason fails a row that expects a refusal, because find then gives npos and not 0.
    auto expectProgram = [](const Program& p, const std::string& why) {
        if (*p.refused == '\0')
            EXPECT_EQ("", why) << p.text;
        else
            EXPECT_EQ(0u, why.find(p.refused)) << p.text << "\nrefused: " << why;
    };
    // The rows depend on where each command ends. In a text ; w not a command the text runs to the
    // line end, so the w is no command. In s/a\/b/c/w f the escaped slash does not end the
    // pattern: the pattern is a\/b, the replacement c, and w is read as a flag.
    for (const Program& p : sed)
        expectProgram(p, simshell::sedProgramRefusal(p.text));
    for (const Program& p : awk)
        expectProgram(p, simshell::awkProgramRefusal(p.text));
}

// A primary that is not on the list is refused even without a reason of its own, as -files0-from
// shows. The start folder is judged as well, so find / fails although -name is allowed. The
// doubled backslashes are single ones in the shell text, where they keep ( and ; from being shell
// syntax.
TEST_F(ToolJudgeTest, FindOnlyTestsAndPrints)
{
    expectAll({
        {"find . -maxdepth 1 -name '*.c' -print", ""},
        {"find /tmp/x \\( -type f -o -type d \\) ! -empty -print0", ""},
        {"find -H . -newer a", ""},
        {"find -L .", "find -L: follows every link"},
        {"find . -delete", "find -delete: removes what it finds"},
        {"find . -exec id \\;", "find -exec: runs a command the check does not see"},
        {"find . -execdir cat {} +", "find -execdir: runs a command"},
        {"find . -ok rm \\;", "find -ok: runs a command"},
        {"find . -fprint f", "find -fprint: writes a file"},
        {"find . -fls f", "find -fls: writes a file"},
        {"find . -files0-from x", "find -files0-from: a primary the simulated host does not allow"},
        {"find / -name x", "/: outside the sandbox"},
    });
}

// The text after sh -c is checked like a command of its own, so a path in it is refused just as it
// would be outside. The words after it are judged too: /root/x is refused as an argument even when
// the text is only true, and "$1" may not be handed to cat. Option letters may be grouped, as in
// -ec.
TEST_F(ToolJudgeTest, ShellAndFolderTakeOnlyWhatTheCheckCanRead)
{
    expectAll({
        {"sh -c 'echo x'", ""},
        {"sh -ec true", ""},
        {"sh -c 'true' name arg", ""},
        {"sh -c 'cat /root/x'", "/root/x: outside the sandbox"},
        {"sh -c 'true' name /root/x", "/root/x: outside the sandbox"},
        {"sh -c 'cat \"$1\"' name x", "handed to cat"},
        {"sh", "sh: commands from standard input"},
        {"sh -s", "sh -s: commands from standard input"},
        {"sh -i -c true", "sh -i: an interactive shell first runs the file that ENV names"},
        {"sh -l -c true", "sh -l: an option the simulated host does not allow"},
        {"sh script", "script: sh runs a script file"},
        {"sh -c", "sh -c: without a command"},
        {". ./x", ".: runs a script file in the shell itself"},
        {"source x", "source: runs a script file in the shell itself"},
        {"cd /tmp/x", ""},
        {"cd sub && touch f", ""},
        {"cd -P x", "cd -P: an option of cd"},
        {"cd -L x", "cd -L: an option of cd"},
        {"cd -", "cd -: the folder of the machine before"},
        {"cd", "cd: without a folder"},
        {"cd @SIMBIN@", "sim/bin (the fakes) is run and read, never written"},
        {"exec > /dev/null", ""},
        {"exec sync", ""},
        {"exec -a x sync", "exec -a: an option of exec in some shells"},
        {"exec ./myid", "a program of the sandbox that is not named after a fake"},
        {"command -v sync", ""},
        {"command -p sync", "command -p: the machine's default PATH"},
    });
}

// The rule holds for every way of naming a variable that the rows use: an assignment with or
// without a command, export, readonly, read, unset and the name of a for loop. Each assignment
// counts, so x=1 Y=2 true is refused for its second one. Digits and underscores are accepted, as
// in y_2. PATH has a reason of its own; the other capital names share one.
TEST_F(ToolJudgeTest, OnlyNamesInLowerCaseAreSet)
{
    expectAll({
        {"x=1 y_2=a true", ""},
        {"export x=1", ""},
        {"read -r line", ""},
        {"unset -v x", ""},
        {"local x", ""},
        {"for i in a b; do echo \"$i\"; done", ""},
        {"PATH=/tmp sync", "PATH: the shell's tools are fixed"},
        {"export PATH=/tmp", "PATH: the shell's tools are fixed"},
        {"x=1 Y=2 true", "Y: a variable of the shell, the loader or the environment"},
        {"ENV=./f sh -c true", "ENV: a variable"},
        {"BASH_ENV=./f sh -c true", "BASH_ENV: a variable"},
        {"CDPATH=/tmp; cd x", "CDPATH: a variable"},
        {"IFS=/ true", "IFS: a variable"},
        {"LD_PRELOAD=./x.so true", "LD_PRELOAD: a variable"},
        {"export LD_LIBRARY_PATH=.", "LD_LIBRARY_PATH: a variable"},
        {"readonly HOME", "HOME: a variable"},
        {"unset SASZEBIE_SIM_ROOT", "SASZEBIE_SIM_ROOT: a variable"},
        {"read PATH", "PATH: the shell's tools are fixed"},
        {"for PATH in /tmp/x; do sync; done", "PATH: the shell's tools are fixed"},
        {"for IFS in x; do :; done", "IFS: a variable"},
        {"export -n x", "export -n: an option the simulated host does not allow"},
        {"read -a x", "read -a: an option the simulated host does not allow"},
        {"printf -v x %s y", "printf -v: sets a variable in some shells"},
    });
}

// Whether a loop value may be used depends on the tool and on the quotes: "$i" may go to the fake
// esxcfg-rescan, but not to cat, which would open whatever path it holds, and echo $i is refused
// for lacking the quotes. exit $? passes without quotes. The command word itself must be plain
// text: s{y,}nc and sy?c are refused although the shell could turn them into sync.
TEST_F(ToolJudgeTest, CommandWordsAndValuesKnownOnlyAtRunTime)
{
    expectAll({
        {"sync", ""},
        {"/usr/sbin/esxcfg-scsidevs -A", ""},
        {"mount -t vfat -oshortname=mixed,ro /dev/x /tmp/y", ""},
        {"mount /dev/x @SIMBIN@", "sim/bin (the fakes) is run and read, never written"},
        {"[ -d /tmp/x ]", ""},
        {"test -f a && exit $?", ""},
        {"printf '%s' x", ""},
        {"for i in `esxcfg-scsidevs -A`; do esxcfg-rescan \"$i\"; done", ""},
        // A tool that is neither a fake nor a listed file tool: the test
        // that sends it fails until it has a fake.
        {"id -u", "id: neither a fake of sim/bin nor a listed file tool"},
        {"nice sync", "nice: neither a fake of sim/bin nor a listed file tool"},
        {"eval sync", "eval: neither a fake of sim/bin nor a listed file tool"},
        {"/usr/bin/ls", "/usr/bin/ls: a program of the sandbox that is not named after a fake"},
        {"$x -u", "$x: a command word built at run time"},
        {"s{y,}nc", "a brace in a command word"},
        {"~/x", "~ is the home folder of the machine"},
        {"sy?c", "a command word with a wildcard"},
        {"echo $x", "$x: a value of the environment"},
        {"for i in a; do echo $i; done", "outside double quotes"},
        {"for i in a; do cat \"$i\"; done", "handed to cat"},
        {"for i in $x; do echo \"$i\"; done", "loop values from a variable"},
        {"echo x > \"$i\"", "a redirection to a path known only at run time"},
    });
}
