#include "SimCommandCheck.h"

#include "Host.h"
#include "HostPaths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in the text of a word for a part known only at run time (a
// parameter expansion, a command substitution).
constexpr char kRunTime = '\0';

enum class Quoting { Plain, Single, Double };

struct LitChar {
    char c;
    std::size_t raw;  // where it stands in the command text
    Quoting quoting;
};

// One shell word after quote removal, with where each character came from.
struct Word {
    std::size_t begin = 0, end = 0;
    std::vector<LitChar> text;
    std::vector<std::string> variables;  // parameters expanded in it
    bool substitution = false;           // $(...) or `...`
    bool glob = false;                   // an unquoted * ? or [
    bool tilde = false;                  // an unquoted ~ that the shell expands
    bool quoted = false;                 // any quote or escape in it

    bool runTime() const { return substitution || !variables.empty(); }
    std::string literal(std::size_t from = 0, std::size_t to = std::string::npos) const
    {
        std::string out;
        for (std::size_t i = from; i < text.size() && i < to; ++i)
            out += text[i].c;
        return out;
    }
};

struct Token {
    enum Kind { WordToken, Operator, Redirection, End } kind = End;
    std::string op;
    Word word;
};

// A text the check cannot read for sure: the whole command is refused.
struct Unreadable {
    explicit Unreadable(std::string why) : reason(std::move(why)) {}
    std::string reason;
};

const std::set<std::string> kBuiltins = {":",      "true",  "false", "echo", "printf",   "test",     "[",
                                         "cd",     "pwd",   "exit",  "return", "export", "readonly", "unset",
                                         "set",    "shift", "read",  "wait", "exec",     "command",  "break",
                                         "continue", "umask", "local"};
// Commands to which a value known only at run time (a loop variable, the
// output of a command) may be handed: they cannot act on a path.
const std::set<std::string> kRunTimeSafe = {"echo", "printf", "test", "[", "true", "false", ":",
                                            "exit", "return", "break", "continue"};
// Where the machine keeps its tools: a command named there runs as sim/bin's
// fake or as the listed file tool of that name. /usr/... is also a mapped
// root: outside command position a path there goes into the sandbox, one
// under /bin or /sbin is refused.
const char* const kToolFolders[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin"};
const char* const kUnmappedToolFolders[] = {"/bin", "/sbin"};
// Folders of the machine that are never the simulator's own.
const char* const kSystemFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/usr",
                                      "/usr/bin", "/usr/sbin", "/usr/lib", "/usr/local", "/etc", "/root",
                                      "/boot", "/run", "/var", "/proc", "/sys", "/dev", "/opt",
                                      "/srv", "/mnt", "/media", "/home", "/tmp"};
// A path starts at the beginning of a word or after one of these.
const char* const kPathStart = " \t\n'\"=<>|;&(:`";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool endsWord(char c)
{
    return isBlank(c) || std::strchr("\n;&|()<>", c) != nullptr;
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isName(const std::string& text)
{
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), isNameChar);
}

bool isSpecialParameter(const std::string& name)
{
    return name.size() == 1 && (std::isdigit(static_cast<unsigned char>(name[0])) || std::strchr("?#$!@*-", name[0]));
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

bool executableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool under(const std::string& path, const std::string& folder)
{
    return path == folder || (path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size()
                              && path[folder.size()] == '/');
}

bool isMapped(const std::string& normalised)
{
    for (const char* rootPrefix : hostpath::MAPPED_ROOTS) {
        std::string prefix = rootPrefix;
        if (prefix.back() == '/') {
            if ((normalised + "/").compare(0, prefix.size(), prefix) == 0)
                return true;
        } else if (under(normalised, prefix)) {
            return true;
        }
    }
    return false;
}

bool hasDotDot(const std::string& path)
{
    std::size_t at = 0;
    while ((at = path.find("..", at)) != std::string::npos) {
        bool before = at == 0 || path[at - 1] == '/';
        bool after = at + 2 == path.size() || path[at + 2] == '/';
        if (before && after)
            return true;
        at += 2;
    }
    return false;
}

bool shellSafe(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./+,@%=:-", c) != nullptr;
    });
}

class Checker {
public:
    Checker(const std::string& command, const CommandRules& rules) : m_s(command), m_rules(rules)
    {
        for (const std::string& folder : rules.ownFolders) {
            std::string normalised = normalisePath(folder);
            while (normalised.size() > 1 && normalised.back() == '/')
                normalised.pop_back();
            if (!normalised.empty() && normalised[0] == '/' && usableOwnFolder(normalised))
                m_own.push_back(normalised);
        }
        // The longest first: a sandbox inside the working folder wins.
        std::sort(m_own.begin(), m_own.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    CheckedCommand run()
    {
        CheckedCommand result;
        try {
            analyseList(0, m_s.size(), false);
        } catch (const Unreadable& unreadable) {
            m_refusals.push_back(unreadable.reason);
        }
        result.refusals = m_refusals;
        std::sort(m_edits.begin(), m_edits.end(),
                  [](const Edit& a, const Edit& b) { return a.at < b.at; });
        std::size_t at = 0;
        for (const Edit& edit : m_edits) {
            result.mapped.append(m_s, at, edit.at - at);
            result.mapped += edit.text;
            at = edit.at + edit.length;
        }
        result.mapped.append(m_s, at, std::string::npos);
        return result;
    }

private:
    struct Edit {
        std::size_t at, length;
        std::string text;
    };

    // What the words after a command name are.
    enum class Next { Argument, Program, File, CommandText };
    struct Command {
        enum Mode { Start, Arguments, ForName, ForIn, ForWords, AfterEnd } mode = Start;
        std::string name;          // the tool as its base name; empty for a program of the sandbox
        bool runTimeSafe = false;  // may take values known only at run time
        bool prefix = false;       // exec or command: the next plain word is the command
        Next next = Next::Argument;
        bool programGiven = false;  // sed and awk
        bool commandText = false;   // sh -c
        bool operand = false;       // sh's script, cd's folder
    };

    // --- lexing ---

    std::size_t skipBlanks(std::size_t i, std::size_t end) const
    {
        while (i < end) {
            if (isBlank(m_s[i]))
                ++i;
            else if (m_s[i] == '\\' && i + 1 < end && m_s[i + 1] == '\n')
                i += 2;
            else
                break;
        }
        return i;
    }

    Token next(std::size_t& i, std::size_t end)
    {
        Token token;
        i = skipBlanks(i, end);
        if (i >= end)
            return token;
        if (m_s[i] == '#') {
            while (i < end && m_s[i] != '\n')
                ++i;
            return next(i, end);
        }
        std::size_t fd = i;
        while (fd < end && std::isdigit(static_cast<unsigned char>(m_s[fd])))
            ++fd;
        if (fd > i && fd < end && (m_s[fd] == '<' || m_s[fd] == '>'))
            i = fd;
        char c = m_s[i];
        if (c == '<' || c == '>') {
            token.kind = Token::Redirection;
            for (const char* two : {"<<", ">>", ">|", ">&", "<&", "<>"}) {
                if (m_s.compare(i, 2, two) == 0 && i + 1 < end) {
                    token.op = two;
                    break;
                }
            }
            if (token.op == "<<")
                throw Unreadable("<<: a here-document (not read by the simulated host)");
            if (token.op.empty())
                token.op = std::string(1, c);
            i += token.op.size();
            return token;
        }
        if (std::strchr("\n;&|()", c)) {
            token.kind = Token::Operator;
            for (const char* two : {"&&", "||", ";;"}) {
                if (m_s.compare(i, 2, two) == 0 && i + 1 < end) {
                    token.op = two;
                    break;
                }
            }
            if (token.op.empty())
                token.op = std::string(1, c);
            i += token.op.size();
            return token;
        }
        token.kind = Token::WordToken;
        token.word = lexWord(i, end);
        return token;
    }

    void add(Word& word, char c, std::size_t raw, Quoting quoting)
    {
        word.text.push_back(LitChar{c, raw, quoting});
    }

    Word lexWord(std::size_t& i, std::size_t end)
    {
        Word word;
        word.begin = i;
        while (i < end && !endsWord(m_s[i])) {
            char c = m_s[i];
            if (c == '\\') {
                word.quoted = true;
                if (i + 1 < end && m_s[i + 1] == '\n') {
                    i += 2;
                } else if (i + 1 < end) {
                    add(word, m_s[i + 1], i + 1, Quoting::Plain);
                    i += 2;
                } else {
                    add(word, c, i, Quoting::Plain);
                    ++i;
                }
            } else if (c == '\'') {
                word.quoted = true;
                std::size_t close = m_s.find('\'', i + 1);
                if (close == std::string::npos || close >= end)
                    throw Unreadable("an unterminated quote");
                for (std::size_t k = i + 1; k < close; ++k)
                    add(word, m_s[k], k, Quoting::Single);
                i = close + 1;
            } else if (c == '"') {
                word.quoted = true;
                ++i;
                while (i < end && m_s[i] != '"') {
                    if (m_s[i] == '\\' && i + 1 < end && std::strchr("$`\"\\\n", m_s[i + 1])) {
                        if (m_s[i + 1] != '\n')
                            add(word, m_s[i + 1], i + 1, Quoting::Double);
                        i += 2;
                    } else if (m_s[i] == '$') {
                        lexDollar(i, end, word, Quoting::Double);
                    } else if (m_s[i] == '`') {
                        lexBackquote(i, end, word, Quoting::Double);
                    } else {
                        add(word, m_s[i], i, Quoting::Double);
                        ++i;
                    }
                }
                if (i >= end)
                    throw Unreadable("an unterminated quote");
                ++i;
            } else if (c == '$') {
                lexDollar(i, end, word, Quoting::Plain);
            } else if (c == '`') {
                lexBackquote(i, end, word, Quoting::Plain);
            } else {
                if (c == '*' || c == '?' || c == '[')
                    word.glob = true;
                if (c == '~' && (word.text.empty() || word.text.back().c == '=' || word.text.back().c == ':'))
                    word.tilde = true;
                add(word, c, i, Quoting::Plain);
                ++i;
            }
        }
        word.end = i;
        return word;
    }

    void lexDollar(std::size_t& i, std::size_t end, Word& word, Quoting quoting)
    {
        char after = i + 1 < end ? m_s[i + 1] : ' ';
        if (after == '(') {
            if (i + 2 < end && m_s[i + 2] == '(')
                throw Unreadable("$((: an arithmetic expansion (not read by the simulated host)");
            std::size_t at = i;
            i = analyseList(i + 2, end, true);
            word.substitution = true;
            add(word, kRunTime, at, quoting);
            return;
        }
        if (after == '{') {
            std::size_t close = m_s.find('}', i + 2);
            if (close == std::string::npos || close >= end)
                throw Unreadable("an unterminated ${");
            std::string name = m_s.substr(i + 2, close - i - 2);
            if (!isName(name) && !isSpecialParameter(name))
                throw Unreadable("${" + name + "}: a parameter expansion with operators (not read by the simulated host)");
            word.variables.push_back(name);
            add(word, kRunTime, i, quoting);
            i = close + 1;
            return;
        }
        if (std::isalpha(static_cast<unsigned char>(after)) || after == '_') {
            std::size_t stop = i + 1;
            while (stop < end && isNameChar(m_s[stop]))
                ++stop;
            word.variables.push_back(m_s.substr(i + 1, stop - i - 1));
            add(word, kRunTime, i, quoting);
            i = stop;
            return;
        }
        if (isSpecialParameter(std::string(1, after))) {
            word.variables.push_back(std::string(1, after));
            add(word, kRunTime, i, quoting);
            i += 2;
            return;
        }
        add(word, '$', i, quoting);
        ++i;
    }

    void lexBackquote(std::size_t& i, std::size_t end, Word& word, Quoting quoting)
    {
        std::size_t close = i + 1;
        while (close < end && m_s[close] != '`') {
            if (m_s[close] == '\\')
                throw Unreadable("a backslash inside backquotes (not read by the simulated host)");
            ++close;
        }
        if (close >= end)
            throw Unreadable("an unterminated backquote");
        analyseList(i + 1, close, false);
        word.substitution = true;
        add(word, kRunTime, i, quoting);
        i = close + 1;
    }

    // --- parsing ---

    // Reads commands from i up to end, or up to the parenthesis that closes a
    // $( when inParens; returns the position after what it read.
    std::size_t analyseList(std::size_t i, std::size_t end, bool inParens)
    {
        if (++m_depth > 16)
            throw Unreadable("commands nested too deep");
        Command command;
        int parens = 0;
        for (;;) {
            Token token = next(i, end);
            if (token.kind == Token::End) {
                endCommand(command);
                if (inParens || parens != 0)
                    throw Unreadable("an unbalanced parenthesis");
                --m_depth;
                return i;
            }
            if (token.kind == Token::Redirection) {
                Token target = next(i, end);
                if (target.kind != Token::WordToken)
                    throw Unreadable(token.op + ": a redirection without a target");
                std::string literal = target.word.literal();
                bool duplicate = (token.op == ">&" || token.op == "<&")
                                 && (literal == "-" || (!literal.empty() && std::all_of(literal.begin(), literal.end(), ::isdigit)));
                if (!duplicate)
                    checkRedirection(target.word);
                continue;
            }
            if (token.kind == Token::Operator) {
                if (token.op == ";;")
                    throw Unreadable(";;: a case (not read by the simulated host)");
                if (token.op == "(") {
                    if (command.mode != Command::Start)
                        throw Unreadable("(: a function definition or a stray parenthesis");
                    ++parens;
                    continue;
                }
                endCommand(command);
                if (token.op == ")") {
                    if (parens == 0) {
                        if (!inParens)
                            throw Unreadable("an unbalanced parenthesis");
                        --m_depth;
                        return i;
                    }
                    --parens;
                    command = Command();
                    command.mode = Command::AfterEnd;
                    continue;
                }
                if (command.mode == Command::ForName)
                    throw Unreadable("for: a loop without a variable");
                command = Command();
                continue;
            }
            word(command, token.word);
        }
    }

    void word(Command& command, const Word& w)
    {
        std::string literal = w.literal();
        bool plain = !w.quoted && !w.runTime();
        switch (command.mode) {
        case Command::Start:
            if (isAssignment(w)) {
                checkAssignment(w);
                return;
            }
            if (plain) {
                static const std::set<std::string> stay = {"!", "{", "if", "then", "else", "elif", "do", "while", "until"};
                static const std::set<std::string> ends = {"}", "fi", "done"};
                static const std::set<std::string> unread = {"case", "esac", "select", "function", "in"};
                if (stay.count(literal))
                    return;
                if (ends.count(literal)) {
                    command.mode = Command::AfterEnd;
                    return;
                }
                if (literal == "for") {
                    command.mode = Command::ForName;
                    return;
                }
                if (unread.count(literal))
                    throw Unreadable(literal + ": not read by the simulated host");
            }
            commandWord(command, w);
            return;
        case Command::ForName:
            if (!plain || !isName(literal))
                throw Unreadable("for: a loop without a plain variable name");
            m_loopVariables.insert(literal);
            command.mode = Command::ForIn;
            return;
        case Command::ForIn:
            if (plain && literal == "in") {
                command.mode = Command::ForWords;
                return;
            }
            if (plain && literal == "do") {
                command.mode = Command::Start;
                return;
            }
            throw Unreadable("for: a loop not read by the simulated host");
        case Command::ForWords:
            if (!w.variables.empty())
                refuse(raw(w) + ": loop values from a variable");
            checkPaths(w, false);
            return;
        case Command::AfterEnd:
            throw Unreadable(raw(w) + ": a word after the end of a compound command");
        case Command::Arguments:
            argument(command, w);
            return;
        }
    }

    bool isAssignment(const Word& w) const
    {
        std::size_t eq = 0;
        while (eq < w.text.size() && w.text[eq].c != '=') {
            if (w.text[eq].quoting != Quoting::Plain)
                return false;
            ++eq;
        }
        return eq < w.text.size() && isName(w.literal(0, eq));
    }

    void checkAssignment(const Word& w)
    {
        std::string literal = w.literal();
        if (literal.compare(0, 5, "PATH=") == 0)
            refuse("PATH: the shell's tools are fixed (sim/bin and the listed file tools)");
        if (w.tilde)
            refuse(raw(w) + ": ~ is the home folder of the machine");
        checkPaths(w, false);
    }

    void commandWord(Command& command, const Word& w)
    {
        command.mode = Command::Arguments;
        command.prefix = false;
        std::string literal = w.literal();
        if (w.runTime()) {
            refuse(raw(w) + ": a command word built at run time");
            return;
        }
        if (w.tilde) {
            refuse(raw(w) + ": ~ is the home folder of the machine");
            return;
        }
        if (w.glob && literal != "[") {
            refuse(literal + ": a command word with a wildcard");
            return;
        }
        if (literal.find('/') != std::string::npos) {
            if (literal[0] == '/') {
                std::string tool = checkPath(w, 0, true).second;
                command.name = tool;
                command.runTimeSafe = tool.empty() || isFake(tool);
            } else {
                checkRelative(w);
                command.name.clear();
                command.runTimeSafe = true;
            }
            return;
        }
        command.name = literal;
        if (kBuiltins.count(literal)) {
            command.runTimeSafe = kRunTimeSafe.count(literal) != 0;
            command.prefix = literal == "exec" || literal == "command";
        } else if (isFake(literal)) {
            command.runTimeSafe = true;
        } else if (isTool(literal)) {
            command.runTimeSafe = false;
        } else {
            refuse(literal + ": neither a fake of sim/bin nor a listed file tool");
        }
    }

    void argument(Command& command, const Word& w)
    {
        std::string literal = w.literal();
        if (command.prefix) {
            if (literal.size() > 1 && literal[0] == '-') {
                if (command.name == "command" && literal.find('p') != std::string::npos)
                    refuse("command -p: the machine's default PATH");
                return;
            }
            commandWord(command, w);
            return;
        }
        if (command.name == "sed" || command.name == "awk") {
            programArgument(command, w);
            return;
        }
        if (command.name == "sh") {
            if (command.next == Next::CommandText) {
                command.next = Next::Argument;
                command.commandText = true;
                commandText(w);
                return;
            }
            if (!command.commandText && !command.operand && literal.size() > 1 && literal[0] == '-') {
                if (literal.find('s') != std::string::npos)
                    refuse("sh -s: commands from standard input");
                if (literal.find('c') != std::string::npos)
                    command.next = Next::CommandText;
                return;
            }
            command.operand = true;
        }
        if (command.name == "cd") {
            command.operand = true;
            if (literal == "-")
                refuse("cd -: the folder of the machine before");
        }
        if ((command.name == "export" || command.name == "readonly" || command.name == "unset"
             || command.name == "local")
            && (literal == "PATH" || literal.compare(0, 5, "PATH=") == 0))
            refuse("PATH: the shell's tools are fixed (sim/bin and the listed file tools)");
        checkArgument(command, w);
    }

    void programArgument(Command& command, const Word& w)
    {
        std::string literal = w.literal();
        Next next = command.next;
        command.next = Next::Argument;
        if (next == Next::Program) {
            checkProgram(command, w);
            return;
        }
        if (next == Next::File) {
            checkArgument(command, w);
            return;
        }
        if (literal.size() > 1 && literal[0] == '-') {
            bool sed = command.name == "sed";
            if (literal == "-e" && sed)
                command.next = Next::Program;
            else if (literal == "-f")
                command.next = Next::File;
            else if (!sed && (literal == "-v" || literal == "-F"))
                command.next = Next::Argument;
            if (literal == "-e" || literal == "-f")
                command.programGiven = true;
            if (sed && literal.compare(0, 2, "-e") == 0 && literal.size() > 2) {
                command.programGiven = true;
                checkProgram(command, w);
                return;
            }
            checkArgument(command, w);
            return;
        }
        if (!command.programGiven) {
            command.programGiven = true;
            checkProgram(command, w);
            return;
        }
        checkArgument(command, w);
    }

    void endCommand(const Command& command)
    {
        if (command.mode != Command::Arguments)
            return;
        if (command.name == "sh" && !command.commandText && !command.operand)
            refuse("sh: commands from standard input");
        if (command.name == "cd" && !command.operand)
            refuse("cd: without a folder it goes to the home folder of the machine");
    }

    // sh -c TEXT: TEXT is read as a command of its own when it is one plain
    // or one single-quoted word.
    void commandText(const Word& w)
    {
        if (w.runTime())
            throw Unreadable(raw(w) + ": sh -c with a command built at run time");
        std::size_t from = w.begin, to = w.end;
        if (m_s[from] == '\'' && to - from >= 2 && m_s[to - 1] == '\'' && m_s.find('\'', from + 1) == to - 1) {
            ++from;
            --to;
        } else if (w.quoted) {
            throw Unreadable(raw(w) + ": sh -c with a command text in quotes not read by the simulated host");
        }
        ++m_insideQuotedText;
        analyseList(from, to, false);
        --m_insideQuotedText;
    }

    void checkRuntimeValue(const Command& command, const Word& w)
    {
        for (const std::string& name : w.variables) {
            if (!m_loopVariables.count(name) && !isSpecialParameter(name))
                refuse("$" + name + ": a value of the environment");
        }
        if (w.runTime() && !command.runTimeSafe)
            refuse(raw(w) + ": a value known only at run time handed to "
                   + (command.name.empty() ? std::string("a program") : command.name));
    }

    void checkArgument(const Command& command, const Word& w)
    {
        checkRuntimeValue(command, w);
        if (w.tilde)
            refuse(raw(w) + ": ~ is the home folder of the machine");
        checkPaths(w, false);
        std::string literal = w.literal();
        if (!literal.empty() && literal[0] != '/' && literal[0] != '-')
            checkRelative(w);
    }

    void checkProgram(const Command& command, const Word& w)
    {
        checkRuntimeValue(command, w);
        checkPaths(w, true);
    }

    void checkRedirection(const Word& w)
    {
        if (w.runTime()) {
            refuse(raw(w) + ": a redirection to a path known only at run time");
            return;
        }
        if (w.tilde)
            refuse(raw(w) + ": ~ is the home folder of the machine");
        checkPaths(w, false);
        std::string literal = w.literal();
        if (!literal.empty() && literal[0] != '/')
            checkRelative(w);
    }

    // Every absolute path in the word. A program text (of sed or awk) starts
    // with its own slashes: there a path starts only after a blank or quote.
    void checkPaths(const Word& w, bool programText)
    {
        const std::vector<LitChar>& t = w.text;
        for (std::size_t p = 0; p < t.size(); ++p) {
            if (t[p].c != '/')
                continue;
            bool start = false;
            if (p == 0)
                start = !programText;
            else if (t[p - 1].c != kRunTime && std::strchr(kPathStart, t[p - 1].c))
                start = true;
            else if (p == 2 && t[0].c == '-' && std::isalpha(static_cast<unsigned char>(t[1].c)) && !programText)
                start = true;  // an option's value written onto it: -f/etc/x
            if (start)
                p = checkPath(w, p, false).first;
        }
    }

    // The path that starts at p: kept, mapped into the sandbox, turned into a
    // fake or a listed tool, or refused. Returns where it ends and, in command
    // position, the tool's name (empty for a program of the sandbox).
    std::pair<std::size_t, std::string> checkPath(const Word& w, std::size_t p, bool commandPosition)
    {
        const std::vector<LitChar>& t = w.text;
        // One of the simulator's own folders, which may hold blanks itself.
        for (const std::string& folder : m_own) {
            if (w.literal(p, p + folder.size()) != folder)
                continue;
            std::size_t after = p + folder.size();
            if (after < t.size() && t[after].c != '/' && t[after].c != kRunTime && !isBlank(t[after].c)
                && (std::isalnum(static_cast<unsigned char>(t[after].c)) || std::strchr("._-", t[after].c)))
                continue;
            std::size_t e = after;
            while (e < t.size() && !isBlank(t[e].c) && t[e].c != '\n')
                ++e;
            std::string text = w.literal(p, e);
            if (text.find(kRunTime) == std::string::npos && under(normalisePath(text), folder))
                return {e, ""};
            break;
        }
        std::size_t e = p;
        while (e < t.size() && !isBlank(t[e].c) && t[e].c != '\n')
            ++e;
        std::string text = w.literal(p, e);
        if (text.find(kRunTime) != std::string::npos) {
            refuse(raw(w) + ": a path built at run time");
            return {e, ""};
        }
        std::string normalised = normalisePath(text);
        for (const std::string& folder : m_own) {
            if (under(normalised, folder))
                return {e, ""};
        }
        if (normalised == hostpath::DEV_NULL)
            return {e, ""};
        std::size_t slash = normalised.rfind('/');
        std::string folder = slash == 0 ? "/" : normalised.substr(0, slash);
        std::string name = normalised.substr(slash + 1);
        bool toolFolder = false;
        if (commandPosition) {
            for (const char* f : kToolFolders)
                toolFolder = toolFolder || folder == f;
        }
        if (toolFolder && !name.empty()) {
            if (isFake(name)) {
                replace(w, p, e, m_rules.simBin + "/" + name);
                return {e, name};
            }
            if (isTool(name)) {
                // The listed tool itself where the machine keeps it stays as
                // written; elsewhere its link stands in.
                if (!sameFile(normalised, m_rules.tools + "/" + name))
                    replace(w, p, e, m_rules.tools + "/" + name);
                return {e, name};
            }
        }
        if (commandPosition && folder == m_rules.tools && isTool(name))
            return {e, name};
        if (!commandPosition && !name.empty()) {
            for (const char* f : kUnmappedToolFolders) {
                if (folder == f) {
                    // A file of the machine's own tools handed to a command
                    // (cp x /bin/y would write it).
                    refuse(text + ": a file of the machine's tools");
                    return {e, ""};
                }
            }
        }
        if (isMapped(normalised)) {
            // Only .. can lead out of the sandbox from the root: a path
            // without it is kept as written behind the root.
            if (hasDotDot(text))
                replace(w, p, e, m_rules.root + normalised);
            else
                insert(w, p, m_rules.root);
            return {e, ""};
        }
        refuse(text + (normalised != text ? " (" + normalised + ")" : "")
               + ": outside the sandbox, and no fake of sim/bin or listed file tool");
        return {e, ""};
    }

    // A relative path must not climb above the folder it starts in.
    void checkRelative(const Word& w)
    {
        std::string literal = w.literal();
        if (literal.find_first_of(" \t\n") != std::string::npos || literal.find(kRunTime) != std::string::npos)
            return;
        int depth = 0;
        std::size_t at = 0;
        while (at <= literal.size()) {
            std::size_t slash = literal.find('/', at);
            std::string part = literal.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (part == "..") {
                if (--depth < 0) {
                    refuse(literal + ": climbs out of the working folder");
                    return;
                }
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
    }

    std::string quoted(Quoting quoting, const std::string& text)
    {
        if (shellSafe(text))
            return text;
        if (m_insideQuotedText > 0)
            throw Unreadable(text + ": a folder with quotes or blanks inside sh -c");
        switch (quoting) {
        case Quoting::Single:
            return "'" + shellQuote(text) + "'";
        case Quoting::Double:
            return "\"" + shellQuote(text) + "\"";
        default:
            return shellQuote(text);
        }
    }

    void insert(const Word& w, std::size_t p, const std::string& text)
    {
        m_edits.push_back(Edit{w.text[p].raw, 0, quoted(w.text[p].quoting, text)});
    }

    void replace(const Word& w, std::size_t p, std::size_t e, const std::string& text)
    {
        for (std::size_t k = p + 1; k < e; ++k) {
            if (w.text[k].raw != w.text[k - 1].raw + 1 || w.text[k].quoting != w.text[p].quoting)
                throw Unreadable(w.literal(p, e) + ": a path written across quotes or escapes");
        }
        m_edits.push_back(Edit{w.text[p].raw, w.text[e - 1].raw + 1 - w.text[p].raw, quoted(w.text[p].quoting, text)});
    }

    bool isFake(const std::string& name) const
    {
        return !name.empty() && name.find('/') == std::string::npos && executableFile(m_rules.simBin + "/" + name);
    }

    bool isTool(const std::string& name) const
    {
        return !name.empty() && name.find('/') == std::string::npos && !m_rules.tools.empty()
               && ::access((m_rules.tools + "/" + name).c_str(), X_OK) == 0;
    }

    std::string raw(const Word& w) const { return m_s.substr(w.begin, w.end - w.begin); }

    void refuse(const std::string& reason)
    {
        if (std::find(m_refusals.begin(), m_refusals.end(), reason) == m_refusals.end())
            m_refusals.push_back(reason);
    }

    const std::string& m_s;
    const CommandRules& m_rules;
    std::vector<std::string> m_own;
    std::vector<Edit> m_edits;
    std::vector<std::string> m_refusals;
    std::set<std::string> m_loopVariables;
    int m_depth = 0;
    int m_insideQuotedText = 0;
};

}  // namespace

std::string normalisePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    if (out.empty())
        return "/";
    if (path.back() == '/')
        out += "/";
    return out;
}

bool usableOwnFolder(const std::string& folder)
{
    std::string normalised = normalisePath(folder);
    while (normalised.size() > 1 && normalised.back() == '/')
        normalised.pop_back();
    if (normalised.empty() || normalised == "/" || normalised[0] != '/')
        return false;
    for (const char* system : kSystemFolders) {
        if (under(system, normalised))
            return false;
    }
    return true;
}

CheckedCommand checkCommand(const std::string& command, const CommandRules& rules)
{
    return Checker(command, rules).run();
}
