/*
 * Breaks shell text into a flat list of simple commands and throws Unreadable at constructs it
 * does not model. The state machine in list takes tokens from next, which has lexWord build the
 * words; lexWord passes $ and backquotes to lexDollar and lexBackquote, and these call list again
 * for the commands inside. All levels push to the shared m_commands, so the commands of a
 * substitution come before the command that holds it. Positions index the whole of m_s at every
 * level, with end as the bound, so the offsets kept in a word fit the full text.
 */
#include "SimShellReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace simshell {

namespace {

// A newline is not a blank: it ends a command, so next must see it as an operator.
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
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A parameter that holds a number: its expansion cannot be split into
// words or become a wildcard.
bool numericParameter(const std::string& name)
{
    // Digits such as 1 are missing on purpose of the rule: $1 is numbered by name, but its value
    // can be any text.
    return name == "?" || name == "#" || name == "$" || name == "!";
}

}  // namespace

bool isName(const std::string& text)
{
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), isNameChar);
}

// Exactly one character: ${10} is therefore refused by lexDollar, while $10 reads as $1 followed
// by a plain 0.
bool isSpecialParameter(const std::string& name)
{
    return name.size() == 1 && (std::isdigit(static_cast<unsigned char>(name[0])) || std::strchr("?#$!@*-", name[0]));
}

// Joins the characters left after quote removal. An expansion shows up as one RUN_TIME character,
// so the result is the real text only for a word without expansions. A range past the end is cut
// short.
std::string Word::literal(std::size_t from, std::size_t to) const
{
    std::string out;
    for (std::size_t i = from; i < text.size() && i < to; ++i)
        out += text[i].c;
    return out;
}

std::vector<Command> ShellReader::read()
{
    return read(0, m_s.size(), false);
}

// Reads just the part from..to, but keeps positions relative to the whole text. It clears
// m_commands, so it must not be called while a list is still running; the quote flag is put back
// for the caller.
std::vector<Command> ShellReader::read(std::size_t from, std::size_t to, bool insideQuotes)
{
    bool outer = m_insideQuotes;
    m_insideQuotes = insideQuotes;
    m_commands.clear();
    list(from, to, false);
    m_insideQuotes = outer;
    std::vector<Command> commands;
    commands.swap(m_commands);
    return commands;
}

// Reads commands from i up to end, or up to the parenthesis that closes a
// $( when inParens; returns the position after what it read.
std::size_t ShellReader::list(std::size_t i, std::size_t end, bool inParens)
{
    // Each substitution recurses through next and lexWord back to here, so the depth bounds the
    // stack. The outermost list counts as 1, which leaves room for 15 nested ones.
    if (++m_depth > 16)
        throw Unreadable("commands nested too deep");
    // Start waits for a command name, AfterEnd follows ), }, fi or done and accepts no further
    // word, and the For modes walk through a loop's header.
    enum Mode { Start, Arguments, ForName, ForIn, ForWords, AfterEnd } mode = Start;
    Command command;
    // Subshell parentheses are only counted, not recursed into; their commands join the same flat
    // list.
    int parens = 0;
    auto finish = [&]() {
        if (!command.empty())
            m_commands.push_back(std::move(command));
        command = Command();
    };
    for (;;) {
        Token token = next(i, end);
        if (token.kind == Token::End) {
            if (mode == ForName || mode == ForIn)
                throw Unreadable("for: a loop not read by the simulated host");
            finish();
            if (inParens || parens != 0)
                throw Unreadable("an unbalanced parenthesis");
            --m_depth;
            return i;
        }
        // Handled before the mode is looked at, so a redirection may stand before the command
        // name, between arguments or after done.
        if (token.kind == Token::Redirection) {
            Token target = next(i, end);
            if (target.kind != Token::WordToken)
                throw Unreadable(token.op + ": a redirection without a target");
            Redirection redirection;
            redirection.op = token.op;
            std::string literal = target.word.literal();
            bool number = !literal.empty() && std::all_of(literal.begin(), literal.end(), ::isdigit);
            // 2>&1 and >&- copy or close a descriptor and name no file; >&log has a target that is
            // neither a number nor -, so it stays a file.
            redirection.duplicate = (token.op == ">&" || token.op == "<&") && (literal == "-" || number);
            redirection.target = std::move(target.word);
            command.redirections.push_back(std::move(redirection));
            continue;
        }
        if (token.kind == Token::Operator) {
            if (token.op == ";;")
                throw Unreadable(";;: a case (not read by the simulated host)");
            if (token.op == "(") {
                // In f() the name has already moved the mode to Arguments, so the parenthesis is
                // refused here.
                if (mode != Start || !command.empty())
                    throw Unreadable("(: a function definition or a stray parenthesis");
                ++parens;
                continue;
            }
            if (mode == ForName)
                throw Unreadable("for: a loop without a variable");
            // This also closes a loop's header: for x in a b; do gives one command with loopName x
            // and the words a and b, and the body's commands follow separately.
            finish();
            mode = Start;
            if (token.op == ")") {
                // With no subshell open, the ) belongs to the enclosing $(. In $( (a) ) the first
                // ) lowers parens from 1 to 0 and the second returns.
                if (parens == 0) {
                    if (!inParens)
                        throw Unreadable("an unbalanced parenthesis");
                    --m_depth;
                    return i;
                }
                --parens;
                mode = AfterEnd;
            }
            continue;
        }
        Word& w = token.word;
        std::string literal = w.literal();
        switch (mode) {
        case Start:
            // Tested only in Start: once a command name is read, a=b is an ordinary argument.
            if (isAssignment(w)) {
                command.assignments.push_back(std::move(w));
                continue;
            }
            if (w.plain() && command.empty()) {
                // These are dropped and the mode stays Start, so the next word is again in command
                // position: if ! grep x f; then rm y; fi yields grep x f and rm y.
                static const std::set<std::string> stay = {"!",    "{",  "if",    "then", "else",
                                                           "elif", "do", "while", "until"};
                static const std::set<std::string> ends = {"}", "fi", "done"};
                static const std::set<std::string> unread = {"case", "esac", "select", "function", "in"};
                if (stay.count(literal))
                    continue;
                if (ends.count(literal)) {
                    mode = AfterEnd;
                    continue;
                }
                if (literal == "for") {
                    command.loop = true;
                    mode = ForName;
                    continue;
                }
                if (unread.count(literal))
                    throw Unreadable(literal + ": not read by the simulated host");
            }
            command.words.push_back(std::move(w));
            mode = Arguments;
            continue;
        case ForName:
            if (!w.plain() || !isName(literal))
                throw Unreadable("for: a loop without a plain variable name");
            command.loopName = literal;
            mode = ForIn;
            continue;
        case ForIn:
            if (w.plain() && literal == "in") {
                mode = ForWords;
                continue;
            }
            // A loop without a list of values; the header is finished here so that the body does
            // not become part of it.
            if (w.plain() && literal == "do") {
                finish();
                mode = Start;
                continue;
            }
            throw Unreadable("for: a loop not read by the simulated host");
        case AfterEnd:
            throw Unreadable(raw(w) + ": a word after the end of a compound command");
        // Loop values are stored in words like arguments; command.loop is what tells them apart.
        case ForWords:
        case Arguments:
            command.words.push_back(std::move(w));
            continue;
        }
    }
}

// Everything before the first = must be a name with Plain quoting: a="x y" is an assignment, "a"=1
// is not. Quoting after the = does not matter.
bool ShellReader::isAssignment(const Word& w) const
{
    std::size_t eq = 0;
    while (eq < w.text.size() && w.text[eq].c != '=') {
        if (w.text[eq].quoting != Quoting::Plain)
            return false;
        ++eq;
    }
    return eq < w.text.size() && isName(w.literal(0, eq));
}

std::size_t ShellReader::skipBlanks(std::size_t i, std::size_t end) const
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

ShellReader::Token ShellReader::next(std::size_t& i, std::size_t end)
{
    Token token;
    i = skipBlanks(i, end);
    if (i >= end)
        return token;
    // Only a # at the start of a token gets here; in a#b it is part of the word. The newline is
    // left in place, as it still ends the command.
    if (m_s[i] == '#') {
        while (i < end && m_s[i] != '\n')
            ++i;
        return next(i, end);
    }
    // Digits directly before < or > are a descriptor and are skipped: 2>f gives the operator >,
    // while in 2 >f the 2 remains a word.
    std::size_t fd = i;
    while (fd < end && std::isdigit(static_cast<unsigned char>(m_s[fd])))
        ++fd;
    if (fd > i && fd < end && (m_s[fd] == '<' || m_s[fd] == '>'))
        i = fd;
    char c = m_s[i];
    if (c == '<' || c == '>') {
        token.kind = Token::Redirection;
        for (const char* two : {"<<", ">>", ">|", ">&", "<&", "<>"}) {
            // compare looks at all of m_s, so the second test keeps an operator from reaching over
            // the end of the part being read.
            if (m_s.compare(i, 2, two) == 0 && i + 1 < end) {
                token.op = two;
                break;
            }
        }
        // The lines of a here-document would otherwise be read as commands. <<- and <<< start with
        // the same two characters and are refused as well.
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
    // Blanks, redirections and operators are dealt with above, so lexWord takes at least one
    // character and list cannot stand still.
    token.kind = Token::WordToken;
    token.word = lexWord(i, end);
    return token;
}

// raw is the character's own place in m_s: for an escaped character the one after the backslash,
// for an expansion its opening $ or backquote.
void ShellReader::add(Word& word, char c, std::size_t raw, Quoting quoting)
{
    word.text.push_back(LitChar{c, raw, quoting});
}

// Neighbouring pieces join into one word, so a'b'"c" is abc. An empty '' gives a word without text
// that still counts as an argument, with quoted set.
Word ShellReader::lexWord(std::size_t& i, std::size_t end)
{
    Word word;
    word.begin = i;
    word.inQuotedText = m_insideQuotes;
    while (i < end && !endsWord(m_s[i])) {
        char c = m_s[i];
        if (c == '\\') {
            word.quoted = true;
            if (i + 1 < end && m_s[i + 1] == '\n') {
                i += 2;
            } else if (i + 1 < end) {
                // Added without the checks at the end of the loop, so \* does not set glob and \~
                // does not set tilde.
                add(word, m_s[i + 1], i + 1, Quoting::Plain);
                i += 2;
            } else {
                add(word, c, i, Quoting::Plain);
                ++i;
            }
        } else if (c == '\'') {
            word.quoted = true;
            std::size_t close = m_s.find('\'', i + 1);
            // find searches beyond the part being read, so a quote that closes at or after end
            // counts as unterminated.
            if (close == std::string::npos || close >= end)
                throw Unreadable("an unterminated quote");
            for (std::size_t k = i + 1; k < close; ++k)
                add(word, m_s[k], k, Quoting::Single);
            i = close + 1;
        } else if (c == '"') {
            word.quoted = true;
            ++i;
            while (i < end && m_s[i] != '"') {
                // Inside double quotes a backslash escapes only these characters; in "a\b" it
                // stays as text.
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
            if (c == '{' || c == '}')
                word.brace = true;
            // Shells expand ~ after = and : in assignments too, as in PATH=~/a:~/b. The flag is
            // set for any word of that shape, assignment or not.
            if (c == '~' && (word.text.empty() || word.text.back().c == '=' || word.text.back().c == ':'))
                word.tilde = true;
            add(word, c, i, Quoting::Plain);
            ++i;
        }
    }
    word.end = i;
    // A lone { or } is the reserved word, no expansion.
    std::string literal = word.literal();
    if (word.brace && (literal == "{" || literal == "}"))
        word.brace = false;
    return word;
}

// Expects i on the $ and leaves it after the expansion. Whatever its length, an expansion adds a
// single RUN_TIME character, since its value is unknown before the command runs.
void ShellReader::lexDollar(std::size_t& i, std::size_t end, Word& word, Quoting quoting)
{
    char after = i + 1 < end ? m_s[i + 1] : ' ';
    std::size_t at = i;
    if (after == '(') {
        if (i + 2 < end && m_s[i + 2] == '(')
            throw Unreadable("$((: an arithmetic expansion (not read by the simulated host)");
        i = list(i + 2, end, true);
        word.substitution = true;
        // An unquoted result can be split into several words or act as a wildcard; once set, the
        // flag stays for the whole word.
        word.unquotedRunTime = word.unquotedRunTime || quoting == Quoting::Plain;
        add(word, RUN_TIME, at, quoting);
        return;
    }
    std::string name;
    if (after == '{') {
        std::size_t close = m_s.find('}', i + 2);
        if (close == std::string::npos || close >= end)
            throw Unreadable("an unterminated ${");
        name = m_s.substr(i + 2, close - i - 2);
        // Only a bare name passes: ${x} and ${#} are read, ${x:-a} and ${#x} are refused.
        if (!isName(name) && !isSpecialParameter(name))
            throw Unreadable("${" + name + "}: a parameter expansion with operators (not read by the simulated host)");
        i = close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(after)) || after == '_') {
        std::size_t stop = i + 1;
        while (stop < end && isNameChar(m_s[stop]))
            ++stop;
        name = m_s.substr(i + 1, stop - i - 1);
        i = stop;
    } else if (isSpecialParameter(std::string(1, after))) {
        name = std::string(1, after);
        i += 2;
    } else {
        // $'...' and $"..." are quotes of their own in some shells (with
        // escapes that build any text); elsewhere a $ stands for itself.
        if (quoting == Quoting::Plain && (after == '\'' || after == '"'))
            throw Unreadable(std::string("$") + after + ": a quoting of some shells (not read by the simulated host)");
        add(word, '$', i, quoting);
        ++i;
        return;
    }
    word.variables.push_back(name);
    if (quoting == Quoting::Plain && !numericParameter(name))
        word.unquotedRunTime = true;
    add(word, RUN_TIME, at, quoting);
}

void ShellReader::lexBackquote(std::size_t& i, std::size_t end, Word& word, Quoting quoting)
{
    std::size_t close = i + 1;
    while (close < end && m_s[close] != '`') {
        // Without backslashes there is no nesting or escaping to undo, so the next backquote is
        // the closing one and positions inside remain exact.
        if (m_s[close] == '\\')
            throw Unreadable("a backslash inside backquotes (not read by the simulated host)");
        ++close;
    }
    if (close >= end)
        throw Unreadable("an unterminated backquote");
    // list takes its start by value, so i still marks the opening backquote for the add below. A
    // stray ) inside is refused as unbalanced.
    list(i + 1, close, false);
    word.substitution = true;
    word.unquotedRunTime = word.unquotedRunTime || quoting == Quoting::Plain;
    add(word, RUN_TIME, i, quoting);
    i = close + 1;
}

}  // namespace simshell
