// The controller base against hostile library records: a library entry point
// of the test's own answers controller information whose counts and text
// fields run to the end of their room. Every read must stay inside its field.
#include "FakeHost.h"
#include "HostPaths.h"
#include "StoreLibRecords.h"
#include "TestDevices.h"
#include "TestProcess.h"
#include "XMLWriter.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

namespace {

// The entry point is a plain function without a context argument, so the tests hand it their
// records through these globals and must fill them before a controller is built.
MR_CTRL_INFO g_info;
MR_DRV_PCI_INFORMATION g_pci;

// Answers library commands with success without touching their data, copies out the two crafted
// records, and refuses everything else with 0x8004.
U32 craftedLibrary(SL_LIB_CMD_PARAM_T* block)
{
    if (block->cmdType == SL_CMD_TYPE_LIBRARY)
        return SL_SUCCESS;
    // The size must match exactly, so the copy cannot run past the caller's buffer.
    if (block->cmdType == SL_CMD_TYPE_CTRL && block->cmd == SL_GET_CTRL_INFO && block->dataSize == sizeof g_info) {
        std::memcpy(block->pData, &g_info, sizeof g_info);
        return SL_SUCCESS;
    }
    if (block->cmdType == SL_CMD_TYPE_CTRL && block->cmd == SL_GET_PCI_INFO && block->dataSize == sizeof g_pci) {
        std::memcpy(block->pData, &g_pci, sizeof g_pci);
        return SL_SUCCESS;
    }
    return 0x8004;
}

// Its address serves as the library handle, which merely has to be non-null.
int g_handle;

// Every library "loads" as the crafted entry point.
class CraftedLibraryHost : public FakeHost {
public:
    explicit CraftedLibraryHost(const Sandbox& box)
    {
        answer("./doRPM.sh > /dev/null 2>&1", 0);
        answer("rpm -e kolvadm-storelib-sysfs.i386 > /dev/null 2>&1", 0);
        answer("rm rpm_rc > /dev/null 2>&1", 0);
        // These paths lead to a file that is not created, so the release files of the machine
        // running the tests have no influence.
        for (const char* fixed : {hostpath::VMWARE_RELEASE, hostpath::REDHAT_RELEASE, hostpath::SUSE_RELEASE,
                                  hostpath::ZRT_VERSION, hostpath::WMX_VERSION, hostpath::NEW_WMX_VERSION})
            pathMap[fixed] = box.file("absent");
    }
    void* loadLibrary(const std::string& file, int) override
    {
        libraries.push_back(file);
        return &g_handle;
    }
    // Every symbol name resolves to the crafted entry point.
    void* findSymbol(void*, const std::string&) override { return reinterpret_cast<void*>(&craftedLibrary); }
    int unloadLibrary(void*) override { return 0; }
};

// A record with no NUL anywhere: any read past a field picks up 'Q'.
void fillWithGarbage()
{
    std::memset(&g_info, 'Q', sizeof g_info);
    std::memset(&g_pci, 0, sizeof g_pci);
    g_info.pci.vendorId = 0x1000;
    // Left as 'Q' bytes the count would be huge. With 0 a test has no components until it sets
    // them up itself.
    g_info.imageComponentCount = 0;
}

// Fills the whole field first and then lays the text over its start, cutting it at width. Unless
// fill is NUL or the text contains one, the field ends without a terminator.
void setText(char* field, std::size_t width, const std::string& text, char fill)
{
    std::memset(field, fill, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

TEST(BasesRecord, FullTextFieldsStayInside)
{
    Sandbox box("bases-record-full");
    CraftedLibraryHost fake(box);
    fillWithGarbage();
    const std::string product(80, 'P');
    // 5 + 91 = 96 characters fill the version field, as 80 fill the product name. One byte read
    // too many or too few would change the strings compared below.
    const std::string package = "1.2.3" + std::string(91, 'V');
    setText(g_info.productName, sizeof g_info.productName, product, 'P');
    setText(g_info.packageVersion, sizeof g_info.packageVersion, package, 'V');
    {
        ZEBStoreLibTalker talker;
        TestController controller(0, 2, &talker);
        EXPECT_EQ(package, controller.getFirmwareLevel());
        EXPECT_EQ(product + " Controller 2", controller.getDeviceName());
        EXPECT_EQ(0x1000u, controller.getVendorPciId());
    }
}

TEST(BasesRecord, ComponentWalkStaysInside)
{
    Sandbox box("bases-record-comp");
    CraftedLibraryHost fake(box);
    fillWithGarbage();
    // A blank package version makes the controller look for its level among the components.
    setText(g_info.packageVersion, sizeof g_info.packageVersion, "", ' ');  // blank, no NUL
    // More components than the array holds; what lies behind it looks like
    // components named APP.
    g_info.imageComponentCount = 0xFFFFFFFFu;
    // If the walk trusted the count, it would find a matching name in here and take a wrong
    // version.
    for (std::size_t i = 0; i < sizeof g_info.reserved2; ++i)
        g_info.reserved2[i] = static_cast<U8>("APP"[i % 3]);
    for (unsigned i = 0; i + 1 < MR_MAX_IMAGE_COMPONENTS; ++i) {
        MR_FLASH_COMP_INFO& c = g_info.imageComponent[i];
        setText(c.name, sizeof c.name, "XXXXXXAP", 'X');  // "APP" only across the field end
        // The leading P completes the "AP" at the end of the name before it. A search running on
        // into this field would match and report one of these versions.
        setText(c.version, sizeof c.version, "P9.9", 'Z');
    }
    MR_FLASH_COMP_INFO& last = g_info.imageComponent[MR_MAX_IMAGE_COMPONENTS - 1];
    // The one name that holds APP within its own 8 bytes, placed in the last slot: a walk that
    // stops a slot early misses it.
    setText(last.name, sizeof last.name, "MAINAPPS", 'S');
    // 3 + 29 = 32 characters fill the version field, again without a NUL.
    const std::string version = "7.0" + std::string(29, 'W');
    setText(last.version, sizeof last.version, version, 'W');
    {
        ZEBStoreLibTalker talker;
        TestController controller(0, 0, &talker);
        EXPECT_EQ(version, controller.getFirmwareLevel());
        EXPECT_EQ(15u, controller.getUpdateStatus());
    }
}

TEST(BasesRecord, HostileProductNameGivesAWellFormedDocument)
{
    Sandbox box("bases-record-hostile");
    CraftedLibraryHost fake(box);
    fillWithGarbage();
    // The name mixes characters that XML must escape with two control characters and a byte that
    // is not valid UTF-8. Each of those last three comes out as a question mark.
    setText(g_info.productName, sizeof g_info.productName, std::string("Bad & \"Co\" <x>\x01\x1f\xFE"), '\0');
    setText(g_info.packageVersion, sizeof g_info.packageVersion, "1.0'&", '\0');
    const std::string out = box.file("inventory.xml");
    {
        ZEBStoreLibTalker talker;
        TestController controller(0, 0, &talker);
        XMLWriter writer;
        writer.setFileName(out);
        writer.addXMLHeader();
        writer.addInventoryHeader();
        writer.addInventoryDeviceInfo(&controller);
        writer.addInventoryFooter();
    }
    // The writer has been destroyed at this point, before its file is read.
    const std::string doc = readFile(out);
    // Without the recover option the parser returns null for a document that is not well formed,
    // which is the main check here. NONET keeps it off the network.
    xmlDoc* parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "inventory.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(nullptr, parsed) << doc;
    // Taking the first child as the device relies on there being no white space between the tags,
    // which would show up as a text node.
    xmlNode* device = xmlDocGetRootElement(parsed)->children;
    ASSERT_NE(nullptr, device);
    // xmlGetProp returns a copy with the escapes resolved, to be released with xmlFree.
    xmlChar* display = xmlGetProp(device, reinterpret_cast<const xmlChar*>("display"));
    EXPECT_STREQ("Bad & \"Co\" <x>??? Controller 0", reinterpret_cast<const char*>(display));
    xmlFree(display);
    xmlChar* version = xmlGetProp(device->children, reinterpret_cast<const xmlChar*>("version"));
    EXPECT_STREQ("1.0'&", reinterpret_cast<const char*>(version));
    xmlFree(version);
    xmlFreeDoc(parsed);
}

}  // namespace
