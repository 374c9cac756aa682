// Package staging into the repository partition: the component id from
// package.xml, the rotation of "current" into "previous", then the images.
#include "OwnedHandles.h"
#include "PackageXml.h"
#include "kavl.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

// Queues the operations that store a package in the repository partition, one AddNFile call per
// payload file. The first call takes the component id from package.xml, attaches the partition,
// lists its folders to decide how "current" moves into "previous", detaches it and queues
// package.xml. That call and the later ones then queue their own file under "current", relying on
// the id kept in m_componentId. Attribute lookup gives null for a missing or empty attribute, and
// such devices contribute no id.
const unsigned char* GetAttribute(xmlNode* node, const char* name)
{
    xmlAttr* attribute = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name));
    if (attribute == nullptr || attribute->children == nullptr)
        return nullptr;
    return attribute->children->content;
}

// Exact, case-sensitive comparison: a folder called "Current" does not count as "current".
bool string_in_list(std::string name, std::vector<std::string> list)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

namespace {

// The type test comes first because libxml2 also lists the whitespace between elements as child
// nodes.
bool named(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The id becomes a folder of the repository and a part of host paths and
// shell commands run as root: it must be one plain path component.
bool isPlainComponent(const std::string& id)
{
    // A backslash is refused too, because system_specific_list_dir turns it into a slash: a\b
    // would become two folder levels.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos
           && id.find('\\') == std::string::npos;
}

// The componentID values of the Device elements of every SupportedDevices
// under the root; null, or the debug text of what is wrong with the package.
const char* readComponentIds(std::vector<std::string>& ids)
{
    PackageXml package;
    if (!package.parsed())
        return "Could not open package.xml";
    if (package.root() == nullptr)
        return "Could not get root node";
    xmlNode* root = package.softwareComponent();
    if (root == nullptr)
        return "Root node is not SoftwareComponent";
    for (xmlNode* child = root->children; child; child = child->next) {
        if (!named(child, "SupportedDevices"))
            continue;
        for (xmlNode* device = child->children; device; device = device->next) {
            if (!named(device, "Device"))
                continue;
            if (const unsigned char* value = GetAttribute(device, "componentID"))
                ids.push_back(reinterpret_cast<const char*>(value));
        }
    }
    return ids.empty() ? "Did not find SupportedDevices or Device or componentID" : nullptr;
}

}  // namespace

bool secureTarvo::get_comp_id(std::string& id)
{
    KAVL_DBG("Getting component id from package.xml");
    std::vector<std::string> ids;
    const char* problem = readComponentIds(ids);
    // After every read of the package, its document freed: no document of
    // the library is alive here, and the next parse sets the library up again.
    xmlCleanupParser();
    if (problem != nullptr) {
        KAVL_DBG(problem);
        storeErr(KAVL_PACKAGEXMLERROR);
        return false;
    }
    KAVL_DBG("Found component ID");
    std::sort(ids.begin(), ids.end());
    if (!isPlainComponent(ids.front())) {
        KAVL_DBG("Component ID is not a plain folder name: " + ids.front());
        storeErr(KAVL_PACKAGEXMLERROR);
        return false;
    }
    id = ids.front();
    return true;
}

bool secureTarvo::system_specific_list_dir(std::string folder, std::vector<std::string>& names)
{
    names.clear();
    std::replace(folder.begin(), folder.end(), '\\', '/');
    folder += "/";
    DirectoryHandle dir(::opendir(host().path(folder).c_str()));
    if (!dir) {
        storeErr(KAVL_INTERROR);
        return false;
    }
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return true;
}

namespace {

// The label in capitals serves attaching, detaching and finding the mount point; the lower-case
// form starts the paths handed to AddFile.
const char* const RepositoryLabel = "TRV022";
const char* const RepositoryPrefix = "trv022";

}  // namespace

// The names in a folder of the mounted repository (system_specific_list_dir)
// and, where held is given, the files as the controller keeps them: "name
// size time" each (the time of the last change, to the nanosecond the file
// system keeps), in name order. A copy the controller makes changes the time;
// a move takes the file away.
bool secureTarvo::listHeldFiles(const std::string& folder, std::vector<std::string>& names,
                                std::vector<std::string>* held)
{
    if (!system_specific_list_dir(folder, names))
        return false;
    if (held == nullptr)
        return true;
    held->clear();
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const std::string& name : names) {
        struct stat info {};
        if (::stat(host().path(path + "/" + name).c_str(), &info) != 0)
            return false;
        held->push_back(name + " " + std::to_string(static_cast<long long>(info.st_size)) + " "
                       + std::to_string(static_cast<long long>(info.st_mtim.tv_sec)) + "."
                       + std::to_string(static_cast<long long>(info.st_mtim.tv_nsec)));
    }
    std::sort(held->begin(), held->end());
    return true;
}

// The first call's rotation of "current" into "previous", as the repository
// mounted at mount holds them now. The listing routine reads "\\" as "/".
// "previous" holds the last copy staged whole and verified before "current";
// it is emptied only for a "current" that holds a copy to take its place. A
// staging that failed leaves "current" empty (CompleteCopyFile), so the copy
// in "previous" stays the one to roll back to.
bool secureTarvo::queueRotation(const std::string& mount)
{
    const std::string component = std::string(RepositoryPrefix) + "/" + m_componentId;
    std::vector<std::string> names;
    m_currentBefore.clear();
    m_currentBeforeKnown = false;
    if (!system_specific_list_dir(mount, names))
        return false;
    if (!string_in_list(m_componentId, names)) {
        // No "current" yet: it holds nothing.
        m_currentBeforeKnown = true;
        KAVL_DBG("Component ID dir not there, add it and Current");
        return AddFile("", component, dirmake) && AddFile("", component + "/current", dirmake);
    }
    KAVL_DBG("Component ID dir already there");
    const std::string folder = mount + "\\" + m_componentId;
    if (!system_specific_list_dir(folder, names))
        return false;
    const bool haveCurrent = string_in_list("current", names);
    std::vector<std::string> current;
    if (haveCurrent && !listHeldFiles(folder + "\\" + "current", current, &m_currentBefore))
        return false;
    m_currentBeforeKnown = true;
    if (!string_in_list("previous", names)) {
        KAVL_DBG("Previous dir not there, make it");
        if (!AddFile("", component + "/previous", dirmake))
            return false;
    } else {
        std::vector<std::string> previous;
        bool listed = system_specific_list_dir(folder + "\\" + "previous", previous);
        if (listed && current.empty() && !previous.empty()) {
            KAVL_DBG("Previous dir already there, Current holds no copy: keep Previous");
        } else {
            KAVL_DBG("Previous dir already there, delete all files");
            if (!listed)
                return false;
            for (const std::string& name : previous) {
                if (!AddFile("", component + "/previous/" + name, filedelete))
                    return false;
            }
        }
    }
    if (!haveCurrent) {
        KAVL_DBG("Current dir not there, make it");
        return AddFile("", component + "/current", dirmake);
    }
    KAVL_DBG("Current dir already there, move files to Previous");
    for (const std::string& name : current) {
        if (!AddFile(component + "/current/" + name, component + "/previous/" + name, filemove))
            return false;
    }
    return true;
}

// For a staging of this transaction that failed after the controller carried
// out a batch: one filedelete, queued with AddFile, for each entry that the
// component's "current" folder holds now. False when the staged list copied
// nothing into "current", or when "current" cannot be listed or holds nothing.
// onlyIfChanged: the controller may not have carried out anything (the
// answer to the first hand-over was a failure); then only a "current" that
// differs from what the rotation found is deleted.
bool secureTarvo::queueWithdrawal(const std::vector<cfgEntry>& staged, bool onlyIfChanged)
{
    const std::string current = std::string(RepositoryPrefix) + "/" + m_componentId + "/current/";
    bool copied = !m_componentId.empty()
                  && std::any_of(staged.begin(), staged.end(), [&current](const cfgEntry& entry) {
                         return entry.mode == filecopy && entry.destination.compare(0, current.size(), current) == 0;
                     });
    if (!copied || !AttachTarvoPartition(std::string(RepositoryLabel)))
        return false;
    std::string mount;
    getPartDrive(RepositoryLabel, &mount);
    const std::string folder = mount + "\\" + m_componentId + "\\" + "current";
    std::vector<std::string> names;
    std::vector<std::string> held;
    bool listed = listHeldFiles(folder, names, onlyIfChanged ? &held : nullptr);
    DetachTarvoPartition(std::string(RepositoryLabel));
    if (!listed)
        return false;
    // The controller's answer did not say whether it carried the batch out:
    // a "current" as the rotation found it is still the copy staged whole
    // before (or holds none), and stays. One it changed is no whole copy.
    if (onlyIfChanged && !m_currentBeforeKnown)
        return false;
    if (onlyIfChanged && held == m_currentBefore) {
        KAVL_DBG("Current holds what it held before the hand-over: nothing to delete");
        return false;
    }
    for (const std::string& name : names) {
        if (!AddFile("", current + name, filedelete))
            return false;
    }
    return !m_cfgEntries.empty();
}

bool secureTarvo::AddNFile(std::string fullPath)
{
    std::size_t separator = fullPath.find_last_of("/\\");
    std::string baseName = separator == std::string::npos ? fullPath : fullPath.substr(separator + 1);
    if (m_firstFileDone != 0) {
        KAVL_DBG("Adding subsequent N payload file");
        const std::string component = std::string(RepositoryPrefix) + "/" + m_componentId;
        return AddFile(fullPath, component + "/current/" + baseName, filecopy);
    }
    // Set before anything can fail: a failed first call abandons the transaction.
    m_firstFileDone = 1;
    KAVL_DBG("Adding first N payload file");
    if (!get_comp_id(m_componentId))
        return false;
    KAVL_DBG("Attaching TRV022 and getting mount point");
    if (!AttachTarvoPartition(std::string(RepositoryLabel)))
        return false;
    std::string mount;
    getPartDrive(RepositoryLabel, &mount);
    bool queued = queueRotation(mount);
    // A failed detach leaves its own code in place of the earlier one.
    DetachTarvoPartition(std::string(RepositoryLabel));
    if (!queued)
        return false;
    const std::string component = std::string(RepositoryPrefix) + "/" + m_componentId;
    if (!AddFile("package.xml", component + "/current/package.xml", filecopy))
        return false;
    return AddFile(fullPath, component + "/current/" + baseName, filecopy);
}
