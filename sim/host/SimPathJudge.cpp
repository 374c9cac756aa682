#include "SimPathJudge.h"

#include "Host.h"
#include "HostPaths.h"
#include "SandboxPath.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
// An absolute path starts at the beginning of a word or after one of these.
const char* const kPathStart = " \t\n'\"=<>|;&(:`,";
// What separates the components of the paths a word may hold, for finding
// a .. in it.
const char* const kComponentEnd = "/=:, \t\n";

std::string lastComponent(const std::string& path)
{
    std::string trimmed = withoutTrailingSlash(path);
    std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool isMapped(const std::string& normalised)
{
    for (const char* rootPrefix : hostpath::MAPPED_ROOTS) {
        std::string prefix = rootPrefix;
        if (prefix.back() == '/') {
            if ((normalised + "/").compare(0, prefix.size(), prefix) == 0)
                return true;
        } else if (inFolder(normalised, prefix)) {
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

std::string realFolder(const std::string& folder)
{
    char buffer[PATH_MAX];
    return ::realpath(folder.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The file an absolute path names on this machine now: every link on the
// way followed (one that leads nowhere too, by its text), .. taken from the
// folder the link led to; what does not exist yet is kept as written.
std::string physical(const std::string& path)
{
    std::string pending = path;
    std::string current;
    for (int links = 0; links < 40;) {
        std::size_t at = 0;
        bool restarted = false;
        while (at < pending.size()) {
            std::size_t slash = pending.find('/', at);
            std::string part = pending.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            at = slash == std::string::npos ? pending.size() : slash + 1;
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                std::size_t up = current.rfind('/');
                current = up == std::string::npos ? "" : current.substr(0, up);
                continue;
            }
            std::string next = current + "/" + part;
            struct stat info {};
            if (::lstat(next.c_str(), &info) != 0) {
                current = next;
                if (at < pending.size())
                    current += "/" + pending.substr(at);
                return current;
            }
            if (S_ISLNK(info.st_mode)) {
                char target[PATH_MAX];
                ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
                if (length <= 0)
                    return next;
                std::string link(target, static_cast<std::size_t>(length));
                std::string rest = at < pending.size() ? "/" + pending.substr(at) : "";
                pending = (link[0] == '/' ? link : current + "/" + link) + rest;
                current.clear();
                ++links;
                restarted = true;
                break;
            }
            current = next;
        }
        if (!restarted)
            return current.empty() ? "/" : current;
    }
    return path;  // a loop of links: the kernel refuses it as well
}

}  // namespace

std::string normalisePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return path;
    std::string out = lexicalPath(path);
    if (path.back() == '/' && out != "/")
        out += "/";
    return out;
}

bool usableOwnFolder(const std::string& folder)
{
    std::string normalised = withoutTrailingSlash(normalisePath(folder));
    if (normalised.empty() || normalised == "/" || normalised[0] != '/')
        return false;
    for (const char* system : kSystemFolders) {
        if (inFolder(system, normalised))
            return false;
    }
    return true;
}

namespace simshell {

void Findings::refuse(const std::string& reason)
{
    if (std::find(refusals.begin(), refusals.end(), reason) == refusals.end())
        refusals.push_back(reason);
}

PathJudge::PathJudge(const CommandRules& rules, const std::string& text, Findings& findings)
    : m_rules(rules), m_text(text), m_findings(findings)
{
    m_simBin = withoutTrailingSlash(normalisePath(rules.simBin));
    m_realSimBin = realFolder(m_simBin);
    if (m_realSimBin.empty())
        m_realSimBin = m_simBin;
    auto usable = [](const std::string& folder) {
        std::string normalised = withoutTrailingSlash(normalisePath(folder));
        return !normalised.empty() && normalised[0] == '/' && usableOwnFolder(normalised) ? normalised : std::string();
    };
    for (const std::string& folder : rules.ownFolders) {
        if (!usable(folder).empty())
            m_own.push_back(usable(folder));
    }
    // What a command may write: the sandbox and the own folders but sim/bin,
    // as named and with their links resolved.
    std::vector<std::string> writable = m_own;
    writable.push_back(usable(rules.root));
    for (const std::string& folder : writable) {
        if (folder.empty() || folder == m_simBin)
            continue;
        m_realOwn.push_back(folder);
        std::string real = realFolder(folder);
        if (!real.empty())
            m_realOwn.push_back(real);
    }
    // The longest first: a sandbox inside the working folder wins.
    std::sort(m_own.begin(), m_own.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    m_workingFolder = currentFolder();
    m_folderKnown = !m_workingFolder.empty();
}

bool PathJudge::isFake(const std::string& name) const
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && executableFile(m_rules.simBin + "/" + name);
}

bool PathJudge::isTool(const std::string& name) const
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && !m_rules.tools.empty() && executableFile(m_rules.tools + "/" + name);
}

Program PathJudge::command(const Word& w)
{
    Program program;
    std::string literal = w.literal();
    std::string where, shown = literal;
    if (literal[0] == '/') {
        Path path = absolute(w, 0, true, PathUse::Read);
        switch (path.verdict) {
        case Verdict::Tool:
            program.allowed = true;
            program.name = path.name;
            program.fake = isFake(path.name);
            return program;
        case Verdict::SimBin:
            program.name = lastComponent(path.where);
            program.fake = program.allowed = isFake(program.name);
            if (!program.allowed)
                m_findings.refuse(literal + ": not one of sim/bin's fakes");
            return program;
        case Verdict::Own:
        case Verdict::Mapped:
            where = path.where;
            break;
        case Verdict::DevNull:
            m_findings.refuse(literal + ": not a program");
            return program;
        case Verdict::Refused:
            return program;
        }
    } else {
        Spans none;
        std::size_t before = m_findings.refusals.size();
        dotDots(w, none);
        if (m_findings.refusals.size() != before)
            return program;
        if (m_folderKnown)
            where = m_workingFolder + "/" + literal;
    }
    // A program of the sandbox: the host's own scripts that the fakes stand
    // in for (./doRPM.sh, the package's installer, the HAL init script), run
    // as the tests put them there. Nothing else of the sandbox runs, and no
    // command may write a file by those names.
    program.name = lastComponent(normalisePath(literal[0] == '/' ? literal : "/" + literal));
    if (!isFake(program.name)) {
        m_findings.refuse(shown + ": a program of the sandbox that is not named after a fake of sim/bin");
        return program;
    }
    if (!where.empty()) {
        std::string real = physical(where);
        struct stat info {};
        if (::stat(real.c_str(), &info) == 0 && !writable(real) && !inFolder(real, m_realSimBin)) {
            m_findings.refuse(shown + ": leads out of the sandbox through a link (to " + real + ")");
            return program;
        }
    }
    program.allowed = program.fake = true;
    return program;
}

void PathJudge::word(const Word& w, PathUse use)
{
    if (w.tilde)
        m_findings.refuse(raw(w) + ": ~ is the home folder of the machine");
    if (w.brace)
        m_findings.refuse(raw(w) + ": a brace in a word (some shells expand it into several)");
    Spans paths;
    std::size_t before = m_findings.refusals.size();
    scan(w, false, use, paths);
    dotDots(w, paths);
    wildcards(w, paths);
    std::string literal = w.literal();
    if (use == PathUse::Read || m_findings.refusals.size() != before || literal.empty() || literal[0] == '/'
        || literal[0] == '-' || !paths.empty() || literal.find(RUN_TIME) != std::string::npos)
        return;
    // A relative path that is written: through the links that exist, from
    // the folder the shell starts in.
    if (m_folderKnown)
        written(m_workingFolder + "/" + literal, literal, use);
    else if (use == PathUse::Write && isFake(lastComponent(literal)))
        m_findings.refuse(literal + ": the name of a fake of sim/bin (only the programs of the sandbox go by it)");
}

void PathJudge::programText(const Word& w)
{
    Spans paths;
    scan(w, true, PathUse::Read, paths);
}

// Every absolute path in the word, judged; the parts of the word they take.
void PathJudge::scan(const Word& w, bool programText, PathUse use, Spans& paths)
{
    const std::vector<LitChar>& t = w.text;
    for (std::size_t p = 0; p < t.size(); ++p) {
        if (t[p].c != '/')
            continue;
        bool start = false;
        if (p == 0) {
            start = !programText;
        } else if (t[p - 1].c != RUN_TIME && std::strchr(kPathStart, t[p - 1].c)) {
            start = true;
        } else if (!programText && t[0].c == '-') {
            // An option's value written onto it: -f/etc/x, -vt/etc.
            start = true;
            for (std::size_t k = 1; k < p && start; ++k)
                start = std::isalpha(static_cast<unsigned char>(t[k].c)) || t[k].c == '-';
        }
        if (!start)
            continue;
        std::size_t end = absolute(w, p, false, use).end;
        paths.emplace_back(p, end);
        p = end;
    }
}

// The path that starts at p: kept, moved into the sandbox, turned into a
// fake or a listed tool, or refused.
PathJudge::Path PathJudge::absolute(const Word& w, std::size_t p, bool commandPosition, PathUse use)
{
    const std::vector<LitChar>& t = w.text;
    std::size_t e = p;
    while (e < t.size() && t[e].c != ' ' && t[e].c != '\t' && t[e].c != '\n')
        ++e;
    // One of the simulator's own folders may hold blanks itself: its path
    // runs to the next blank after it.
    for (const std::string& folder : m_own) {
        if (w.literal(p, p + folder.size()) != folder)
            continue;
        bool wild = false;
        for (std::size_t k = p; k < p + folder.size(); ++k)
            wild = wild || (t[k].quoting == Quoting::Plain && std::strchr("*?[", t[k].c));
        std::size_t after = p + folder.size();
        if (wild
            || (after < t.size() && t[after].c != '/'
                && (std::isalnum(static_cast<unsigned char>(t[after].c)) || std::strchr("._-", t[after].c))))
            continue;
        e = after;
        while (e < t.size() && t[e].c != ' ' && t[e].c != '\t' && t[e].c != '\n')
            ++e;
        break;
    }
    std::string text = w.literal(p, e);
    Path path{e, Verdict::Refused, "", ""};
    if (text.find(RUN_TIME) != std::string::npos) {
        m_findings.refuse(raw(w) + ": a path built at run time");
        return path;
    }
    std::string normalised = normalisePath(text);
    std::string shown = text + (normalised != text ? " (" + normalised + ")" : "");
    if (hasDotDot(text)) {
        m_findings.refuse(shown + ": a .. in a path (through a link it may lead anywhere)");
        return path;
    }
    for (const std::string& folder : m_own) {
        if (inFolder(withoutTrailingSlash(normalised), folder)) {
            path.verdict = inFolder(normalised, m_simBin) ? Verdict::SimBin : Verdict::Own;
            path.where = normalised;
            if (use != PathUse::Read)
                written(normalised, shown, use);
            return path;
        }
    }
    if (normalised == hostpath::DEV_NULL) {
        path.verdict = Verdict::DevNull;
        return path;
    }
    std::size_t slash = normalised.rfind('/');
    std::string folder = slash == 0 ? "/" : normalised.substr(0, slash);
    std::string name = normalised.substr(slash + 1);
    if (commandPosition && !name.empty()) {
        bool toolFolder = std::any_of(std::begin(kToolFolders), std::end(kToolFolders),
                                      [&](const char* f) { return folder == f; });
        if (toolFolder && isFake(name)) {
            replace(w, p, e, m_rules.simBin + "/" + name);
            path.verdict = Verdict::Tool;
            path.name = name;
            return path;
        }
        if ((toolFolder || folder == m_rules.tools) && isTool(name)) {
            // The listed tool itself where the machine keeps it stays as
            // written; elsewhere its link stands in.
            if (folder != m_rules.tools && !sameFile(normalised, m_rules.tools + "/" + name))
                replace(w, p, e, m_rules.tools + "/" + name);
            path.verdict = Verdict::Tool;
            path.name = name;
            return path;
        }
    }
    if (!commandPosition && !name.empty()) {
        for (const char* f : kUnmappedToolFolders) {
            if (folder == f) {
                // A file of the machine's own tools handed to a command
                // (cp x /bin/y would write it).
                m_findings.refuse(text + ": a file of the machine's tools");
                return path;
            }
        }
    }
    if (isMapped(normalised)) {
        insert(w, p, m_rules.root);
        path.verdict = Verdict::Mapped;
        path.where = m_rules.root + normalised;
        if (use != PathUse::Read)
            written(path.where, shown, use);
        return path;
    }
    m_findings.refuse(shown + ": outside the sandbox, and no fake of sim/bin or listed file tool");
    return path;
}

// A .. anywhere in the word but in its absolute paths (judged on their own):
// a relative path, an assignment's or an option's value, a list.
void PathJudge::dotDots(const Word& w, const Spans& paths)
{
    const std::vector<LitChar>& t = w.text;
    // In an option word the value starts after the option's letters (-t../x).
    std::size_t optionEnd = 0;
    if (!t.empty() && t[0].c == '-') {
        while (optionEnd < t.size()
               && (t[optionEnd].c == '-' || std::isalpha(static_cast<unsigned char>(t[optionEnd].c))))
            ++optionEnd;
    }
    std::string part;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        bool inPath = std::any_of(paths.begin(), paths.end(),
                                  [i](const Spans::value_type& r) { return i >= r.first && i < r.second; });
        bool boundary = i == t.size() || inPath || i == optionEnd || t[i].c == RUN_TIME
                        || std::strchr(kComponentEnd, t[i].c) != nullptr;
        if (boundary) {
            if (part == "..") {
                m_findings.refuse(raw(w) + ": a .. in a path (through a link it may lead anywhere)");
                return;
            }
            part.clear();
            if (i < t.size() && i == optionEnd && !inPath && t[i].c != RUN_TIME && !std::strchr(kComponentEnd, t[i].c))
                part += t[i].c;
        } else {
            part += t[i].c;
        }
    }
}

// An unquoted wildcard is taken only in an absolute path that stays in the
// sandbox or the simulator's own folders, and only where it cannot match
// . or .. (* and ? never match a name's leading dot; [.] and .* can).
void PathJudge::wildcards(const Word& w, const Spans& paths)
{
    if (!w.glob)
        return;
    const std::vector<LitChar>& t = w.text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].quoting != Quoting::Plain || !std::strchr("*?[", t[i].c))
            continue;
        auto path = std::find_if(paths.begin(), paths.end(),
                                 [i](const Spans::value_type& r) { return i >= r.first && i < r.second; });
        if (path == paths.end()) {
            m_findings.refuse(raw(w) + ": a wildcard outside an absolute path of the sandbox (.[.] and .* match ..)");
            return;
        }
        if (t[i].c == '[') {
            m_findings.refuse(raw(w) + ": a bracket wildcard ([.] matches the dots of ..)");
            return;
        }
        std::size_t start = i;
        while (start > path->first && t[start - 1].c != '/')
            --start;
        if (t[start].c == '.') {
            m_findings.refuse(raw(w) + ": a wildcard in a name that starts with a dot (it matches . and ..)");
            return;
        }
    }
}

bool PathJudge::writable(const std::string& real) const
{
    return real == hostpath::DEV_NULL
           || std::any_of(m_realOwn.begin(), m_realOwn.end(), [&](const std::string& f) { return inFolder(real, f); });
}

// A path that a command writes: never into sim/bin, never under a fake's
// name, and, through the links that exist, inside the sandbox or the
// working folder.
void PathJudge::written(const std::string& where, const std::string& shown, PathUse use)
{
    std::string real = physical(where);
    if (inFolder(where, m_simBin) || inFolder(real, m_realSimBin)) {
        m_findings.refuse(shown + ": sim/bin (the fakes) is run and read, never written");
        return;
    }
    if (!writable(real)) {
        m_findings.refuse(shown + ": leads out of the sandbox through a link (to " + real + ")");
        return;
    }
    if (use == PathUse::Write && (isFake(lastComponent(where)) || isFake(lastComponent(real))))
        m_findings.refuse(shown + ": the name of a fake of sim/bin (only the programs of the sandbox go by it)");
}

std::string PathJudge::quoted(const Word& w, Quoting quoting, const std::string& text) const
{
    if (shellSafe(text))
        return text;
    if (w.inQuotedText)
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

void PathJudge::insert(const Word& w, std::size_t p, const std::string& text)
{
    m_findings.edits.push_back(Findings::Edit{w.text[p].raw, 0, quoted(w, w.text[p].quoting, text)});
}

void PathJudge::replace(const Word& w, std::size_t p, std::size_t e, const std::string& text)
{
    for (std::size_t k = p + 1; k < e; ++k) {
        if (w.text[k].raw != w.text[k - 1].raw + 1 || w.text[k].quoting != w.text[p].quoting)
            throw Unreadable(w.literal(p, e) + ": a path written across quotes or escapes");
    }
    m_findings.edits.push_back(
        Findings::Edit{w.text[p].raw, w.text[e - 1].raw + 1 - w.text[p].raw, quoted(w, w.text[p].quoting, text)});
}

}  // namespace simshell
