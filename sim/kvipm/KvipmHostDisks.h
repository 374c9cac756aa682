// The host's side of the simulated management controller: what an attached
// flash partition looks like to the host. An attached partition is a USB disk
// of model JVDRIVE: /sys/block/sdX/device/model, a stand-in device file
// (/dev/sdX1 for a static partition, /dev/sdX for the drop box) that the fake
// blkid, mount and umount read, and an entry in /proc/scsi/scsi. Everything
// lies under the simulated host's root ($SASZEBIE_SIM_ROOT); without one the
// controller presents nothing. Kept apart from the IPMI service, which only
// says when a partition comes and goes.
#ifndef SIM_KVIPM_HOSTDISKS_H
#define SIM_KVIPM_HOSTDISKS_H

#include <functional>
#include <string>
#include <vector>

namespace kvipmsim {

struct PresentedPartition {
    bool dynamic = false;
    unsigned bit = 0;
    std::string label;
    std::string folder;          // absolute path of the partition's contents
    unsigned long capacity = 0;  // bytes; 0 for a static partition
};

class HostDisks {
public:
    using Value = std::function<std::string(const std::string& key)>;
    using Log = std::function<void(const std::string& line)>;

    // stateDir: the controller's folder (the disks are remembered there);
    // value: the controller's knobs (disk_shows, scsi_host, scsi_channel,
    // scsi_id, scsi_lun).
    HostDisks(std::string stateDir, Value value, Log log);

    // Reads the remembered disks and carries out the lines written into
    // /proc/scsi/scsi since the last call.
    void load();
    void save();

    void attach(const PresentedPartition& partition);
    void detach(bool dynamic, unsigned bit);
    void detachAll();

private:
    struct Disk {
        std::string dev;  // sdb, sdc, ...
        bool dynamic = false;
        unsigned bit = 0;
        std::string label;
        int host = 0, channel = 0, id = 0, lun = 0;
    };
    struct ScsiEntry {
        int host = 0, channel = 0, id = 0, lun = 0;
        std::string text;  // the entry's lines, the address line first
    };

    std::string hostPath(const std::string& fixed) const { return m_root + fixed; }
    std::string freeDiskName() const;
    void ensureLocalDisk();
    void remove(std::size_t index);
    void readScsi();
    void writeScsi() const;
    std::string renderScsi() const;
    std::vector<ScsiEntry> parseScsi(const std::string& text, std::vector<std::string>& commands) const;
    void carryOut(const std::string& command);

    std::string m_stateDir;
    std::string m_root;
    Value m_value;
    Log m_log;
    std::vector<Disk> m_disks;
    std::vector<ScsiEntry> m_scsi;
};

}  // namespace kvipmsim

#endif
