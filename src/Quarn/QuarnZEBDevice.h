// Second-generation external enclosures (JX7200, JX7220, JX7240): two expander
// modules, flashed by the engine's own WRITE BUFFER (mode 4) transfer. EMM-0
// takes the image; EMM-1 is then told to copy it from its peer, and the
// engine waits for the copy, resets the enclosure after each module and reads
// the versions back.
#ifndef QUARNZEBDEVICE_H
#define QUARNZEBDEVICE_H

#include "ZEBEnclosureDevice.h"

#include <cstddef>

class ByteView;

// The image "JX72*.bin" travels whole and unchanged; only its version, four
// characters at byte 16, is read.
const std::size_t QUARN_IMAGE_VERSION = 16;
const std::size_t QUARN_IMAGE_VERSION_SIZE = 4;
static_assert(QUARN_IMAGE_VERSION + QUARN_IMAGE_VERSION_SIZE == 20, "the version ends at byte 19");

// The WRITE BUFFER transfer: mode 4 (download microcode), 24-bit offset and
// length, fragments of at most 16 KiB.
const U8 QUARN_BUFFER_PRIMARY = 0x02;    // the image itself, to the answering module
const U8 QUARN_BUFFER_SECONDARY = 0xF2;  // zero length: copy the image to the peer
const long QUARN_FRAGMENT_SIZE = 0x4000;
// 24-bit offsets: the last fragment of a larger image would wrap to offset 0.
const long QUARN_MAX_IMAGE_SIZE = 0x1000000;
const U16 QUARN_WB_TIMEOUT = 30;
// The download state in page 4 once the peer holds the copy.
const U8 QUARN_COPY_DONE = 7;
const int QUARN_MAX_COPY_POLLS = 60;
const int QUARN_MAX_RETRIES = 3;
const unsigned QUARN_RETRY_WAIT = 3;

// Component ids.
const char* const QUARN_ID_JX7200 = "22135";
const char* const QUARN_ID_JX7220 = "22136";

class QuarnZEBDevice : public ZEBEnclosureDevice {
public:
    QuarnZEBDevice(U32 ctrlId, U16 deviceId, int index, ZEBStoreLibTalker* talker, int encType);
    // The image loader.
    QuarnZEBDevice();
    ~QuarnZEBDevice() override;

    void SetEnclosureInfo();
    bool depCheck() override;
    int getFWImageFiles(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int writeBuffer(unsigned char* buffer, long bufferSize, int simIndex);
    int updateDevice(ImageFiles* imageFiles) override;
    // Page 4 into the caller's buffer (at most nLength bytes).
    int receiveDiagnostic(unsigned char* cReturnBuffer, unsigned short nLength);

protected:
    bool m_singleSecSlotEMM;

private:
    // Both versions from a good page 4; log lines start with prefix.
    void takeVersions(const ByteView& page, const char* prefix);
    // The enclosure reset after a module; a failure sets the device status 8.
    void resetAfterModule(int writeIndex);
    // Polls the download state until the peer holds its copy (at most 60 polls).
    void waitForCopy();
    // Reads the versions back after a module.
    void readBackVersions();
};

#endif
