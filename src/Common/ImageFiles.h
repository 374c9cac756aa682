// The image set of one update run: the listing of the image folder, the family
// that its file names point to, and the image files loaded into memory.
#ifndef IMAGEFILES_H
#define IMAGEFILES_H

#include "ByteOrder.h"
#include "ZEBStatus.h"

#include <memory>
#include <string>
#include <vector>

class DebugLog;

// One image file read whole into memory. Never copied: it owns its buffer.
class ImageFile {
public:
    // Takes ownership of Buffer, which must come from new[] (or be null when
    // size is 0).
    ImageFile(long size, unsigned char* Buffer, const std::string& name, const std::string& path);
    ImageFile(long size, std::unique_ptr<unsigned char[]> Buffer, const std::string& name,
              const std::string& path);
    ~ImageFile();

    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    long getSize() const { return m_size; }
    unsigned char* getBuffer() const { return m_Buffer.get(); }
    // Loaded with at least one byte.
    bool hasData() const { return m_Buffer != nullptr && m_size > 0; }
    // The loaded bytes, read through checked reads.
    ByteView bytes() const { return ByteView(m_Buffer.get(), m_size > 0 ? static_cast<std::size_t>(m_size) : 0); }
    const std::string& getName() const { return m_name; }
    const std::string& getFullPath() const { return m_fullPath; }

    // The controllers' word sum of the whole buffer, kept once it is taken:
    // every adapter of a family checks the same image, which stays as loaded
    // for the whole run.
    bool hasCheckSum() const { return m_checkSumKnown; }
    unsigned int getCheckSum() const { return m_checkSum; }
    void keepCheckSum(unsigned int sum)
    {
        m_checkSum = sum;
        m_checkSumKnown = true;
    }

private:
    long m_size;
    std::unique_ptr<unsigned char[]> m_Buffer;
    std::string m_name;
    std::string m_fullPath;
    unsigned int m_checkSum = 0;
    bool m_checkSumKnown = false;
};

// One (identifier, name) pair listed in a disk image header.
class ImageDevice {
public:
    ImageDevice(const std::string& ID, const std::string& Name) : m_Name(Name), m_ID(ID) {}
    // The disk's list owns its entries and deletes them through this class.
    virtual ~ImageDevice() = default;
    ImageDevice(const ImageDevice&) = default;
    ImageDevice& operator=(const ImageDevice&) = default;

    const std::string& getID() const { return m_ID; }
    const std::string& getName() const { return m_Name; }

private:
    std::string m_Name;
    std::string m_ID;
};

// Results of loadImageFile and loadFileVector (update status codes).
const int IMAGEFILES_LOADED = ZEBSTATUS_SUCCESS;
const int IMAGEFILES_NOT_FOUND = ZEBSTATUS_IMAGENOTFOUND;
const int IMAGEFILES_NO_MEMORY = ZEBSTATUS_NOMEMORY;

class ImageFiles {
public:
    // Lists the folder (empty: the working directory) at once.
    explicit ImageFiles(const std::string& srcDirectory);
    virtual ~ImageFiles();

    ImageFiles(const ImageFiles&) = delete;
    ImageFiles& operator=(const ImageFiles&) = delete;

    // The family code the file names point to, or 9 when none fits.
    int getTargetDeviceFromImageFiles();
    // Loads every listed file whose name fits the pattern; 0, 9 or 11 as the
    // last matching file (or memory) decides.
    int loadImageFile(std::string name);
    ImageFile* getImage(const std::string& filepattern);
    // Null until the first image was added; still owned by the set.
    std::vector<ImageFile*>* getImageVector() { return m_imageFileVector.get(); }
    int getCount();
    bool DoesFileExist(const std::string& filepattern);
    bool DoesFilenameMatchTemplate(const std::string& filename, const std::string& filepattern);
    void addImage(ImageFile* imageFile);
    std::string toLowerCase(const std::string& instr);
    int loadFileVector();

    // The folder listing in the order the system returned it.
    const std::vector<std::string>& getFileNames() const { return *m_filenameVector; }

private:
    int loadOneFile(const std::string& entryName, const std::string& path);

    DebugLog* m_DebugLog;
    std::string m_srcDir;
    std::unique_ptr<std::vector<std::string>> m_filenameVector;
    // Owns the images it points to.
    std::unique_ptr<std::vector<ImageFile*>> m_imageFileVector;
};

#endif
