// What the simulated controller keeps between calls: its folder, the values
// and fault knobs of its controller file (key=value lines), and its partition
// table (one partition a line). Each call loads them, the IPMI service answers,
// and the call saves them again, so a later process sees what an earlier one
// did. Kept apart from the IPMI service, which only reads and sets values.
#ifndef SIM_KVIPM_STATE_H
#define SIM_KVIPM_STATE_H

#include <map>
#include <string>
#include <vector>

namespace kvipmsim {

// A number is decimal, or hexadecimal after "0x"; an optional minus sign in
// front. A leading 0 alone does not make it octal: "010" is ten.
long parseNumber(const std::string& text, long fallback);

// One partition of the flash store: a folder under parts/.
struct Partition {
    std::string type = "static";  // static or dynamic
    unsigned bit = 0;
    std::string label;
    unsigned long chunks = 0;     // dynamic only: 32 KiB chunks
    bool attached = false;

    bool isDynamic() const { return type == "dynamic"; }
    std::string folder() const { return isDynamic() ? "dynamic-" + std::to_string(bit) : label; }
};

class ControllerState {
public:
    // The folder (KVIPM_STATE, else the state= line of kvipm.scenario, else
    // kvipm-state), made when missing, with a folder for every partition.
    // False when the folder cannot be made.
    bool load();
    void save() const;

    const std::string& dir() const { return m_dir; }
    std::string partsDir() const { return m_dir + "/parts"; }
    // Appends one line to kvipm.log.
    void log(const std::string& line) const;

    std::string get(const std::string& key, const std::string& fallback = "") const;
    long number(const std::string& key, long fallback) const { return parseNumber(get(key), fallback); }
    bool has(const std::string& key) const { return m_values.count(key) != 0; }
    void set(const std::string& key, const std::string& value) { m_values[key] = value; }
    void setNumber(const std::string& key, long value) { m_values[key] = std::to_string(value); }
    void erase(const std::string& key) { m_values.erase(key); }

    std::vector<Partition>& partitions() { return m_partitions; }
    const std::vector<Partition>& partitions() const { return m_partitions; }

private:
    bool readValues();
    bool readPartitions();

    std::string m_dir;
    std::vector<std::string> m_order;  // keys in the order the file had them
    std::map<std::string, std::string> m_values;
    std::vector<Partition> m_partitions;
};

}  // namespace kvipmsim

#endif
