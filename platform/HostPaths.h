// The fixed absolute paths of the host. Engine and flash-store code name them
// only through these constants and reach them through host().path(), so that a
// simulated host can map them into its sandbox. Nothing outside platform/
// writes such a path as a literal.
#ifndef PLATFORM_HOSTPATHS_H
#define PLATFORM_HOSTPATHS_H

namespace hostpath {

// Roots that a simulated host maps into its sandbox (/dev/null is never mapped).
constexpr const char* const MAPPED_ROOTS[] = {"/etc/", "/proc/", "/sys/", "/dev/", "/tmp/", "/usr/", "/opt/", "/var/"};
constexpr const char* DEV_NULL = "/dev/null";

// The package's library folder: the hardware-access library's fallback place,
// where its installer puts it.
constexpr const char* KVIPM_LIB_DIR = "/opt/corvane/zeb/lib";

}  // namespace hostpath

#endif
