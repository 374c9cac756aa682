#include "KvipmPartitions.h"

#include <filesystem>
#include <sys/stat.h>

namespace kvipmsim {

namespace {

void makeDirectory(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
}

void removeFolder(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

Partition* PartitionService::find(bool dynamic, unsigned bit)
{
    for (Partition& partition : m_state.partitions()) {
        if (partition.isDynamic() == dynamic && partition.bit == bit)
            return &partition;
    }
    return nullptr;
}

uint16_t PartitionService::bitmap(bool dynamic) const
{
    uint16_t bits = 0;
    for (const Partition& partition : m_state.partitions()) {
        if (partition.isDynamic() == dynamic && partition.bit < 16)
            bits = static_cast<uint16_t>(bits | (1u << partition.bit));
    }
    return bits;
}

std::vector<StaticPartition> PartitionService::statics() const
{
    std::vector<StaticPartition> statics;
    for (const Partition& partition : m_state.partitions()) {
        if (!partition.isDynamic())
            statics.push_back({partition.label, folderOf(partition), partition.attached});
    }
    return statics;
}

// An attached partition shows on the host as a disk; a detached one goes.
void PartitionService::presentOnHost(const Partition& partition, bool attached)
{
    if (!attached) {
        m_disks.detach(partition.isDynamic(), partition.bit);
        return;
    }
    PresentedPartition shown;
    shown.dynamic = partition.isDynamic();
    shown.bit = partition.bit;
    shown.label = partition.label;
    std::error_code ignored;
    shown.folder = std::filesystem::absolute(folderOf(partition), ignored).string();
    shown.capacity = partition.isDynamic() ? partition.chunks * 32768ul : 0;
    m_disks.attach(shown);
}

// The static and the dynamic bitmap, big-endian, after the handle.
void PartitionService::index(Exchange& x)
{
    uint16_t stat = bitmap(false);
    uint16_t dyn = bitmap(true);
    x.out.resize(10, 0);
    x.out[2] = static_cast<uint8_t>(stat >> 8);
    x.out[3] = static_cast<uint8_t>(stat & 0xFF);
    x.out[6] = static_cast<uint8_t>(dyn >> 8);
    x.out[7] = static_cast<uint8_t>(dyn & 0xFF);
}

// Type and bit as asked, then the label in response bytes 7-12.
void PartitionService::info(Exchange& x)
{
    const uint8_t* d = x.data;
    Partition* partition = find(d[5] == 0x80, d[6]);
    if (partition == nullptr) {
        x.cc = CC_FAILURE;
        return;
    }
    x.out.resize(11, 0);
    x.out[2] = d[5];
    x.out[3] = d[6];
    for (std::size_t i = 0; i < 6 && i < partition->label.size(); ++i)
        x.out[4 + i] = static_cast<uint8_t>(partition->label[i]);
}

// Byte 6 names static partitions, byte 10 dynamic ones, one bit each.
// Attaching one the controller does not have fails; detaching it does not.
void PartitionService::attachOrDetach(Exchange& x)
{
    const uint8_t* d = x.data;
    bool attach = d[2] == 0x05;
    x.out.resize(4, 0);
    for (int dynamic = 0; dynamic < 2; ++dynamic) {
        uint8_t bits = d[dynamic ? 10 : 6];
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bits & (1u << bit)) == 0)
                continue;
            Partition* partition = find(dynamic != 0, bit);
            if (partition) {
                partition->attached = attach;
                presentOnHost(*partition, attach);
            } else if (attach)
                x.cc = CC_FAILURE;
        }
    }
}

// The drop box takes the lowest free dynamic bit; bytes 5-6 count its chunks.
void PartitionService::create(Exchange& x)
{
    const uint8_t* d = x.data;
    unsigned long chunks = static_cast<unsigned long>(d[5] | (d[6] << 8));
    unsigned bit = 0;
    while (bit < 8 && find(true, bit))
        ++bit;
    if (bit == 8 || chunks > static_cast<unsigned long>(m_state.number("dyn_max_chunks", 65535))) {
        x.cc = CC_FAILURE;
        return;
    }
    Partition dropBox;
    dropBox.type = "dynamic";
    dropBox.bit = bit;
    dropBox.label = "SECUPD";
    dropBox.chunks = chunks;
    m_state.partitions().push_back(dropBox);
    // A new drop box is empty, whatever an earlier one left.
    removeFolder(folderOf(dropBox));
    makeDirectory(folderOf(dropBox));
    x.out.resize(6, 0);
}

// The lowest bit of byte 6 that names a dynamic partition; an attached one
// is not deleted.
void PartitionService::remove(Exchange& x)
{
    const uint8_t* d = x.data;
    x.out.resize(x.rspLen > 3 ? x.rspLen - 3 : 0, 0);
    std::vector<Partition>& partitions = m_state.partitions();
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((d[6] & (1u << bit)) == 0)
            continue;
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            Partition& partition = partitions[i];
            if (!partition.isDynamic() || partition.bit != bit)
                continue;
            if (partition.attached) {
                x.cc = CC_PARTITIONS_ATTACHED;
                return;
            }
            removeFolder(folderOf(partition));
            partitions.erase(partitions.begin() + static_cast<long>(i));
            return;
        }
    }
    x.cc = CC_FAILURE;
}

void PartitionService::detachAll()
{
    for (Partition& partition : m_state.partitions())
        partition.attached = false;
    m_disks.detachAll();
}

}  // namespace kvipmsim
