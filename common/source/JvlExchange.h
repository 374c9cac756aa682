// How one journal request travels through the drop box: each caller says how
// big a drop box it asks for, what follows the request document, whether it
// reads an answer back, and the texts of its debug lines.
#ifndef KAVL_JVLEXCHANGE_H
#define KAVL_JVLEXCHANGE_H

#include "kavl.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct secureTarvo::JvlExchange {
    const char* name = "";              // "CreateDropBox failed" is followed by "<name> failed"
    unsigned int size = 0;              // asked for; anything smaller granted is 4
    const char* sizeSmallLine = "";
    // The query and the check take the mask and the digest right after the
    // size test, before the attach; the query logs that digest.
    bool digestBeforeAttach = false;
    bool logDigestBeforeAttach = false;
    bool queryLines = false;            // the query's own lines around writing update.xml
    bool syncAfterEachFile = true;      // "sync" after update.xml and after each data file
    std::vector<std::pair<std::string, std::string>> dataFiles;  // name, content
    std::function<void(const std::string& mountDir)> copyData;   // data copied, not written from memory
    std::function<void(uint16_t mask)> readAnswer;               // after a successful hand-over
    const char* deleteOkLine = "DeleteDropBox succeeded";
    const char* deleteFailLine = "DeleteDropBox failed";
};

// Clears JvlRequest, appends the one entry of a journal request (order 1,
// MD5) and returns the request document written from a copy of the list.
std::string fillJvlRequest(exmlMode mode, const std::string& source, const std::string& destination,
                           const std::string& hash);

#endif
