// The simulated SAS adapters take only whole firmware of their own model, and
// report what they were flashed with.
#include "SASImageBuilder.h"
#include "StoreLibSandbox.h"

#include "StoreLibRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

using namespace storelibtest;

namespace {

// One download of a case and what must come of it. The return code is compared exactly, while note
// is looked for behind "note=" in the simulator's log line, so a shortened note still matches.
struct Flash {
    U8 type;
    std::vector<unsigned char> image;
    U32 rc;
    const char* note;
};

// A case runs its flashes in order against one loaded library and then checks the package once, so
// that string is the sum of all of them.
struct AdapterCase {
    const char* name;
    int gen;
    std::vector<Flash> flashes;
    std::string package;   // what (1,0) reports afterwards
};

// Sets the version first and calls change last, so a case may override any field. The parameter is
// a plain function pointer: the lambdas handed in must not capture anything.
Sas1ImageLayout layoutWith(void (*change)(Sas1ImageLayout&))
{
    Sas1ImageLayout layout;
    layout.version = "00.25.48.00";
    change(layout);
    return layout;
}

// The same image that Gen2Three flashes with success, plus one byte, so the extra byte alone
// causes the refusal.
std::vector<unsigned char> oddSized()
{
    std::vector<unsigned char> image = buildSas2Firmware(7, 15, 0, 0);
    image.push_back(0);
    return image;
}

// Each refused case expects the package string that the scenario starts with, which proves that a
// refusal changes nothing. Gen1Both expects firmware and BIOS versions joined, while Gen2Three
// expects the firmware version alone although it also flashes a BIOS and a BSD.
std::vector<AdapterCase> adapterCases()
{
    const auto bootRom = buildSasBootRom("2.07.00.02 x");
    return {
        {"Gen1Both", 1,
         {{0, buildSas1Firmware(layoutWith([](Sas1ImageLayout&) {})), 0, "flashed fw=00.25.48.00"},
          {1, bootRom, 0, "flashed bios=2.07.00.02"}},
         "00.25.48.00.2.07.00.02"},
        {"Gen1OtherModel", 1,
         {{0, buildSas1Firmware(layoutWith([](Sas1ImageLayout& l) { l.product = "HBX1IRA"; })), 0x8011,
           "not-this-model product=HBX1IRA"}},
         "00.25.47.00.2.07.00.01"},
        {"Gen1WordSum", 1,
         {{0, buildSas1Firmware(layoutWith([](Sas1ImageLayout& l) { l.zeroSum = false; })), 0x8011, "firmware-not-whole"}},
         "00.25.47.00.2.07.00.01"},
        {"Gen1NoSignatures", 1,
         {{0, buildSas1Firmware(layoutWith([](Sas1ImageLayout& l) { l.signatures = false; })), 0x8011,
           "no-mpi-signatures"}},
         "00.25.47.00.2.07.00.01"},
        {"Gen1NoBsd", 1, {{3, bootRom, 0x800F, "no-bsd-on-this-generation"}}, "00.25.47.00.2.07.00.01"},
        {"Gen2Three", 2,
         {{0, buildSas2Firmware(7, 15, 0, 0), 0, "flashed fw=07.15.00.00"},
          {1, bootRom, 0, "flashed bios=2.07.00.02"},
          {3, bootRom, 0, "flashed bsd=2.07.00.02"}},
         "07.15.00.00"},
        {"Gen2NotMultipleOf4", 2, {{0, oddSized(), 0x8011, "firmware-not-whole"}}, "07.00.00.00"},
        {"Gen2TooSmall", 2, {{0, std::vector<unsigned char>(28, 0), 0x8011, "firmware-too-small"}}, "07.00.00.00"},
    };
}

Block forController(U8 cmdType, U8 cmd, U32 ctrlId, std::size_t size)
{
    Block b(cmdType, cmd, size);
    b.lcp.ctrlId = ctrlId;
    return b;
}

}  // namespace

TEST(SimAdapters, FlashChecksAndVersions)
{
    for (const AdapterCase& c : adapterCases()) {
        StoreLibSandbox sb(std::string("simadapters-") + c.name, {c.gen});
        sb.scenario("controller gen=1 id=0 product=\"A\" package=\"00.25.47.00.2.07.00.01\" fw=00.25.47.00 "
                    "bios=2.07.00.01 subdevice=0x1f10\n"
                    "controller gen=2 id=0 product=\"B\" package=\"07.00.00.00\" subdevice=0x1f1d\n");
        void* handle = dlopen(sb.box().file(kLibraryFiles[c.gen]).c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, handle) << c.name;
        auto entry = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(
            dlsym(handle, c.gen == 1 ? "ProcessLibCommandIR" : "ProcessLibCommandIR2"));
        ASSERT_NE(nullptr, entry) << c.name;
        // The generation sits in the top byte of the controller id: 0x01000000 for generation 1,
        // 0x02000000 for generation 2.
        const U32 ctrl = c.gen == 1 ? 0x01000000 : 0x02000000;
        Block init = forController(0, 0, ctrl, sizeof(SL_CTRL_LIST_T));
        ASSERT_EQ(0u, entry(&init.lcp)) << c.name;
        for (const Flash& f : c.flashes) {
            Block flash = forController(1, 3, ctrl, f.image.size());
            // The block was made with the image's size, so the copy fills its data exactly.
            std::copy(f.image.begin(), f.image.end(), flash.data.begin());
            flash.lcp.pdRef.deviceId = 0xFFFE;
            // The type picks what is flashed; by the expected notes 0 is firmware, 1 the BIOS and
            // 3 the BSD.
            flash.lcp.cmdParam_1b[0] = f.type;
            EXPECT_EQ(f.rc, entry(&flash.lcp)) << c.name;
        }
        Block info = forController(1, 0, ctrl, sizeof(MR_CTRL_INFO));
        ASSERT_EQ(0u, entry(&info.lcp)) << c.name;
        EXPECT_EQ(c.package, std::string(reinterpret_cast<const MR_CTRL_INFO*>(info.data.data())->packageVersion))
            << c.name;
        // The exit command goes through entry, so it has to come before dlclose, which ends the
        // use of that pointer.
        Block exit(0, 9, 0);
        entry(&exit.lcp);
        dlclose(handle);
        std::vector<std::string> flashes = sb.calls(c.gen, "1,3");
        // This must stop the test on a mismatch, because the loop below indexes c.flashes by the
        // position of the log line.
        ASSERT_EQ(c.flashes.size(), flashes.size()) << c.name;
        for (std::size_t i = 0; i < flashes.size(); ++i)
            EXPECT_TRUE(has(flashes[i], std::string("note=") + c.flashes[i].note)) << c.name << ": " << flashes[i];
    }
}
