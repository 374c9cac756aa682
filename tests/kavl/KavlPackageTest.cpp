// Package staging: the component id from package.xml, the folder listings,
// and (with the repository partition attached) the queue of the first call.
#include "KavlSim.h"
#include "kavl.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string package(const std::string& devices)
{
    return "<?xml version=\"1.0\"?>\n<SoftwareComponent>\n" + devices + "</SoftwareComponent>\n";
}

}  // namespace

TEST(KavlPackage, ComponentIdFromPackageXml)
{
    struct Case {
        const char* what;
        std::string xml;   // empty: no package.xml at all
        const char* id;    // null: 53
    };
    const Case cases[] = {
        {"one id", package("<SupportedDevices><Device componentID=\"1234\"/></SupportedDevices>"), "1234"},
        {"text order", package("<SupportedDevices><Device componentID=\"9\"/><Device componentID=\"10\"/>"
                               "</SupportedDevices>"), "10"},
        {"several lists", package("<SupportedDevices><Device/></SupportedDevices>"
                                  "<SupportedDevices><Device componentID=\"B7\"/></SupportedDevices>"), "B7"},
        {"names with shell characters", package("<SupportedDevices><Device componentID=\"a&amp;b'; $(x)\"/>"
                                                "</SupportedDevices>"), "a&b'; $(x)"},
        {"no file", "", nullptr},
        {"not well-formed", "<SoftwareComponent><SupportedDevices>", nullptr},
        {"other root", "<Package><SupportedDevices><Device componentID=\"1\"/></SupportedDevices></Package>", nullptr},
        {"no componentID", package("<SupportedDevices><Device id=\"1\"/></SupportedDevices>"), nullptr},
        {"empty componentID", package("<SupportedDevices><Device componentID=\"\"/></SupportedDevices>"), nullptr},
        {"no SupportedDevices", package("<Device componentID=\"1\"/>"), nullptr},
        {"deeper Device", package("<SupportedDevices><Group><Device componentID=\"1\"/></Group></SupportedDevices>"),
         nullptr},
        {"id climbing out", package("<SupportedDevices><Device componentID=\"../x\"/></SupportedDevices>"), nullptr},
        {"id of dots", package("<SupportedDevices><Device componentID=\"..\"/></SupportedDevices>"), nullptr},
        {"id with backslash", package("<SupportedDevices><Device componentID=\"a\\b\"/></SupportedDevices>"), nullptr},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-package-id");
        if (!c.xml.empty())
            std::ofstream("package.xml") << c.xml;
        secureTarvo tarvo;
        std::string id = "kept";
        bool found = tarvo.get_comp_id(id);
        EXPECT_EQ(found, c.id != nullptr) << c.what;
        EXPECT_EQ(id, c.id ? c.id : "kept") << c.what;
        EXPECT_EQ(tarvo.getKAVLError(), c.id ? KAVL_OK_CODE : KAVL_PACKAGEXMLERROR) << c.what;
    }
}

TEST(KavlPackage, ListingNamesEverythingButDotsUnsorted)
{
    KavlSim sim("kavl-package-list");
    std::string folder = sim.host().path("/tmp/TRV022/") + "77";
    fs::create_directories(folder + "/current");
    std::ofstream(folder + "/.hidden") << "";
    std::ofstream(folder + "/previous") << "";
    secureTarvo tarvo;
    std::vector<std::string> names = {"stale"};
    // Backslashes separate like slashes.
    ASSERT_TRUE(tarvo.system_specific_list_dir("/tmp/TRV022\\77", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "current", "previous"}));
    EXPECT_FALSE(tarvo.system_specific_list_dir("/tmp/TRV022/77/previous", names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_INTERROR);
    EXPECT_TRUE(string_in_list("current", {"previous", "current"}));
    EXPECT_FALSE(string_in_list("Current", {"previous", "current"}));
    EXPECT_FALSE(string_in_list("", {}));
}
