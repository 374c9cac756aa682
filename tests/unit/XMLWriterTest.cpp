// The report writer: whole documents against hand-written golden files, the
// number formats and suffix rules, the journal string, and well-formed output
// for hostile field values.
#include "TestDevices.h"
#include "TestProcess.h"
#include "XMLWriter.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

namespace {

// Documents are compared with these files as whole strings, so every byte counts, including spaces
// and a newline at the end of the golden file.
std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

// These values end up in the golden documents as well as in single assertions, so changing one
// means updating the files under GOLDEN_DIR too.
void makeController(TestController& c)
{
    // The argument order is vendor, device, subdevice, subvendor, as the attribute check in
    // NumberFormatsDoNotLeak shows.
    c.setPci(0x1000, 0x60, 0x1f0a, 0x1000);
    // Bus, device and function. The bus is given in decimal here but reports print it in
    // hexadecimal, so 16 comes out as 10.
    c.setLocation(16, 0, 0);
    c.setName("Integrated RAID Controller 0");
    c.setFirmwareLevel("6.2.0-0013");
}

void makeDisk(TestDisk& d)
{
    d.setVselID("12345");
    d.setEnumId("CtrlId 0 DeviceId 8");
    d.setProductID("HDD300SAS");
    d.setFirmwareVersion("S527");
}

void makeEnclosure(TestEnclosure& e)
{
    e.setEnclosureId("54321");
    e.setEnumId("CtrlId 1000000 DeviceId 20");
    e.setName("Backplane");
    // The declared count decides how many slots the writer visits, so it has to agree with the
    // setModule calls below. A test that wants more modules raises both.
    e.setNumberOfSims(2);
    // Slot, module name, firmware version, status. The status belongs to the module, so two
    // modules of one enclosure can report different results.
    e.setModule(0, "Primary", "1.05", 15);
    e.setModule(1, "Secondary", "1.07", 15);
}

// Runs the writer on a file of its own and returns what reached the file.
template <class Body>
std::string writeDocument(const Sandbox& box, Body body)
{
    const std::string out = box.file("out.xml");
    {
        // The inner block ends the writer's life before the file is read. No body calls
        // closeOutput, so the destructor is what finishes the output; reading inside the block
        // could miss buffered text.
        XMLWriter writer;
        writer.setFileName(out);
        body(writer);
    }
    return readFile(out);
}

TEST(XMLWriterGolden, Inventory)
{
    Sandbox box("xmlinv");
    TestController controller;
    TestDisk disk;
    // The numbers here are the hexadecimal ones in the enumeration id that makeEnclosure sets,
    // "CtrlId 1000000 DeviceId 20".
    TestEnclosure enclosure(0x1000000, 0x20, 2, nullptr);
    makeController(controller);
    makeDisk(disk);
    makeEnclosure(enclosure);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        w.addXMLHeader();
        w.addInventoryHeader();
        w.addInventoryDeviceInfo(&controller);
        w.addInventoryDeviceInfo(&disk);
        w.addInventoryDeviceInfo(&enclosure);
        w.addInventoryFooter();
    });
    EXPECT_EQ(golden("report-inventory.xml"), doc);
}

TEST(XMLWriterGolden, Execution)
{
    Sandbox box("xmlexec");
    TestController controller;
    TestDisk disk;
    TestEnclosure enclosure;
    makeController(controller);
    controller.setImageVersion("6.2.0-0014");
    // The status is a decimal message id while the error word below is printed in hexadecimal, so
    // this one record exercises both number formats.
    controller.setStatus(22);
    controller.setError(0x8002);
    makeDisk(disk);
    disk.setImageVersion("S528");
    disk.setStatus(15);
    makeEnclosure(enclosure);
    enclosure.setImageVersion("1.08");
    enclosure.setModule(0, "Primary", "1.05", 7);  // absent: no record
    enclosure.setModule(1, "Secondary", "1.07", 0);
    enclosure.setReboot(true);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        w.addXMLHeader();
        w.addUpdateHeader();
        w.addUpdateDeviceInfo(&controller);
        w.addUpdateDeviceInfo(&disk);
        w.addUpdateDeviceInfo(&enclosure);
        // A message that belongs to no device. It is written after the last device and before the
        // footer closes the root element.
        w.addError(9);
        w.addUpdateFooter(true);
    });
    EXPECT_EQ(golden("report-execution.xml"), doc);
}

TEST(XMLWriterGolden, JournalStrings)
{
    // No file name is set: the journal text is collected in xmlStr and checked there, not in an
    // output document.
    XMLWriter writer;
    TestController controller;
    makeController(controller);
    controller.setImageVersion("6.2.0-0014");
    writer.addJVLUpdateDeviceInfo(&controller);
    EXPECT_EQ(golden("journal-controller.xml"), writer.xmlStr.str());

    // Every other kind replaces the string with an empty one.
    TestDisk disk;
    makeDisk(disk);
    writer.addJVLUpdateDeviceInfo(&disk);
    EXPECT_EQ("", writer.xmlStr.str());
    // Fills the string again. Without this it would still be empty from the disk, and the
    // enclosure check below would pass even if the call did nothing.
    writer.addJVLUpdateDeviceInfo(&controller);
    TestEnclosure enclosure;
    makeEnclosure(enclosure);
    writer.addJVLUpdateDeviceInfo(&enclosure);
    EXPECT_EQ("", writer.xmlStr.str());
}

TEST(XMLWriter, ModuleSuffixRules)
{
    Sandbox box("xmlmodule");
    TestEnclosure enclosure;
    makeEnclosure(enclosure);
    enclosure.setImageVersion("1.08");
    // One error word for the whole enclosure, while the statuses are per module. Module 1 (status
    // 3) prints it as "RC= 3000011", in hexadecimal without a prefix; module 0 (status 24) ends
    // its message right after "Aborted. ".
    enclosure.setError(0x3000011);
    enclosure.setModule(0, "Primary", "1.05", 24);  // aborted: the device's word is not shown
    enclosure.setModule(1, "Secondary", "1.07", 3);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) { w.addUpdateDeviceInfo(&enclosure); });
    EXPECT_NE(std::string::npos, doc.find("<Message id=\"24\">Device Aborted. </Message>"));
    EXPECT_NE(std::string::npos,
              doc.find("<Message id=\"3\">The operation was not successful due to the failure of the firmware flash "
                       "utility. RC= 3000011</Message>"));
}

TEST(XMLWriter, AllModulesAbsentGiveNoRecord)
{
    Sandbox box("xmlabsent");
    TestEnclosure enclosure;
    makeEnclosure(enclosure);
    // Status 7 marks an absent module. Both declared slots carry it, so neither the inventory nor
    // the update report may leave even an empty element behind.
    enclosure.setModule(0, "Primary", "", 7);
    enclosure.setModule(1, "Secondary", "", 7);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        w.addInventoryDeviceInfo(&enclosure);
        w.addUpdateDeviceInfo(&enclosure);
    });
    EXPECT_EQ("", doc);
}

TEST(XMLWriter, ModuleCountBeyondTheSlotsStopsAtTen)
{
    Sandbox box("xmlslots");
    TestEnclosure enclosure;
    makeEnclosure(enclosure);
    // Twelve modules are declared but only ten slots exist. makeEnclosure fills slots 0 and 1 and
    // the loop fills 2 to 9, so a writer that trusted the count would read past the last slot.
    enclosure.setNumberOfSims(12);
    for (int i = 2; i < ZEB_MAX_SIMS; ++i)
        enclosure.setModule(i, "M" + std::to_string(i), "1.00", 15);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) { w.addInventoryDeviceInfo(&enclosure); });
    // The last slot must still be reported, which catches a limit that stops one too early. The
    // display text is the enclosure name followed by the module name.
    EXPECT_NE(std::string::npos, doc.find("display=\"Backplane M9\""));
    std::size_t records = 0;
    // Counts closing tags, one for each record. Searching again from at + 1 keeps the loop from
    // finding the same tag forever.
    for (std::size_t at = doc.find("</Device>"); at != std::string::npos; at = doc.find("</Device>", at + 1))
        ++records;
    EXPECT_EQ(10u, records);
}

TEST(XMLWriter, UnknownKindGetsNothing)
{
    Sandbox box("xmlother");
    TestOtherDevice other(1, 2, nullptr);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        w.addInventoryDeviceInfo(&other);
        w.addUpdateDeviceInfo(&other);
        w.addJVLUpdateDeviceInfo(&other);
        // Checked inside the body because the writer no longer exists once writeDocument returns.
        EXPECT_EQ("", w.xmlStr.str());
    });
    EXPECT_EQ("", doc);
}

TEST(XMLWriter, StatusOutsideTheTableIsUnknown)
{
    Sandbox box("xmlunknown");
    TestDisk disk;
    makeDisk(disk);
    disk.setStatus(40);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        // One id below the table and one far above it, so both bounds are tested. The id itself is
        // still printed, only the text falls back.
        w.addError(-1);
        w.addError(1000);
        w.addUpdateDeviceInfo(&disk);
    });
    EXPECT_NE(std::string::npos, doc.find("<Message id=\"-1\">Unknown status.</Message>"));
    EXPECT_NE(std::string::npos, doc.find("<Message id=\"1000\">Unknown status.</Message>"));
    EXPECT_NE(std::string::npos,
              doc.find("<SPStatus result=\"false\"><Message id=\"40\">Unknown status. </Message>"));
}

TEST(XMLWriter, NumberFormatsDoNotLeak)
{
    // Hexadecimal of the PCI ids and of the error word must not turn the next
    // message id (decimal) into hexadecimal, nor the other way round.
    Sandbox box("xmlnumbers");
    // The order of the two records matters: the first leaves the stream just after a hexadecimal
    // error word, and the second must then print its own ids and its decimal message id correctly.
    TestController controller;
    makeController(controller);
    controller.setLocation(0x1a, 0x1c, 7);
    controller.setStatus(15);
    controller.setError(0xabc);
    TestController second;
    makeController(second);
    // Four digits is a minimum width, not a limit: 0 becomes 0000 and 0xa becomes 000a, but
    // 0x12345 keeps all five digits.
    second.setPci(0xffff, 0x12345, 0, 0xa);
    second.setStatus(11);
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        w.addUpdateDeviceInfo(&controller);
        w.addUpdateDeviceInfo(&second);
    });
    EXPECT_NE(std::string::npos, doc.find("bus=\"1a\" device=\"1c\" function=\"7\""));
    // Had the hexadecimal of the PCI ids leaked, this id would read f instead of 15.
    EXPECT_NE(std::string::npos, doc.find("<Message id=\"15\">An update is not needed for this device. RC= abc<"));
    EXPECT_NE(std::string::npos,
              doc.find("vendorID=\"ffff\" deviceID=\"12345\" subDeviceID=\"0000\" subVendorID=\"000a\""));
    // In hexadecimal this id would read b.
    EXPECT_NE(std::string::npos, doc.find("<Message id=\"11\">"));
}

TEST(XMLWriter, UnopenableFileGoesToStandardOutput)
{
    Sandbox box("xmlstdout");
    testing::internal::CaptureStdout();
    {
        XMLWriter writer;
        // The folder is never created, so opening the file fails.
        writer.setFileName(box.file("missing-folder/out.xml"));
        writer.addXMLHeader();
        writer.addUpdateHeader();
        writer.addUpdateFooter(false);
    }
    // Text still held in the stream's buffer would be missing from the captured output.
    std::cout.flush();
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QRXExecution lang=\"en\">"
              "<RebootRequired>0</RebootRequired></QRXExecution>",
              testing::internal::GetCapturedStdout());
}

// Standard output that refuses the document is said on standard error, as a
// file that does.
TEST(XMLWriter, StandardOutputThatLosesTheDocumentIsReported)
{
    // Takes nothing: every write out fails.
    struct Refusing : std::streambuf {
        // The buffer has no room of its own, so each character written ends up here and is
        // refused.
        int_type overflow(int_type) override { return traits_type::eof(); }
    } refusing;
    std::streambuf* standardOutput = std::cout.rdbuf(&refusing);
    testing::internal::CaptureStderr();
    bool whole;
    {
        XMLWriter writer;
        writer.addXMLHeader();
        // The writer is destroyed after this call but still under capture. The exact match on
        // standard error therefore also proves that the destructor does not report the same
        // failure a second time.
        whole = writer.closeOutput();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Must come before the function ends, since refusing is a local object and std::cout would be
    // left pointing at a dead buffer. Doing it ahead of the assertions keeps their outcome from
    // mattering.
    std::cout.rdbuf(standardOutput);
    std::cout.clear();
    EXPECT_FALSE(whole);
    EXPECT_EQ("Error writing standard output.\n", err);

    // The same steps on a working stream: closeOutput succeeds, nothing is said on standard error
    // and the text arrives.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        XMLWriter writer;
        writer.addXMLHeader();
        EXPECT_TRUE(writer.closeOutput());
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", testing::internal::GetCapturedStdout());
}

TEST(XMLWriter, SecondRunTruncatesTheFile)
{
    Sandbox box("xmltrunc");
    // The first document is longer than the second and both use the same out.xml, so without
    // truncation its tail would follow the new header.
    writeDocument(box, [](XMLWriter& w) {
        w.addXMLHeader();
        w.addInventoryHeader();
        w.addError(4);
        w.addInventoryFooter();
    });
    const std::string doc = writeDocument(box, [](XMLWriter& w) { w.addXMLHeader(); });
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", doc);
}

struct EscapeCase {
    // A plain C string, so a zero byte cannot be part of a case; HostileValuesStayWellFormed
    // covers that one with a std::string of explicit length.
    const char* in;
    const char* out;
};

TEST(XMLWriter, EscapeTable)
{
    const EscapeCase cases[] = {
        {"Integrated RAID Controller 0", "Integrated RAID Controller 0"},
        {"6.2.0-0013 (a/b) #1", "6.2.0-0013 (a/b) #1"},
        {"A&B", "A&amp;B"},
        {"<x>", "&lt;x&gt;"},
        {"say \"hi\" 'x'", "say &quot;hi&quot; &apos;x&apos;"},
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {"a\x01" "b\x1f" "c\x7f", "a?b?c\x7f"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                 // well-formed UTF-8 stays
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"x\xFFy", "x?y"},                              // not UTF-8
        {"x\xC3", "x?"},                                // cut sequence
        {"\xC0\xAF", "??"},                             // overlong
        {"\xED\xA0\x80", "???"},                        // surrogate
        {"\xEF\xBF\xBE", "???"},                        // U+FFFE
        {"&amp;", "&amp;amp;"},
    };
    for (const EscapeCase& c : cases)
        EXPECT_EQ(c.out, xmlEscape(c.in)) << c.in;
}

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string attribute(xmlNode* node, const char* name)
{
    // xmlGetProp returns a copy that the caller owns, so the text is copied into a std::string
    // before the release below. A missing attribute and an empty one both come back as "".
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Depth-first search in document order: the node itself, then its children, then its later
// siblings. Called with a device, it goes on to the following devices if the name is not found
// inside the first.
xmlNode* firstElement(xmlNode* node, const char* name)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name)))
            return node;
        if (xmlNode* inner = firstElement(node->children, name))
            return inner;
    }
    return nullptr;
}

TEST(XMLWriter, HostileValuesStayWellFormed)
{
    Sandbox box("xmlhostile");
    TestController controller;
    makeController(controller);
    // A quote that would end the attribute, markup, an ampersand without a semicolon, two control
    // characters and a byte that is not UTF-8.
    controller.setName("Bad\"><x a='1'/>&amp \x01\x1b[2J\xFF");
    controller.setFirmwareLevel("1.0&<2>");
    controller.setImageVersion("9\"9");
    TestDisk disk;
    makeDisk(disk);
    disk.setProductID("HDD\n\"&'");
    // The explicit length keeps the leading zero byte, and the split literal keeps the 1 from
    // joining the escape.
    disk.setVselID(std::string("\x00" "1", 2));
    TestEnclosure enclosure;
    makeEnclosure(enclosure);
    enclosure.setModule(0, "M<0>", "1.0\x02", 0);
    enclosure.setEnclosureId("&&");
    const std::string doc = writeDocument(box, [&](XMLWriter& w) {
        w.addXMLHeader();
        w.addUpdateHeader();
        w.addUpdateDeviceInfo(&controller);
        w.addUpdateDeviceInfo(&disk);
        w.addUpdateDeviceInfo(&enclosure);
        w.addUpdateFooter(false);
    });
    // The product id contains a line feed, which must be written as a reference; the writer puts
    // no line breaks of its own between elements.
    EXPECT_EQ(std::string::npos, doc.find('\n'));
    // No recovery option is given, so the parser returns null for a document that is not
    // well-formed instead of repairing it.
    std::unique_ptr<xmlDoc, XmlDocFree> parsed(
        xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "out.xml", nullptr, XML_PARSE_NONET));
    ASSERT_NE(nullptr, parsed) << doc;
    xmlNode* root = xmlDocGetRootElement(parsed.get());
    // The controller was written first, so the first Device element is its record.
    xmlNode* device = firstElement(root, "Device");
    ASSERT_NE(nullptr, device);
    // The value survives the trip; only the bytes XML cannot hold became '?'.
    EXPECT_EQ("Bad\"><x a='1'/>&amp ??[2J?", attribute(device, "display"));
    EXPECT_EQ("1.0&<2>", attribute(firstElement(device, "Application"), "version"));
    EXPECT_EQ("9\"9", attribute(firstElement(device, "Package"), "version"));

    // The journal string is parsed again downstream.
    XMLWriter writer;
    writer.addJVLUpdateDeviceInfo(&controller);
    const std::string journal = writer.xmlStr.str();
    std::unique_ptr<xmlDoc, XmlDocFree> parsedJournal(
        xmlReadMemory(journal.data(), static_cast<int>(journal.size()), "jvl.xml", nullptr, XML_PARSE_NONET));
    ASSERT_NE(nullptr, parsedJournal) << journal;
    EXPECT_EQ("Bad\"><x a='1'/>&amp ??[2J?", attribute(xmlDocGetRootElement(parsedJournal.get()), "display"));
}

}  // namespace
