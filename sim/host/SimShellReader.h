// The shell reader of the simulated host's allow-list: reads a command text as
// the shell does (words, quotes, escapes, expansions, operators, redirections,
// compound commands) into the simple commands it runs, every character of a
// word keeping where it stood in the text, so that a path in it can be moved
// into the sandbox. What the reader cannot read for sure (a here-document, a
// case, an arithmetic expansion, a function definition, ...) is Unreadable:
// the whole command is refused.
#ifndef SIM_SIMSHELLREADER_H
#define SIM_SIMSHELLREADER_H

#include <cstddef>
#include <string>
#include <vector>

namespace simshell {

// Stands in the text of a word for a part known only at run time (a
// parameter expansion, a command substitution).
constexpr char RUN_TIME = '\0';

enum class Quoting { Plain, Single, Double };

struct LitChar {
    char c;
    std::size_t raw;  // where it stands in the command text
    Quoting quoting;
};

// One shell word after quote removal, with where each character came from.
struct Word {
    std::size_t begin = 0, end = 0;      // where it stands in the command text
    std::vector<LitChar> text;
    std::vector<std::string> variables;  // parameters expanded in it
    bool substitution = false;           // $(...) or `...`
    bool glob = false;                   // an unquoted * ? or [
    bool brace = false;                  // an unquoted { or } (brace expansion in some shells)
    bool tilde = false;                  // an unquoted ~ that the shell expands
    bool quoted = false;                 // any quote or escape in it
    bool unquotedRunTime = false;        // an expansion outside double quotes: split and globbed
    bool inQuotedText = false;           // it stands in the quoted text of sh -c

    bool runTime() const { return substitution || !variables.empty(); }
    bool plain() const { return !quoted && !runTime(); }
    std::string literal(std::size_t from = 0, std::size_t to = std::string::npos) const;
};

struct Redirection {
    std::string op;  // < > >> >| <> >& <&
    Word target;
    bool duplicate = false;  // >&2, <&-: a descriptor, no file

    // It may create or change its file.
    bool writes() const { return op != "<" && op != "<&"; }
};

// A simple command as the shell runs it, or the head of a for loop.
struct Command {
    std::vector<Word> assignments;  // NAME=value before the command word
    std::vector<Word> words;        // the command word first
    std::vector<Redirection> redirections;
    bool loop = false;              // for loopName in words
    std::string loopName;

    bool empty() const { return assignments.empty() && words.empty() && redirections.empty() && !loop; }
};

// A text the reader cannot read for sure.
struct Unreadable {
    explicit Unreadable(std::string why) : reason(std::move(why)) {}
    std::string reason;
};

bool isName(const std::string& text);
bool isSpecialParameter(const std::string& name);

class ShellReader {
public:
    explicit ShellReader(const std::string& text) : m_s(text) {}

    // Every simple command of the text, those of $(...), backquotes, loops,
    // conditions and groups included, in the order they stand. Throws
    // Unreadable.
    std::vector<Command> read();
    // The commands of the part from..to of the text (the text of sh -c);
    // their words count as standing inside quotes when insideQuotes.
    std::vector<Command> read(std::size_t from, std::size_t to, bool insideQuotes);

    const std::string& text() const { return m_s; }
    std::string raw(const Word& w) const { return m_s.substr(w.begin, w.end - w.begin); }

private:
    struct Token {
        enum Kind { WordToken, Operator, Redirection, End } kind = End;
        std::string op;
        Word word;
    };

    std::size_t list(std::size_t i, std::size_t end, bool inParens);
    std::size_t skipBlanks(std::size_t i, std::size_t end) const;
    Token next(std::size_t& i, std::size_t end);
    Word lexWord(std::size_t& i, std::size_t end);
    void lexDollar(std::size_t& i, std::size_t end, Word& word, Quoting quoting);
    void lexBackquote(std::size_t& i, std::size_t end, Word& word, Quoting quoting);
    void add(Word& word, char c, std::size_t raw, Quoting quoting);
    bool isAssignment(const Word& w) const;

    const std::string& m_s;
    std::vector<Command> m_commands;
    int m_depth = 0;
    bool m_insideQuotes = false;
};

}  // namespace simshell

#endif
