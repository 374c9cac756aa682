/*
 * Mirrors attached partitions as files under the simulated host's root and keeps the SCSI list in
 * step with them. load() restores the disks and then works through what the host wrote into
 * /proc/scsi/scsi; attach() and detach() change the tree at once, but the disk list reaches the
 * state folder only through save(). The SCSI entries outlive their disks: detaching leaves them
 * until the host sends a remove command. With no root set, load(), save() and attach() return at
 * once, so the disk list stays empty and detaching finds nothing to remove.
 */
#include "KvipmHostDisks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kvipmsim {

namespace {

// A file that is missing or cannot be opened reads as empty text, which the callers treat as
// having no entries.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, so a caller can name a path deep in a tree that does not exist
// yet; existing contents are replaced.
void writeText(const std::string& path, const std::string& text)
{
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path(), ignored);
    std::ofstream(path, std::ios::trunc) << text;
}

void removeAll(const std::string& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Finds the first blank-separated word that begins with the key and its equals sign: "type" in
// "dev=sdb type=static" gives "static". Comparing the sign as well keeps a key from matching a
// longer one that begins alike.
std::string field(const std::string& line, const std::string& key)
{
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        if (word.compare(0, key.size() + 1, key + "=") == 0)
            return word.substr(key.size() + 1);
    }
    return "";
}

// A field of a /proc/mounts line as its text: the kernel (and the fake mount)
// write a blank, tab, line end or backslash of a path as \040, \011, \012 and
// \134, so that the line splits on blanks.
std::string mountText(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // i + 1 is at most the size, so substr() does not throw at the end of the text but gives
        // fewer than three characters, and the backslash is then copied as it stands.
        const std::string code = field.substr(i + 1, 3);
        if (field[i] == '\\' && code.size() == 3 && code.find_first_not_of("01234567") == std::string::npos) {
            text += static_cast<char>(std::stoi(code, nullptr, 8));
            // Together with the loop's own step this passes the backslash and its three digits;
            // "\040" is octal 40, that is 32, a blank.
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The whole text must be a decimal number: "2" gives 2, while "2x" and an empty text give the
// fallback.
int number(const std::string& text, int fallback)
{
    if (text.empty())
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return (end && *end == '\0') ? static_cast<int>(value) : fallback;
}

std::string standIn(const PresentedPartition& partition)
{
    return "label=" + partition.label + "\nfolder=" + partition.folder + "\ncapacity="
           + std::to_string(partition.capacity) + "\n";
}

// parseScsi() reads this form back: it knows an entry by the address line, and the two further
// lines by their leading blanks.
std::string entryText(int host, int channel, int id, int lun, const std::string& model)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n"
                  "  Vendor: Corvane  Model: %-16s Rev: 1.00\n"
                  "  Type:   Direct-Access                    ANSI  SCSI revision: 02\n",
                  host, channel, id, lun, model.c_str());
    return text;
}

}  // namespace

HostDisks::HostDisks(std::string stateDir, Value value, Log log)
    : m_stateDir(std::move(stateDir)), m_value(std::move(value)), m_log(std::move(log))
{
    if (const char* root = std::getenv("SASZEBIE_SIM_ROOT"))
        m_root = root;
}

void HostDisks::load()
{
    if (m_root.empty())
        return;
    std::ifstream disks(m_stateDir + "/disks");
    std::string line;
    while (std::getline(disks, line)) {
        if (field(line, "dev").empty())
            continue;
        Disk disk;
        disk.dev = field(line, "dev");
        disk.dynamic = field(line, "type") == "dynamic";
        // A bit or address field that is absent or not a number becomes 0.
        disk.bit = static_cast<unsigned>(number(field(line, "bit"), 0));
        disk.label = field(line, "label");
        disk.host = number(field(line, "host"), 0);
        disk.channel = number(field(line, "channel"), 0);
        disk.id = number(field(line, "id"), 0);
        disk.lun = number(field(line, "lun"), 0);
        m_disks.push_back(disk);
    }
    // Must follow the loop above: carryOut() refuses to remove the entry of an attached disk, and
    // it can tell that only once m_disks is filled.
    readScsi();
}

void HostDisks::save()
{
    if (m_root.empty())
        return;
    std::ofstream disks(m_stateDir + "/disks", std::ios::trunc);
    for (const Disk& disk : m_disks) {
        disks << "dev=" << disk.dev << " type=" << (disk.dynamic ? "dynamic" : "static") << " bit=" << disk.bit
              << " label=" << disk.label << " host=" << disk.host << " channel=" << disk.channel << " id=" << disk.id
              << " lun=" << disk.lun << "\n";
    }
}

// /proc/scsi/scsi as the host shows it. The host writes commands into it
// ("scsi remove-single-entry H C I L"); a plain file keeps only what was
// written, so the entries are remembered in the state folder as well.
void HostDisks::readScsi()
{
    std::vector<std::string> ignored;
    // Starts from the entries remembered at the last write; command lines are of interest in the
    // host's file alone.
    m_scsi = parseScsi(readText(m_stateDir + "/scsi"), ignored);
    std::string procFile = hostPath("/proc/scsi/scsi");
    if (!fs::exists(procFile))
        return;
    std::string now = readText(procFile);
    // writeScsi() puts this same text into both files, so equal text means that the host has
    // written nothing since.
    if (now == renderScsi())
        return;
    std::vector<std::string> commands;
    // If the host replaced the file with a command alone, shown is empty and the remembered
    // entries stay, so the command still has something to act on.
    std::vector<ScsiEntry> shown = parseScsi(now, commands);
    // Entries the host (a test) wrote itself are taken as they stand.
    if (!shown.empty())
        m_scsi = shown;
    for (const std::string& command : commands)
        carryOut(command);
    // Writing the list back drops the command lines from the file; otherwise the next load() would
    // carry them out a second time.
    writeScsi();
}

// Sorts the lines into commands, which begin with lower-case "scsi ", and entries, which begin
// with a full address line. Other lines are dropped unless they continue an entry.
std::vector<HostDisks::ScsiEntry> HostDisks::parseScsi(const std::string& text,
                                                       std::vector<std::string>& commands) const
{
    std::vector<ScsiEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 5, "scsi ") == 0) {
            commands.push_back(line);
            continue;
        }
        ScsiEntry entry;
        if (std::sscanf(line.c_str(), "Host: scsi%d Channel: %d Id: %d Lun: %d", &entry.host, &entry.channel,
                        &entry.id, &entry.lun) == 4) {
            entry.text = line + "\n";
            entries.push_back(entry);
        } else if (!entries.empty() && !line.empty() && line[0] == ' ') {
            // Continuation lines begin with a blank and belong to the entry above. The heading
            // "Attached devices:" does not, so it is skipped here and put back by renderScsi().
            entries.back().text += line + "\n";
        }
    }
    return entries;
}

std::string HostDisks::renderScsi() const
{
    std::string text = "Attached devices:\n";
    for (const ScsiEntry& entry : m_scsi)
        text += entry.text;
    return text;
}

void HostDisks::writeScsi() const
{
    std::string text = renderScsi();
    writeText(m_stateDir + "/scsi", text);
    writeText(hostPath("/proc/scsi/scsi"), text);
}

void HostDisks::carryOut(const std::string& command)
{
    int host = 0, channel = 0, id = 0, lun = 0;
    char extra = 0;
    // The trailing %c catches anything after the fourth number: "2 0 0 1 x" converts five items
    // and is refused, as is a command with fewer numbers.
    if (std::sscanf(command.c_str(), "scsi remove-single-entry %d %d %d %d %c", &host, &channel, &id, &lun, &extra)
        != 4) {
        m_log("VIOLATION /proc/scsi/scsi: cannot carry out \"" + command + "\"");
        return;
    }
    // Attached disks are checked first, so an entry can go only after its disk was detached.
    for (const Disk& disk : m_disks) {
        if (disk.host == host && disk.channel == channel && disk.id == id && disk.lun == lun) {
            m_log("VIOLATION /proc/scsi/scsi: \"" + command + "\" removes the attached disk " + disk.dev + " ("
                  + disk.label + ")");
            return;
        }
    }
    for (std::size_t i = 0; i < m_scsi.size(); ++i) {
        const ScsiEntry& entry = m_scsi[i];
        if (entry.host == host && entry.channel == channel && entry.id == id && entry.lun == lun) {
            // Only a flash-store disk that was taken away may lose its entry.
            if (entry.text.find("JVDRIVE") == std::string::npos) {
                m_log("VIOLATION /proc/scsi/scsi: \"" + command + "\" removes a disk of the host's own");
                return;
            }
            m_log("NOTE /proc/scsi/scsi: \"" + command + "\" carried out");
            // The erase ends the reference entry and shifts the later elements, so the method
            // returns at once.
            m_scsi.erase(m_scsi.begin() + static_cast<long>(i));
            return;
        }
    }
    m_log("VIOLATION /proc/scsi/scsi: \"" + command + "\" names no device");
}

// Tries sdb to sdz, leaving sda to the host's own disk; an empty result means that all 25 names
// are taken.
std::string HostDisks::freeDiskName() const
{
    for (char letter = 'b'; letter <= 'z'; ++letter) {
        std::string name = std::string("sd") + letter;
        // A disk still waiting under .kvipm-pending is not in /sys/block yet, but its name is
        // already spoken for.
        bool used = fs::exists(hostPath("/sys/block/" + name)) || fs::exists(m_root + "/.kvipm-pending/" + name);
        for (const Disk& disk : m_disks)
            used = used || disk.dev == name;
        if (!used)
            return name;
    }
    return "";
}

// The host's own disk: with it the glob /sys/block/sd* always matches more
// than one disk once a flash partition is attached.
void HostDisks::ensureLocalDisk()
{
    if (fs::exists(hostPath("/sys/block/sda")))
        return;
    writeText(hostPath("/sys/block/sda/device/model"), "LOCALDISK\n");
    writeText(hostPath("/dev/sda"), "disk=sda\n");
    ScsiEntry entry;
    entry.text = entryText(0, 0, 0, 0, "LOCALDISK");
    // The new entry keeps the default address 0:0:0:0 and goes to the front, so the host's own
    // disk is listed before the flash disks.
    m_scsi.insert(m_scsi.begin(), entry);
}

void HostDisks::attach(const PresentedPartition& partition)
{
    if (m_root.empty())
        return;
    // The pair of dynamic and bit identifies a partition; attaching one that is already present
    // changes nothing.
    for (const Disk& disk : m_disks) {
        if (disk.dynamic == partition.dynamic && disk.bit == partition.bit)
            return;
    }
    std::string shows = m_value("disk_shows");
    // Nothing is added to m_disks here, so a later detach() of this partition finds no disk and
    // does nothing.
    if (shows == "never") {
        m_log("NOTE " + partition.label + " attached; its disk never shows on the host");
        return;
    }
    ensureLocalDisk();
    Disk disk;
    disk.dev = freeDiskName();
    if (disk.dev.empty()) {
        m_log("NOTE no free disk name for " + partition.label);
        return;
    }
    disk.dynamic = partition.dynamic;
    disk.bit = partition.bit;
    disk.label = partition.label;
    disk.host = number(m_value("scsi_host"), 2);
    disk.channel = number(m_value("scsi_channel"), 0);
    disk.id = number(m_value("scsi_id"), 0);
    disk.lun = number(m_value("scsi_lun"), 0);
    // A lun is unique within its target: count up past the target's others.
    for (const ScsiEntry& entry : m_scsi) {
        // With luns 0 and 1 listed on the target and a start of 0, the disk gets 2. Entries of
        // disks already detached count as well, so a lun is not reused while its old entry is
        // still listed.
        if (entry.host == disk.host && entry.channel == disk.channel && entry.id == disk.id && entry.lun >= disk.lun)
            disk.lun = entry.lun + 1;
    }
    // A disk that shows only after some label searches waits in a folder of
    // its own; the fake blkid moves it into place.
    int searches = number(shows, 0);
    std::string base = m_root;
    if (searches > 0) {
        std::string pending = m_root + "/.kvipm-pending/" + disk.dev;
        writeText(pending + "/searches", std::to_string(searches) + "\n");
        // The waiting files are laid out below tree just as they would be below the root, so the
        // writes that follow serve both cases.
        base = pending + "/tree";
    }
    writeText(base + "/sys/block/" + disk.dev + "/device/model", "JVDRIVE\n");
    if (partition.dynamic) {
        writeText(base + "/dev/" + disk.dev, standIn(partition));
    } else {
        writeText(base + "/dev/" + disk.dev, "disk=" + disk.dev + "\n");
        writeText(base + "/dev/" + disk.dev + "1", standIn(partition));
    }
    ScsiEntry entry;
    entry.host = disk.host;
    entry.channel = disk.channel;
    entry.id = disk.id;
    entry.lun = disk.lun;
    // The word JVDRIVE in the model is what carryOut() looks for before it lets an entry be
    // removed.
    entry.text = entryText(disk.host, disk.channel, disk.id, disk.lun, "JVDRIVE " + disk.label);
    m_scsi.push_back(entry);
    m_disks.push_back(disk);
    writeScsi();
    m_log("NOTE " + partition.label + " attached as /dev/" + disk.dev + (partition.dynamic ? "" : "1"));
}

// Takes a disk away even while it is mounted, which is noted in the log but does not stop it. An
// index gets here only from m_disks, which is filled only when a root is set, so the paths removed
// below lie under that root.
void HostDisks::remove(std::size_t index)
{
    const Disk disk = m_disks[index];
    std::ifstream mounts(hostPath("/proc/mounts"));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream words(line);
        std::string device, dir;
        words >> device >> dir;
        // Decoded only after the line was split, since a decoded blank would have cut the path in
        // two.
        device = mountText(device);
        dir = mountText(dir);
        if (device == hostPath("/dev/" + disk.dev) || device == hostPath("/dev/" + disk.dev + "1"))
            m_log("NOTE " + disk.label + " taken away while mounted at " + dir.substr(m_root.size()));
    }
    removeAll(hostPath("/sys/block/" + disk.dev));
    removeAll(hostPath("/dev/" + disk.dev));
    removeAll(hostPath("/dev/" + disk.dev + "1"));
    // The disk may have shown or may still be waiting, so both places are cleared; removeAll()
    // passes over what does not exist.
    removeAll(m_root + "/.kvipm-pending/" + disk.dev);
    m_disks.erase(m_disks.begin() + static_cast<long>(index));
    // The SCSI entry stays until the host removes it.
}

// Stops at the first match, as attach() does not add the same pair twice; a partition without a
// disk is passed over.
void HostDisks::detach(bool dynamic, unsigned bit)
{
    for (std::size_t i = 0; i < m_disks.size(); ++i) {
        if (m_disks[i].dynamic == dynamic && m_disks[i].bit == bit) {
            remove(i);
            return;
        }
    }
}

void HostDisks::detachAll()
{
    // remove() shortens m_disks, so the first element is taken until none is left.
    while (!m_disks.empty())
        remove(0);
}

}  // namespace kvipmsim
