// For the tests of the simulated host: a folder of the test's own, made by
// mkdtemp in the temporary folder or in a folder the test names (never a
// fixed name) and removed at the end; the working folder moved there for a while; a text with its
// placeholders filled in.
#ifndef TESTS_SIMCHECKFOLDERS_H
#define TESTS_SIMCHECKFOLDERS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    // in: where it is made (a test that needs the host's /tmp names it);
    // by default the temporary folder, and the folder is then named as the
    // kernel names it (the tests climb from it by counting).
    explicit TempFolder(const std::string& name, const std::string& in = "")
    {
        namespace fs = std::filesystem;
        std::string folder = ((in.empty() ? fs::temp_directory_path() : fs::path(in)) / (name + "-XXXXXX")).string();
        if (::mkdtemp(&folder[0]) == nullptr) {
            ADD_FAILURE() << "no folder of its own for the test";
            return;
        }
        m_path = in.empty() ? fs::canonical(folder).string() : folder;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder)
    {
        char cwd[4096];
        m_old = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(0, ::chdir(folder.c_str())) << folder;
    }
    ~WorkingFolder() { EXPECT_EQ(0, ::chdir(m_old.c_str())); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::string m_old;
};

inline std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The REFUSED line of a simulated host's log that names this command or
// call (a line end in it written as \n); empty when there is none.
inline std::string refusalLine(const std::string& log, const std::string& command)
{
    std::string head = "REFUSED " + replaced(command, "\n", "\\n") + " (";
    std::size_t at = log.find(head);
    if (at == std::string::npos)
        return "";
    std::size_t end = log.find(")\n", at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

#endif
