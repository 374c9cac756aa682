// The journal entry document (device strings, the package entry, the system
// id), the two raw firmware queries and the checks that come before any drop
// box, through the simulated controller and the package's getSystemId.
#include "KavlSim.h"
#include "kavl.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The space before the closing "?>" belongs to the entry document. The tests compare whole
// strings, so a change to the declaration in getJVLXml fails them even when the XML means the
// same.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Puts the getSystemId program into the simulation's work directory. The optional output and mode
// go into files beside it and are written only when non-empty: an empty argument leaves the
// program to its default and does not remove a file from an earlier call. The output is written in
// binary, so line ends and zero bytes arrive unchanged.
void installGetSystemId(const KavlSim& sim, const std::string& output = "", const std::string& mode = "")
{
    fs::copy_file(std::string(SIM_BIN_DIR) + "/getSystemId", sim.workDir() + "/getSystemId",
                  fs::copy_options::overwrite_existing);
    if (!output.empty())
        std::ofstream(sim.workDir() + "/getSystemId.out", std::ios::binary) << output;
    if (!mode.empty())
        std::ofstream(sim.workDir() + "/getSystemId.conf") << "mode=" << mode << "\n";
}

// Replaces the whole manifest on each call, so a loop can feed one case after another. The
// temporary stream is closed at the end of the statement, which puts the text on disk before the
// code under test opens the file. An empty text still leaves a file, one of zero bytes.
void writePackage(const KavlSim& sim, const std::string& text)
{
    std::ofstream(sim.workDir() + "/package.xml", std::ios::binary) << text;
}

// An indented manifest as the package builder writes it; the display name
// carries an ampersand and a comma.
const char* const kPackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<SoftwareComponent schemaVersion="1.0" vendorVersion="6.3.0-0001">
  <Name>
    <Display lang="en">RAID Ctrl &amp; Firmware, 6.3.0</Display>
  </Name>
  <ComponentType value="FRMW"/>
  <versionCompatibilities>
    <verCompat type="FRMW" componentType="BIOS" componentID="159" min_version="1.2.0"/>
    <verCompat type="SW" min_version="2.0">
      <versionSupportedSystems>
        <versionSystemID>04D2</versionSystemID>
      </versionSupportedSystems>
    </verCompat>
    <verCompat type="HW">
      <versionSupportedSystems>
        <versionSystemID>0999</versionSystemID>
      </versionSupportedSystems>
    </verCompat>
  </versionCompatibilities>
  <Name>
    <Display>Read no more</Display>
  </Name>
</SoftwareComponent>
)";

// What kPackage yields for system id 04D2. The display is cut at its comma, and the parsed
// ampersand is escaped again. The FRMW verCompat has no system list and is kept, SW lists 04D2 and
// is kept, and HW lists only 0999 and is dropped. The second Name, after versionCompatibilities,
// does not replace the display. In a verCompat tag no space follows min_version, while a tag
// ending in another attribute has one before its bracket.
const std::string kPackageEntry =
    "<Device AgentID=\"3\" componentID=\"0\" display=\"RAID Ctrl &amp; Firmware\" >"
    "<Application componentType=\"FRMW\" version=\"6.3.0-0001\" display=\"RAID Ctrl &amp; Firmware\" />"
    "<versionCompatibilities>"
    "<verCompat type=\"FRMW\" componentType=\"BIOS\" componentID=\"159\" min_version=\"1.2.0\"></verCompat>"
    "<verCompat type=\"SW\" min_version=\"2.0\"></verCompat>"
    "</versionCompatibilities></Device>";

}  // namespace

TEST(KavlJournalEntry, DeviceStrings)
{
    struct Case {
        const char* what;
        std::string deviceXml;
        std::string devicePart;
    } cases[] = {
        {"a Device without AgentID gets it after its attributes", "<Device componentID=\"5\" display=\"A\"/>",
         "<Device componentID=\"5\" display=\"A\" AgentID=\"3\"/>"},
        {"an AgentID of its own is kept", "<Device AgentID=\"7\" x=\"1\"/>", "<Device AgentID=\"7\" x=\"1\"/>"},
        {"a wrapper's Devices in order, without the white space",
         "<Devices>\n  <Device a=\"1\"/>\n  <Device a=\"2\"/>\n</Devices>",
         "<Device a=\"1\" AgentID=\"3\"/><Device a=\"2\" AgentID=\"3\"/>"},
        {"not well-formed", "<Device a=\"1\"", ""},
        {"an empty wrapper", "<Devices/>", ""},
        {"a wrapper holding only a comment", "<Devices><!-- none --></Devices>", ""},
        {"an empty element before a Device", "<Devices><Empty/><Device a=\"1\"/></Devices>",
         "<Device a=\"1\" AgentID=\"3\"/>"},
        {"a later child that is no Device is replaced by its first child",
         "<A><Device a=\"1\"/><B><Device a=\"2\"/><Device a=\"3\"/></B></A>",
         "<Device a=\"1\" AgentID=\"3\"/><Device a=\"2\" AgentID=\"3\"/><Device a=\"3\" AgentID=\"3\"/>"},
        {"the walk never climbs back", "<A><Device a=\"1\"/><B><Device a=\"2\"/></B><Device a=\"3\"/></A>",
         "<Device a=\"1\" AgentID=\"3\"/><Device a=\"2\" AgentID=\"3\"/>"},
        {"the root's first child is tested as it is", "<A><B><Device a=\"1\"/></B><Device a=\"2\"/></A>",
         "<Device a=\"2\" AgentID=\"3\"/>"},
        {"a comment after the root element", "<Device a=\"1\"/><!-- after -->", "<Device a=\"1\" AgentID=\"3\"/>"},
        {"a processing instruction named Device is no Device",
         "<Devices><?Device aa=\"1\"?><Device a=\"1\"/></Devices>", "<Device a=\"1\" AgentID=\"3\"/>"},
        {"the driver's controller string, as libxml2 lays it out",
         "<Device vendorID=\"1000\" deviceID=\"0060\" display=\"Integrated RAID Controller 0\"><Application "
         "componentType=\"FRMW\" version=\"6.2.0-0014\" display=\"Integrated RAID Controller 0 "
         "Firmware\"></Application></Device>",
         "<Device vendorID=\"1000\" deviceID=\"0060\" display=\"Integrated RAID Controller 0\" AgentID=\"3\">\n"
         "  <Application componentType=\"FRMW\" version=\"6.2.0-0014\" display=\"Integrated RAID Controller 0 "
         "Firmware\"/>\n</Device>"},
    };
    KavlSim sim("kavl-jvl-devices");
    secureTarvo tarvo;
    for (const Case& c : cases)
        EXPECT_EQ(kDeclaration + "<Records>" + c.devicePart + "</Records>", tarvo.getJVLXml("0", c.deviceXml))
            << c.what;
}

// An empty device string selects the package entry, which joins three sources: the component id
// argument, package.xml and the id reported by getSystemId. Here that program runs with its
// default output, which has to name 04D2 for the SW entry to appear.
TEST(KavlJournalEntry, PackageEntryFromTheManifestAndTheSystemId)
{
    KavlSim sim("kavl-jvl-package");
    installGetSystemId(sim);
    writePackage(sim, kPackage);
    secureTarvo tarvo;
    EXPECT_EQ(kDeclaration + "<Records>" + kPackageEntry + "</Records>", tarvo.getJVLXml("0", ""));
}

// The component-id read ends with the parser's global clean-up; the client
// parses package.xml and device strings again after it, in the same process,
// and reads the same (the sanitizer build runs this too).
TEST(KavlJournalEntry, XmlIsParsedAgainAfterTheComponentIdRead)
{
    KavlSim sim("kavl-jvl-after-cleanup");
    installGetSystemId(sim);
    std::string withId = kPackage;
    withId.insert(withId.find("  <ComponentType"),
                  "  <SupportedDevices><Device componentID=\"159\"/></SupportedDevices>\n");
    writePackage(sim, withId);
    const std::string device = "<Device vendorID=\"1000\"><Application version=\"1\"/></Device>";
    secureTarvo tarvo;
    const std::string packageEntry = tarvo.getJVLXml("0", "");
    const std::string deviceEntry = tarvo.getJVLXml("0", device);
    EXPECT_EQ(kDeclaration + "<Records>" + kPackageEntry + "</Records>", packageEntry);
    for (int round = 0; round < 3; ++round) {
        std::string id;
        EXPECT_TRUE(tarvo.get_comp_id(id)) << round;
        EXPECT_EQ(id, "159");
        EXPECT_EQ(tarvo.getJVLXml("0", ""), packageEntry) << round;
        EXPECT_EQ(tarvo.getJVLXml("0", device), deviceEntry) << round;
    }
    // A package that fails the read cleans up too.
    writePackage(sim, "<SoftwareComponent>");
    std::string id = "kept";
    EXPECT_FALSE(tarvo.get_comp_id(id));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_PACKAGEXMLERROR);
    writePackage(sim, withId);
    EXPECT_EQ(tarvo.getJVLXml("0", ""), packageEntry);
    EXPECT_TRUE(tarvo.get_comp_id(id));
}

// Missing inputs do not stop the entry. The attributes come out empty, the versionCompatibilities
// element is left out altogether, and the result is still a complete document.
TEST(KavlJournalEntry, PackageEntryWithoutManifestOrSystemId)
{
    KavlSim sim("kavl-jvl-no-package");
    secureTarvo tarvo;
    EXPECT_EQ(kDeclaration
                  + "<Records><Device AgentID=\"3\" componentID=\"0\" display=\"\" ><Application componentType=\"\" "
                    "version=\"\" display=\"\" /></Device></Records>",
              tarvo.getJVLXml("0", ""));
    // A component id from outside goes in escaped.
    EXPECT_NE(std::string::npos, tarvo.getJVLXml("a\"b", "").find("componentID=\"a&quot;b\""));
}

// Calls getPkgInfo directly, with the system id as an argument, so getSystemId plays no part. The
// function returns the compatibility fragment and hands display, type and version back through its
// arguments, writing only those it finds.
TEST(KavlJournalEntry, ManifestRules)
{
    struct Case {
        const char* what;
        std::string body;          // the root's content
        std::string systemId;
        std::string display, type; // expected out-arguments (start: "keep")
        // Empty when the manifest has no versionCompatibilities, but an empty element pair when it
        // has one and no entry qualifies. A verCompat without a system list is copied once; one
        // with a list is copied once per matching id, so 04D2, 04d2, 04D2 gives two copies for
        // 04D2.
        std::string fragment;
    } cases[] = {
        {"a display without a comma is taken whole", "\n<Name>\n<Display>Plain Name</Display>\n</Name>\n", "",
         "Plain Name", "keep", ""},
        {"without white space the first child is passed over", "<Name><Display>Lost</Display></Name>", "", "keep",
         "keep", ""},
        {"a ComponentType before Name leaves the display alone",
         "\n<ComponentType value=\"FRMW\"/>\n<Name>\n<Display>Late</Display>\n</Name>\n", "", "keep", "FRMW", ""},
        {"the last ComponentType before versionCompatibilities wins; nothing after it is read",
         "<ComponentType value=\"A\"/><ComponentType value=\"B\"/><versionCompatibilities/>"
         "<ComponentType value=\"C\"/>",
         "", "keep", "B", "<versionCompatibilities></versionCompatibilities>"},
        {"a verCompat without attributes, and one without a list whatever the id",
         "<versionCompatibilities>\n<verCompat/>\n<verCompat componentID=\"9\">\n</verCompat>\n"
         "</versionCompatibilities>",
         "", "keep", "keep",
         "<versionCompatibilities><verCompat ></verCompat><verCompat componentID=\"9\" ></verCompat>"
         "</versionCompatibilities>"},
        {"an id listed twice is taken twice; the match is case-sensitive",
         "<versionCompatibilities>\n<verCompat type=\"T\">\n<versionSupportedSystems>\n"
         "<versionSystemID>04D2</versionSystemID>\n<versionSystemID>04d2</versionSystemID>\n"
         "<versionSystemID>04D2</versionSystemID>\n</versionSupportedSystems>\n</verCompat>\n"
         "</versionCompatibilities>",
         "04D2", "keep", "keep",
         "<versionCompatibilities><verCompat type=\"T\" ></verCompat><verCompat type=\"T\" ></verCompat>"
         "</versionCompatibilities>"},
        {"a list without the id, or an empty id, leaves it out",
         "<versionCompatibilities>\n<verCompat type=\"T\">\n<versionSupportedSystems>\n"
         "<versionSystemID>04D2</versionSystemID>\n</versionSupportedSystems>\n</verCompat>\n"
         "</versionCompatibilities>",
         "", "keep", "keep", "<versionCompatibilities></versionCompatibilities>"},
        {"attribute values are escaped", "<versionCompatibilities>\n<verCompat type=\"a&lt;b\"/>\n"
                                         "</versionCompatibilities>",
         "", "keep", "keep",
         "<versionCompatibilities><verCompat type=\"a&lt;b\" ></verCompat></versionCompatibilities>"},
    };
    KavlSim sim("kavl-jvl-manifest");
    for (const Case& c : cases) {
        writePackage(sim, "<SoftwareComponent>" + c.body + "</SoftwareComponent>");
        // Starting from "keep" tells an argument that was left alone from one that was set to an
        // empty string.
        std::string display = "keep", type = "keep", version = "keep";
        EXPECT_EQ(c.fragment, getPkgInfo(c.systemId, display, type, version)) << c.what;
        EXPECT_EQ(c.display, display) << c.what;
        EXPECT_EQ(c.type, type) << c.what;
        // These roots carry no vendorVersion attribute, so the version argument has to stay as it
        // was.
        EXPECT_EQ("keep", version) << c.what;
    }
    // No manifest, or another root: nothing is touched.
    for (const char* text : {"", "<Package vendorVersion=\"1\"/>"}) {
        // The first text makes a manifest of zero bytes, not an absent one. The second has a
        // vendorVersion, which must not be read because the root is not SoftwareComponent.
        writePackage(sim, text);
        std::string display = "keep", type = "keep", version = "keep";
        EXPECT_EQ("", getPkgInfo("", display, type, version));
        // Dropping the four letters of "keep" from type and version leaves two empty strings, so
        // the sum is a single "keep" when nothing was written.
        EXPECT_EQ("keep", display + type.substr(4) + version.substr(4));
    }
}

// getSysID looks in the program's output for a "System ID" label that follows a line end, and
// takes the id up to the next line end, without a leading 0x. At least five characters must follow
// the label on its line: ":ABCD" has exactly five and is accepted, ": AB" has four and gives
// nothing. Every failure is reported as an empty id.
TEST(KavlJournalEntry, SystemIdFromGetSystemId)
{
    struct Case {
        std::string output;
        std::string mode;
        std::string id;
    } cases[] = {
        {"Rack\nSystem ID: 04D2\n", "", "04D2"},
        {"Rack\nSystem ID: 0x04D2\nMore\n", "", "04D2"},
        {"Rack\nSystem ID:ABCD\n", "", "ABCD"},
        {"System ID: 04D2\nRack\n", "", ""},        // the first line has no line end before it
        {"Rack\nSystem ID: AB\n", "", ""},          // fewer than five characters after "System ID"
        {"Rack\nSystem ID: 04D2", "", ""},          // no line end after the id
        {"Rack\nSystem ID\n", "", ""},
        {std::string("Rack\0\nSystem ID: 04D2\n", 21), "", ""},  // the text ends at its first zero byte
        {"Rack\nSystem ID: 04D2\n", "silent", ""},
        {"Rack\nSystem ID: 04D2\n", "fail", ""},
    };
    for (const Case& c : cases) {
        KavlSim sim("kavl-jvl-sysid");
        installGetSystemId(sim, c.output, c.mode);
        EXPECT_EQ(c.id, getSysID()) << c.output << " " << c.mode;
    }
    // Here getSystemId is not installed at all; the result is the same empty id as for a program
    // that fails.
    KavlSim sim("kavl-jvl-sysid-missing");
    EXPECT_EQ("", getSysID());
}

// Fixes the order inside UpdateJVL: the entry is built and logged, then the session is checked,
// then the mode. Each refusal comes before any request is sent and before JvlRequest is changed.
TEST(KavlJournalEntry, TheEntryIsBuiltAndLoggedBeforeTheChecks)
{
    KavlSim sim("kavl-jvl-checks");
    sim.debugMarker();
    installGetSystemId(sim);
    writePackage(sim, kPackage);
    secureTarvo tarvo;
    // JvlRequest is a global that other tests fill as well. Replacing its content with one marked
    // entry lets the end of the test show that the refused calls neither cleared the list nor
    // added to it.
    JvlRequest.assign(1, cfgEntry());
    JvlRequest[0].source = "earlier";
    sim.clearControllerLog();

    // No session: 2, and no drop box; the entry went to the debug file first.
    EXPECT_FALSE(tarvo.UpdateJVL("0", jvl_update_records, ""));
    EXPECT_EQ(KAVL_NOTARVOSESS, tarvo.getKAVLError());
    std::vector<std::string> texts = sim.debugTexts();
    std::vector<std::string> expected = {"JVL entry: " + kDeclaration + "<Records>" + kPackageEntry + "</Records>",
                                         "UpdateJVL called with NO Active Session", "UpdateJVL Failed."};
    // Guards the iterator arithmetic below: with fewer than three lines, end() - 3 would point
    // before the start of the vector.
    ASSERT_GE(texts.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(texts.end() - 3, texts.end()));
    EXPECT_TRUE(sim.requests().empty());

    // A query mode: 32, still no drop box; the list keeps the earlier entry.
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // Drops whatever opening the session sent, so that the check after the loop counts only
    // requests made by UpdateJVL.
    sim.clearControllerLog();
    for (exmlMode mode : {jvl_query_current_records, jvl_query_dependency, filecopy}) {
        EXPECT_FALSE(tarvo.UpdateJVL("0", mode, "<Device/>"));
        EXPECT_EQ(KAVL_INVJVLREQ, tarvo.getKAVLError());
    }
    EXPECT_TRUE(sim.requests().empty());
    ASSERT_EQ(1u, JvlRequest.size());
    EXPECT_EQ("earlier", JvlRequest[0].source);
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlFirmwareQueries, DependencyCheckSupportByVersion)
{
    struct Case {
        int monolithic;
        int major, minor;
        int supported;
    } cases[] = {
        // Monolithic servers from 1.30 on; the version counts as a whole.
        {1, 1, 30, 1}, {1, 1, 29, 0}, {1, 0, 99, 0}, {1, 2, 10, 1}, {1, 2, 30, 1},
        // Modular servers from 2.20 on.
        {0, 2, 20, 1}, {0, 2, 19, 0}, {0, 1, 50, 0}, {0, 3, 0, 1}, {0, 3, 19, 1}, {0, 3, 20, 1},
    };
    KavlSim sim("kavl-depcheck-support");
    secureTarvo tarvo;
    for (const Case& c : cases) {
        // Knobs keep their value until they are set again or cleared, so each case sets all three.
        // The one client must follow every change, which means it asks the controller anew on each
        // call.
        sim.knob("monolithic", std::to_string(c.monolithic));
        sim.knob("fw_major", std::to_string(c.major));
        sim.knob("fw_minor", std::to_string(c.minor));
        sim.clearControllerLog();
        EXPECT_EQ(c.supported, tarvo.isDepCheckSupported()) << c.monolithic << " " << c.major << "." << c.minor;
        // The version query first, then the server kind; both raw, no session.
        EXPECT_EQ((std::vector<std::string>{"c0 bf 01", "c0 bd"}), sim.requests());
    }
    EXPECT_FALSE(sim.anyViolation());
}

// Both queries have three results: 1 for yes, 0 for no and -1 when the call itself failed. The
// steps build on each other, since knobs set earlier stay in force until they are cleared.
TEST(KavlFirmwareQueries, FailedAndRefusedCalls)
{
    KavlSim sim("kavl-depcheck-failures");
    sim.debugMarker();
    secureTarvo tarvo;
    sim.knob("monolithic", "1");
    EXPECT_EQ(1, tarvo.isMonolithic());
    EXPECT_EQ("Monolithic Ostrel System", sim.debugTexts().back());
    sim.knob("monolithic", "0");
    EXPECT_EQ(0, tarvo.isMonolithic());
    EXPECT_EQ("Modular Ostrel System", sim.debugTexts().back());
    sim.knob("callfail.cmd.bd", "1");
    EXPECT_EQ(-1, tarvo.isMonolithic());
    EXPECT_EQ("VELX Command ERROR", sim.debugTexts().back());

    // A failed kind query applies the monolithic thresholds: 1.30 is enough.
    sim.knob("fw_major", "1");
    sim.knob("fw_minor", "30");
    EXPECT_EQ(1, tarvo.isDepCheckSupported());
    // The monolithic knob is still 0 from above. With the kind query working again, the same 1.30
    // is measured against the modular 2.20 and no longer passes.
    sim.clearKnob("callfail.cmd.bd");
    EXPECT_EQ(0, tarvo.isDepCheckSupported()) << "modular, 1.30 is too old";

    // A refused version query says no; a failed call says -1.
    sim.knob("cc.cmd.bf", "0xc1");
    // The difference between 0 and -1 matters to doDepCheck: on 0 it reports success without
    // asking the controller for a verdict, on -1 it goes on with the check.
    EXPECT_EQ(0, tarvo.isDepCheckSupported());
    sim.clearKnob("cc.cmd.bf");
    sim.knob("callfail.cmd.bf", "1");
    EXPECT_EQ(-1, tarvo.isDepCheckSupported());
    sim.clearKnob("callfail.cmd.bf");

    // Without a bound entry point the queries count as failed calls.
    KVIPMCommandFn bound = pfnCommand;
    pfnCommand = nullptr;
    EXPECT_EQ(-1, tarvo.isMonolithic());
    EXPECT_EQ(-1, tarvo.isDepCheckSupported());
    // The entry point is a global, so it must be put back before later tests use it. The checks in
    // between are EXPECTs, which do not return early, so this line is reached even if one fails.
    pfnCommand = bound;
    EXPECT_EQ(KAVL_OK_CODE, tarvo.getKAVLError()) << "the raw queries store no code";
    EXPECT_FALSE(sim.anyViolation());
}

// The support query comes before the session and mode checks in doDepCheck. Firmware that is too
// old therefore ends the call with 1 at once: only the two raw queries go out, no drop box is
// created and the caller's stream stays as it was.
TEST(KavlDependencyCheck, FirmwareWithoutTheServiceReportsSuccess)
{
    KavlSim sim("kavl-depcheck-unsupported");
    sim.debugMarker();
    // 1.10 lies below both thresholds, 1.30 and 2.20, so the outcome does not depend on the server
    // kind, which this test leaves unset.
    sim.knob("fw_major", "1");
    sim.knob("fw_minor", "10");
    secureTarvo tarvo;
    for (exmlMode mode : {jvl_query_dependency, jvl_update_records}) {
        std::stringstream answer;
        answer << "kept";
        sim.clearControllerLog();
        EXPECT_EQ(1, tarvo.doDepCheck(answer, mode)) << "no session, any mode";
        EXPECT_EQ("kept", answer.str());
        EXPECT_EQ(KAVL_OK_CODE, tarvo.getKAVLError());
        EXPECT_EQ((std::vector<std::string>{"c0 bf 01", "c0 bd"}), sim.requests());
        EXPECT_EQ("Dependency Checking is NOT supported by the Ostrel FW.  Reporting success", sim.debugTexts().back());
    }
    EXPECT_FALSE(sim.anyViolation());
}
