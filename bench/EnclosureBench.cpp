// Benchmark of the enclosure and expander downloads (not a test): the engine's
// time for String Out pages and its WRITE BUFFER chunk rate with a storage
// library that answers at once (a stub entry point handed out by the host, so
// the library's own work is left out), the CRC rate of the image check, and
// the peak memory of a whole expander update through the simulated library,
// taken in a process that starts fresh.
#include "BenchHost.h"
#include "BenchProcess.h"
#include "BenchRun.h"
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

void writeFile(const fs::path& path, std::size_t size, unsigned char fill)
{
    std::vector<char> bytes(size, static_cast<char>(fill));
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::size_t kUpdateImageBytes = 16u << 20;

// The folder of the expander update: both images of the 3 Gb board at 16 MiB.
void layOutUpdate(const std::string& libDir, const fs::path& dir)
{
    fs::create_directories(dir / "images");
    for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
        fs::copy_file(libDir + "/" + lib, dir / lib);
    {
        std::ofstream scenario(dir / "storelibsim.scenario");
        scenario << "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" vendor=0x1000 "
                    "device=0x0060 subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n"
                    "device gen=0 ctrl=0 id=41 type=15 product=\"SAS BP\" revision=\"0001\"\n";
    }
    writeFile(dir / "images" / "sasxfwz.fw", kUpdateImageBytes, 0x11);
    writeFile(dir / "images" / "mfgpages.bin", kUpdateImageBytes, 0x22);
    layOutRedHatHost(dir);
}

// The update itself, in the fresh process: its exit code, the resident
// memory before it and the process's peak.
int updateChild(const fs::path& dir)
{
    fs::current_path(dir);
    SimHost simHost(dir.string(), SIM_BIN_DIR);
    const long startKiB = statusKiB("VmHWM:");
    const int rc = runProgramOnce(dir, simHost, {"-u", "-s", "images", "-o", "out.xml"});
    std::printf("UPDATE %d %ld %ld\n", rc, startKiB, statusKiB("VmHWM:"));
    return 0;
}

void memoryRun(const std::string& libDir, const fs::path& base)
{
    const fs::path dir = base / "update";
    layOutUpdate(libDir, dir);
    int rc = -1;
    long startKiB = 0, peakKiB = 0;
    const std::string out = runFreshProcess({"--update", dir.string()});
    if (std::sscanf(out.c_str(), "UPDATE %d %ld %ld", &rc, &startKiB, &peakKiB) != 3)
        std::printf("the update process printed: %s\n", out.c_str());
    const double budgetMiB = 2.0 * kUpdateImageBytes / 1048576.0 + (1000000.0 + 64) / 1048576.0 + 16;
    std::printf("expander update with two 16 MiB images through the simulated library, in a fresh process "
                "(exit code %d)\n", rc);
    std::printf("peak memory at the start %.1f MiB, at the end %.1f MiB: the run added %.1f MiB\n", startKiB / 1024.0,
                peakKiB / 1024.0, (peakKiB - startKiB) / 1024.0);
    // The whole process's peak (program, libraries and all) is held to the
    // budget, not only what the run added.
    std::printf("goal: the whole peak <= images + one packet + 16 MiB = %.1f MiB: %.1f MiB, %s\n", budgetMiB,
                peakKiB / 1024.0, peakKiB / 1024.0 <= budgetMiB ? "within" : "OVER");
    std::fflush(stdout);
}

// The best of several downloads of one image.
double bestDownload(BenchEnclosure& enclosure, ImageFile* image, unsigned int set, U32 expected, int rounds)
{
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        g_passThrus = 0;
        auto start = std::chrono::steady_clock::now();
        const U32 rc = enclosure.download(image, set);
        const double t = seconds(start);
        if (rc != expected)
            std::printf("download answered 0x%x\n", rc);
        if (t < best)
            best = t;
    }
    return best;
}

// The engine's time for the pages of one download: the download less its
// image check, which is timed alone on the same image with a wrong checksum
// (read whole, then refused before anything is sent).
struct PagesTime {
    double pages;
    double check;
    unsigned long requests;
};

PagesTime timePages(BenchEnclosure& enclosure, const EnclosureImageLayout& layout, unsigned int set)
{
    std::vector<unsigned char> bytes = buildEnclosureImage(layout);
    std::unique_ptr<ImageFile> image = imageFile(bytes);
    bytes[FWHDR_FIRMWARE_CHECKSUM] ^= 0xFF;
    std::unique_ptr<ImageFile> refused = imageFile(bytes);
    const double whole = bestDownload(enclosure, image.get(), set, 0, 9);
    const unsigned long requests = g_passThrus;
    const double check = bestDownload(enclosure, refused.get(), set, ENC_DL_BAD_CRC, 9);
    return {whole - check, check, requests};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0)
        return updateChild(argv[2]);
    const std::string libDir = argc > 1 ? argv[1] : std::string(BUILD_DIR) + "/sim/storelib";
    const fs::path base = fs::path(BUILD_DIR) / "bench-enclosure";
    fs::remove_all(base);
    fs::create_directories(base);
    fs::current_path(base);
    memoryRun(libDir, base);
    std::printf("\n");

    {
        StubLibraryHost host(base.string());
        setHost(&host);
        ZEBStoreLibTalker talker;
        BenchEnclosure enclosure(0, 40, 2, &talker);
        std::printf("String Out with the library stubbed (best of 9; the image check timed alone and left out)\n");

        // Expander-module pieces: a 16 MiB file, 256 bytes a page.
        EnclosureImageLayout layout;
        layout.payloadSize = (16u << 20) - FWHDR_SIZE;
        PagesTime pieces = timePages(enclosure, layout, ENC_DLSET_MODULE_FIRST);
        std::printf("expander-module pieces, a 16 MiB file: %lu pages, engine %.2f ms (%.1f ns a page), image check "
                    "%.2f ms\n", pieces.requests, pieces.pages * 1e3, pieces.pages * 1e9 / pieces.requests,
                    pieces.check * 1e3);
        std::printf("goal: <= 5.6 ms engine time for the 16 MiB apart from the library and the image check: %s\n",
                    pieces.pages * 1e3 <= 5.6 ? "within" : "OVER");

        // Backplane sectors: 64 bytes a page, as many as the 16-bit sector
        // number reaches.
        layout.payloadSize = 64u << 16;
        PagesTime sectors = timePages(enclosure, layout, ENC_DLSET_BAY);
        const unsigned long sectorCount = layout.payloadSize / 64;
        std::printf("backplane sectors, a 4 MiB payload: %lu sectors (%lu requests in all), engine %.2f ms (%.1f ns a "
                    "sector), image check %.2f ms\n", sectorCount, sectors.requests, sectors.pages * 1e3,
                    sectors.pages * 1e9 / sectorCount, sectors.check * 1e3);
        std::printf("goal: none (one library call per 64-byte sector is fixed)\n");

        // CRC: an image whose checksum field is wrong is read whole and
        // refused before anything is sent.
        layout.payloadSize = 256u << 20;
        std::vector<unsigned char> big = buildEnclosureImage(layout);
        big[FWHDR_FIRMWARE_CHECKSUM] ^= 0xFF;
        std::unique_ptr<ImageFile> crcImage = imageFile(big);
        big.clear();
        big.shrink_to_fit();
        const double crc = bestDownload(enclosure, crcImage.get(), ENC_DLSET_MODULE_FIRST, ENC_DL_BAD_CRC, 3);
        std::printf("CRC-32 of the image check: %.0f MB/s over 256 MiB\n", (256u << 20) / crc / 1e6);
        crcImage.reset();

        // WRITE BUFFER chunks: a 16 MiB image (the most the offset field
        // reaches) in chunks of 1,000,000 bytes, and in 16 KiB chunks.
        std::vector<unsigned char> firmware(16u << 20, 0x5A);
        const char* boards[2] = {"SAS BP EXPANDER 0001", "SAS2 BP VQ30    0A10"};
        for (const char* board : boards) {
            g_inquiry = board;
            SASExpanderZEBDevice expander(0, 41, &talker);
            double best = 1e9;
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
