#include "ImageFiles.h"

#include "DebugLog.h"
#include "FamilyTable.h"
#include "OwnedHandles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The size field of an image is a signed 32-bit long: 2 GiB and more cannot be held.
const off_t MAX_IMAGE_SIZE = 0x7FFFFFFF;

}  // namespace

// Takes over Buffer, which must therefore come from new[] and must not be freed by the caller.
ImageFile::ImageFile(long size, unsigned char* Buffer, const std::string& name, const std::string& path)
    : m_size(size), m_Buffer(Buffer), m_name(name), m_fullPath(path)
{
}

ImageFile::ImageFile(long size, std::unique_ptr<unsigned char[]> Buffer, const std::string& name,
                     const std::string& path)
    : m_size(size), m_Buffer(std::move(Buffer)), m_name(name), m_fullPath(path)
{
}

ImageFile::~ImageFile() = default;

ImageFiles::ImageFiles(const std::string& srcDirectory)
    : m_DebugLog(DebugLog::getInstance()),
      m_srcDir(srcDirectory),
      m_filenameVector(new std::vector<std::string>())
{
    m_DebugLog->line() << "ImageFiles::ImageFiles: Begin, source folder:" << m_srcDir;
    // A folder that cannot be listed behaves as an empty one.
    loadFileVector();
    m_DebugLog->line("ImageFiles::ImageFiles: End");
}

// The images belong to this object, so pointers handed out by getImage end with it.
ImageFiles::~ImageFiles()
{
    if (m_imageFileVector) {
        for (ImageFile* image : *m_imageFileVector)
            delete image;
    }
}

int ImageFiles::loadFileVector()
{
    std::string dirPath = m_srcDir.empty() ? std::string("./") : m_srcDir + "/";
    m_DebugLog->line() << "ImageFiles::loadFileVector: listing " << dirPath;
    DirectoryHandle dir(::opendir(dirPath.c_str()));
    if (!dir) {
        m_DebugLog->unterminated("pDir was NULL");
        return IMAGEFILES_NOT_FOUND;
    }
    while (struct dirent* entry = ::readdir(dir.get())) {
        m_DebugLog->line() << "Adding file:" << entry->d_name;
        m_filenameVector->push_back(entry->d_name);
    }
    m_DebugLog->line("ImageFiles::loadFileVector: End");
    return IMAGEFILES_LOADED;
}

std::string ImageFiles::toLowerCase(const std::string& instr)
{
    // Only 'A' to 'Z' change, whatever locale the host runs in.
    std::string lower(instr);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool ImageFiles::DoesFilenameMatchTemplate(const std::string& filename, const std::string& filepattern)
{
    if (filename.empty() || filepattern.empty())
        return false;
    m_DebugLog->line() << "DoesFilenameMatchTemplate: filename:" << filename << " pattern:" << filepattern;
    const std::string name = toLowerCase(filename);
    const std::string pattern = toLowerCase(filepattern);
    m_DebugLog->line() << "DoesFilenameMatchTemplate: lower filename:" << name << " pattern:" << pattern;

    const std::string::size_type star = pattern.find('*');
    if (star == std::string::npos)
        return name == pattern;
    m_DebugLog->line() << "DoesFilenameMatchTemplate: asterisk at " << logNum(star);
    // Front and back must not overlap in the name.
    if (name.size() < pattern.size() - 1)
        return false;

    const std::string front = pattern.substr(0, star);
    const std::string back = pattern.substr(star + 1);
    m_DebugLog->line() << "DoesFilenameMatchTemplate: front:" << front << " back:" << back;
    if (name.compare(0, front.size(), front) != 0) {
        m_DebugLog->line("DoesFilenameMatchTemplate: front does not fit");
        return false;
    }
    if (name.compare(name.size() - back.size(), back.size(), back) != 0) {
        m_DebugLog->line("DoesFilenameMatchTemplate: back does not fit");
        return false;
    }
    return true;
}

bool ImageFiles::DoesFileExist(const std::string& filepattern)
{
    for (const std::string& name : *m_filenameVector) {
        if (!name.empty() && DoesFilenameMatchTemplate(name, filepattern)) {
            m_DebugLog->line("DoesFileExist: End True");
            return true;
        }
    }
    m_DebugLog->line("DoesFileExist: End False");
    return false;
}

int ImageFiles::getTargetDeviceFromImageFiles()
{
    m_DebugLog->line("ImageFiles::getTargetDeviceFromImageFiles begin");
    // The families' image names, in the order of the family table.
    for (const FamilyRow& family : familyRows()) {
        for (const char* pattern : family.patterns) {
            if (pattern != nullptr && DoesFileExist(pattern)) {
                m_DebugLog->line() << "ImageFiles::getTargetDeviceFromImageFiles: " << pattern << " gives "
                                   << logNum(family.code);
                return family.code;
            }
        }
    }
    m_DebugLog->line("ImageFiles::getTargetDeviceFromImageFiles end");
    return IMAGEFILES_NOT_FOUND;
}

int ImageFiles::loadOneFile(const std::string& entryName, const std::string& path)
{
    // Only a regular file is loaded. Opening without blocking keeps a FIFO from
    // stopping the run; a folder or device that fits the pattern is treated as a
    // file that cannot be opened.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_DebugLog->line() << "File non-existent or already open:  " << path;
        return IMAGEFILES_NOT_FOUND;
    }

    const off_t end = ::lseek(file.get(), 0, SEEK_END);
    if (end < 0 || end > MAX_IMAGE_SIZE || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        m_DebugLog->line() << "error reading " << path;
        return IMAGEFILES_NOT_FOUND;
    }
    const long size = static_cast<long>(end);
    m_DebugLog->line() << "FWSize=" << logNum(size);

    // An empty file loads as an image of size 0 without a buffer.
    std::unique_ptr<unsigned char[]> buffer;
    if (size > 0) {
        buffer.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
        if (!buffer)
            return IMAGEFILES_NO_MEMORY;
    }
    long done = 0;
    while (done < size) {
        const ssize_t got = ::read(file.get(), buffer.get() + done, static_cast<size_t>(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            m_DebugLog->line() << "error reading " << path;
            return IMAGEFILES_NOT_FOUND;
        }
        done += got;
    }

    std::unique_ptr<ImageFile> image(new (std::nothrow) ImageFile(size, std::move(buffer), entryName, path));
    if (!image)
        return IMAGEFILES_NO_MEMORY;
    m_DebugLog->line() << "loadImageFile: made image path:" << path << " size:" << logNum(size) << " name:"
                       << image->getName() << " fullpath:" << image->getFullPath();
    addImage(image.get());
    image.release();
    return IMAGEFILES_LOADED;
}

int ImageFiles::loadImageFile(std::string name)
{
    int outcome = IMAGEFILES_NOT_FOUND;
    m_DebugLog->line("loadImageFile: Begin");
    try {
        for (const std::string& entry : *m_filenameVector) {
            m_DebugLog->line() << "loadImageFile: Match: name:" << name << " dirfilename:" << entry;
            if (!DoesFilenameMatchTemplate(entry, name))
                continue;
            std::string path;
            if (m_srcDir.empty()) {
                path = entry;
            } else {
                path = m_srcDir;
                if (path.back() != '/')
                    path += "/";
                path += entry;
            }
            m_DebugLog->line() << "loadImageFile: path:" << path;
            outcome = loadOneFile(entry, path);
            if (outcome == IMAGEFILES_NO_MEMORY) {
                m_DebugLog->line("loadImageFile: Error 2");
                return IMAGEFILES_NO_MEMORY;
            }
        }
    } catch (const std::bad_alloc&) {
        m_DebugLog->line("loadImageFile: Error 2");
        return IMAGEFILES_NO_MEMORY;
    }
    m_DebugLog->line("loadImageFile: End");
    return outcome;
}

void ImageFiles::addImage(ImageFile* imageFile)
{
    if (!m_imageFileVector) {
        m_DebugLog->line("addImage: Creating m_imageFileVector");
        m_imageFileVector.reset(new std::vector<ImageFile*>());
    }
    if (imageFile != nullptr)
        m_imageFileVector->push_back(imageFile);
}

ImageFile* ImageFiles::getImage(const std::string& filepattern)
{
    if (!m_imageFileVector) {
        m_DebugLog->line("getImage: m_imageFileVector = NULL");
        return nullptr;
    }
    for (ImageFile* image : *m_imageFileVector) {
        m_DebugLog->line() << "getImage: name:" << image->getName() << " size:" << logNum(image->getSize());
        if (DoesFilenameMatchTemplate(image->getName(), filepattern)) {
            m_DebugLog->line("getImage: End - Found");
            return image;
        }
    }
    m_DebugLog->line("getImage: End - Not found");
    return nullptr;
}

int ImageFiles::getCount()
{
    const int count = m_imageFileVector ? static_cast<int>(m_imageFileVector->size()) : 0;
    m_DebugLog->line() << "ImageFiles::getCount count = " << logNum(count);
    return count;
}
