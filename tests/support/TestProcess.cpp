/*
 * Runs a program as a child in a given folder and returns its exit code and output, and provides
 * throwaway folder trees for such runs. The child's output goes to two files in the working
 * folder, which the parent reads and deletes once waitpid has returned.
 */
#include "TestProcess.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string readFile(const std::string& path)
{
    // A missing file reads as an empty string, so absent logs need no special case.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::pair<std::string, std::string>>& env)
{
    ProcessResult result;
    // Files rather than pipes let the child write any amount while the parent blocks in waitpid.
    std::string outFile = cwd + "/.stdout.capture";
    std::string errFile = cwd + "/.stderr.capture";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails; _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readFile(outFile);
    result.err = readFile(errFile);
    // runRelease checks the owner of everything left in the folder, and these two were created
    // before setpriv changed the user.
    fs::remove(outFile);
    fs::remove(errFile);
    return result;
}

Sandbox::Sandbox(const std::string& name)
{
    // The process id keeps test processes running in parallel apart.
    m_path = std::string(BUILD_DIR) + "/sandboxes/" + name + "-" + std::to_string(getpid());
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

Sandbox::~Sandbox()
{
    if (std::getenv("KEEP_SANDBOX") == nullptr) {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
}

void Sandbox::write(const std::string& relative, const std::string& content) const
{
    fs::path target = fs::path(m_path) / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string Sandbox::read(const std::string& relative) const
{
    return readFile(file(relative));
}

bool Sandbox::exists(const std::string& relative) const
{
    return fs::exists(file(relative));
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string upToTheTop(const std::string& folder)
{
    std::string up;
    for (const auto& part : fs::path(folder)) {
        // "/a/b/" splits into "/", "a", "b" and an empty part, giving "../../".
        if (part != "/" && !part.empty())
            up += "../";
    }
    return up;
}
