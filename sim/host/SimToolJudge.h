// The tool judge of the simulated host's allow-list: which command word may
// run, and which of its options and arguments are allowed. A command word is
// a shell built-in, a fake of sim/bin, a listed file tool, or a program of
// the sandbox named after a fake; anything else is refused, so a missing fake
// fails the test that needs it. Each listed file tool has its own options
// (no long ones; a path option's value a word of its own, never glued to it)
// and its own use of each operand (read, or written); sed and awk run only
// programs that neither run commands nor write or read files of their own
// choosing, find only tests and prints, sh only the text of -c (read as a
// command of its own), cd takes no option. Only names in lower case may be
// set (PATH, ENV, CDPATH, IFS, LD_*, ... are the shell's and the loader's).
#ifndef SIM_SIMTOOLJUDGE_H
#define SIM_SIMTOOLJUDGE_H

#include "SimPathJudge.h"
#include "SimShellReader.h"

#include <set>
#include <string>
#include <vector>

namespace simshell {

// Why a sed or awk program may not run; empty when it may.
std::string sedProgramRefusal(const std::string& program);
std::string awkProgramRefusal(const std::string& program);

struct FileToolRules;

class ToolJudge {
public:
    ToolJudge(ShellReader& reader, PathJudge& paths, Findings& findings)
        : m_reader(reader), m_paths(paths), m_findings(findings)
    {
    }

    // Every command the reader found.
    void judge(const std::vector<Command>& commands);

private:
    struct Tool {
        enum Kind { Unknown, Builtin, Fake, FileTool } kind = Unknown;
        std::string name;
        bool runTimeSafe = false;  // may take values known only at run time
    };

    void command(const Command& c);
    void loop(const Command& c);
    void assignment(const Word& w);
    void redirection(const Redirection& r);
    bool commandWord(const Word& w, Tool& tool);
    void arguments(const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void prefix(const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void names(const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void changeFolder(const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void shell(const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void commandText(const Word& w);
    void fileTool(const FileToolRules& rules, const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void program(const Tool& tool, const Word& w, const std::string& text);
    void find(const Tool& tool, const std::vector<Word>& words, std::size_t from);
    void handed(const Tool& tool, const Word& w, PathUse use);
    void runTimeValue(const Tool& tool, const Word& w);
    void settable(const std::string& name);
    std::string raw(const Word& w) const { return m_reader.raw(w); }

    ShellReader& m_reader;
    PathJudge& m_paths;
    Findings& m_findings;
    std::set<std::string> m_loopVariables;
};

}  // namespace simshell

#endif
