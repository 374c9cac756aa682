// package.xml of any bytes: the component id read from it is either refused
// or one plain folder name, which becomes a repository folder and part of
// host paths.
#include "FuzzTarget.h"
#include "SimHost.h"
#include "kavl.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// A fresh folder that only this process can reach (mkdtemp makes it 0700
// under a name nobody can guess), removed at exit.
struct Folder {
    std::string path;
    Folder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "packagexml-fuzz-XXXXXX").string();
        if (::mkdtemp(&name[0]) == nullptr)
            std::abort();
        path = name;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

secureTarvo& client()
{
    // One client for all inputs, in a folder of its own, on the simulated host
    // whose sandbox is that folder: without the hardware-access library it only
    // reads package.xml there, and its set-up and teardown commands run against
    // the sandbox and sim/bin, never the machine. Statics end in reverse order:
    // the client first, then its host, then the folder.
    static Folder folder;
    static SimHost simHost(folder.path, SIM_BIN_DIR);
    static std::unique_ptr<secureTarvo> tarvo;
    if (!tarvo) {
        setHost(&simHost);
        if (chdir(folder.path.c_str()) != 0)
            std::abort();
        tarvo.reset(new secureTarvo);
    }
    return *tarvo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    secureTarvo& tarvo = client();
    std::ofstream("package.xml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string id = "unchanged";
    if (tarvo.get_comp_id(id)) {
        if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos
            || id.find('\\') != std::string::npos)
            std::abort();
    } else if (id != "unchanged" || tarvo.getKAVLError() != KAVL_PACKAGEXMLERROR) {
        std::abort();
    }
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    return {
        "<SoftwareComponent><SupportedDevices><Device componentID=\"1234\"/></SupportedDevices></SoftwareComponent>",
        "<SoftwareComponent><SupportedDevices><Device componentID=\"9\"/><Device componentID=\"10\"/>"
        "</SupportedDevices><SupportedDevices><Device/></SupportedDevices></SoftwareComponent>",
        "<SoftwareComponent><SupportedDevices><Device componentID=\"../x\"/></SupportedDevices></SoftwareComponent>",
        "<SoftwareComponent><SupportedDevices><Device componentID=\"a&#47;b\"/></SupportedDevices></SoftwareComponent>",
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"..\">]><SoftwareComponent><SupportedDevices>"
        "<Device componentID=\"&e;\"/></SupportedDevices></SoftwareComponent>",
        "<Package/>",
        "",
    };
}
