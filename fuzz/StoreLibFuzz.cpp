// Every answer of the storage libraries, on any bytes, to the whole engine:
// the driver runs in-process, in inventory mode or in update mode with the
// images of one family, against the in-process libraries whose records,
// result words, SCSI statuses, sense and data all come from the input. The
// enumeration walks what the libraries list, every family is made for what
// they report, and an update goes through its checks and its flash. The run
// must end, with an exit code of the driver's (0, 1 or 2), after writing one
// well-formed document.
//
// Input: a byte of options (bit 0: update; bits 1-3: the family whose images
// the image folder holds; bit 4: -f; bits 5-7: libraries 0 to 2 missing from
// the working folder), then the answers (see FuzzStoreLib.h);
// a call whose kind has no answer left fails, so that every call that
// succeeds is one the input answered.
#include "DiskImageBuilder.h"
#include "EnclosureImageBuilder.h"
#include "ExpanderImageBuilder.h"
#include "FuzzEnclosure.h"
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "ScsiCommands.h"
#include "QuarnImageBuilder.h"
#include "RavnImageBuilder.h"
#include "SASImageBuilder.h"
#include "ZEBMain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

enum Family { RAVN, SAS1, SAS2, DISK, EXPANDER, BACKPLANE, FIRST_EXTERNAL, SECOND_EXTERNAL, FAMILIES };

const char* const kFolders[FAMILIES] = {"ravn", "sas1", "sas2", "disk", "expander", "backplane", "jx70", "jx72"};

std::string bytesOf(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One folder of valid images per family, made once; small, so that every
// run reads them quickly.
void makeImageFolders()
{
    namespace fs = std::filesystem;
    FuzzHost& host = FuzzHost::instance();
    auto put = [&](Family family, const char* name, const std::string& bytes) {
        const std::string folder = host.workFile(std::string("images/") + kFolders[family]);
        fs::create_directories(folder);
        std::ofstream(folder + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    RavnImageLayout ravn;
    ravn.size = 0x180;
    ravn.headerAt = 0;
    ravn.envOffset = 0x40;
    put(RAVN, "FW1.rom", bytesOf(buildRavnImage(ravn)));
    Sas1ImageLayout sas1;
    put(SAS1, "SAS1068E.FW", bytesOf(buildSas1Firmware(sas1)));
    put(SAS1, "kzmsasir.rom", bytesOf(buildSasBootRom()));
    put(SAS2, "QN40A.FW", bytesOf(buildSas2Firmware(7, 15, 0, 0)));
    put(SAS2, "mptsas2.rom", bytesOf(buildSasBootRom()));
    put(SAS2, "x64sas2.rom", std::string(64, '\x5A'));
    DiskImageLayout disk;
    disk.bodySize = 100;
    put(DISK, "TD300.fwh", bytesOf(buildDiskImage(disk)));
    put(EXPANDER, "vq40_b.fw", bytesOf(buildExpanderImage(300, 1)));
    put(EXPANDER, "vq40_b.bin", bytesOf(buildExpanderImage(40, 2)));
    EnclosureImageLayout enclosure;
    enclosure.payloadSize = 100;
    put(BACKPLANE, "bpflsh.bin", bytesOf(buildEnclosureImage(enclosure)));
    put(FIRST_EXTERNAL, "JX70_105.bin", bytesOf(buildEnclosureImage(enclosure)));
    QuarnImageLayout quarn;
    quarn.size = 100;
    put(SECOND_EXTERNAL, "JX72_210.bin", bytesOf(buildQuarnImage(quarn)));
}

// The library index of a library file name, -1 for another file.
int libraryIndex(const std::string& file)
{
    static const char* const names[3] = {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t length = std::strlen(names[i]);
        if (file.size() >= length && file.compare(file.size() - length, length, names[i]) == 0
            && (file.size() == length || file[file.size() - length - 1] == '/'))
            return i;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    fuzzlib::FuzzStoreLib& library = run.library;
    static const bool folders = (makeImageFolders(), true);
    (void)folders;
    if (size == 0)
        return 0;
    const U8 options = data[0];
    library.load(data + 1, size - 1);
    FuzzHost& host = FuzzHost::instance();
    host.libraryLoads = [options](const std::string& file) {
        const int index = libraryIndex(file);
        return index < 0 || (options >> (5 + index) & 1) == 0;
    };

    std::vector<std::string> arguments;
    if ((options & 1) != 0) {
        arguments.push_back("-u");
        arguments.push_back("-s");
        arguments.push_back(std::string("images/") + kFolders[(options >> 1) & 7]);
        if ((options & 0x10) != 0)
            arguments.push_back("-f");
    } else {
        arguments.push_back("-i");
    }
    // Without -o the document goes to standard output: caught here.
    std::ostringstream document;
    std::streambuf* standardOutput = std::cout.rdbuf(document.rdbuf());
    const int rc = saszebieMain(arguments);
    std::cout.rdbuf(standardOutput);
    host.libraryLoads = nullptr;

    if (rc != 0 && rc != 1 && rc != 2)
        std::abort();
    if (!fuzzengine::isWellFormedXml(document.str()))
        std::abort();
    return 0;
}

// ---------------------------------------------------------------------------
// Seeds: servers written from the records' formats.

namespace {

using fuzzlib::AnswerScript;
std::string controllerList(const std::vector<U32>& ids)
{
    SL_CTRL_LIST_T list;
    std::memset(&list, 0, sizeof list);
    list.count = static_cast<U16>(ids.size());
    for (std::size_t i = 0; i < ids.size() && i < SL_MAX_CONTROLLERS; ++i)
        list.ctrlId[i] = ids[i];
    return fuzzlib::recordBytes(list);
}

struct Listed {
    U16 deviceId;
    U8 scsiDevType;
};

std::string deviceList(const std::vector<Listed>& devices)
{
    std::unique_ptr<MR_PD_LIST> list(new MR_PD_LIST());
    std::memset(list.get(), 0, sizeof(MR_PD_LIST));
    list->size = sizeof(MR_PD_LIST);
    list->count = static_cast<U32>(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        list->addr[i].deviceId = devices[i].deviceId;
        list->addr[i].scsiDevType = devices[i].scsiDevType;
    }
    // Only the entries that are filled travel: the rest of the record stays zero.
    return fuzzlib::recordBytes(*list).substr(0, 8 + 24 * devices.size());
}

// A text in a record's field, NUL-padded, cut to the field.
void putText(void* field, std::size_t width, const std::string& text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string controllerInfo(U16 device, U16 subDevice, const std::string& product, const std::string& package)
{
    MR_CTRL_INFO info;
    std::memset(&info, 0, sizeof info);
    info.pci.vendorId = 0x1000;
    info.pci.devId = device;
    info.pci.subVendorId = 0x1028;
    info.pci.subDevId = subDevice;
    putText(info.productName, sizeof info.productName, product);
    putText(info.packageVersion, sizeof info.packageVersion, package);
    info.imageComponentCount = 1;
    std::memcpy(info.imageComponent[0].name, "APP", 3);
    putText(info.imageComponent[0].version, sizeof info.imageComponent[0].version, package);
    return fuzzlib::recordBytes(info);
}

std::string pciLocation(U32 bus, U8 device, U8 function)
{
    MR_DRV_PCI_INFORMATION pci;
    std::memset(&pci, 0, sizeof pci);
    pci.busNumber = bus;
    pci.deviceNumber = device;
    pci.functionNumber = function;
    return fuzzlib::recordBytes(pci);
}

std::string driverVersion(const std::string& version)
{
    MR_DRV_DRIVER_VERSION record;
    std::memset(&record, 0, sizeof record);
    putText(record.driverVersion, sizeof record.driverVersion, version);
    return fuzzlib::recordBytes(record);
}

std::string standardInquiry(U8 type, const std::string& vendor, const std::string& product, const std::string& revision,
                            std::size_t length = 96)
{
    std::string data(length, '\0');
    data[0] = static_cast<char>(type);
    data.replace(8, 8, fuzzlib::field(vendor, 8));
    data.replace(16, 16, fuzzlib::field(product, 16));
    data.replace(32, 4, fuzzlib::field(revision, 4));
    return data;
}

std::string deviceInfo(U16 deviceId, int intf, const std::string& inquiry)
{
    MR_PD_INFO info;
    std::memset(&info, 0, sizeof info);
    info.ref.deviceId = deviceId;
    std::memcpy(info.inquiryData, inquiry.data(), std::min<std::size_t>(inquiry.size(), MR_PD_INQUIRY_SIZE));
    info.state = static_cast<U16>(intf << 12);
    return fuzzlib::recordBytes(info);
}

// Each library is initialised twice: once when it is loaded, once by the
// enumeration, which reads the list from the second answer.
AnswerScript& library(AnswerScript& script, U8 lib, const std::vector<U32>& ids)
{
    script.command(lib, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, 0, controllerList(ids));
    return script.command(lib, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, 0, controllerList(ids));
}

AnswerScript& controller(AnswerScript& script, U8 lib, U16 device, U16 subDevice, const std::string& product,
                         const std::string& package)
{
    script.command(lib, SL_CMD_TYPE_CTRL, SL_GET_DRIVER_VERSION, 0, driverVersion("3.04.07"));
    script.command(lib, SL_CMD_TYPE_CTRL, SL_GET_CTRL_INFO, 0, controllerInfo(device, subDevice, product, package));
    return script.command(lib, SL_CMD_TYPE_CTRL, SL_GET_PCI_INFO, 0, pciLocation(3, 0, 0));
}

// Good answers for the pass-throughs an update sends, enough of each kind
// for the updates of the seeds to run to their end.
AnswerScript& goodScsi(AnswerScript& script, U8 lib, int count)
{
    for (int i = 0; i < count; ++i) {
        script.scsi(lib, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
        script.scsi(lib, SCSI_REQUEST_SENSE, 0, 0, 0, std::string(18, '\0'));
        script.scsi(lib, SCSI_TEST_UNIT_READY, 0, 0, 0);
    }
    return script;
}

std::string seed(U8 options, const AnswerScript& script)
{
    return std::string(1, static_cast<char>(options)) + script.bytes();
}

// The library each family's devices are found through.
U8 libraryOf(Family family)
{
    switch (family) {
    case SAS1:
    case FIRST_EXTERNAL: return 1;
    case SAS2:
    case SECOND_EXTERNAL: return 2;
    default: return 0;
    }
}

// An update with the family's images; only the family's library is there.
U8 update(Family family, bool force = true)
{
    const U8 absent = static_cast<U8>(7 & ~(1 << libraryOf(family)));
    return static_cast<U8>(1 | family << 1 | (force ? 0x10 : 0) | absent << 5);
}

// The devices of one library: its controller, the listed devices and what
// each answers while it is made.
void raidDevices(AnswerScript& script, const std::vector<Family>& devices)
{
    library(script, 0, {0x00000000});
    controller(script, 0, 0x0060, 0x1F0A, "Temvar RAID 8i", "12.0.1-0080");
    std::vector<Listed> listed;
    for (Family family : devices) {
        if (family == DISK)
            listed.push_back({4, 0});
        else if (family == BACKPLANE)
            listed.push_back({32, 13});
        else if (family == EXPANDER)
            listed.push_back({40, 15});
    }
    script.command(0, SL_CMD_TYPE_CTRL, SL_GET_PD_LIST, 0, deviceList(listed));
    for (Family family : devices) {
        if (family == DISK) {
            script.command(0, SL_CMD_TYPE_PD, SL_GET_PD_INFO, 0,
                           deviceInfo(4, MR_PD_INTF_SAS, standardInquiry(0, "TEMVAR", "TD300SAS06", "SN03")));
            script.scsi(0, SCSI_INQUIRY, 0, 0, 0, standardInquiry(0, "TEMVAR", "TD300SAS06", "SN03", 56));
            script.scsi(0, SCSI_INQUIRY, 1, 0, 0, std::string("\x00\x00\x00\x03\x00\x80\xdc", 7));
            std::string vendorPage(288, '\0');
            vendorPage.replace(84, 8, "12345   ");
            script.scsi(0, SCSI_INQUIRY, 1, 0xDC, 0, vendorPage);
        } else if (family == BACKPLANE) {
            script.command(0, SL_CMD_TYPE_PD, SL_GET_PD_INFO, 0,
                           deviceInfo(32, 0, standardInquiry(13, "TEMVAR", "SAS/SATA BP", "1.00")));
            script.scsi(0, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 1, 4, 0, backplaneStatusPage(1, 0x04));
        } else if (family == EXPANDER) {
            const std::string info = deviceInfo(40, 0, standardInquiry(13, "TEMVAR", "SAS2 BP VQ40", "A.00"));
            script.command(0, SL_CMD_TYPE_PD, SL_GET_PD_INFO, 0, info);
        }
    }
}

void adapterDevices(AnswerScript& script, U8 lib, bool enclosure)
{
    library(script, lib, {lib});
    if (lib == 1)
        controller(script, 1, 0x0058, 0x1F10, "Kolv SAS", "00.25.40.00");
    else
        controller(script, 2, 0x0072, 0x1F1D, "Kolv SAS2", "07.00.00.00");
    if (!enclosure) {
        script.command(lib, SL_CMD_TYPE_CTRL, SL_GET_PD_LIST, 0, deviceList({}));
        return;
    }
    const char* model = lib == 1 ? "JX7000" : "JX7200";
    script.command(lib, SL_CMD_TYPE_CTRL, SL_GET_PD_LIST, 0, deviceList({{8, 13}}));
    script.command(lib, SL_CMD_TYPE_PD, SL_GET_PD_INFO, 0, deviceInfo(8, 0, standardInquiry(13, "TEMVAR", model, "1.00")));
    script.scsi(lib, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 1, 4, 0, lib == 1 ? externalStatusPage("1.00", "1.00") : externalStatusPage("2.00", "2.00", 7));
    script.scsi(lib, SCSI_INQUIRY, 0, 0, 0, standardInquiry(13, "TEMVAR", model, "1.00", 48));
}

// What an update of the family is answered: every flash and transfer goes
// well, and afterwards the devices report the images' versions.
void updateAnswers(AnswerScript& script, Family family)
{
    const U8 lib = libraryOf(family);
    goodScsi(script, lib, family == BACKPLANE ? 6 : 3);
    script.flash(lib, SL_FLASH_TYPE_FIRMWARE, 0).flash(lib, SL_FLASH_TYPE_BOOTROM, 0);
    script.flash(lib, SL_FLASH_TYPE_BSD, 0);
    switch (family) {
    case DISK:
        for (int i = 0; i < 2; ++i)
            script.scsi(0, SCSI_WRITE_BUFFER, 0x05, 0, 0).scsi(0, SCSI_WRITE_BUFFER, 0x07, 0, 0);
        script.command(0, SL_CMD_TYPE_PD, SL_GET_PD_PROGRESS, 0, fuzzlib::zeros(sizeof(MR_PD_PROGRESS)));
        script.command(0, SL_CMD_TYPE_PD, SL_GET_PD_INFO, 0,
                       deviceInfo(4, MR_PD_INTF_SAS, standardInquiry(0, "TEMVAR", "TD300SAS06", "SN03")));
        script.command(0, SL_CMD_TYPE_PD, SL_GET_LD_OF_PD, SL_ERR_PD_NOT_IN_LD);
        // Patrol reads are looked at before the first disk and again after the last.
        for (int i = 0; i < 2; ++i)
            script.command(0, SL_CMD_TYPE_LIBRARY, SL_GET_CTRL_LIST, 0, controllerList({0}));
        script.command(0, SL_CMD_TYPE_CTRL, SL_GET_PATROL_READ_STATUS_INFO, 0, fuzzlib::zeros(sizeof(MR_PR_STATUS)));
        script.command(0, SL_CMD_TYPE_CTRL, SL_GET_PATROL_READ_PROPERTIES, 0, fuzzlib::zeros(sizeof(MR_PR_PROPERTIES)));
        script.command(0, SL_CMD_TYPE_CTRL, SL_GET_CTRL_PROPERTIES, 0, fuzzlib::zeros(sizeof(MR_CTRL_PROP)));
        script.command(0, SL_CMD_TYPE_CTRL, SL_SET_PATROL_READ_PROPERTIES, 0);
        break;
    case EXPANDER:
        script.scsi(0, SCSI_WRITE_BUFFER, 0x02, 0x00, 0).scsi(0, SCSI_WRITE_BUFFER, 0x02, 0x01, 0);
        break;
    case BACKPLANE:
        for (int i = 0; i < 2; ++i)
            script.scsi(0, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 1, 4, 0, backplaneStatusPage(1, 0x05));
        break;
    case SECOND_EXTERNAL:
        script.scsi(2, SCSI_WRITE_BUFFER, 0x04, 0x02, 0).scsi(2, SCSI_WRITE_BUFFER, 0x04, 0xF2, 0);
        for (int i = 0; i < 3; ++i)
            script.scsi(2, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 1, 4, 0, externalStatusPage("2.10", "2.10", 7));
        break;
    default:
        break;
    }
    script.command(lib, SL_CMD_TYPE_LIBRARY, SL_EXIT_LIBRARY, 0);
}

}  // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;

    // A server with a RAID controller (a SAS disk, the backplane and an
    // expander behind it), a first-generation adapter with an external
    // enclosure, and a second-generation adapter with a newer one.
    AnswerScript server;
    raidDevices(server, {DISK, BACKPLANE, EXPANDER});
    adapterDevices(server, 1, true);
    adapterDevices(server, 2, true);
    seeds.push_back(seed(0, server));

    // Each family updated on a server that has only its library and one
    // device of the family.
    for (int index = 0; index < FAMILIES; ++index) {
        const Family family = static_cast<Family>(index);
        AnswerScript script;
        if (libraryOf(family) == 0)
            raidDevices(script, family == RAVN ? std::vector<Family>{} : std::vector<Family>{family});
        else
            adapterDevices(script, libraryOf(family), family == FIRST_EXTERNAL || family == SECOND_EXTERNAL);
        updateAnswers(script, family);
        seeds.push_back(seed(update(family), script));
    }
    AnswerScript notForced;
    raidDevices(notForced, {});
    updateAnswers(notForced, RAVN);
    seeds.push_back(seed(update(RAVN, false), notForced));

    // Libraries that fail: one not initialised, one without controllers, one
    // whose device list fails.
    AnswerScript failing;
    failing.command(0, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, SL_ERR_INVALID_CTRL);
    failing.command(1, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, 0, controllerList({}));
    failing.command(1, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, SL_ERR_NO_CONTROLLERS, controllerList({}));
    library(failing, 2, {0x7, 0x8});
    failing.command(2, SL_CMD_TYPE_CTRL, SL_GET_PD_LIST, SL_ERR_INVALID_CTRL);
    seeds.push_back(seed(0, failing));
    seeds.push_back(seed(update(DISK), failing));

    // Counts beyond the records: 20 controllers and 300 devices claimed.
    AnswerScript counts;
    std::string list = controllerList({1, 2, 3});
    list[0] = 20;
    counts.command(0, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, 0, list);
    counts.command(0, SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, 0, list);
    std::string devices = deviceList({{1, 0}});
    devices[4] = static_cast<char>(300 & 0xFF);
    devices[5] = static_cast<char>(300 >> 8);
    counts.command(0, SL_CMD_TYPE_CTRL, SL_GET_PD_LIST, 0, devices);
    seeds.push_back(seed(0xC0, counts));
    seeds.emplace_back(1, '\0');
    return seeds;
}
