#include "FuzzEngine.h"

#include "HostPaths.h"
#include "ImageFiles.h"
#include "XMLWriter.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <libxml/parser.h>
#include <sstream>
#include <unistd.h>

namespace fuzzengine {

const char* const KERNEL_RELEASE = "2.6.18-92.el5\n";

int answerEngineCommand(const std::string& command, std::string&)
{
    if (command == "uname -r > tempfile") {
        std::ofstream("tempfile", std::ios::trunc) << KERNEL_RELEASE;
        return 0;
    }
    if (command.compare(0, 11, "rm tempfile") == 0) {
        ::unlink("tempfile");
        return 0;
    }
    return 0;
}

fuzzlib::FuzzStoreLib& prepare()
{
    static bool prepared = false;
    FuzzHost& host = FuzzHost::instance();
    fuzzlib::FuzzStoreLib& library = fuzzlib::FuzzStoreLib::instance();
    if (!prepared) {
        prepared = true;
        host.writeHostFile(hostpath::REDHAT_RELEASE, "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n");
        for (const char* absent : {hostpath::VMWARE_RELEASE, hostpath::SUSE_RELEASE, hostpath::ZRT_VERSION,
                                   hostpath::WMX_VERSION, hostpath::NEW_WMX_VERSION})
            host.removeHostFile(absent);
        host.commands = answerEngineCommand;
    }
    return library;
}

ZEBStoreLibTalker* talker()
{
    prepare();
    static ZEBStoreLibTalker* adapter = [] {
        InWorkFolder inWork;
        return new ZEBStoreLibTalker;
    }();
    return adapter;
}

ImageFile* imageOf(const std::uint8_t* data, std::size_t size, const std::string& name)
{
    std::unique_ptr<unsigned char[]> buffer(size ? new unsigned char[size] : nullptr);
    if (size)
        std::memcpy(buffer.get(), data, size);
    return new ImageFile(static_cast<long>(size), std::move(buffer), name, name);
}

ImageFile* imageOf(const std::string& bytes, const std::string& name)
{
    return imageOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), name);
}

std::unique_ptr<ImageFiles> imageSet(const std::vector<std::pair<std::string, std::string>>& images)
{
    std::unique_ptr<ImageFiles> set = emptyImageSet();
    for (const auto& image : images)
        set->addImage(imageOf(image.second, image.first));
    return set;
}

EngineRun::EngineRun() : library(prepare()) {}

ZEBStoreLibTalker* EngineRun::talker() const
{
    return fuzzengine::talker();
}

std::unique_ptr<ImageFiles> emptyImageSet()
{
    return std::unique_ptr<ImageFiles>(new ImageFiles(FuzzHost::instance().hostFile("/no-image-folder")));
}

std::string reportOf(const std::vector<ZEBDevice*>& devices, bool update)
{
    // Without an output file the writer prints to standard output: caught
    // here, nothing touches the disk.
    std::ostringstream text;
    std::streambuf* standardOutput = std::cout.rdbuf(text.rdbuf());
    {
        XMLWriter writer;
        writer.addXMLHeader();
        if (update)
            writer.addUpdateHeader();
        else
            writer.addInventoryHeader();
        for (ZEBDevice* device : devices) {
            if (update)
                writer.addUpdateDeviceInfo(device);
            else
                writer.addInventoryDeviceInfo(device);
        }
        if (update)
            writer.addUpdateFooter(false);
        else
            writer.addInventoryFooter();
    }
    std::cout.rdbuf(standardOutput);
    return text.str();
}

namespace {

void quiet(void*, const xmlError*) {}

}  // namespace

bool isWellFormedXml(const std::string& text)
{
    static bool silenced = (xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(quiet)), true);
    (void)silenced;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr)
        return false;
    xmlFreeDoc(doc);
    return true;
}

std::uint8_t InputReader::byte()
{
    return m_at < m_size ? m_data[m_at++] : 0;
}

unsigned InputReader::word16()
{
    unsigned low = byte();
    return low | static_cast<unsigned>(byte()) << 8;
}

std::string InputReader::part()
{
    std::size_t length = word16();
    std::size_t left = m_at < m_size ? m_size - m_at : 0;
    if (length > left)
        length = left;
    std::string text(reinterpret_cast<const char*>(m_data + m_at), length);
    m_at += length;
    return text;
}

std::string InputReader::rest()
{
    if (m_at >= m_size)
        return std::string();
    std::string text(reinterpret_cast<const char*>(m_data + m_at), m_size - m_at);
    m_at = m_size;
    return text;
}

std::string partOf(const std::string& bytes)
{
    return fuzzlib::le16(static_cast<unsigned>(bytes.size())) + bytes;
}

}  // namespace fuzzengine
