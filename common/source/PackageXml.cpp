#include "PackageXml.h"

#include "Host.h"
#include "OwnedHandles.h"

#include <libxml/parser.h>

namespace {

const char* const PackageManifest = "package.xml";

}  // namespace

// Read from a descriptor of the client's own (close-on-exec), named as the
// file for the parser's messages.
PackageXml::PackageXml()
{
    FileDescriptor file(host().openForReading(PackageManifest));
    if (file)
        m_doc.reset(xmlReadFd(file.get(), PackageManifest, nullptr, XML_PARSE_NONET));
}

xmlNode* PackageXml::root() const
{
    return m_doc ? xmlDocGetRootElement(m_doc.get()) : nullptr;
}

xmlNode* PackageXml::softwareComponent() const
{
    xmlNode* element = root();
    if (element == nullptr || xmlStrcmp(element->name, reinterpret_cast<const xmlChar*>("SoftwareComponent")) != 0)
        return nullptr;
    return element;
}
