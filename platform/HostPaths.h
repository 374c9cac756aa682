// The fixed absolute paths of the host. Engine and flash-store code name them
// only through these constants and reach them through host().path(), so that a
// simulated host can map them into its sandbox. Nothing outside platform/
// writes such a path as a literal.
#ifndef PLATFORM_HOSTPATHS_H
#define PLATFORM_HOSTPATHS_H

namespace hostpath {

// Roots that a simulated host maps into its sandbox (/dev/null is never mapped).
constexpr const char* const MAPPED_ROOTS[] = {"/etc/", "/proc/", "/sys/", "/dev/", "/tmp/", "/usr/", "/opt/", "/var/",
                                              "/VERSION", "/VER_INFO", "/zrt-version"};
constexpr const char* DEV_NULL = "/dev/null";

// Release and version files that tell the host operating system.
constexpr const char* VMWARE_RELEASE = "/etc/vmware-release";
constexpr const char* REDHAT_RELEASE = "/etc/redhat-release";
constexpr const char* SUSE_RELEASE = "/etc/SuSE-release";
constexpr const char* ZRT_VERSION = "/VERSION";
constexpr const char* WMX_VERSION = "/VER_INFO";
constexpr const char* NEW_WMX_VERSION = "/zrt-version";

// Flash partitions on the host: mount directories under /tmp, the device
// links, the SCSI device list, the cache control and the disks' model files.
constexpr const char* MOUNT_ROOT = "/tmp/";
constexpr const char* SECTRV_DEV_PREFIX = "/dev/sectrvupd-";
constexpr const char* DEV_ROOT = "/dev/";
constexpr const char* PROC_SCSI = "/proc/scsi/scsi";
constexpr const char* DROP_CACHES = "/proc/sys/vm/drop_caches";
constexpr const char* SYS_BLOCK = "/sys/block/";
constexpr const char* SCSI_DISK_MODELS = "/sys/block/sd*/device/model";

// The HAL daemon: the root of its policy files and its init script.
constexpr const char* HAL_FDI_DIR = "/usr/share/hal/fdi/";
constexpr const char* HAL_INIT_SCRIPT = "/etc/init.d/haldaemon";

// VMware ESX service console tools.
constexpr const char* ESXCFG_SCSIDEVS = "/usr/sbin/esxcfg-scsidevs";
constexpr const char* ESXCFG_RESCAN = "/usr/sbin/esxcfg-rescan";

// The package's library folder: the hardware-access library's fallback place,
// where its installer puts it.
constexpr const char* KVIPM_LIB_DIR = "/opt/corvane/zeb/lib";

// The MPT control devices of the SAS adapters' kernel drivers, their /proc
// port entries (followed by the port number), and the commands that load a
// driver or make its node when the device cannot be opened.
constexpr const char* MPTCTL = "/dev/mptctl";
constexpr const char* MPT2CTL = "/dev/mpt2ctl";
constexpr const char* PROC_MPT_IOC = "/proc/mpt/ioc";
constexpr const char* MODPROBE_MPTCTL = "/sbin/modprobe mptctl";
constexpr const char* MODPROBE_MPT2CTL = "/sbin/modprobe mpt2ctl";
constexpr const char* MKNOD_MPTCTL = "/bin/mknod /dev/mptctl c 10 220";
constexpr const char* MKNOD_MPT2CTL = "/bin/mknod /dev/mpt2ctl c 10 221";
// How the open failure names the devices in the debug log.
constexpr const char* MPTCTL_LOG_NAME = "//dev//mptctl";
constexpr const char* MPT2CTL_LOG_NAME = "//dev//mpt2ctl";

}  // namespace hostpath

#endif
