// The path judge of the simulated host's allow-list: what a path in a command
// may be. An absolute path, in any position of a word, is normalised (//,
// /./, ..) and then lies under one of the simulator's own folders, is
// /dev/null, names a fake or a listed tool in command position, or lies under
// a mapped root and is moved into the sandbox; anything else is refused. No
// path may hold a .. (through a link made a moment before, even a/b/.. can
// lead anywhere), a wildcard stands only in an absolute path of the sandbox
// and never where it could match . or .., ~ is refused. sim/bin may be run
// and read, never written; nothing may be written under the name of a fake
// (the programs of the sandbox go by those names), and a path that is
// written must, through the links that exist, stay in the sandbox.
#ifndef SIM_SIMPATHJUDGE_H
#define SIM_SIMPATHJUDGE_H

#include "SimShellReader.h"

#include <string>
#include <utility>
#include <vector>

struct CommandRules {
    std::string root;    // the sandbox: fixed host paths map there
    std::string simBin;  // the fake host tools
    std::string tools;   // links to the plain file tools a command may use
    // Folders whose paths stay as they are (the sandbox, sim/bin, the working
    // folder); see usableOwnFolder. sim/bin among them is only run and read.
    // Not the tools folder: its links lead to the machine's files, so it is
    // only good for naming a command.
    std::vector<std::string> ownFolders;
};

// An absolute path with //, /./ and .. resolved (.. stops at /); a trailing
// slash stays. A relative path comes back unchanged.
std::string normalisePath(const std::string& path);

// A folder may stand for the simulator's own (its paths kept as they are)
// unless it is /, a folder of the machine's own tools or files, or above one.
bool usableOwnFolder(const std::string& folder);

namespace simshell {

// What the judges find in a command: the edits that move its paths into the
// sandbox or to the fakes, and the reasons it may not run.
struct Findings {
    struct Edit {
        std::size_t at, length;
        std::string text;
    };
    std::vector<Edit> edits;
    std::vector<std::string> refusals;

    void refuse(const std::string& reason);
};

// How a command uses a path it is handed.
enum class PathUse {
    Read,   // reads it, lists it or only prints it
    Write,  // creates, changes, links or removes it (a fake may do any of that)
    Enter,  // cd: relative paths after it land there
};

// A command word that is a path.
struct Program {
    bool allowed = false;
    std::string name;   // the fake's or the listed tool's name
    bool fake = false;  // a fake of sim/bin, or a program of the sandbox by a fake's name
};

class PathJudge {
public:
    PathJudge(const CommandRules& rules, const std::string& text, Findings& findings);

    // A command word with a slash in it.
    Program command(const Word& w);
    // A word handed to a command (an argument, an option's value, a
    // redirection's target, a loop's value, an assignment's value).
    void word(const Word& w, PathUse use);
    // The program text of sed or awk: its own slashes are regular
    // expressions, so a path starts only after a blank or a quote.
    void programText(const Word& w);
    // Once a command changed the folder, a relative path is no longer
    // relative to the working folder: its links are not looked at.
    void folderChanged() { m_folderKnown = false; }

    bool isFake(const std::string& name) const;
    bool isTool(const std::string& name) const;

private:
    enum class Verdict { Refused, Own, SimBin, Mapped, DevNull, Tool };
    struct Path {
        std::size_t end;
        Verdict verdict;
        std::string where;  // the file it names on this machine
        std::string name;   // a tool's name in command position
    };

    // The parts of a word (from, to) that its absolute paths take.
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

    void scan(const Word& w, bool programText, PathUse use, Spans& paths);
    Path absolute(const Word& w, std::size_t p, bool commandPosition, PathUse use);
    void dotDots(const Word& w, const Spans& paths);
    void wildcards(const Word& w, const Spans& paths);
    void written(const std::string& where, const std::string& shown, PathUse use);
    void insert(const Word& w, std::size_t p, const std::string& text);
    void replace(const Word& w, std::size_t p, std::size_t e, const std::string& text);
    std::string quoted(const Word& w, Quoting quoting, const std::string& text) const;
    std::string raw(const Word& w) const { return m_text.substr(w.begin, w.end - w.begin); }
    bool writable(const std::string& real) const;

    const CommandRules& m_rules;
    const std::string& m_text;
    Findings& m_findings;
    std::vector<std::string> m_own;      // normalised, the longest first
    std::vector<std::string> m_realOwn;  // the writable ones, links resolved
    std::string m_simBin, m_realSimBin;
    std::string m_workingFolder;
    bool m_folderKnown = true;
};

}  // namespace simshell

#endif
