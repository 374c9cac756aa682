// Journal device strings of any bytes: the walk over the parsed string ends,
// whatever nodes it meets (empty wrappers, comments, processing instructions,
// nodes after the root), and what it takes are Device elements only.
#include "FuzzTarget.h"
#include "kavl.h"

#include <cstdlib>
#include <libxml/parser.h>

namespace {

void quiet(void*, const xmlError*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool silenced = (xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(quiet)), true);
    (void)silenced;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string taken = jvlDeviceElements(input);
    if (!taken.empty() && taken.compare(0, 7, "<Device") != 0)
        std::abort();
    return 0;
}

std::vector<std::string> fuzzSeeds()
{
    return {"<Device a=\"1\"/>",
            "<Devices>\n  <Device a=\"1\"/>\n  <Device AgentID=\"7\"/>\n</Devices>",
            "<A><Device a=\"1\"/><B><Device a=\"2\"/></B><Device a=\"3\"/></A>",
            "<Devices><!-- none --><?pi x?><Empty/></Devices><!-- after -->",
            "<Device vendorID=\"1000\" display=\"a&amp;b\"><Application version=\"1\"></Application></Device>",
            "<Device a=\"1\"",
            "<text><Device/></text>",
            std::string("<Device a=\"\0\"/>", 15)};
}
