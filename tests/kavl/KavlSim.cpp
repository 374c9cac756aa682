#include "KavlSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

bool hasText(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    // compare clamps its range to the line's length, so a line shorter than the prefix simply
    // doesn't match. An empty prefix counts every line.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&prefix](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

void writeHostFile(const KavlSim& sim, const std::string& fixedPath, const std::string& text)
{
    // hostFile joins by plain concatenation, so fixedPath must start with a slash.
    fs::create_directories(fs::path(sim.hostFile(fixedPath)).parent_path());
    std::ofstream(sim.hostFile(fixedPath)) << text;
}

namespace {

std::string workPath(const Sandbox& box, const std::string& workDir)
{
    // The working folder lies on the simulated host, as the package's folder
    // does on a real one: the controller's state below it (its partitions'
    // folders) is then inside the sandbox the fake tools act in.
    std::string path = workDir.empty() ? box.file("root") : box.file("root/" + workDir);
    fs::create_directories(path);
    // A host the client recognises and on which it changes nothing (no HAL
    // policy): the embedded environment. Tests of other hosts replace it.
    std::ofstream(box.file("root/VERSION")) << "ZRT_MAJOR_VERSION=3\n";
    fs::create_directories(box.file("root/proc/sys/vm"));
    return path;
}

}  // namespace

KavlSim::KavlSim(const std::string& name, const std::string& workDir)
    : m_box(name), m_workDir(workPath(m_box, workDir)), m_host(m_box.file("root"), SIM_BIN_DIR)
{
    char cwd[4096];
    // If getcwd fails, "." makes the destructor's chdir stay where it is.
    m_oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
    if (chdir(m_workDir.c_str()) != 0)
        throw std::runtime_error("cannot enter " + m_workDir);
    fs::create_directories(m_workDir + "/kvipm-state");
    setHost(&m_host);
}

KavlSim::~KavlSim()
{
    // Every command the client sent passed the simulated host's allow-list.
    EXPECT_TRUE(m_host.refusals().empty()) << "refused: " << (m_host.refusals().empty() ? "" : m_host.refusals()[0]);
    setHost(nullptr);
    if (chdir(m_oldCwd.c_str()) != 0)
        return;
}

void KavlSim::knob(const std::string& key, const std::string& value)
{
    std::string file = m_workDir + "/kvipm-state/controller";
    std::vector<std::string> kept;
    for (const std::string& line : splitLines(readFile(file))) {
        // Comparing the "=" too keeps longer keys apart: setting doc.skip drops "doc.skip=4" but
        // would keep "doc.skipped=1". The new line then goes last, leaving one line for the key.
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            kept.push_back(line);
    }
    kept.push_back(key + "=" + value);
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : kept)
        out << line << "\n";
}

void KavlSim::clearKnob(const std::string& key)
{
    std::string file = m_workDir + "/kvipm-state/controller";
    std::vector<std::string> kept;
    for (const std::string& line : splitLines(readFile(file))) {
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            kept.push_back(line);
    }
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : kept)
        out << line << "\n";
}

// An absent key and a key with an empty value both give "". For "handovers=3" the key has 9
// characters, so the value starts at offset 10.
std::string KavlSim::stateValue(const std::string& key) const
{
    for (const std::string& line : splitLines(readFile(m_workDir + "/kvipm-state/controller"))) {
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

void KavlSim::partitions(const std::vector<std::string>& lines)
{
    std::ofstream out(m_workDir + "/kvipm-state/partitions", std::ios::trunc);
    for (const std::string& line : lines)
        out << line << "\n";
}

std::vector<std::string> KavlSim::controllerLog() const
{
    return splitLines(readFile(m_workDir + "/kvipm-state/kvipm.log"));
}

std::vector<std::string> KavlSim::requests() const
{
    std::vector<std::string> found;
    for (const std::string& line : controllerLog()) {
        std::size_t at = line.find(" data=");
        // Offset 6 below is the length of " data=", so only the hex text after it is returned.
        if (line.compare(0, 4, "REQ ") == 0 && at != std::string::npos)
            found.push_back(line.substr(at + 6));
    }
    return found;
}

bool KavlSim::anyViolation() const
{
    for (const std::string& line : controllerLog()) {
        if (line.compare(0, 9, "VIOLATION") == 0)
            return true;
    }
    return false;
}

void KavlSim::clearControllerLog()
{
    std::ofstream(m_workDir + "/kvipm-state/kvipm.log", std::ios::trunc);
}

void KavlSim::debugMarker()
{
    std::ofstream(m_workDir + "/kavldebuglog") << "";
}

bool KavlSim::debugFileExists() const
{
    return fs::exists(m_workDir + "/KAVL_DBG.log");
}

std::vector<std::string> KavlSim::debugLines() const
{
    return splitLines(readFile(m_workDir + "/KAVL_DBG.log"));
}

// For "x.cpp:12: Attach partition failed" the search for ": " starts after ".cpp:" and yields
// "Attach partition failed". A line lacking either mark is kept whole.
std::vector<std::string> KavlSim::debugTexts() const
{
    std::vector<std::string> texts;
    for (const std::string& line : debugLines()) {
        // path:line: text
        std::size_t colon = line.find(".cpp:");
        std::size_t text = colon == std::string::npos ? std::string::npos : line.find(": ", colon + 5);
        texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return texts;
}

void KavlSim::release(const std::string& fixedPath, const std::string& firstLine)
{
    // Removal comes before the write, so fixedPath may itself be /VERSION.
    fs::remove(hostFile("/VERSION"));
    fs::create_directories(fs::path(hostFile(fixedPath)).parent_path());
    std::ofstream(hostFile(fixedPath)) << firstLine << "\n";
}

void KavlSim::toolKnob(const std::string& key, const std::string& value)
{
    // Appends, unlike knob, so setting a key twice leaves both lines in the file.
    std::ofstream(hostFile("/simtools.conf"), std::ios::app) << key << "=" << value << "\n";
}

std::vector<std::string> KavlSim::toolLog() const
{
    return splitLines(readFile(hostFile("/simtools.log")));
}

bool KavlSim::anyToolViolation() const
{
    for (const std::string& line : toolLog()) {
        if (line.find("VIOLATION") != std::string::npos)
            return true;
    }
    return false;
}

bool KavlSim::onlyFakeTools() const
{
    for (const std::string& line : toolLog()) {
        std::string tool = line.substr(0, line.find(' '));
        // A line without a space counts as a tool name in full. An empty log passes, a blank line
        // fails.
        if (tool.empty() || tool == "lib" || !fs::is_regular_file(std::string(SIM_BIN_DIR) + "/" + tool))
            return false;
    }
    return true;
}

void KavlSim::clearToolLog()
{
    std::ofstream(hostFile("/simtools.log"), std::ios::trunc);
}

void KavlSim::installTool(const std::string& tool, const std::string& fixedPath)
{
    fs::path target = hostFile(fixedPath);
    fs::create_directories(target.parent_path());
    // Overwriting lets a test install another tool at the same path; the permissions are then set
    // to 0755.
    fs::copy_file(std::string(SIM_BIN_DIR) + "/" + tool, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                | fs::perms::others_read | fs::perms::others_exec);
}
