// package.xml of any bytes: the component id read from it is either refused
// or one plain folder name, which becomes a repository folder and part of
// host paths.
#include "FuzzTarget.h"
#include "kavl.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

secureTarvo& client()
{
    // One client for all inputs, in a folder of its own: without the
    // hardware-access library it only reads package.xml here. The host comes
    // first, so that it outlives the client at exit.
    host();
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("packagexml-fuzz-" + std::to_string(getpid()));
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    static std::unique_ptr<secureTarvo> tarvo;
    if (!tarvo) {
        std::filesystem::create_directories(folder.path);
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
