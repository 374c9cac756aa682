// The owned handles of platform/: each releases what it holds when it goes,
// once, and not what it gave up or handed on.
#include "FakeHost.h"
#include "OwnedHandles.h"
#include "XmlDocument.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <utility>
#include <vector>

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int openNull()
{
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

// A host that records what goes back to it.
class ReleaseHost : public FakeHost {
public:
    int closeDevice(int fd) override
    {
        closed.push_back(fd);
        return 0;
    }
    int unloadLibrary(void* handle) override
    {
        unloaded.push_back(handle);
        return 0;
    }
    std::vector<int> closed;
    std::vector<void*> unloaded;
};

}  // namespace

TEST(OwnedHandles, ADescriptorIsClosedWhenItsOwnerGoesAndOnlyThen)
{
    int first = openNull();
    int second = openNull();
    int kept = openNull();
    {
        FileDescriptor a(first);
        ASSERT_TRUE(a);
        FileDescriptor moved(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(moved.get(), first);
        FileDescriptor b(second);
        b = std::move(moved);  // b's own descriptor is closed, first is b's now
        EXPECT_FALSE(isOpen(second));
        EXPECT_TRUE(isOpen(first));
        FileDescriptor given(kept);
        EXPECT_EQ(given.release(), kept);
        EXPECT_FALSE(given);
        FileDescriptor none;
        EXPECT_FALSE(none);
        FileDescriptor failed(-1);  // a failed open holds nothing
        EXPECT_FALSE(failed);
    }
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

TEST(OwnedHandles, DirectoryAndFileStreamsAreClosed)
{
    int dirFd = -1;
    int fileFd = -1;
    {
        DirectoryHandle dir(::opendir("/"));
        ASSERT_TRUE(dir);
        dirFd = ::dirfd(dir.get());
        FileStream file(std::fopen("/dev/null", "rb"));
        ASSERT_TRUE(file);
        fileFd = ::fileno(file.get());
        EXPECT_TRUE(isOpen(dirFd));
        EXPECT_TRUE(isOpen(fileFd));
        file.reset();
        EXPECT_FALSE(isOpen(fileFd));
        EXPECT_FALSE(file);
    }
    EXPECT_FALSE(isOpen(dirFd));
}

TEST(OwnedHandles, DevicesAndLibrariesGoBackThroughTheHost)
{
    ReleaseHost host;
    int first = 0;
    int second = 0;
    {
        DeviceDescriptor device(7);
        DeviceDescriptor adopted(9);
        EXPECT_EQ(adopted.release(), 9);  // a port took it over
        LibraryHandle loaded(&first);
        loaded.reset(&second);  // the first goes back as the second is taken
        EXPECT_EQ(host.unloaded, std::vector<void*>{&first});
        LibraryHandle none;
    }
    EXPECT_EQ(host.closed, std::vector<int>{7});
    EXPECT_EQ(host.unloaded, (std::vector<void*>{&first, &second}));
}

namespace {

// libxml2's allocations while the counters are in place.
long g_blocks = 0;
void* countedMalloc(size_t size)
{
    ++g_blocks;
    return std::malloc(size);
}
void* countedRealloc(void* block, size_t size)
{
    if (block == nullptr)
        ++g_blocks;
    return std::realloc(block, size);
}
void countedFree(void* block)
{
    if (block != nullptr)
        --g_blocks;
    std::free(block);
}
char* countedStrdup(const char* text)
{
    ++g_blocks;
    return ::strdup(text);
}

}  // namespace

TEST(OwnedHandles, AnXmlDocumentAndABufferAreFreed)
{
    ASSERT_EQ(xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup), 0);
    xmlInitParser();
    const char text[] = "<Records><Device a=\"1\"/></Records>";
    auto parse = [&text] {
        return XmlDocument(xmlReadMemory(text, sizeof text - 1, nullptr, nullptr, XML_PARSE_NONET));
    };
    parse();  // what the parser keeps for itself is kept from the first parse on
    long before = g_blocks;
    {
        XmlDocument doc = parse();
        ASSERT_TRUE(doc);
        XmlBuffer buffer(xmlBufferCreate());
        ASSERT_TRUE(buffer);
        EXPECT_GT(xmlNodeDump(buffer.get(), doc.get(), xmlDocGetRootElement(doc.get()), 0, 0), 0);
        EXPECT_GT(g_blocks, before);
    }
    EXPECT_EQ(g_blocks, before);
    XmlDocument failed(xmlReadMemory("<open>", 6, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR));
    EXPECT_FALSE(failed);
}
