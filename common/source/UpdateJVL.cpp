// The journal entry: the entry document built from the device string or from
// the package manifest, and its hand-over through the drop box.
#include "JvlExchange.h"
#include "PackageXml.h"
#include "XmlDocument.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <unistd.h>

namespace {

const char* const EntryDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

bool named(const xmlNode* node, const char* name)
{
    return node != nullptr && node->name != nullptr && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text of a node's first child node; empty when it has none.
std::string firstChildText(const xmlNode* node)
{
    if (node->children == nullptr || node->children->content == nullptr)
        return std::string();
    return reinterpret_cast<const char*>(node->children->content);
}

// The second child node: the first one of an indented element is the white
// space before its first element.
xmlNode* secondChild(const xmlNode* node)
{
    return node->children != nullptr ? node->children->next : nullptr;
}

// Rebuilds the element from four known attributes in a fixed order; missing ones are left out, and
// child nodes are not carried over.
std::string verCompatText(xmlNode* verCompat)
{
    std::string text = "<verCompat ";
    static const char* const trailing[] = {"type", "componentType", "componentID"};
    for (const char* name : trailing) {
        if (const char* value = getAttr(verCompat, name))
            text += std::string(name) + "=\"" + kavlXmlEscapeAll(value) + "\" ";
    }
    if (const char* value = getAttr(verCompat, "min_version"))
        text += "min_version=\"" + kavlXmlEscapeAll(value) + "\"";
    text += "></verCompat>";
    return text;
}

// Whether the system list of a verCompat names the system id.
unsigned int listedTimes(xmlNode* verCompat, const std::string& systemId)
{
    unsigned int times = 0;
    for (xmlNode* list = secondChild(verCompat); list != nullptr; list = list->next) {
        if (!named(list, "versionSupportedSystems"))
            continue;
        for (xmlNode* id = secondChild(list); id != nullptr; id = id->next) {
            if (named(id, "versionSystemID") && firstChildText(id) == systemId)
                ++times;
        }
    }
    return times;
}

}  // namespace

std::string jvlDeviceElements(const std::string& deviceXml)
{
    XmlDocument parsed(xmlReadMemory(deviceXml.data(), static_cast<int>(deviceXml.size()), nullptr, nullptr,
                                     XML_PARSE_NONET));
    if (!parsed)
        return std::string();
    std::string taken;
    // The walk goes down into the first child of anything that is not a
    // Device and never climbs back; a node with nothing below it is passed
    // over for its next sibling.
    // Only an element is a Device: a processing instruction or an entity
    // reference may carry the name too.
    auto isDevice = [](const xmlNode* n) { return n->type == XML_ELEMENT_NODE && named(n, "Device"); };
    for (xmlNode* node = xmlDocGetRootElement(parsed.get()); node != nullptr; node = node->next) {
        if (named(node, "text"))
            continue;
        if (!isDevice(node)) {
            if (node->children == nullptr)
                continue;
            node = node->children;
        }
        if (!isDevice(node))
            continue;
        if (xmlHasProp(node, BAD_CAST "AgentID") == nullptr)
            xmlSetProp(node, BAD_CAST "AgentID", BAD_CAST "3");
        XmlBuffer buffer(xmlBufferCreateSize(2 * deviceXml.size()));
        if (!buffer)
            throw std::bad_alloc();
        if (xmlNodeDump(buffer.get(), parsed.get(), node, 0, 1) > 0)
            taken += reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
    }
    return taken;
}

// Also replaces both kinds of quotes, so the result can stand inside an attribute value. Input is
// read once, character by character, so the ampersands written here are not escaped again.
std::string kavlXmlEscapeAll(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

const char* getAttr(struct _xmlNode* node, const char* name)
{
    return reinterpret_cast<const char*>(GetAttribute(node, name));
}

// Runs getSystemId from the working directory and takes the last four characters of the System ID
// line. For "x", then "System ID: 0x1234" and a line end, lineEnd is 1, from is 12, end is 19, and
// the result is 1234. A failure on the way gives an empty string.
std::string getSysID()
{
    char cwd[1024];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return std::string();
    std::string output;
    if (!host().readCommand(shellQuote(std::string(cwd) + "/getSystemId"), 1024, output) || output.empty())
        return std::string();
    std::string text = output.substr(0, output.find('\0'));
    std::size_t lineEnd = text.find("\nSystem ID");
    if (lineEnd == std::string::npos || lineEnd == 0)
        return std::string();
    // The line end, "System ID" and one separator such as a colon.
    std::size_t from = lineEnd + 11;
    if (from > text.size())
        return std::string();
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos || end - from < 4)
        return std::string();
    return text.substr(end - 4, 4);
}

std::string getPkgInfo(std::string systemId, std::string& display, std::string& componentType, std::string& version)
{
    PackageXml package;
    xmlNode* root = package.softwareComponent();
    if (root == nullptr)
        return std::string();
    if (const char* value = getAttr(root, "vendorVersion"))
        version = value;

    bool taken = false;
    xmlNode* compatibilities = nullptr;
    for (xmlNode* child = root->children; child != nullptr && compatibilities == nullptr; child = child->next) {
        if (!taken && named(child, "Name")) {
            for (xmlNode* item = secondChild(child); item != nullptr; item = item->next) {
                if (named(item, "Display")) {
                    std::string text = firstChildText(item);
                    display = text.substr(0, text.find(','));
                    taken = true;
                    break;
                }
            }
        }
        if (named(child, "ComponentType")) {
            if (const char* value = getAttr(child, "value")) {
                componentType = value;
                taken = true;
            }
        }
        if (named(child, "versionCompatibilities"))
            compatibilities = child;
    }
    if (compatibilities == nullptr)
        return std::string();

    std::string fragment = "<versionCompatibilities>";
    for (xmlNode* verCompat = secondChild(compatibilities); verCompat != nullptr; verCompat = verCompat->next) {
        if (!named(verCompat, "verCompat"))
            continue;
        unsigned int children = 0;
        for (xmlNode* child = verCompat->children; child != nullptr && children < 2; child = child->next)
            ++children;
        unsigned int times = children < 2 ? 1 : listedTimes(verCompat, systemId);
        for (unsigned int i = 0; i < times; ++i)
            fragment += verCompatText(verCompat);
    }
    fragment += "</versionCompatibilities>";
    return fragment;
}

std::string secureTarvo::getJVLXml(const std::string& componentId, const std::string& deviceXml)
{
    std::string document = std::string(EntryDeclaration) + "<Records>";
    if (deviceXml.empty()) {
        std::string systemId = getSysID();
        std::string display, componentType, version;
        std::string compatibility = getPkgInfo(systemId, display, componentType, version);
        // Values from outside go in escaped; plain values stay byte for byte.
        display = kavlXmlEscapeAll(display);
        // display was escaped above because it is used twice here; the fragment in compatibility
        // comes with its values already escaped.
        document += "<Device AgentID=\"3\" componentID=\"" + kavlXmlEscapeAll(componentId) + "\" display=\"" + display
                    + "\" ><Application componentType=\"" + kavlXmlEscapeAll(componentType) + "\" version=\""
                    + kavlXmlEscapeAll(version) + "\" display=\"" + display + "\" />" + compatibility + "</Device>";
    } else {
        KAVL_DBG("Device Input XML: " + deviceXml);
        document += jvlDeviceElements(deviceXml);
    }
    document += "</Records>";
    return document;
}

bool secureTarvo::UpdateJVL(std::string componentId, exmlMode mode, std::string deviceXml)
{
    static md5wrapper l_md5;
    uint16_t mask = tarvoPartInfo[dynPartSlot].mask;
    // What a failure leaves behind: once created, the drop box exists until
    // the final delete, and it is attached from the attach before the request
    // is written until the detach before the hand-over. A failed attach or
    // write is detached first; every failure from the size check to the
    // hand-over deletes the drop box.
    auto cleanUp = [&](uint8_t code) {
        if (code == KAVL_NODYNPRESENT || code == KAVL_READWRITEERR) {
            if (!DetachPartition(0, mask, 0))
                KAVL_DBG("DetachPartition Failed.");
        }
        if (code == KAVL_PARTSIZESMALL || code == KAVL_NODYNPRESENT || code == KAVL_READWRITEERR
            || code == KAVL_DETACHFAILED || code == KAVL_STCFAILED) {
            if (!DeleteDropBox())
                KAVL_DBG("Delete Drop Box Failed.");
        }
    };
    return kavlGuard(*this, KAVL_OPERATION().last("UpdateJVL Failed."), false, [&] {
        // The entry is built and logged before anything is checked.
        std::string document = getJVLXml(componentId, deviceXml);
        KAVL_DBG("JVL entry: " + document);
        if (!IsSessionActive()) {
            KAVL_DBG("UpdateJVL called with NO Active Session");
            throw KAVL_NOTARVOSESS;
        }
        if (mode != jvl_update_records && mode != jvl_update_entire_inventory) {
            KAVL_DBG("Invalid update JVL request.");
            throw KAVL_INVJVLREQ;
        }
        std::string request = fillJvlRequest(mode, updInvFileName, "", l_md5.getHashFromString(document));

        JvlExchange how;
        how.name = "UpdateJVL";
        how.size = static_cast<unsigned int>(document.size()) + 32768;
        how.sizeSmallLine = "PartitionSize obtained is small";
        how.dataFiles.push_back(std::make_pair(std::string(updInvFileName), document));
        return runJvlExchange(how, request, mask);
    }, cleanUp);
}
