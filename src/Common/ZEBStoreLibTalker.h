// The one gateway to the storage vendor libraries. (Placeholder: the adapter
// itself comes with the storage library work; the driver only creates and
// deletes it.)
#ifndef ZEBSTORELIBTALKER_H
#define ZEBSTORELIBTALKER_H

class ZEBStoreLibTalker {
public:
    ZEBStoreLibTalker();
    virtual ~ZEBStoreLibTalker();
};

#endif
