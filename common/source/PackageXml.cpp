#include "PackageXml.h"

#include <libxml/parser.h>

namespace {

const char* const PackageManifest = "package.xml";

}  // namespace

PackageXml::PackageXml() : m_doc(xmlReadFile(PackageManifest, nullptr, XML_PARSE_NONET)) {}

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
