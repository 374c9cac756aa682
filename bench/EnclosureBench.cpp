// Benchmark of the enclosure and expander downloads (not a test): the engine's
// time per String Out page and its WRITE BUFFER chunk rate with a storage
// library that answers at once (a stub entry point handed out by the host, so
// the library's own work is left out), the CRC rate of the image check, and
// the peak memory of a whole expander update through the simulated library.
#include "BenchHost.h"
#include "EnclosureFirmware.h"
#include "EnclosureImageBuilder.h"
#include "ImageFiles.h"
#include "SASExpander/SASExpanderZEBDevice.h"
#include "SimHost.h"
#include "StoreLibRecords.h"
#include "ZEBEnclosureDevice.h"
#include "ZEBStoreLibTalker.h"
#include "ZEBWrapper.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

unsigned long g_passThrus = 0;
// The INQUIRY product and revision (20 bytes) every device reports.
const char* g_inquiry = "SAS BP EXPANDER 0001";

// The whole library: one controller, every device the expander g_inquiry
// names, every command answered with success.
U32 stubEntry(SL_LIB_CMD_PARAM_T* lcp)
{
    if (lcp->cmdType == SL_CMD_TYPE_LIBRARY && lcp->cmd == SL_INIT_LIBRARY && lcp->pData != nullptr) {
        SL_CTRL_LIST_T* list = static_cast<SL_CTRL_LIST_T*>(lcp->pData);
        std::memset(list, 0, sizeof *list);
        list->count = 1;
    } else if (lcp->cmdType == SL_CMD_TYPE_PD && lcp->cmd == SL_GET_PD_INFO && lcp->pData != nullptr) {
        MR_PD_INFO* info = static_cast<MR_PD_INFO*>(lcp->pData);
        std::memcpy(info->inquiryData + 16, g_inquiry, 20);
    } else if (lcp->cmdType == SL_CMD_TYPE_PASSTHRU) {
        static_cast<SL_SCSI_PASSTHRU_T*>(lcp->pData)->scsiStatus = 0;
        ++g_passThrus;
    }
    return 0;
}

// The simulated host, with the stub in place of every library and of every
// command.
class StubLibraryHost : public SimHost {
public:
    explicit StubLibraryHost(const std::string& root) : SimHost(root, SIM_BIN_DIR) {}
    void* loadLibrary(const std::string&, int) override { return this; }
    void* findSymbol(void*, const std::string&) override { return reinterpret_cast<void*>(&stubEntry); }
    int unloadLibrary(void*) override { return 0; }
    int runCommand(const std::string&) override { return 0; }
};

class BenchEnclosure : public ZEBEnclosureDevice {
public:
    using ZEBEnclosureDevice::ZEBEnclosureDevice;
    bool depCheck() override { return true; }
    int updateDevice(ImageFiles*) override { return 0; }
    int populateFileVersion(ImageFiles*) override { return 0; }
    int getFWImageFiles(ImageFiles*) override { return 0; }
    U32 download(ImageFile* image, unsigned int set) { return downLoadFirmwareFile(m_CtrlId, m_DeviceId, image, set); }
};

std::unique_ptr<ImageFile> imageFile(const std::vector<unsigned char>& bytes)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return std::unique_ptr<ImageFile>(new ImageFile(static_cast<long>(bytes.size()), std::move(buffer), "x", "x"));
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeFile(const fs::path& path, std::size_t size, unsigned char fill)
{
    std::vector<char> bytes(size, static_cast<char>(fill));
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Peak memory of a whole expander update through the simulated library: both
// images of the 3 Gb board at 16 MiB, in a child of its own, before anything
// else has used the heap.
int memoryRun(const std::string& libDir, const fs::path& base)
{
    const fs::path dir = base / "update";
    fs::create_directories(dir / "images");
    for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
        fs::copy_file(libDir + "/" + lib, dir / lib);
    {
        std::ofstream scenario(dir / "storelibsim.scenario");
        scenario << "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" vendor=0x1000 "
                    "device=0x0060 subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n"
                    "device gen=0 ctrl=0 id=41 type=15 product=\"SAS BP\" revision=\"0001\"\n";
    }
    const std::size_t imageBytes = 16u << 20;
    writeFile(dir / "images" / "sasxfwz.fw", imageBytes, 0x11);
    writeFile(dir / "images" / "mfgpages.bin", imageBytes, 0x22);
    layOutRedHatHost(dir);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    pid_t pid = fork();
    if (pid == 0) {
        fs::current_path(dir);
        SimHost simHost(dir.string(), SIM_BIN_DIR);
        setHost(&simHost);
        long before = peakKiB();
        std::vector<std::string> args = {"saszebie", "-u", "-s", "images", "-o", "out.xml"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        long rc;
        {
            ZEBWrapper wrapper;
            wrapper.runZeb(static_cast<int>(args.size()), argv.data());
            rc = wrapper.getRC();
        }
        long after = peakKiB();
        setHost(nullptr);
        long values[3] = {before, after, rc};
        if (write(pipeFds[1], values, sizeof values) != static_cast<ssize_t>(sizeof values))
            _exit(1);
        _exit(0);
    }
    long values[3] = {0, 0, 0};
    if (read(pipeFds[0], values, sizeof values) != static_cast<ssize_t>(sizeof values))
        return 1;
    waitpid(pid, nullptr, 0);
    const double growthMiB = (values[1] - values[0]) / 1024.0;
    const double budgetMiB = 2.0 * imageBytes / 1048576.0 + (1000000.0 + 64) / 1048576.0 + 16;
    std::printf("expander update with two 16 MiB images through the simulated library (exit code %ld)\n", values[2]);
    std::printf("peak memory before the run %.1f MiB, at its end %.1f MiB: the run added %.1f MiB\n",
                values[0] / 1024.0, values[1] / 1024.0, growthMiB);
    // The whole process's peak (program, libraries and all) is held to the
    // budget, not only what the run added.
    std::printf("budget: images + one packet + 16 MiB = %.1f MiB; the whole peak of %.1f MiB is %s\n", budgetMiB,
                values[1] / 1024.0, values[1] / 1024.0 <= budgetMiB ? "within" : "OVER");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string libDir = argc > 1 ? argv[1] : std::string(BUILD_DIR) + "/sim/storelib";
    const fs::path base = fs::path(BUILD_DIR) / "bench-enclosure";
    fs::remove_all(base);
    fs::create_directories(base);
    fs::current_path(base);
    if (memoryRun(libDir, base) != 0)
        return 1;
    std::printf("\n");

    {
        StubLibraryHost host(base.string());
        setHost(&host);
        ZEBStoreLibTalker talker;

        // String Out pages: 60,000 backplane sectors of 64 bytes, best of 3.
        EnclosureImageLayout layout;
        layout.payloadSize = 64 * 60000;
        std::unique_ptr<ImageFile> sectors = imageFile(buildEnclosureImage(layout));
        BenchEnclosure enclosure(0, 40, 2, &talker);
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            g_passThrus = 0;
            auto start = std::chrono::steady_clock::now();
            U32 rc = enclosure.download(sectors.get(), ENC_DLSET_BAY);
            double t = seconds(start);
            if (rc != 0)
                std::printf("download answered 0x%x\n", rc);
            if (t < best)
                best = t;
        }
        // The CRC of the same payload is part of that time; measured below.
        std::printf("String Out pages: %lu requests per download, %.3f us engine time per page (library stubbed)\n",
                    g_passThrus, best * 1e6 / static_cast<double>(g_passThrus));

        // External-module pieces: 256 bytes of the file each.
        layout.payloadSize = 256 * 60000 - 28;
        std::unique_ptr<ImageFile> pieces = imageFile(buildEnclosureImage(layout));
        best = 1e9;
        for (int round = 0; round < 3; ++round) {
            g_passThrus = 0;
            auto start = std::chrono::steady_clock::now();
            enclosure.download(pieces.get(), ENC_DLSET_MODULE_FIRST);
            double t = seconds(start);
            if (t < best)
                best = t;
        }
        std::printf("expander-module pieces: %lu pages, %.3f us engine time per page (library stubbed)\n", g_passThrus,
                    best * 1e6 / static_cast<double>(g_passThrus));

        // CRC: an image whose checksum field is wrong is read whole and
        // refused before anything is sent.
        layout.payloadSize = 256u << 20;
        std::vector<unsigned char> big = buildEnclosureImage(layout);
        big[20] ^= 0xFF;
        std::unique_ptr<ImageFile> crcImage = imageFile(big);
        big.clear();
        big.shrink_to_fit();
        best = 1e9;
        for (int round = 0; round < 3; ++round) {
            auto start = std::chrono::steady_clock::now();
            U32 rc = enclosure.download(crcImage.get(), ENC_DLSET_MODULE_FIRST);
            double t = seconds(start);
            if (rc != ENC_DL_BAD_CRC)
                std::printf("CRC check answered 0x%x\n", rc);
            if (t < best)
                best = t;
        }
        std::printf("CRC-32 of the image check: %.0f MB/s over 256 MiB\n", (256u << 20) / best / 1e6);
        crcImage.reset();

        // WRITE BUFFER chunks: a 16 MiB image (the most the offset field
        // reaches) in chunks of 1,000,000 bytes, and in 16 KiB chunks.
        std::vector<unsigned char> firmware(16u << 20, 0x5A);
        const char* boards[2] = {"SAS BP EXPANDER 0001", "SAS2 BP VQ30    0A10"};
        for (const char* board : boards) {
            g_inquiry = board;
            SASExpanderZEBDevice expander(0, 41, &talker);
            best = 1e9;
            unsigned long chunks = 0;
            for (int round = 0; round < 5; ++round) {
                g_passThrus = 0;
                auto start = std::chrono::steady_clock::now();
                int status = expander.writeBuffer(firmware.data(), static_cast<long>(firmware.size()), 0);
                double t = seconds(start);
                if (status != 0)
                    std::printf("writeBuffer answered %d\n", status);
                chunks = g_passThrus;
                if (t < best)
                    best = t;
            }
            std::printf("WRITE BUFFER, %s chunks: %lu chunks, %.2f GB/s (library stubbed)\n",
                        expander.getExpanderType() == SAS_EXPANDER_3GB ? "1,000,000-byte" : "16 KiB", chunks,
                        static_cast<double>(firmware.size()) / best / 1e9);
        }
    }
    // After the block: the adapter unloads its library through the host as it ends.
    setHost(nullptr);
    std::fflush(stdout);

    fs::current_path(BUILD_DIR);
    fs::remove_all(base);
    return 0;
}
