// The file seam of the simulated hosts keeps in on its own: a path, a device
// open or a library load that would reach the machine outside the sandbox is
// refused with an error result and a REFUSED line, however it is written
// (.. past the top, a link in the sandbox that leads out, a relative path from
// a folder outside), and a root in a system folder is no sandbox.
#include "FuzzHost.h"
#include "OwnedHandles.h"
#include "SimCheckFolders.h"
#include "SimHost.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A path that climbs far enough with .. to reach the machine's / from any
// sandbox, then goes to the absolute place.
std::string climbing(const std::string& start, const std::string& absolute)
{
    std::string path = start;
    for (int i = 0; i < 40; ++i)
        path += "/..";
    return path + absolute;
}

// The machine's C library, where the loader found it.
std::string machineLibrary()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&::getpid), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return fs::canonical(info.dli_fname).string();
}

// Whether the absolute path lies in one of the host's fixed roots.
bool hostRootHolds(const std::string& path)
{
    for (const char* root : {"/etc/", "/proc/", "/sys/", "/dev/", "/tmp/", "/usr/", "/opt/", "/var/"}) {
        if (path.rfind(root, 0) == 0)
            return true;
    }
    return false;
}

// A sandbox with a host on it, a folder outside it holding canaries, and
// links in the sandbox, some of which lead out.
class Seam : public ::testing::Test {
protected:
    Seam() : m_box("simhost-seam"), m_outside("simhost-seam-outside")
    {
        m_outside.write("etc/redhat-release", "the machine's own\n");
        m_box.write("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n");
        fs::create_directories(m_box.file("tmp/real"));
        fs::create_directories(m_box.file("dev"));
        fs::create_directories(m_box.file("ESX"));
        link(m_outside.path(), "tmp/out");                 // an absolute link out of the sandbox
        link("../../..", "tmp/up");                        // a relative link that climbs out
        link("loop", "tmp/loop");                          // a link to itself
        link(m_box.file("tmp/real"), "tmp/mnt");           // an absolute link in the sandbox
        link("/tmp/real", "tmp/hostview");                 // an absolute link as the host writes it
        link(m_box.file("dev/sdb1"), "dev/sectrvupd-TRV022");
        link("/dev/sdb1", "dev/hostlink");
        link("sdb1", "dev/relative");
        m_host.reset(new SimHost(m_box.path(), SIM_BIN_DIR, m_box.file("simhost.log")));
    }

    void link(const std::string& target, const std::string& name)
    {
        EXPECT_EQ(0, ::symlink(target.c_str(), m_box.file(name).c_str())) << name;
    }

    std::string refusalOf(const std::string& what) const { return refusalLine(m_box.read("simhost.log"), what); }

    Sandbox m_box;
    Sandbox m_outside;
    std::unique_ptr<SimHost> m_host;
};

}  // namespace

TEST_F(Seam, APathThatWouldLeaveTheSandboxIsRefused)
{
    const std::string r = m_box.path();
    const std::string out = m_outside.path();
    // A build tree under one of the host's roots (a clone in /tmp): the folder
    // outside is a path of the host then, which lies in the sandbox.
    const bool outsideIsTheHosts = hostRootHolds(out);
    struct Case {
        std::string in;
        std::string why;    // the refusal's reason
        std::string place;  // where it lies instead when the folder outside is the host's
    } cases[] = {
        {"/tmp/../../../../x", "\"..\" climbs out of " + r, ""},
        {climbing("/tmp", "/etc/passwd"), "\"..\" climbs out of " + r, ""},
        {r + "/../" + fs::path(out).filename().string() + "/etc/redhat-release", "climbs out", ""},
        {"/home/user", "outside the sandbox", ""},
        {"/work", "outside the sandbox", ""},
        {"/tmp/up/x", "\"..\" climbs out of " + r, ""},
        {"/tmp/loop", "more than 40 links", ""},
        {m_outside.file("etc/redhat-release"), "outside the sandbox", r + out + "/etc/redhat-release"},
        {"/tmp/out/etc/redhat-release", "the link " + r + "/tmp/out leads out of the sandbox to " + out,
         r + out + "/etc/redhat-release"},
        {"/tmp/out", "leads out of the sandbox", r + out},
    };
    for (const Case& c : cases) {
        if (outsideIsTheHosts && !c.place.empty()) {
            EXPECT_EQ(c.place, m_host->path(c.in)) << c.in;
            continue;
        }
        EXPECT_EQ("", m_host->path(c.in)) << c.in;
        std::string line = refusalOf("path " + c.in);
        EXPECT_NE(std::string::npos, line.find(c.why)) << c.in << "\n" << line;
    }
    // A relative path, from a working folder outside the sandbox.
    {
        WorkingFolder outside(m_outside.path());
        for (const char* relative : {"relative/file", "./libstorelib.so", "etc/redhat-release"}) {
            EXPECT_EQ("", m_host->path(relative)) << relative;
            EXPECT_NE("", refusalOf(std::string("path ") + relative)) << relative;
        }
    }
    // From inside, .. may not climb above it either.
    WorkingFolder inside(m_box.file("tmp"));
    EXPECT_EQ("", m_host->path("../../x"));
    EXPECT_EQ(m_host->refusals().back(), "path ../../x");
}

TEST_F(Seam, APathInsideResolvesToItsPhysicalPlace)
{
    const std::string r = m_box.path();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/etc/redhat-release", r + "/etc/redhat-release"},
        {"/usr/share/hal/fdi/", r + "/usr/share/hal/fdi/"},
        {"/tmp", r + "/tmp"},
        {"//tmp/./a/../b", r + "/tmp/b"},
        {"/dev/null", "/dev/null"},
        {r, r},
        {r + "/x", r + "/x"},
        // Links in the sandbox: one on the way is followed, the host's view
        // of an absolute target kept in the sandbox.
        {"/tmp/mnt/f", r + "/tmp/real/f"},
        {"/tmp/hostview/f", r + "/tmp/real/f"},
        {"/tmp/hostview", r + "/tmp/real"},
        // The last one stays a link where the kernel follows it to the same
        // place (lstat and unlink see the link), else its place stands.
        {"/dev/sectrvupd-TRV022", r + "/dev/sectrvupd-TRV022"},
        {"/dev/relative", r + "/dev/relative"},
        {"/dev/hostlink", r + "/dev/sdb1"},
        {"/tmp/mnt/", r + "/tmp/real/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, m_host->path(c.in)) << c.in;
    {
        WorkingFolder inside(r);
        EXPECT_EQ(r + "/libstorelib.so", m_host->path("./libstorelib.so"));
        EXPECT_EQ(r + "/ESX/libstorelib.so", m_host->path("ESX/libstorelib.so"));
        EXPECT_EQ(r + "/etc/redhat-release", m_host->path("tmp/../etc/redhat-release"));
    }
    EXPECT_TRUE(m_host->refusals().empty());
    EXPECT_EQ(std::string::npos, m_box.read("simhost.log").find("REFUSED"));
}

TEST(SimHostSeamRoot, ARootNamedThroughALinkIsKnownByBothNames)
{
    // The build tree may be reached through a link (a home on another disk):
    // paths keep the name the host was given, the working folder is known by
    // its physical one.
    Sandbox box("simhost-seam-alias");
    fs::create_directories(box.file("real/etc"));
    ASSERT_EQ(0, ::symlink(box.file("real").c_str(), box.file("alias").c_str()));
    SimHost sim(box.file("alias"), SIM_BIN_DIR, box.file("simhost.log"));
    EXPECT_EQ(box.file("alias/etc/redhat-release"), sim.path("/etc/redhat-release"));
    EXPECT_EQ(box.file("alias/etc/x"), sim.path(box.file("real/etc/x")));
    WorkingFolder inside(box.file("real/etc"));
    EXPECT_EQ(box.file("alias/etc/x"), sim.path("x"));
    EXPECT_EQ("", sim.path("../../x"));
    EXPECT_EQ(1u, sim.refusals().size());
}

TEST_F(Seam, ADeviceOpenStaysInTheSandboxAndCreatesWithAMode)
{
    std::string canary = m_outside.file("created");
    struct Case {
        std::string in;
        int flags;
    } cases[] = {
        {climbing("/dev", "/dev/zero"), O_RDONLY},
        {climbing("/tmp", canary), O_RDWR | O_CREAT},
        {"/tmp/up/created", O_RDWR | O_CREAT},
        {"/home/user/created", O_RDWR | O_CREAT},
    };
    for (const Case& c : cases) {
        errno = 0;
        int fd = m_host->openDevice(c.in, c.flags);
        EXPECT_EQ(-1, fd) << c.in;
        EXPECT_EQ(EACCES, errno) << c.in;
        if (fd >= 0)
            m_host->closeDevice(fd);
        EXPECT_NE("", refusalOf("open " + c.in)) << c.in;
    }
    EXPECT_FALSE(fs::exists(canary)) << "a file was made outside the sandbox";
    // The machine's /dev/zero is no device of the sandbox.
    EXPECT_EQ(-1, m_host->openDevice("/dev/zero", O_RDONLY));

    // Made in the sandbox, with the owner's read and write only.
    mode_t old = ::umask(022);
    int fd = m_host->openDevice("/tmp/made", O_RDWR | O_CREAT);
    ::umask(old);
    ASSERT_GE(fd, 0);
    m_host->closeDevice(fd);
    struct stat info {};
    ASSERT_EQ(0, ::stat(m_box.file("tmp/made").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777u);
}

// The engine's reads of host files and of its own files: in the sandbox or
// the simulator's own folders, never through a link or a ".." out of them.
TEST_F(Seam, AFileOpenedForReadingStaysInTheSandbox)
{
    const bool outsideIsTheHosts = hostRootHolds(m_outside.path());
    std::vector<std::string> refused = {climbing("/tmp", "/etc/passwd"), "/tmp/up/x",
                                        m_box.file("tmp") + "/../../x"};
    if (!outsideIsTheHosts)
        refused.push_back(m_box.file("tmp/out/etc/redhat-release"));
    for (const std::string& in : refused) {
        errno = 0;
        FileDescriptor fd(m_host->openForReading(in));
        EXPECT_FALSE(fd) << in;
        EXPECT_EQ(EACCES, errno) << in;
        EXPECT_NE("", refusalOf("open " + in)) << in;
    }
    // A fixed path of the host is the sandbox's file, whatever the machine has.
    auto firstLine = [this](const std::string& name) {
        FileDescriptor fd(m_host->openForReading(name));
        char text[64] = {};
        return fd && ::read(fd.get(), text, sizeof text - 1) > 0 ? std::string(text) : std::string();
    };
    EXPECT_EQ("Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n", firstLine("/etc/redhat-release"));
    WorkingFolder inside(m_box.path());
    EXPECT_EQ("Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n", firstLine("etc/redhat-release"));
}

TEST_F(Seam, OnlySimulatedLibrariesLoad)
{
    std::string machine = machineLibrary();
    ASSERT_NE("", machine);
    link(machine, "libmachine.so");
    WorkingFolder inside(m_box.path());
    for (const std::string& file : {machine, climbing("/tmp", machine), std::string("./libmachine.so"),
                                    std::string("/tmp/out/libx.so")}) {
        EXPECT_EQ(nullptr, m_host->loadLibrary(file, RTLD_NOW)) << file;
        EXPECT_NE(std::string::npos, m_host->libraryError().find("refused by the simulated host")) << file;
        EXPECT_NE("", refusalOf("dlopen " + file)) << file;
    }
    // A bare name is not looked for in a machine's library folder, even one
    // on LD_LIBRARY_PATH.
    const char* named = std::getenv("LD_LIBRARY_PATH");
    std::string saved = named ? named : "";
    ::setenv("LD_LIBRARY_PATH", fs::path(machine).parent_path().c_str(), 1);
    EXPECT_EQ(nullptr, m_host->loadLibrary(fs::path(machine).filename().string(), RTLD_NOW));
    if (named)
        ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
#ifdef SIM_STORELIB_DIR
    // The simulated libraries of the build tree load: by their absolute
    // path, a copy in the sandbox, a link to them from the sandbox.
    std::string built = std::string(SIM_STORELIB_DIR) + "/libstorelib.so";
    fs::copy_file(built, m_box.file("libstorelib.so"));
    link(built, "ESX/libstorelib.so");
    for (const std::string& file : {built, std::string("./libstorelib.so"), std::string("ESX/libstorelib.so")}) {
        void* handle = m_host->loadLibrary(file, RTLD_NOW);
        EXPECT_NE(nullptr, handle) << file << ": " << m_host->libraryError();
        if (handle)
            m_host->unloadLibrary(handle);
    }
    EXPECT_NE(std::string::npos, m_box.read("simhost.log").find("dlopen ./libstorelib.so ok\n"));
#endif
}

TEST(SimHostRoot, ASystemFolderOrOneInsideIsNoSandbox)
{
    for (const char* root :
         {"/usr", "/etc", "/var", "/tmp", "/var/tmp", "/dev/shm", "/home", "/root", "/opt", "/bin", "/sbin", "/boot",
          "/dev", "/proc", "/sys", "/run", "/lib", "/lib64", "/lib32", "/srv", "/mnt", "/media", "/usr/", "/usr/local/sb",
          "/usr/share/x", "/etc/sb", "/var/lib/sb", "/var/tmp/..", "/proc/self", "/sys/x", "/run/user/0", "/dev/sb",
          "/opt/sb", "/home/user", "/mnt/disk", "/tmp/x/../../etc/sb"}) {
        try {
            SimHost sim(root, SIM_BIN_DIR);
            ADD_FAILURE() << "a sandbox root of \"" << root << "\" was taken";
        } catch (const std::invalid_argument& refused) {
            std::string why = refused.what();
            EXPECT_NE(std::string::npos, why.find("simulated host: the sandbox root \""))
                << why;
            bool told = false;
            for (const char* reason : {"system folder", "temporary folder", "itself, a home or a mount"})
                told = told || why.find(reason) != std::string::npos;
            EXPECT_TRUE(told) << why;
        }
    }
    // A folder of the build tree that is a link to one is refused as well.
    Sandbox box("simhost-root-link");
    ASSERT_EQ(0, ::symlink("/etc", box.file("etc-link").c_str()));
    EXPECT_THROW(SimHost(box.file("etc-link"), SIM_BIN_DIR), std::invalid_argument);
    EXPECT_THROW(SimHost(box.file("etc-link/sb"), SIM_BIN_DIR), std::invalid_argument);

    // Temporary folders made for a test, source clones and build trees are.
    TempFolder made("simhost-root", "/tmp");
    ASSERT_NE("", made.path());
    for (const std::string& root : {made.path(), std::string("/var/tmp/sb"), std::string("/dev/shm/sb"),
                                    std::string("/home/user/src/build/sb"), std::string("/root/clone/build"),
                                    std::string("/work/clone/build/sb"), std::string("/mnt/disk/build"),
                                    box.path()}) {
        EXPECT_NO_THROW(SimHost(root, SIM_BIN_DIR)) << root;
    }
}

TEST(FuzzHostSeam, APathOfTheHostStaysInItsFolder)
{
    Host* before = setHost(nullptr);
    FuzzHost& fuzz = FuzzHost::instance();
    Sandbox outside("fuzzhost-outside");
    fs::create_directories(fuzz.hostFile("/tmp"));
    fs::create_directories(fuzz.hostFile("/proc/real"));
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), fuzz.hostFile("/tmp/out").c_str()));
    ASSERT_EQ(0, ::symlink("/proc/real", fuzz.hostFile("/proc/mpt").c_str()));
    for (const std::string& in : {std::string("/tmp/../../x"), climbing("/etc", "/etc/passwd"), std::string("relative")})
        EXPECT_EQ("", fuzz.path(in)) << in;
    // Every absolute path is the host's: a link's target too.
    EXPECT_EQ(fuzz.hostFile(outside.file("f")), fuzz.path("/tmp/out/f"));
    EXPECT_EQ(fuzz.hostFile("/etc/redhat-release"), fuzz.path("/etc/redhat-release"));
    EXPECT_EQ(fuzz.hostFile("/proc/real/ioc0"), fuzz.path("/proc/mpt/ioc0"));
    EXPECT_EQ("/dev/null", fuzz.path("/dev/null"));
    {
        InWorkFolder work;
        EXPECT_EQ(fuzz.workFile("package.xml"), fuzz.path("package.xml"));
        EXPECT_EQ("", fuzz.path("../../x"));
    }
    // The target's own answer names a file of the folder, or is refused.
    fuzz.paths = [&outside](const std::string&) { return outside.file("x"); };
    EXPECT_EQ("", fuzz.path("/proc/mpt/ioc0"));
    fuzz.paths = nullptr;
    EXPECT_EQ(5u, fuzz.refusals.size());
    setHost(before);
}
