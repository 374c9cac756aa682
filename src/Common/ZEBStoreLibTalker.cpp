#include "ZEBStoreLibTalker.h"

ZEBStoreLibTalker::ZEBStoreLibTalker() = default;
ZEBStoreLibTalker::~ZEBStoreLibTalker() = default;
