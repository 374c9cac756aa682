#include "KvipmState.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kvipmsim {

namespace {

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void makeDirectory(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
}

std::string trim(const std::string& text)
{
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Letters, digits, '_' and '-' only, at least one of them.
bool isPlainLabel(const std::string& label)
{
    if (label.empty())
        return false;
    for (char c : label) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '_' && c != '-')
            return false;
    }
    return true;
}

std::string stateFolder()
{
    if (const char* named = std::getenv("KVIPM_STATE")) {
        if (*named)
            return named;
    }
    std::ifstream scenario("kvipm.scenario");
    std::string line;
    while (std::getline(scenario, line)) {
        line = trim(line);
        if (line.compare(0, 6, "state=") == 0 && line.size() > 6)
            return line.substr(6);
    }
    return "kvipm-state";
}

// One line of the partitions file: key=value words.
Partition readPartition(const std::string& line)
{
    Partition partition;
    std::istringstream fields(line);
    std::string field;
    while (fields >> field) {
        std::size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = field.substr(0, eq);
        std::string value = field.substr(eq + 1);
        if (key == "type")
            partition.type = value;
        else if (key == "bit")
            partition.bit = static_cast<unsigned>(parseNumber(value, 0));
        else if (key == "label")
            partition.label = value;
        else if (key == "chunks")
            partition.chunks = static_cast<unsigned long>(parseNumber(value, 0));
        else if (key == "attached")
            partition.attached = value == "1";
    }
    return partition;
}

}  // namespace

long parseNumber(const std::string& text, long fallback)
{
    std::size_t at = text.compare(0, 1, "-") == 0 ? 1 : 0;
    bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    std::size_t digits = hex ? at + 2 : at;
    if (digits >= text.size())
        return fallback;
    for (std::size_t i = digits; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c)))
            return fallback;
    }
    errno = 0;
    long value = std::strtol(text.c_str() + digits, nullptr, hex ? 16 : 10);
    if (errno != 0)
        return fallback;
    return at ? -value : value;
}

bool ControllerState::load()
{
    m_dir = stateFolder();
    if (!isDirectory(m_dir))
        makeDirectory(m_dir);
    if (!isDirectory(m_dir))
        return false;
    bool anyValues = readValues();
    bool anyPartitions = readPartitions();
    if (!anyPartitions && !anyValues) {
        // A fresh controller: the repository and the journal partition.
        Partition images;
        images.bit = 0;
        images.label = "TRV022";
        Partition journal;
        journal.bit = 1;
        journal.label = "TRV023";
        m_partitions = {images, journal};
    }
    makeDirectory(partsDir());
    for (const Partition& partition : m_partitions)
        makeDirectory(partsDir() + "/" + partition.folder());
    return true;
}

// True when the controller file is there (even empty).
bool ControllerState::readValues()
{
    std::ifstream controller(m_dir + "/controller");
    std::string line;
    while (std::getline(controller, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq));
        if (m_values.find(key) == m_values.end())
            m_order.push_back(key);
        m_values[key] = trim(line.substr(eq + 1));
    }
    return controller.is_open();
}

// True when the partitions file has a partition line (even a refused one).
bool ControllerState::readPartitions()
{
    std::ifstream partitions(m_dir + "/partitions");
    std::string line;
    bool any = false;
    while (std::getline(partitions, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        any = true;
        Partition partition = readPartition(line);
        // The label names the partition's folder under parts/: one plain path
        // component, never a way out of it.
        if (!isPlainLabel(partition.label)) {
            log("VIOLATION partition label \"" + partition.label + "\" is not a plain name; partition ignored");
            continue;
        }
        m_partitions.push_back(partition);
    }
    return any;
}

void ControllerState::save() const
{
    // The keys read come back in their order, new ones after them.
    std::ofstream controller(m_dir + "/controller", std::ios::trunc);
    std::vector<std::string> written;
    for (const std::string& key : m_order) {
        auto it = m_values.find(key);
        if (it != m_values.end()) {
            controller << key << "=" << it->second << "\n";
            written.push_back(key);
        }
    }
    for (const auto& entry : m_values) {
        bool done = false;
        for (const std::string& key : written)
            done = done || key == entry.first;
        if (!done)
            controller << entry.first << "=" << entry.second << "\n";
    }
    std::ofstream partitions(m_dir + "/partitions", std::ios::trunc);
    for (const Partition& partition : m_partitions) {
        partitions << "type=" << partition.type << " bit=" << partition.bit << " label=" << partition.label;
        if (partition.isDynamic())
            partitions << " chunks=" << partition.chunks;
        partitions << " attached=" << (partition.attached ? 1 : 0) << "\n";
    }
}

std::string ControllerState::get(const std::string& key, const std::string& fallback) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
}

void ControllerState::log(const std::string& line) const
{
    std::ofstream out(m_dir + "/kvipm.log", std::ios::app);
    out << line << "\n";
}

}  // namespace kvipmsim
