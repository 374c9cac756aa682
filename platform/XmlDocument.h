// An owned parsed XML document, and an owned buffer that a node is written
// into: freed when the object goes (OwnedHandles.h).
#ifndef PLATFORM_XMLDOCUMENT_H
#define PLATFORM_XMLDOCUMENT_H

#include "OwnedHandles.h"

#include <libxml/tree.h>

namespace handlekind {

struct XmlDocument {
    using Value = xmlDoc*;
    static xmlDoc* none() { return nullptr; }
    static bool valid(xmlDoc* doc) { return doc != nullptr; }
    static void release(xmlDoc* doc) { xmlFreeDoc(doc); }
};

struct XmlBuffer {
    using Value = xmlBuffer*;
    static xmlBuffer* none() { return nullptr; }
    static bool valid(xmlBuffer* buffer) { return buffer != nullptr; }
    static void release(xmlBuffer* buffer) { xmlBufferFree(buffer); }
};

}  // namespace handlekind

using XmlDocument = OwnedHandle<handlekind::XmlDocument>;
using XmlBuffer = OwnedHandle<handlekind::XmlBuffer>;

#endif
