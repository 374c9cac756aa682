// A sandbox with the simulated host and the simulated management controller
// for the flash-store client tests: the working directory is the sandbox, the
// controller keeps its state in kvipm-state/ there.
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

    const std::string& workDir() const { return m_workDir; }
    SimHost& host() { return m_host; }
    Sandbox& sandbox() { return m_box; }

private:
    Sandbox m_box;
    std::string m_workDir;
    SimHost m_host;
    std::string m_oldCwd;
};

std::vector<std::string> splitLines(const std::string& text);

#endif
