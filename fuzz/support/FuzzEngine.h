// The engine's surroundings in a fuzz target: the fuzz host set up as a Red
// Hat server whose shell commands all succeed without being run, the
// in-process storage library, one storage adapter for every input, and
// readers for the parts of an input.
#ifndef FUZZ_FUZZENGINE_H
#define FUZZ_FUZZENGINE_H

#include "FuzzHost.h"
#include "FuzzStoreLib.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ImageFile;
class ImageFiles;
class ZEBDevice;
class ZEBStoreLibTalker;

namespace fuzzengine {

// The kernel release the host's uname reports.
extern const char* const KERNEL_RELEASE;

// Sets the host up for the engine (the first call does the work): the release
// file, the command answers, the storage library. Returns the library, with
// its answers cleared and its fallback a failure.
fuzzlib::FuzzStoreLib& prepare();

// What the engine host answers a command: the adapter's package script and
// removal, module loads and device nodes succeed; "uname -r > tempfile"
// writes the kernel release into the working folder and "rm tempfile"
// removes it; everything else exits 0 with no output.
int answerEngineCommand(const std::string& command, std::string& output);

// One adapter for all inputs, made after the host; never destroyed.
ZEBStoreLibTalker* talker();

// One input's run of engine code: the host set up, the working folder
// entered, and the library's answers and settings forgotten again at the end.
class EngineRun {
public:
    EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    fuzzlib::FuzzStoreLib& library;
    // The adapter of all inputs.
    ZEBStoreLibTalker* talker() const;

private:
    InWorkFolder m_inWork;
    fuzzlib::ClearAtEnd m_clearAtEnd;
};

// An image file over a copy of the bytes.
ImageFile* imageOf(const std::uint8_t* data, std::size_t size, const std::string& name);
ImageFile* imageOf(const std::string& bytes, const std::string& name);
// An image set that lists no folder and holds these images (name, bytes).
std::unique_ptr<ImageFiles> imageSet(const std::vector<std::pair<std::string, std::string>>& images);
std::unique_ptr<ImageFiles> emptyImageSet();

// The report the driver writes for the devices: the update records (update
// true) or the inventory records, in a whole document.
std::string reportOf(const std::vector<ZEBDevice*>& devices, bool update);
// Whether libxml2 reads the text as one well-formed document.
bool isWellFormedXml(const std::string& text);

// Takes an input apart: numbers, length-prefixed parts and the rest.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte();
    unsigned word16();
    // A part preceded by its 16-bit little-endian length (cut at the end).
    std::string part();
    std::string rest();
    bool empty() const { return m_at >= m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The other direction, for seeds.
std::string partOf(const std::string& bytes);

}  // namespace fuzzengine

#endif
