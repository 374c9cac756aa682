#include "XMLWriter.h"

#include "DebugLog.h"
#include "FamilyTable.h"
#include "ZEBControllerDevice.h"
#include "ZEBDevice.h"
#include "ZEBEnclosureDevice.h"
#include "ZEBHardDriveDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

const char* const UNKNOWN_STATUS_TEXT = "Unknown status.";

namespace {

// Length of the UTF-8 sequence at value[pos] when it is well formed and
// encodes a character XML allows; 0 otherwise.
std::size_t validUtf8Length(const std::string& value, std::size_t pos)
{
    // The caller must pass a pos inside the string, as this byte is read before any length check.
    const unsigned char lead = static_cast<unsigned char>(value[pos]);
    std::size_t length;
    unsigned long code;
    unsigned long minimum;
    // The lead byte gives the sequence length, the first payload bits and the smallest code that
    // needs that length. 0x80-0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong
    // forms, and 0xF5 and above would pass U+10FFFF, so all of these end in the 0 branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2; code = lead & 0x1Fu; minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3; code = lead & 0x0Fu; minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4; code = lead & 0x07u; minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is rejected before the loop reads its missing
    // bytes.
    if (pos + length > value.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(value[pos + i]);
        if ((next & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x2 to 0x82 to
        // 0x20AC, which is above the minimum of 0x800, so the result is 3. E0 80 80 would give 0
        // and fail that minimum.
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates, U+FFFE, U+FFFF and anything past U+10FFFF
    // are not characters of an XML document.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
        code > 0x10FFFF)
        return 0;
    return length;
}

// PCI ids: lower-case hexadecimal, at least four digits.
std::string hex4(U32 value)
{
    char text[16];
    // Four is a minimum width, not a limit: 0x5b gives "005b" and 0x12345 gives "12345". A 32-bit
    // value needs at most eight digits, so the buffer has room to spare.
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

// Bus location and error words: lower-case hexadecimal without fill.
std::string hexPlain(U32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// The opening Device element of a controller, up to its display attribute.
std::string controllerDeviceStart(ZEBControllerDevice* controller)
{
    // The tag is left open without its closing bracket, so that the inventory can add one more
    // attribute; each caller must close it. The casts to U32 make a location value of -1 appear as
    // ffffffff.
    return "<Device vendorID=\"" + hex4(controller->getVendorPciId()) + "\" deviceID=\"" +
           hex4(controller->getDevicePciId()) + "\" subDeviceID=\"" + hex4(controller->getSubDevicePciId()) +
           "\" subVendorID=\"" + hex4(controller->getSubVendorPciId()) + "\" bus=\"" +
           hexPlain(static_cast<U32>(controller->getSCSIBus())) + "\" device=\"" +
           hexPlain(static_cast<U32>(controller->getSCSIDevice())) + "\" function=\"" +
           hexPlain(static_cast<U32>(controller->getSCSIFunction())) + "\" display=\"" +
           xmlEscape(controller->getDeviceName()) + "\"";
}

}  // namespace

// Makes a string fit for both attribute values and element text. Apply it exactly once to each
// value, since a second pass would turn "&amp;" into "&amp;amp;".
std::string xmlEscape(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t pos = 0; pos < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[pos]);
        if (c >= 0x80) {
            const std::size_t length = validUtf8Length(value, pos);
            if (length == 0) {
                out += '?';
                ++pos;
            } else {
                out.append(value, pos, length);
                pos += length;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Tab, line feed and carriage return are written as character references because an XML
        // parser would otherwise normalise them to spaces inside an attribute value.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        // XML 1.0 has no way to express the remaining control characters, not even as references,
        // so they become a question mark.
        default: out += c < 0x20 ? '?' : static_cast<char>(c); break;
        }
        ++pos;
    }
    return out;
}

XMLWriter::XMLWriter() : m_DebugLog(DebugLog::getInstance())
{
    // Message i belongs to status code i, which is what lets statusText use the code as an index.
    for (unsigned i = 0; i < ZEBSTATUS_COUNT; ++i)
        m_statusMessages[i] = ZEBStatusMessageTexts[i];
}

XMLWriter::~XMLWriter()
{
    if (m_fstr.is_open())
        m_fstr.close();
}

void XMLWriter::setFileName(const std::string& outputFileName)
{
    m_fileName = outputFileName;
    m_fstr.open(outputFileName, OutputTarget::Report);
}

bool XMLWriter::closeOutput()
{
    std::string where;
    int error = 0;
    if (m_fstr.is_open()) {
        // Every write, the last one and the close counted: the first that
        // failed keeps its errno.
        const bool refused = m_fstr.bad();
        const bool closed = m_fstr.close();
        if (closed && !refused)
            return true;
        error = m_fstr.error();
        where = "output file " + m_fileName;
    } else {
        // The reason is known only when this last flush is what failed.
        const bool goodBefore = std::cout.good();
        errno = 0;
        std::cout.flush();
        if (std::cout.good())
            return true;
        error = goodBefore ? errno : 0;
        where = "standard output";
    }
    std::cerr << "Error writing " << where << (error != 0 ? std::string(": ") + std::strerror(error) : "") << "."
              << std::endl;
    m_DebugLog->line("XMLWriter::closeOutput: the document did not reach the " + where);
    return false;
}

void XMLWriter::addXMLHeader()
{
    // The declared encoding is a promise that the device strings must keep, which is why xmlEscape
    // replaces bytes that are not valid UTF-8.
    m_ss << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    print();
}

void XMLWriter::addInventoryHeader()
{
    m_ss << "<QRXInventory lang=\"en\">";
    print();
}

void XMLWriter::addInventoryFooter()
{
    m_ss << "</QRXInventory>";
    print();
}

void XMLWriter::addUpdateHeader()
{
    m_ss << "<QRXExecution lang=\"en\">";
    print();
}

// Writes the reboot flag as the last child of the root element that addUpdateHeader opened, then
// closes that root.
void XMLWriter::addUpdateFooter(bool reboot)
{
    m_ss << "<RebootRequired>" << (reboot ? "1" : "0") << "</RebootRequired></QRXExecution>";
    print();
}

// Reports a status that belongs to no device. The result is "false" for every code, without asking
// convertStatus.
void XMLWriter::addError(int status)
{
    m_ss << "<SPStatus result = \"false\"><Message id=\"" << std::to_string(status) << "\">" << statusText(status)
         << "</Message></SPStatus>";
    print();
}

const char* XMLWriter::convertStatus(int updateStatus)
{
    return updateStatus >= 0 && isSuccessStatus(static_cast<unsigned>(updateStatus)) ? "true" : "false";
}

// The wide parameter type takes both int and unsigned codes without changing their value, so a
// huge unsigned code stays out of range instead of turning negative.
const char* XMLWriter::statusText(long long status)
{
    // A status outside the table must not index past it.
    if (status < 0 || status >= static_cast<long long>(ZEBSTATUS_COUNT))
        return UNKNOWN_STATUS_TEXT;
    return m_statusMessages[status];
}

// The message is inserted as it stands, so it must already be valid element text.
std::string XMLWriter::statusElement(unsigned status, const std::string& message)
{
    return std::string("<SPStatus result=\"") + convertStatus(static_cast<int>(status)) + "\"><Message id=\"" +
           std::to_string(status) + "\">" + message + "</Message></SPStatus>";
}

// An error word of 0x8009 gives " RC= 8009". Zero still gives a single space, so messages built
// with this suffix end in a space when there is no error.
std::string XMLWriter::suffix(U32 storelibError)
{
    return storelibError != 0 ? " RC= " + hexPlain(storelibError) : std::string(" ");
}

// Opens the element of one module and leaves it open; addDeviceFooter must follow once the
// application element is written. The module name is added to both enum and display to tell the
// modules of one enclosure apart.
void XMLWriter::addEnclosureDeviceHeader(ZEBEnclosureDevice* enclosureDevice, int index)
{
    const std::string module = xmlEscape(enclosureDevice->getSIM_Names(index));
    m_ss << "<Device componentID=\"" << xmlEscape(enclosureDevice->getstrVselId()) << "\" enum=\""
         << xmlEscape(enclosureDevice->getstrEnumId()) << " " << module << "\" display=\""
         << xmlEscape(enclosureDevice->getDeviceName()) << " " << module << "\">";
    print();
}

void XMLWriter::addSIMApplication_Inventory(ZEBEnclosureDevice* enclosureDevice, int index)
{
    m_ss << "<Application componentType=\"FRMW\" version=\"" << xmlEscape(enclosureDevice->getFw_Sim_Initial(index))
         << "\" display=\"" << xmlEscape(enclosureDevice->getDeviceName()) << " "
         << xmlEscape(enclosureDevice->getSIM_Names(index)) << " Firmware\"/>";
    print();
}

void XMLWriter::addSIMApplication_Update(ZEBEnclosureDevice* enclosureDevice, int index)
{
    const unsigned moduleStatus = enclosureDevice->getUpdateStatus_Sim(index);
    std::string moduleText = statusText(moduleStatus);
    if (moduleStatus == ZEBSTATUS_SUCCESS && enclosureDevice->getRebootRequired())
        moduleText += std::string(" ") + statusText(ZEBSTATUS_REBOOTREQUIRED);
    // An aborted module was never tried: the device's error word is not its own.
    const std::string moduleSuffix =
        moduleStatus == ZEBSTATUS_ABORTED ? std::string(" ") : suffix(enclosureDevice->m_storelibError);
    m_ss << "<Application componentType=\"FRMW\" version=\"" << xmlEscape(enclosureDevice->getFw_Sim_Initial(index))
         << "\" display=\"" << xmlEscape(enclosureDevice->getDeviceName()) << " "
         << xmlEscape(enclosureDevice->getSIM_Names(index)) << " Firmware\"><Package version=\""
         << xmlEscape(enclosureDevice->getImageVersion()) << "\"/>"
         << statusElement(moduleStatus, moduleText + moduleSuffix) << "</Application>";
    print();
}

void XMLWriter::addDeviceFooter()
{
    m_ss << "</Device>";
    print();
}

void XMLWriter::addEnclosureModules(ZEBEnclosureDevice* enclosureDevice, bool update)
{
    const int count = enclosureDevice->getnumberOfSims();
    m_DebugLog->line() << "XMLWriter: enclosure modules: " << logNum(count);
    // The slots hold ten modules at most, whatever the count says.
    for (int i = 0; i < count && i < ZEB_MAX_SIMS; ++i) {
        m_DebugLog->line() << "XMLWriter: module " << logNum(i) << " status "
                           << logNum(enclosureDevice->getUpdateStatus_Sim(i));
        if (enclosureDevice->getUpdateStatus_Sim(i) == ZEBSTATUS_NOTPRESENT)
            continue;
        addEnclosureDeviceHeader(enclosureDevice, i);
        if (update)
            addSIMApplication_Update(enclosureDevice, i);
        else
            addSIMApplication_Inventory(enclosureDevice, i);
        addDeviceFooter();
    }
}

void XMLWriter::addDiskInventory(ZEBDevice* device, const std::string& productID, const std::string& firmwareVersion)
{
    const std::string product = xmlEscape(productID);
    m_ss << "<Device componentID=\"" << xmlEscape(device->getVselID()) << "\" enum=\""
         << xmlEscape(device->getstrEnumId()) << "\" display=\"" << product
         << "\"><Application componentType=\"FRMW\" version=\"" << xmlEscape(firmwareVersion) << "\" display=\""
         << product << " Firmware\"/></Device>";
    print();
}

// Like the inventory form, but with the package version and the status. Without the suffix nothing
// at all follows the status text, not even the space that suffix() gives for a zero error word.
void XMLWriter::addDiskUpdate(ZEBDevice* device, const std::string& productID, const std::string& firmwareVersion,
                              bool withSuffix)
{
    const std::string product = xmlEscape(productID);
    const unsigned status = device->getUpdateStatus();
    m_ss << "<Device componentID=\"" << xmlEscape(device->getVselID()) << "\" enum=\""
         << xmlEscape(device->getstrEnumId()) << "\" display=\"" << product
         << "\"><Application componentType=\"FRMW\" version=\"" << xmlEscape(firmwareVersion) << "\" display=\""
         << product << " Firmware\"><Package version=\"" << xmlEscape(device->getImageVersion())
         << "\"/>"
         << statusElement(status, statusText(status) +
                                      (withSuffix ? suffix(device->m_storelibError) : std::string()))
         << "</Application></Device>";
    print();
}

void XMLWriter::addInventoryDeviceInfo(ZEBDevice* currDevice)
{
    m_DebugLog->line("Begin XMLWriter::addInventoryDeviceInfo");
    std::string productID;
    std::string firmwareVersion;
    if (ZEBEnclosureDevice* enclosure = dynamic_cast<ZEBEnclosureDevice*>(currDevice)) {
        m_DebugLog->line("addInventoryDeviceInfo: have enclosure");
        addEnclosureModules(enclosure, false);
    } else if (ZEBControllerDevice* controller = dynamic_cast<ZEBControllerDevice*>(currDevice)) {
        m_DebugLog->line("addInventoryDeviceInfo: have controller");
        m_ss << controllerDeviceStart(controller)
             << " impactsTPMmeasurements=\"TRUE\"><Application componentType=\"FRMW\" version=\""
             << xmlEscape(controller->getFirmwareLevel()) << "\" display=\""
             << xmlEscape(controller->getDeviceName()) << " Firmware\"/></Device>";
        print();
    } else if (ZEBHardDriveDevice* disk = dynamic_cast<ZEBHardDriveDevice*>(currDevice)) {
        m_DebugLog->line("addInventoryDeviceInfo: have hard drive");
        addDiskInventory(disk, disk->getProductID(), disk->getFirmwareVersion());
    } else if (const ReportKind* kind = findReportKind(currDevice, productID, firmwareVersion)) {
        m_DebugLog->line() << "addInventoryDeviceInfo: have " << kind->name;
        m_DebugLog->line() << "addInventoryDeviceInfo: " << kind->name << " " << currDevice->getVselID() << " "
                           << productID << " " << firmwareVersion;
        addDiskInventory(currDevice, productID, firmwareVersion);
    } else {
        m_DebugLog->line("addInventoryDeviceInfo: its Somewthing else ??");
    }
    m_DebugLog->line("End XMLWriter::addInventoryDeviceInfo");
}

void XMLWriter::addUpdateDeviceInfo(ZEBDevice* currDevice)
{
    m_DebugLog->line("XMLWriter::addUpdateDeviceInfo: 1");
    std::string productID;
    std::string firmwareVersion;
    if (ZEBEnclosureDevice* enclosure = dynamic_cast<ZEBEnclosureDevice*>(currDevice)) {
        m_DebugLog->line("XMLWriter::addUpdateDeviceInfo: 2");
        addEnclosureModules(enclosure, true);
    } else if (ZEBControllerDevice* controller = dynamic_cast<ZEBControllerDevice*>(currDevice)) {
        m_DebugLog->line("XMLWriter::addUpdateDeviceInfo: 3");
        const unsigned status = controller->getUpdateStatus();
        m_ss << controllerDeviceStart(controller) << "><Application componentType=\"FRMW\" version=\""
             << xmlEscape(controller->getFirmwareLevel()) << "\" display=\""
             << xmlEscape(controller->getDeviceName()) << " Firmware\"><Package version=\""
             << xmlEscape(controller->getImageVersion()) << "\"/>"
             << statusElement(status, statusText(status) + suffix(controller->m_storelibError))
             << "</Application></Device>";
        print();
    } else if (ZEBHardDriveDevice* disk = dynamic_cast<ZEBHardDriveDevice*>(currDevice)) {
        m_DebugLog->line("XMLWriter::addUpdateDeviceInfo: 4");
        addDiskUpdate(disk, disk->getProductID(), disk->getFirmwareVersion(), true);
    } else if (const ReportKind* kind = findReportKind(currDevice, productID, firmwareVersion)) {
        addDiskUpdate(currDevice, productID, firmwareVersion, kind->errorSuffix);
    }
    m_DebugLog->line("XMLWriter::addUpdateDeviceInfo: 5");
}

void XMLWriter::addJVLUpdateDeviceInfo(ZEBDevice* currDevice)
{
    m_DebugLog->line("XMLWriter::addJVLUpdateDeviceInfo: 1");
    xmlStr.str("");
    xmlStr.clear();
    if (dynamic_cast<ZEBEnclosureDevice*>(currDevice) != nullptr)
        return;
    if (ZEBControllerDevice* controller = dynamic_cast<ZEBControllerDevice*>(currDevice)) {
        m_DebugLog->line("XMLWriter::addJVLUpdateDeviceInfo: 2");
        xmlStr << controllerDeviceStart(controller) << "><Application componentType=\"FRMW\" version=\""
               << xmlEscape(controller->getImageVersion()) << "\" display=\""
               << xmlEscape(controller->getDeviceName()) << " Firmware\"></Application></Device>";
    }
}

// Each add method that fills m_ss must end here, or its text would come out with the next
// fragment. No line breaks are added, so the fragments join into one line.
void XMLWriter::print()
{
    if (m_fstr.is_open())
        m_fstr << m_ss.str();
    else
        std::cout << m_ss.str();
    // str("") drops the text and clear() resets the stream's error flags. Without the first, each
    // later call would write all earlier fragments again.
    m_ss.str("");
    m_ss.clear();
}
