// The run's one XML document, written piece by piece on one line to the -o
// file or to standard output, and the journal device string of a controller.
#ifndef XMLWRITER_H
#define XMLWRITER_H

#include "PlainFile.h"
#include "ZEBStatus.h"
#include "ZEBTypes.h"

#include <sstream>
#include <string>

class DebugLog;
class ZEBDevice;
class ZEBEnclosureDevice;

// A field value as it may stand in XML text or in a quoted attribute:
// & < > " ' become entity references; tab, line feed and carriage return
// become character references (the document stays on one line and the value
// survives attribute normalisation); any other control byte, and any byte that
// is not part of a well-formed UTF-8 character that XML allows, becomes '?'.
// Plain ASCII text without those characters comes out unchanged.
std::string xmlEscape(const std::string& value);

// Written in place of a message text for a status outside the table.
extern const char* const UNKNOWN_STATUS_TEXT;

class XMLWriter {
public:
    XMLWriter();
    virtual ~XMLWriter();

    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // Creates or truncates the file, without waiting (a FIFO nobody reads is
    // a file that cannot be opened); when it cannot be opened the document
    // goes to standard output.
    void setFileName(const std::string& outputFileName);
    // Ends the document's way out: the file written out and closed, or
    // standard output flushed. False, with a line on standard error, when
    // some part of the document did not get there.
    bool closeOutput();
    void addXMLHeader();
    void addInventoryHeader();
    void addInventoryFooter();
    void addUpdateHeader();
    void addUpdateFooter(bool reboot);
    void addError(int status);
    void addInventoryDeviceInfo(ZEBDevice* currDevice);
    void addUpdateDeviceInfo(ZEBDevice* currDevice);
    // Replaces xmlStr with the device's journal string (empty but for a controller).
    void addJVLUpdateDeviceInfo(ZEBDevice* currDevice);

    // "true" for a successful status (0 or 15), else "false".
    const char* convertStatus(int updateStatus);

    // The journal device string of the last addJVLUpdateDeviceInfo.
    std::ostringstream xmlStr;

private:
    void addEnclosureDeviceHeader(ZEBEnclosureDevice* enclosureDevice, int index);
    void addSIMApplication_Inventory(ZEBEnclosureDevice* enclosureDevice, int index);
    void addSIMApplication_Update(ZEBEnclosureDevice* enclosureDevice, int index);
    void addDeviceFooter();
    void print();

    // The present modules of an enclosure, each as one Device element.
    void addEnclosureModules(ZEBEnclosureDevice* enclosureDevice, bool update);
    // The record of a disk-like device (hard drive; the expander takes the same form).
    void addDiskInventory(ZEBDevice* device, const std::string& productID, const std::string& firmwareVersion);
    void addDiskUpdate(ZEBDevice* device, const std::string& productID, const std::string& firmwareVersion,
                       bool withSuffix);
    // The message text of a status; UNKNOWN_STATUS_TEXT outside the table.
    const char* statusText(long long status);
    // The status element of an update record; message is the text and its suffix.
    std::string statusElement(unsigned status, const std::string& message);
    // " RC= " and the error word in hexadecimal, or a single blank.
    std::string suffix(U32 storelibError);

    std::ostringstream m_ss;
    const char* m_statusMessages[ZEBSTATUS_COUNT];
    DebugLog* m_DebugLog;
    OutputFile m_fstr;
    std::string m_fileName;
};

#endif
