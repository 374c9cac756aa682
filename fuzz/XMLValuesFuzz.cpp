// Device values of any bytes in the report's records and the journal string:
// the result must always parse as XML.
#include "FuzzTarget.h"
#include "TestDevices.h"
#include "XMLWriter.h"

#include <cstdlib>
#include <libxml/parser.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built from pointer and length, so zero bytes in the input stay in the string.
    std::string input(reinterpret_cast<const char*>(data), size);
    // With 5 bytes the name gets the first 2 and the version the other 3; the firmware level gets
    // all 5.
    std::size_t half = input.size() / 2;
    TestController controller;
    controller.setName(input.substr(0, half));
    controller.setImageVersion(input.substr(half));
    controller.setFirmwareLevel(input);
    XMLWriter writer;
    writer.addJVLUpdateDeviceInfo(&controller);
    std::string text = writer.xmlStr.str();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "journal.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Without XML_PARSE_RECOVER, libxml2 returns null for text that is not well formed; the abort
    // turns that into a crash the fuzzer records.
    if (doc == nullptr)
        std::abort();
    xmlFreeDoc(doc);
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    // The explicit length 8 keeps the zero byte and the text after it.
    return {"Temvar RAID 8i", "a&b<c>\"d'e", std::string("nul\0byte", 8), "\x01\x02\x1f\x7f", "\xc3\xa9t\xc3\xa9",
            "\xed\xa0\x80 surrogate", "\xef\xbf\xbe", "\xf4\x90\x80\x80", "12.0.1-0091X"};
}
