// Running a program of the project in a sandbox folder, for the tests.
#ifndef TESTS_TESTPROCESS_H
#define TESTS_TESTPROCESS_H

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int exitCode = -1;     // the exit code, or -1 when the program did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs argv[0] with the arguments in folder cwd, with the extra environment
// variables, standard input closed; waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// A fresh, empty folder for one test under the build tree, removed again at the end.
class Sandbox {
public:
    explicit Sandbox(const std::string& name);
    ~Sandbox();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& relative) const { return m_path + "/" + relative; }
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

private:
    std::string m_path;
};

std::string readFile(const std::string& path);

// The lines of a text, without their line ends; a last line without one
// counts too.
std::vector<std::string> splitLines(const std::string& text);

// The relative path from an absolute folder up to /: "../../.." (one "../"
// for each of its components).
std::string upToTheTop(const std::string& folder);

#endif
