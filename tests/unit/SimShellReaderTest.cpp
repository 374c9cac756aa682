// The shell reader of the simulated host's check: what it reads from a command
// text must be what the shell runs, and what it cannot read for sure is
// refused.
#include "SimShellReader.h"

#include <gtest/gtest.h>

using namespace simshell;

namespace {

// Brackets make the ends of a word and the blanks inside it visible: 'c d' comes out as [c d], one
// word, where two words would be [c] [d].
std::string shown(const Word& w)
{
    std::string text = w.literal();
    // The mark for a value known only at run time is shown as $, so x=$(a $(b)) ends as A[x=$]. A
    // dollar that stands literally in the word looks the same here, so this output alone cannot
    // tell the two apart.
    for (char& c : text)
        c = c == RUN_TIME ? '$' : c;
    return "[" + text + "]";
}

// The commands one a line: for loops as "for NAME in [..]", else the
// assignments (A[..]), the words and the redirections (a descriptor marked "=fd").
std::string rendered(const std::vector<Command>& commands)
{
    // The parts of a command come out by kind, whatever their order in the text. A difference in
    // how words and redirections were mixed therefore does not show in an expected string.
    std::string out;
    for (const Command& c : commands) {
        std::string line;
        // This leaves the line non-empty, so the loop's values get their leading blank below. A
        // loop without a list, as in for i do x, stays at "for i in".
        if (c.loop)
            line = "for " + c.loopName + " in";
        for (const Word& w : c.assignments)
            line += (line.empty() ? "" : " ") + std::string("A") + shown(w);
        for (const Word& w : c.words)
            line += (line.empty() ? "" : " ") + shown(w);
        // The number before an operator is not printed: 2>&1 is shown as >&[1]=fd, so these rows
        // do not check which descriptor is redirected.
        for (const Redirection& r : c.redirections)
            line += (line.empty() ? "" : " ") + r.op + shown(r.target) + (r.duplicate ? "=fd" : "");
        // A command ends its line even when it has no parts, so an unexpected empty command shows
        // up as an extra line.
        out += line + "\n";
    }
    return out;
}

}  // namespace

// Separators and the keywords of compound commands leave no trace in the result; only the commands
// between them count. A redirection after done or } becomes a command without words: while ! a; do
// b; done > f gives [a], [b] and then >[f].
TEST(ShellReader, ReadsEveryCommandTheShellRuns)
{
    struct Case {
        const char* text;
        const char* commands;
    } cases[] = {
        {"a b 'c d' \"e f\" g\\ h", "[a] [b] [c d] [e f] [g h]\n"},
        {"x=1 y='a b' cmd", "A[x=1] A[y=a b] [cmd]\n"},
        {"'x'=1 cmd", "[x=1] [cmd]\n"},  // a quoted name is no assignment: the word is the command
        {"a; b && c || d | e & f\ng", "[a]\n[b]\n[c]\n[d]\n[e]\n[f]\n[g]\n"},
        // Substitutions are commands of their own, read before the command
        // that holds them.
        {"echo $(id -u) `uname -r`", "[id] [-u]\n[uname] [-r]\n[echo] [$] [$]\n"},
        {"x=$(a $(b))", "[b]\n[a] [$]\nA[x=$]\n"},
        {"for i in a \"$j\" `c`; do echo \"$i\"; done", "[c]\nfor i in [a] [$] [$]\n[echo] [$]\n"},
        {"for i do x; done", "for i in\n[x]\n"},
        {"if a; then b; elif c; then d; else e; fi", "[a]\n[b]\n[c]\n[d]\n[e]\n"},
        {"while ! a; do b; done > f", "[a]\n[b]\n>[f]\n"},
        {"{ a; } 2>> g; ( b )", "[a]\n>>[g]\n[b]\n"},
        {"cat <f >|g 2>&1 3<&- <>h", "[cat] <[f] >|[g] >&[1]=fd <&[-]=fd <>[h]\n"},
        {"> f", ">[f]\n"},
        {"echo a # b; c", "[echo] [a]\n"},
        {"echo a\\\n b", "[echo] [a] [b]\n"},
        {"x=1 if", "A[x=1] [if]\n"},  // after an assignment, if is a command word
        {"cmd $HOME ${x} $1 $? $ a$", "[cmd] [$] [$] [$] [$] [$] [a$]\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ShellReader reader(text);
        // An Unreadable thrown here is not caught by the loop: it fails the test and the rows
        // after it do not run.
        EXPECT_EQ(c.commands, rendered(reader.read())) << c.text;
    }
}

// Quoting switches off the marks for wildcards, braces and the tilde, and a backslash counts as
// quoting too. A value known at run time keeps its mark inside double quotes, and only
// unquotedRunTime goes: $y sets both, "$y" only the first. A tilde counts at the start of a word
// and after = or :, but not in a~.
TEST(ShellReader, MarksWhatTheShellExpands)
{
    struct Case {
        const char* text;  // the word is the second of the command
        bool glob, brace, tilde, quoted, runTime, unquotedRunTime;
    } cases[] = {
        {"x *.c", true, false, false, false, false, false},
        {"x '*.c'", false, false, false, true, false, false},
        {"x \\*.c", false, false, false, true, false, false},
        {"x .[.]", true, false, false, false, false, false},
        {"x a?", true, false, false, false, false, false},
        {"x {a,b}", false, true, false, false, false, false},
        {"x .{.,}", false, true, false, false, false, false},
        {"x '{a,b}'", false, false, false, true, false, false},
        {"x ${y}", false, false, false, false, true, true},
        {"x ~", false, false, true, false, false, false},
        {"x ~/a", false, false, true, false, false, false},
        {"x a=~", false, false, true, false, false, false},
        {"x a:~/b", false, false, true, false, false, false},
        {"x a~", false, false, false, false, false, false},
        {"x '~'", false, false, false, true, false, false},
        {"x $y", false, false, false, false, true, true},
        {"x \"$y\"", false, false, false, true, true, false},
        {"x a$(y)b", false, false, false, false, true, true},
        {"x \"`y`\"", false, false, false, true, true, false},
        {"x $?", false, false, false, false, true, false},  // a number is neither split nor globbed
        {"x $1", false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ShellReader reader(text);
        std::vector<Command> commands = reader.read();
        ASSERT_FALSE(commands.empty()) << c.text;
        // Substitutions are listed before the command that holds them, so a$(y)b yields y first
        // and the command under test is the last one.
        const Command& command = commands.back();
        // This guards the index below, and it also shows that the reader leaves patterns as they
        // are: x {a,b} stays at two words.
        ASSERT_EQ(2u, command.words.size()) << c.text;
        const Word& w = command.words[1];
        EXPECT_EQ(c.glob, w.glob) << c.text;
        EXPECT_EQ(c.brace, w.brace) << c.text;
        EXPECT_EQ(c.tilde, w.tilde) << c.text;
        EXPECT_EQ(c.quoted, w.quoted) << c.text;
        EXPECT_EQ(c.runTime, w.runTime()) << c.text;
        EXPECT_EQ(c.unquotedRunTime, w.unquotedRunTime) << c.text;
    }
}

// Without the C++ escapes the text is cp a'b c'"d\"e"f, 16 characters long. The second word starts
// at 3 and ends at 16, one past its last character.
TEST(ShellReader, EveryCharacterKeepsWhereItStoodAndHowItWasQuoted)
{
    // The path judge moves a path into the sandbox by these positions.
    std::string text = "cp a'b c'\"d\\\"e\"f";
    ShellReader reader(text);
    std::vector<Command> commands = reader.read();
    ASSERT_EQ(1u, commands.size());
    const Word& w = commands[0].words[1];
    EXPECT_EQ("ab cd\"ef", w.literal());
    EXPECT_EQ(3u, w.begin);
    EXPECT_EQ(text.size(), w.end);
    // The quotes at 4, 8, 9 and 14 have no entry, as they are not part of the word. The escaped
    // quote is listed at 12, its own place, not at 11 where its backslash stands.
    struct Expected {
        std::size_t raw;
        Quoting quoting;
    } expected[] = {
        {3, Quoting::Plain}, {5, Quoting::Single}, {6, Quoting::Single}, {7, Quoting::Single},
        {10, Quoting::Double}, {12, Quoting::Double}, {13, Quoting::Double}, {15, Quoting::Plain},
    };
    // A different length must stop the test here, since the loop uses one index for both arrays.
    ASSERT_EQ(std::size(expected), w.text.size());
    for (std::size_t i = 0; i < w.text.size(); ++i) {
        EXPECT_EQ(expected[i].raw, w.text[i].raw) << i;
        EXPECT_EQ(expected[i].quoting, w.text[i].quoting) << i;
    }
    // The word has quotes of its own, yet this stays false: the flag tells whether the whole word
    // was read from inside a quoted text.
    EXPECT_FALSE(w.inQuotedText);
    // A part of the text read again, as sh -c's text is: the positions stay
    // those of the whole text, and the words count as inside quotes.
    std::string outer = "sh -c 'cat /etc/x'";
    ShellReader again(outer);
    // The range takes in 7 and leaves out 17, the places just after the opening quote and of the
    // closing one, so only cat /etc/x is read.
    std::vector<Command> inner = again.read(7, outer.size() - 1, true);
    ASSERT_EQ(1u, inner.size());
    ASSERT_EQ(2u, inner[0].words.size());
    EXPECT_EQ("/etc/x", inner[0].words[1].literal());
    EXPECT_EQ(11u, inner[0].words[1].begin);
    EXPECT_TRUE(inner[0].words[1].inQuotedText);
}

// A row passes only if read() throws Unreadable and the reason holds the given part, so a text
// refused for another cause fails too.
TEST(ShellReader, WhatItCannotReadForSureIsUnreadable)
{
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"cat <<EOF\nx\nEOF", "here-document"},
        {"cat <<<x", "here-document"},
        {"case x in x) id;; esac", "case: not read"},
        {"echo $((1+1))", "arithmetic expansion"},
        {"cat ${HOME:-/root}", "parameter expansion with operators"},
        {"cat ${x", "unterminated ${"},
        {"cat 'x", "unterminated quote"},
        {"cat \"x", "unterminated quote"},
        {"echo `a", "unterminated backquote"},
        {"echo `a \\` b`", "backslash inside backquotes"},
        {"echo $(a", "unbalanced parenthesis"},
        {"echo a )", "unbalanced parenthesis"},
        {"f() { id; }", "function definition"},
        {"function f { id; }", "function: not read"},
        {"select x in a; do b; done", "select: not read"},
        {"if a; then b; fi c", "a word after the end of a compound command"},
        {"for 'x' in a; do b; done", "a loop without a plain variable name"},
        {"for x y", "for: a loop not read"},
        {"for ; do b; done", "for: a loop without a variable"},
        {"cat >", "a redirection without a target"},
        {"cat $'\\057etc\\057x'", "$': a quoting of some shells"},
        {"cat $\"x\"", "$\": a quoting of some shells"},
        {"cat <(id)", "a redirection without a target"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ShellReader reader(text);
        try {
            reader.read();
            // Reached only when read() returned normally. The failure does not end the test, so
            // the remaining rows still run.
            ADD_FAILURE() << "read: " << c.text;
        } catch (const Unreadable& unreadable) {
            EXPECT_NE(std::string::npos, unreadable.reason.find(c.reason)) << c.text << "\n" << unreadable.reason;
        }
    }
    // Deep nesting ends.
    std::string deep;
    // The twenty openings get twenty closings, so the text is balanced and the refusal has to come
    // from the depth. That matters because the check below looks at the exception's type and not
    // at its reason.
    for (int i = 0; i < 20; ++i)
        deep += "$(";
    deep += "a" + std::string(20, ')');
    std::string text = "echo " + deep;
    ShellReader reader(text);
    EXPECT_THROW(reader.read(), Unreadable);
}
