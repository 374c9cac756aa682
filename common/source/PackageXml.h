// The package manifest package.xml of the working directory, read the one way
// the component-id read and the journal entry read it: parsed without network
// access, the document freed with the reader on every path.
#ifndef KAVL_PACKAGEXML_H
#define KAVL_PACKAGEXML_H

#include "XmlDocument.h"

class PackageXml {
public:
    PackageXml();

    // The file is there and well-formed.
    bool parsed() const { return static_cast<bool>(m_doc); }
    // Its root element; null when there is none.
    xmlNode* root() const;
    // The root element when it is SoftwareComponent; else null.
    xmlNode* softwareComponent() const;

private:
    XmlDocument m_doc;
};

#endif
