// Which operating system the host runs, told by its release and version
// files. One table of rules serves the storage library adapter and the
// flash-store client alike; each keeps its own trace lines and result.
#ifndef PLATFORM_HOSTOS_H
#define PLATFORM_HOSTOS_H

#include <cstdint>
#include <functional>

// Host OS codes (-1 while a host is not detected). The numbering is not in
// host order: other code compares with these values.
constexpr std::int32_t REDHAT4 = 0;
constexpr std::int32_t REDHAT5 = 1;
constexpr std::int32_t SUSE9 = 2;
constexpr std::int32_t SUSE10 = 3;
constexpr std::int32_t XENSERVER = 4;
constexpr std::int32_t VRE = 5;
constexpr std::int32_t ESX = 6;
constexpr std::int32_t SUSE11 = 7;
constexpr std::int32_t ESX4 = 8;
constexpr std::int32_t VRE_NEW = 9;
constexpr std::int32_t REDHAT6 = 10;
constexpr std::int32_t HOSTOS_UNKNOWN = -1;

// The rules of the table, in the order they are tried (a rule: release file,
// text to find, code); callers name them in their traces.
enum class HostOsRow {
    Esx3, Esx4, EsxOther,
    RedHat4, RedHat5, RedHat6, RedHatOther, XenServer, VreNew,
    Suse9, Suse10, Suse11, SuseOther,
    VreZrt, VreWmx,
};

// Runs the rules in order until one ends the detection; seen is told each
// rule that applied, in order (the last one decided). Answers the code, or
// HOSTOS_UNKNOWN. The caller has made sure that it runs as root.
std::int32_t detectHostOs(const std::function<void(HostOsRow)>& seen = nullptr);

// Small text files of the host, read through host().path(). A line counts
// only when it is at most 1023 characters long; a file that is no regular
// file (a FIFO would block) or cannot be opened holds no line.
bool hostFileExists(const char* fixedPath);
bool hostFileFirstLineHas(const char* fixedPath, const char* key);
bool hostFileAnyLineHas(const char* fixedPath, const char* key);

#endif
