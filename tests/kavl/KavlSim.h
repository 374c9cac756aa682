// A sandbox with the simulated host and the simulated management controller
// for the flash-store client tests: the working directory lies on the
// simulated host (its root, or a folder in it), the controller keeps its state
// in kvipm-state/ there.
#ifndef TESTS_KAVLSIM_H
#define TESTS_KAVLSIM_H

#include "SimHost.h"
#include "TestProcess.h"

#include <string>
#include <vector>

class KavlSim {
public:
    explicit KavlSim(const std::string& name, const std::string& workDir = "");
    ~KavlSim();

    // Sets one key=value line of the controller's state (a knob or a value).
    void knob(const std::string& key, const std::string& value);
    void clearKnob(const std::string& key);
    std::string stateValue(const std::string& key) const;
    // One partition a line: "type=static bit=0 label=TRV022".
    void partitions(const std::vector<std::string>& lines);

    // The request data bytes the controller received, in hex, in order.
    std::vector<std::string> requests() const;
    std::vector<std::string> controllerLog() const;
    bool anyViolation() const;
    void clearControllerLog();

    // The debug file: its lines, and whether it exists.
    void debugMarker();
    bool debugFileExists() const;
    std::vector<std::string> debugLines() const;
    // The texts of the debug lines, without the path and line-number prefix.
    std::vector<std::string> debugTexts() const;

    // The simulated host: a file under its root, the host's release file in
    // place of the default one, a knob of the fake tools (simtools.conf), and
    // what the fake tools logged.
    std::string hostFile(const std::string& fixedPath) const { return m_box.file("root") + fixedPath; }
    void release(const std::string& fixedPath, const std::string& firstLine);
    void toolKnob(const std::string& key, const std::string& value);
    std::vector<std::string> toolLog() const;
    bool anyToolViolation() const;
    // Every line of the tools' log comes from a fake of sim/bin.
    bool onlyFakeTools() const;
    void clearToolLog();
    // Places a fake tool of sim/bin at a fixed path of the host (the HAL init
    // script, the ESX tools).
    void installTool(const std::string& tool, const std::string& fixedPath);

    const std::string& workDir() const { return m_workDir; }
    SimHost& host() { return m_host; }
    Sandbox& sandbox() { return m_box; }

private:
    Sandbox m_box;
    std::string m_workDir;
    SimHost m_host;
    std::string m_oldCwd;
};

bool hasText(const std::vector<std::string>& texts, const std::string& text);
std::size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix);
// Writes a file of the simulated host (its folders made as needed).
void writeHostFile(const KavlSim& sim, const std::string& fixedPath, const std::string& text);

#endif
