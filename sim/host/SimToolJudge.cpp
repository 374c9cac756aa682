/*
 * Judges the simple commands found in a command text against fixed lists, sending objections to
 * m_findings and words that may name a path to m_paths with the use made of them. judge() takes
 * the commands in order; for each, command() looks at assignments, command word, arguments and
 * redirections. commandWord() sorts the command into builtin, fake or file tool, and arguments()
 * passes its words to the method for that kind, mostly ending in handed(). The text of sh -c goes
 * back through the same reader into judge(), sharing m_loopVariables and m_paths. Loop names must
 * be recorded before the words that use them, so the commands have to come in text order.
 */
#include "SimToolJudge.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace simshell {

// The options and operands of a listed file tool.
struct FileToolRules {
    // Turned into a PathUse for each operand at the end of fileTool(), after all options are
    // known, because an option may change what an operand is.
    enum Operands {
        Reads,        // every operand is read
        Writes,       // every operand is written (moved, removed, linked, made)
        LastWritten,  // the last is the copy (unless -t names it), the others read
        ModeFirst,    // a mode, then files whose mode changes
    };
    const char* name;
    const char* flags;   // options without a value
    const char* values;  // options with a value that is no path: glued or the next word
    const char* paths;   // options with a path: always the next word
    // cp -t, mv -t and ln -t name the folder written into, so they use Write; touch -r and grep -f
    // only read the file they name.
    PathUse pathUse;     // what the tool does with a path option's file
    Operands operands;
    bool counts;         // -NUMBER (tail -1)
    // Zero means the tool has no such option. fileTool() tests for that zero before it takes a
    // letter as a program option.
    char programOption;  // the option whose value is a program (sed -e)
    bool programFirst;   // without it the first operand is the program (sed, awk)
};

namespace {

// fileTool() tries the letter lists in the order flags, program option, values, paths, and refuses
// a letter found in none. Adding a letter therefore allows it, and the list decides whether the
// next word is taken as its value or as an operand. In the tail row, -f stands alone, -n takes a
// value, and counts allows -5.
const FileToolRules kFileTools[] = {
    {"cat", "AbeEnstTuv", "", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"cp", "rRfpvnuTaPdHL", "", "t", PathUse::Write, FileToolRules::LastWritten, false, 0, false},
    {"mv", "finuvT", "", "t", PathUse::Write, FileToolRules::Writes, false, 0, false},
    {"rm", "rRfidv", "", "", PathUse::Write, FileToolRules::Writes, false, 0, false},
    {"mkdir", "pv", "m", "", PathUse::Write, FileToolRules::Writes, false, 0, false},
    {"rmdir", "pv", "", "", PathUse::Write, FileToolRules::Writes, false, 0, false},
    {"ln", "sfnvT", "", "t", PathUse::Write, FileToolRules::Writes, false, 0, false},
    {"chmod", "Rvfc", "", "", PathUse::Write, FileToolRules::ModeFirst, false, 0, false},
    {"touch", "acm", "dt", "r", PathUse::Read, FileToolRules::Writes, false, 0, false},
    {"grep", "rRvqiclLnHhswxEFGoIazbU", "eAmBCdD", "f", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"tail", "fFqvz", "ncs", "", PathUse::Read, FileToolRules::Reads, true, 0, false},
    {"wc", "clmwL", "", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"diff", "uqrNabBiwEstTy", "UC", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"readlink", "femnqsvz", "", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"dirname", "z", "", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"basename", "az", "s", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"md5sum", "btwz", "", "", PathUse::Read, FileToolRules::Reads, false, 0, false},
    {"sed", "nErsuz", "l", "", PathUse::Read, FileToolRules::Reads, false, 'e', true},
    {"awk", "", "Fv", "", PathUse::Read, FileToolRules::Reads, false, 0, true},
};

// Options refused with more to say than that they are not allowed.
struct RefusedOption {
    const char* tool;
    // An entry here only changes the wording of the refusal. It is looked up after the lists of
    // FileToolRules have failed, so a letter that is also in one of those lists would be allowed
    // in spite of its entry.
    char option;
    const char* why;
} const kRefusedOptions[] = {
    {"sed", 'i', "edits the files in place"},
    {"sed", 'f', "a program from a file the check cannot read"},
    {"awk", 'f', "a program from a file the check cannot read"},
    {"cp", 's', "makes links instead of copies"},
    {"cp", 'l', "makes links instead of copies"},
    {"md5sum", 'c', "reads the files a list names"},
};

// commandWord() asks this set before m_paths, so a name in it counts as a builtin even if a fake
// or a file tool has the same name. A builtin left out falls through to those lookups and is
// refused when neither knows it.
const std::set<std::string> kBuiltins = {":",      "true",  "false", "echo", "printf",   "test",     "[",
                                         "cd",     "pwd",   "exit",  "return", "export", "readonly", "unset",
                                         "set",    "shift", "read",  "wait", "exec",     "command",  "break",
                                         "continue", "umask", "local"};
// Commands to which a value known only at run time (a loop variable, the
// output of a command) may be handed: they cannot act on a path.
const std::set<std::string> kRunTimeSafe = {"echo", "printf", "test", "[", "true", "false", ":",
                                            "exit", "return", "break", "continue"};

// What find may be asked: tests and printing, nothing that runs, writes or
// removes. The number of values each takes.
struct FindPrimary {
    const char* name;
    // find() passes over this many words after the primary without reading them as primaries. Too
    // low a number would make it refuse the value itself; too high a number would hide a following
    // primary such as -delete.
    int values;
} const kFindPrimaries[] = {
    {"!", 0}, {"(", 0}, {")", 0}, {",", 0}, {"-not", 0}, {"-a", 0}, {"-and", 0}, {"-o", 0}, {"-or", 0},
    {"-true", 0}, {"-false", 0}, {"-empty", 0}, {"-readable", 0}, {"-writable", 0}, {"-executable", 0},
    {"-xdev", 0}, {"-mount", 0}, {"-depth", 0}, {"-prune", 0}, {"-print", 0}, {"-print0", 0}, {"-ls", 0},
    {"-quit", 0}, {"-nouser", 0}, {"-nogroup", 0}, {"-daystart", 0}, {"-noleaf", 0},
    {"-name", 1}, {"-iname", 1}, {"-path", 1}, {"-ipath", 1}, {"-wholename", 1}, {"-iwholename", 1},
    {"-regex", 1}, {"-iregex", 1}, {"-regextype", 1}, {"-lname", 1}, {"-ilname", 1}, {"-type", 1},
    {"-xtype", 1}, {"-maxdepth", 1}, {"-mindepth", 1}, {"-mtime", 1}, {"-mmin", 1}, {"-atime", 1},
    {"-amin", 1}, {"-ctime", 1}, {"-cmin", 1}, {"-used", 1}, {"-size", 1}, {"-perm", 1}, {"-user", 1},
    {"-group", 1}, {"-uid", 1}, {"-gid", 1}, {"-links", 1}, {"-inum", 1}, {"-fstype", 1}, {"-newer", 1},
    {"-anewer", 1}, {"-cnewer", 1}, {"-samefile", 1}, {"-printf", 1},
};
// These are absent from kFindPrimaries and would be refused anyway; the list gives them a reason
// of their own.
const char* const kFindRuns[] = {"-exec", "-execdir", "-ok", "-okdir"};

// The cast is needed because isupper is undefined for a negative char, which a byte above 127 can
// be.
bool hasUpperCase(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
}

// Accepts one to four octal digits, or symbolic clauses joined by commas. An empty mode is
// refused, since its single clause has no operator.
bool isMode(const std::string& mode)
{
    if (!mode.empty() && mode.size() <= 4 && mode.find_first_not_of("01234567") == std::string::npos)
        return true;
    std::size_t at = 0;
    // The <= lets the empty clause after a trailing comma be looked at: for "u+r," the last turn
    // starts at 4, the size of the text, finds no operator and refuses the mode.
    while (at <= mode.size()) {
        std::size_t comma = mode.find(',', at);
        std::string part = mode.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::size_t i = part.find_first_not_of("ugoa");
        if (i == std::string::npos)
            return false;
        // Each turn stands on an operator and jumps over its permission letters to the next one.
        // In "u+r-w" it goes from + at 1 to - at 3, then finds the end. The letters u, g and o are
        // allowed after the operator too, as in g=u, and so is an operator with nothing after it.
        while (i < part.size()) {
            if (!std::strchr("+-=", part[i]))
                return false;
            i = part.find_first_not_of("rwxXstugo", i + 1);
            if (i == std::string::npos)
                break;
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

// sed: every command read; w, W, r, R and e, and the e and w flags of s, are
// refused (they run commands, or write or read a file the program names).
std::string sedProgramRefusal(const std::string& p)
{
    // Also the answer to a malformed program: whatever the scan cannot follow to the end is
    // refused, because a command could otherwise stand where the scan takes it for text. An
    // accepted program gives the empty string.
    const std::string unread = "a sed program the simulated host does not read";
    std::size_t i = 0;
    const std::size_t n = p.size();
    auto blanks = [&]() {
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            ++i;
    };
    auto digits = [&]() {
        std::size_t from = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(p[i])))
            ++i;
        return i > from;
    };
    // Up to the unescaped delimiter, which it passes.
    auto part = [&](char delimiter) {
        // A backslash takes the next character with it, so an escaped delimiter does not end the
        // part: in s/a\/b/c/ the pattern is a\/b. A bare newline ends the scan as a failure.
        while (i < n && p[i] != delimiter) {
            if (p[i] == '\n')
                return false;
            if (p[i] == '\\')
                ++i;
            ++i;
        }
        // A backslash at the very end moves i to n + 1, so the test has to be >= and not ==.
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    // Returns false only for a malformed address. A missing one is no failure: it returns true
    // with given set to false and leaves i where it was.
    auto address = [&](bool& given) {
        given = true;
        if (i < n && std::isdigit(static_cast<unsigned char>(p[i]))) {
            digits();
            // The first~step form, such as 0~3; the step must have at least one digit.
            if (i < n && p[i] == '~') {
                ++i;
                return digits();
            }
            return true;
        }
        if (i < n && p[i] == '$') {
            ++i;
            return true;
        }
        if (i < n && (p[i] == '/' || p[i] == '\\')) {
            // A regular expression stands between slashes, or after a backslash between delimiters
            // of its own choice: in \,a/b, the comma is the delimiter and the slash is part of the
            // pattern. A backslash with nothing after it yields a newline here, which the next
            // test refuses.
            char delimiter = p[i] == '/' ? '/' : (i + 1 < n ? p[i + 1] : '\n');
            i += p[i] == '/' ? 1 : 2;
            if (delimiter == '\n' || delimiter == '\\' || !part(delimiter))
                return false;
            while (i < n && (p[i] == 'I' || p[i] == 'M'))
                ++i;
            return true;
        }
        given = false;
        return true;
    };
    int depth = 0;
    while (i < n) {
        while (i < n && std::strchr(" \t\n;", p[i]))
            ++i;
        if (i >= n)
            break;
        if (p[i] == '#') {
            while (i < n && p[i] != '\n')
                ++i;
            continue;
        }
        bool given = false;
        if (!address(given))
            return unread;
        if (given) {
            blanks();
            if (i < n && p[i] == ',') {
                ++i;
                blanks();
                // The end of a range may be a count, as in 2,+3p or 2,~4p, or a second address.
                // After the comma one of them must follow, hence the test of given.
                if (i < n && (p[i] == '+' || p[i] == '~')) {
                    ++i;
                    if (!digits())
                        return unread;
                } else if (!address(given) || !given) {
                    return unread;
                }
            }
        }
        blanks();
        while (i < n && p[i] == '!') {
            ++i;
            blanks();
        }
        if (i >= n)
            return unread;
        char c = p[i++];
        switch (c) {
        case '{':
            ++depth;
            // Skips the check for a separator at the bottom of the loop, since a command may
            // follow the brace directly, as in {p}.
            continue;
        case '}':
            // A closing brace without an open one is refused at once; one left open is caught by
            // the depth test at the end.
            if (--depth < 0)
                return unread;
            break;
        case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'n': case 'N':
        case 'p': case 'P': case 'x': case 'z': case 'F':
            break;
        case 'l': case 'q': case 'Q':
            blanks();
            // The number is optional, so the result is not looked at.
            digits();
            break;
        case ':':
        case 'b': case 't': case 'T':
            blanks();
            // A label or branch target runs to a semicolon, newline or closing brace, which stays
            // in place for the separator check below.
            while (i < n && !std::strchr(";\n}", p[i]))
                ++i;
            break;
        case 'a': case 'i': case 'c':
            // Text to the end of the line (a backslash carries it on).
            while (i < n && p[i] != '\n') {
                // The backslash takes the newline after it along, so the next line still counts as
                // text and is not read as commands.
                if (p[i] == '\\')
                    ++i;
                ++i;
            }
            // A semicolon or brace in the text separates nothing, so the separator check is passed
            // over; i stands on the newline or past the end.
            continue;
        case 's': {
            char delimiter = i < n ? p[i++] : '\n';
            // Two calls of part(), for the pattern and the replacement, leave i on the first flag.
            // Only from there on do e and w count: s/we/e/g passes, s/a/b/w out does not.
            if (delimiter == '\n' || delimiter == '\\' || !part(delimiter) || !part(delimiter))
                return unread;
            while (i < n && !std::strchr(" \t\n;}", p[i])) {
                char flag = p[i++];
                if (flag == 'e')
                    return "s///e runs the text as a command";
                if (flag == 'w')
                    return "s///w writes a file";
                if (!std::strchr("gpiImM0123456789", flag))
                    return unread;
            }
            break;
        }
        case 'y': {
            char delimiter = i < n ? p[i++] : '\n';
            if (delimiter == '\n' || delimiter == '\\' || !part(delimiter) || !part(delimiter))
                return unread;
            break;
        }
        case 'w': case 'W':
            return std::string(1, c) + ": writes a file";
        case 'r': case 'R':
            return std::string(1, c) + ": reads a file";
        case 'e':
            return "e: runs a command";
        default:
            return unread;
        }
        blanks();
        // The character is only looked at, not passed. In /a/{p} the brace after p is accepted
        // here, and the next turn reads it as the command that brings depth back to 0.
        if (i < n && !std::strchr(";\n}#", p[i]))
            return unread;
    }
    return depth == 0 ? "" : unread;
}

// awk: no command is run (system, pipes), no file written (> and >>) or read
// (getline, ARGV), no function called by name (@), no escape that builds a
// text the check cannot see; on the text as written, strings included.
std::string awkProgramRefusal(const std::string& program)
{
    struct Rule {
        const char* what;
        const char* why;
    } const rules[] = {
        {"system", "system() runs a command"},
        {"|", "| runs a command"},
        {">", "> writes a file"},
        {"getline", "getline reads a file or a command's output"},
        {"ARGV", "ARGV names the files awk reads"},
        {"ARGC", "ARGC names the files awk reads"},
        {"@", "@ calls a function by its name or loads one"},
    };
    for (const Rule& rule : rules) {
        // A plain search, with no regard to awk's syntax, so harmless uses are refused as well: $1
        // > 5 for its >, a || b for its |, and a string that merely contains "system".
        if (program.find(rule.what) != std::string::npos)
            return rule.why;
    }
    // Moves on by two so that an escaped backslash is passed as a pair: in \\x41 the search
    // resumes at the x and finds no hex escape. A start past the end of the text simply finds
    // nothing.
    for (std::size_t at = program.find('\\'); at != std::string::npos; at = program.find('\\', at + 2)) {
        char next = at + 1 < program.size() ? program[at + 1] : ' ';
        if (std::isdigit(static_cast<unsigned char>(next)) || next == 'x')
            return "an octal or hex escape (it builds text the check cannot see)";
    }
    return "";
}

// Also called again from commandText() for the text of sh -c, while the outer list is still being
// judged.
void ToolJudge::judge(const std::vector<Command>& commands)
{
    // After a cd the shell's folder is no longer the one the judge knows.
    for (const Command& c : commands) {
        // Done for the whole list before the first command is judged, so that a cd also counts for
        // commands written ahead of it, which a loop may run again afterwards.
        if (!c.words.empty() && c.words[0].literal() == "cd")
            m_paths.folderChanged();
    }
    for (const Command& c : commands)
        command(c);
}

// The result of commandWord() is not used: arguments and redirections are still looked at after a
// refused command word, so one pass can report several findings.
void ToolJudge::command(const Command& c)
{
    if (c.loop) {
        loop(c);
        return;
    }
    for (const Word& w : c.assignments)
        assignment(w);
    if (!c.words.empty()) {
        Tool tool;
        commandWord(c.words[0], tool);
        arguments(tool, c.words, 1);
    }
    for (const Redirection& r : c.redirections)
        redirection(r);
}

void ToolJudge::loop(const Command& c)
{
    settable(c.loopName);
    // Recorded here so that runTimeValue() accepts the variable in the commands that follow. Names
    // are not taken out again when the loop ends.
    m_loopVariables.insert(c.loopName);
    for (const Word& w : c.words) {
        // A loop variable is accepted later because its values were judged here as words, which a
        // value from a variable does not allow. So for b in $a is refused even when a is itself a
        // loop variable.
        if (!w.variables.empty())
            m_findings.refuse(raw(w) + ": loop values from a variable");
        m_paths.word(w, PathUse::Read);
    }
}

// The name is not added to m_loopVariables. After x=a, a later "$x" is therefore still refused by
// runTimeValue(), although the assignment itself may pass.
void ToolJudge::assignment(const Word& w)
{
    std::string literal = w.literal();
    settable(literal.substr(0, literal.find('=')));
    m_paths.word(w, PathUse::Read);
}

void ToolJudge::settable(const std::string& name)
{
    // Tested before the upper-case rule, which would catch PATH too but with a less exact reason.
    if (name == "PATH")
        m_findings.refuse("PATH: the shell's tools are fixed (sim/bin and the listed file tools)");
    else if (hasUpperCase(name))
        m_findings.refuse(name + ": a variable of the shell, the loader or the environment (a command sets only "
                                 "names in lower case)");
}

void ToolJudge::redirection(const Redirection& r)
{
    // The target is a descriptor number or a dash, so there is no path to judge.
    if (r.duplicate)
        return;
    if (r.target.runTime()) {
        m_findings.refuse(raw(r.target) + ": a redirection to a path known only at run time");
        return;
    }
    m_paths.word(r.target, r.writes() ? PathUse::Write : PathUse::Read);
}

// Fills tool with the name, the kind and whether run-time values may be handed to it. The name is
// set before the first test, so messages about the arguments can use it even after a refusal.
bool ToolJudge::commandWord(const Word& w, Tool& tool)
{
    std::string literal = w.literal();
    tool = Tool();
    tool.name = literal;
    if (w.runTime()) {
        m_findings.refuse(raw(w) + ": a command word built at run time");
        return false;
    }
    if (w.tilde) {
        m_findings.refuse(raw(w) + ": ~ is the home folder of the machine");
        return false;
    }
    if (w.brace) {
        m_findings.refuse(raw(w) + ": a brace in a command word");
        return false;
    }
    // The command [ is itself an unquoted wildcard character, so the reader marks it as a glob;
    // without the exception each [ ... ] test would be refused.
    if (w.glob && literal != "[") {
        m_findings.refuse(literal + ": a command word with a wildcard");
        return false;
    }
    // A word with a slash is looked up as a path and does not reach the name lists below, so
    // ./echo is not taken for the builtin echo.
    if (literal.find('/') != std::string::npos) {
        Program program = m_paths.command(w);
        if (!program.allowed)
            return false;
        tool.name = program.name;
        tool.kind = program.fake ? Tool::Fake : Tool::FileTool;
        tool.runTimeSafe = program.fake;
        return true;
    }
    if (literal == "." || literal == "source") {
        m_findings.refuse(literal + ": runs a script file in the shell itself (the check reads only sh -c TEXT)");
        return false;
    }
    if (kBuiltins.count(literal)) {
        tool.kind = Tool::Builtin;
        tool.runTimeSafe = kRunTimeSafe.count(literal) != 0;
    } else if (m_paths.isFake(literal)) {
        tool.kind = Tool::Fake;
        // Allowed because arguments() judges the words of a fake as paths it may write.
        tool.runTimeSafe = true;
    } else if (m_paths.isTool(literal)) {
        tool.kind = Tool::FileTool;
    } else {
        m_findings.refuse(literal + ": neither a fake of sim/bin nor a listed file tool");
        return false;
    }
    return true;
}

// from is the index of the first word after the command word; prefix() calls this with a later
// index for the command behind exec or command.
void ToolJudge::arguments(const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    switch (tool.kind) {
    case Tool::Builtin:
        if (tool.name == "exec" || tool.name == "command") {
            prefix(tool, words, from);
            return;
        }
        if (tool.name == "cd") {
            changeFolder(tool, words, from);
            return;
        }
        if (tool.name == "export" || tool.name == "readonly" || tool.name == "local" || tool.name == "unset"
            || tool.name == "read") {
            names(tool, words, from);
            return;
        }
        // Compares only the first two characters, so the glued form -vname is refused as well. The
        // words are still judged by the common loop below.
        if (tool.name == "printf" && from < words.size() && words[from].literal().compare(0, 2, "-v") == 0)
            m_findings.refuse("printf -v: sets a variable in some shells");
        break;
    case Tool::Fake:
        // A fake may do anything with what it is handed.
        for (std::size_t i = from; i < words.size(); ++i)
            handed(tool, words[i], PathUse::Write);
        return;
    case Tool::FileTool:
        // sh and find are sent to their own methods first, as they have no row in kFileTools;
        // without these branches they would be refused for lack of rules.
        if (tool.name == "sh") {
            shell(tool, words, from);
            return;
        }
        if (tool.name == "find") {
            find(tool, words, from);
            return;
        }
        for (const FileToolRules& rules : kFileTools) {
            if (tool.name == rules.name) {
                fileTool(rules, tool, words, from);
                return;
            }
        }
        // Reached when m_paths lists a tool that has no row in kFileTools, so a new file tool
        // needs an entry in both places.
        m_findings.refuse(tool.name + ": a listed file tool the check has no rules for");
        break;
    case Tool::Unknown:
        break;
    }
    for (std::size_t i = from; i < words.size(); ++i)
        handed(tool, words[i], PathUse::Read);
}

// exec and command: the next plain word is the command.
void ToolJudge::prefix(const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    std::size_t i = from;
    for (; i < words.size(); ++i) {
        std::string literal = words[i].literal();
        // A single dash is no option and is judged as the command word.
        if (literal.size() < 2 || literal[0] != '-')
            break;
        if (tool.name == "exec")
            m_findings.refuse("exec " + literal + ": an option of exec in some shells");
        else if (literal.find('p') != std::string::npos)
            m_findings.refuse("command -p: the machine's default PATH");
    }
    // Nothing is left to run, as in exec with redirections only; command() judges those itself.
    if (i >= words.size())
        return;
    Tool next;
    // The command behind the prefix is judged as if it stood alone, and may be a prefix again:
    // exec command cat f comes here twice before cat is reached. command -v cat is judged like cat
    // too, although it only looks the name up.
    commandWord(words[i], next);
    arguments(next, words, i + 1);
}

// export, readonly, local, unset, read: the names they set.
void ToolJudge::names(const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    // The option letters each builtin may take: -v and -f for unset, -r for read, -p for the other
    // three.
    const char* options = tool.name == "unset" ? "vf" : tool.name == "read" ? "r" : "p";
    for (std::size_t i = from; i < words.size(); ++i) {
        std::string literal = words[i].literal();
        if (literal.size() > 1 && literal[0] == '-') {
            if (literal.find_first_not_of(options, 1) != std::string::npos)
                m_findings.refuse(tool.name + " " + literal + ": an option the simulated host does not allow");
            continue;
        }
        // Without an = the find gives npos and the whole word is the name; for foo=bar it is foo.
        settable(literal.substr(0, literal.find('=')));
        handed(tool, words[i], PathUse::Read);
    }
}

void ToolJudge::changeFolder(const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    bool folder = false;
    for (std::size_t i = from; i < words.size(); ++i) {
        std::string literal = words[i].literal();
        // Options count only before the folder. A lone dash is too short to be one and gets its
        // own refusal below, then counts as the folder.
        if (!folder && literal.size() > 1 && literal[0] == '-') {
            m_findings.refuse("cd " + literal + ": an option of cd (-P takes .. through the links)");
            continue;
        }
        if (literal == "-")
            m_findings.refuse("cd -: the folder of the machine before");
        folder = true;
        handed(tool, words[i], PathUse::Enter);
    }
    if (!folder)
        m_findings.refuse("cd: without a folder it goes to the home folder of the machine");
}

// sh runs only the text of -c, read as a command of its own; the words after
// it are its $0, $1, ...
void ToolJudge::shell(const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    bool wantText = false, text = false;
    for (std::size_t i = from; i < words.size(); ++i) {
        const Word& w = words[i];
        std::string literal = w.literal();
        // Options are read until the text has been found, even after -c: in sh -c -e 'ls' the -e
        // is still an option and 'ls' the text. An empty word is no option, and reading its first
        // character is defined, as a string ends in a zero.
        if (!text && (literal[0] == '-' || literal[0] == '+') && literal.size() > 1) {
            // Letters may be joined, so -ec asks for the text just as -e -c does.
            for (char c : literal.substr(1)) {
                if (c == 'c')
                    wantText = true;
                else if (c == 's')
                    m_findings.refuse("sh -s: commands from standard input");
                else if (c == 'i')
                    m_findings.refuse("sh -i: an interactive shell first runs the file that ENV names");
                else if (!std::strchr("euxvf", c))
                    m_findings.refuse("sh " + literal + ": an option the simulated host does not allow");
            }
            continue;
        }
        if (wantText && !text) {
            text = true;
            // May throw Unreadable, which ends the judging of the whole command instead of adding
            // a finding.
            commandText(w);
            continue;
        }
        if (!text) {
            m_findings.refuse(raw(w) + ": sh runs a script file (the check reads only sh -c TEXT)");
            handed(tool, w, PathUse::Read);
            return;
        }
        handed(tool, w, PathUse::Read);
    }
    if (!text)
        m_findings.refuse(wantText ? "sh -c: without a command" : "sh: commands from standard input");
}

// sh -c TEXT: TEXT is read as a command of its own when it is one plain
// or one single-quoted word.
void ToolJudge::commandText(const Word& w)
{
    if (w.runTime())
        throw Unreadable(raw(w) + ": sh -c with a command built at run time");
    const std::string& s = m_reader.text();
    std::size_t from = w.begin, to = w.end;
    // The word must be a single quoted piece: the first quote after the opening one has to be the
    // last character. 'a'b'c' begins and ends with a quote but fails, as its second quote comes
    // too early. Nothing is escaped inside single quotes, so the raw text between them is exactly
    // what sh receives.
    if (s[from] == '\'' && to - from >= 2 && s[to - 1] == '\'' && s.find('\'', from + 1) == to - 1) {
        ++from;
        --to;
    } else if (w.quoted) {
        throw Unreadable(raw(w) + ": sh -c with a command text in quotes not read by the simulated host");
    }
    // Reads a range of the same text instead of a copy, so positions still refer to the whole
    // command. In sh -c 'cat a' the word spans 6 to 13 and the range read is 7 to 12.
    judge(m_reader.read(from, to, true));
}

// Walks the words once, judging options and their values as they come and collecting the operands,
// whose use is settled afterwards.
void ToolJudge::fileTool(const FileToolRules& rules, const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    enum { None, Value, PathValue, ProgramValue } pending = None;
    bool options = true, target = false, mode = false, programGiven = false;
    std::vector<const Word*> operands;
    std::string name = rules.name;
    for (std::size_t i = from; i < words.size(); ++i) {
        const Word& w = words[i];
        std::string literal = w.literal();
        // Comes before the option tests because a value may itself begin with a dash: in grep -e
        // -x f the -x is the pattern.
        if (pending != None) {
            if (pending == ProgramValue)
                program(tool, w, literal);
            else
                handed(tool, w, pending == PathValue ? rules.pathUse : PathUse::Read);
            pending = None;
            continue;
        }
        if (options && literal == "--") {
            options = false;
            continue;
        }
        // A lone dash counts as an operand, and so does everything after --.
        if (!options || literal.size() < 2 || literal[0] != '-') {
            operands.push_back(&w);
            continue;
        }
        bool gluedProgram = false;
        if (literal[1] == '-') {
            m_findings.refuse(literal + ": a long option the simulated host does not allow for " + name);
        } else if (rules.counts && literal.find_first_not_of("0123456789", 1) == std::string::npos) {
            // tail -1
        } else if (rules.operands == FileToolRules::ModeFirst && !mode
                   && literal.find_first_not_of("rwxXst", 1) == std::string::npos) {
            mode = true;  // chmod -x
        } else {
            for (std::size_t k = 1; k < literal.size(); ++k) {
                char c = literal[k];
                bool last = k + 1 == literal.size();
                // Must stand before the strchr calls: searching for a zero finds the end of the
                // list, so the mark would pass as an allowed flag.
                if (c == RUN_TIME)
                    break;  // refused as a value known only at run time
                if (std::strchr(rules.flags, c))
                    continue;
                // The rest of the word, or else the next word, is the program. sed -ne p passes n
                // as a flag and waits for p; sed -ep reads p at once.
                if (c == rules.programOption && c != 0) {
                    programGiven = true;
                    if (last) {
                        pending = ProgramValue;
                    } else {
                        gluedProgram = true;
                        program(tool, w, literal.substr(k + 1));
                    }
                    break;
                }
                if (std::strchr(rules.values, c)) {
                    // When letters follow, they are the value and the word is done: in grep -inA3
                    // the i and n are flags and 3 belongs to A. At the end of the word the value
                    // is the next word.
                    if (last)
                        pending = Value;
                    break;
                }
                if (std::strchr(rules.paths, c)) {
                    if (!last)
                        m_findings.refuse(literal + ": a path glued to its option -" + std::string(1, c) + " (" + name
                                          + " takes it as a word of its own)");
                    else
                        pending = PathValue;
                    // Of the path options only -t names a target folder; it makes the last operand
                    // of cp a source like the others.
                    target = target || c == 't';
                    break;
                }
                std::string why = "an option the simulated host does not allow";
                for (const RefusedOption& refused : kRefusedOptions) {
                    if (name == refused.tool && c == refused.option)
                        why = refused.why;
                }
                m_findings.refuse(name + " -" + std::string(1, c) + ": " + why);
                break;
            }
        }
        // A word with a program glued to it has already been checked by program(), and its text is
        // no path.
        if (!gluedProgram)
            handed(tool, w, PathUse::Read);
    }
    // pending is cleared by the next word, so if it is still set here, the option is the last
    // word.
    if (pending != None)
        m_findings.refuse(name + " " + words.back().literal() + ": an option without its value");
    // Waits until all words are read because options may follow operands: in sed f -e p the f is a
    // file, not the program.
    for (std::size_t k = 0; k < operands.size(); ++k) {
        const Word& w = *operands[k];
        if (k == 0 && rules.programFirst && !programGiven) {
            program(tool, w, w.literal());
            continue;
        }
        PathUse use = PathUse::Read;
        switch (rules.operands) {
        case FileToolRules::Reads:
            break;
        case FileToolRules::Writes:
            use = PathUse::Write;
            break;
        case FileToolRules::LastWritten:
            // In cp a b c only c is written. With cp -t d a b the folder d was judged as written
            // at its option, and both a and b are read.
            use = !target && k + 1 == operands.size() ? PathUse::Write : PathUse::Read;
            break;
        case FileToolRules::ModeFirst:
            // The first operand is the mode unless a word such as -x has already given it. It is
            // handed on too, so that a mode known only at run time is refused.
            if (k == 0 && !mode) {
                if (!isMode(w.literal()))
                    m_findings.refuse(raw(w) + ": not a mode chmod takes");
                handed(tool, w, PathUse::Read);
                continue;
            }
            use = PathUse::Write;
            break;
        }
        handed(tool, w, use);
    }
}

// A program of sed or awk.
void ToolJudge::program(const Tool& tool, const Word& w, const std::string& text)
{
    runTimeValue(tool, w);
    std::string why = tool.name == "sed" ? sedProgramRefusal(text) : awkProgramRefusal(text);
    if (!why.empty())
        m_findings.refuse(raw(w) + ": " + why);
    m_paths.programText(w);
}

void ToolJudge::find(const Tool& tool, const std::vector<Word>& words, std::size_t from)
{
    // -H and -P are passed over, and -L is refused but passed too, so that the words after it are
    // still judged.
    std::size_t i = from;
    for (; i < words.size(); ++i) {
        std::string literal = words[i].literal();
        if (literal == "-L")
            m_findings.refuse("find -L: follows every link");
        else if (literal != "-H" && literal != "-P")
            break;
    }
    // The folders it starts from, then its expression.
    for (; i < words.size(); ++i) {
        std::string literal = words[i].literal();
        bool expression = literal == "!" || literal == "(" || literal == ")" || literal == ",";
        // The first word that starts with a dash, or is one of the four signs, ends the list of
        // folders; an empty word still counts as a folder.
        if (!literal.empty() && (literal[0] == '-' || expression))
            break;
        handed(tool, words[i], PathUse::Read);
    }
    for (; i < words.size(); ++i) {
        std::string literal = words[i].literal();
        handed(tool, words[i], PathUse::Read);
        auto primary = std::find_if(std::begin(kFindPrimaries), std::end(kFindPrimaries),
                                    [&](const FindPrimary& p) { return literal == p.name; });
        if (primary != std::end(kFindPrimaries)) {
            // The values are consumed here, so in find . -name -delete the -delete is a pattern
            // and not a primary. The bound on i stops at the end when a value is missing.
            for (int v = 0; v < primary->values && i + 1 < words.size(); ++v)
                handed(tool, words[++i], PathUse::Read);
            continue;
        }
        // Only the primary itself is passed after a refusal. The words of -exec rm {} ; are then
        // read as primaries one by one and add findings of their own.
        if (std::any_of(std::begin(kFindRuns), std::end(kFindRuns), [&](const char* r) { return literal == r; })) {
            m_findings.refuse("find " + literal + ": runs a command the check does not see");
        } else if (literal == "-delete") {
            // The prefix covers -fprint0 and -fprintf as well as -fprint.
            m_findings.refuse("find -delete: removes what it finds");
        } else if (literal.compare(0, 7, "-fprint") == 0 || literal == "-fls") {
            m_findings.refuse("find " + literal + ": writes a file");
        } else {
            m_findings.refuse("find " + literal + ": a primary the simulated host does not allow");
        }
    }
}

// A word handed to a command.
void ToolJudge::handed(const Tool& tool, const Word& w, PathUse use)
{
    runTimeValue(tool, w);
    m_paths.word(w, use);
}

void ToolJudge::runTimeValue(const Tool& tool, const Word& w)
{
    for (const std::string& name : w.variables) {
        // Accepted are loop variables, whose values loop() has judged, and the shell's special
        // parameters; another name is refused even when the command set it itself.
        if (!m_loopVariables.count(name) && !isSpecialParameter(name))
            m_findings.refuse("$" + name + ": a value of the environment");
    }
    // With f a loop variable, cat "$f" is refused here because cat acts on paths, echo "$f"
    // passes, and echo $f is refused by the second test for its missing quotes. The else keeps it
    // to one of these two findings for a word.
    if (w.runTime() && !tool.runTimeSafe)
        m_findings.refuse(raw(w) + ": a value known only at run time handed to "
                          + (tool.name.empty() ? std::string("a program") : tool.name));
    else if (w.unquotedRunTime)
        m_findings.refuse(raw(w) + ": a value known only at run time outside double quotes (the shell splits it "
                                   "and expands wildcards in it)");
}

}  // namespace simshell
