// Base of the backplane and the external enclosure families: up to ten module
// slots with name, version and status, the enclosure's serial number and
// identity value, and the basic SCSI requests to the enclosure.
#ifndef ZEBENCLOSUREDEVICE_H
#define ZEBENCLOSUREDEVICE_H

#include "ZEBDevice.h"

class ByteView;
class ImageFile;
struct ScsiCdb;
class PassThruPacket;

#include <cstddef>
#include <cstdint>
#include <string>

// One SCSI request to an enclosure, built on the stack and handed field by
// field to the adapter's pass-through.
struct scsi_config_struct {
    U8 cdb_length;
    U8 cdb[12];
    U32 input_length;
    U32 output_length;
    U8 output_data[268];
    U8 dataDirection;  // 0 no data, 1 to the device, 2 from the device
};

const int ZEB_MAX_SIMS = 10;

class ZEBEnclosureDevice : public ZEBDevice {
public:
    ZEBEnclosureDevice(unsigned int ctrlId, unsigned short deviceId, int maxdeviceSims, ZEBStoreLibTalker* talker);
    // An image loader: no module slots.
    ZEBEnclosureDevice();
    ~ZEBEnclosureDevice() override;

    ZEBEnclosureDevice(const ZEBEnclosureDevice&) = delete;
    ZEBEnclosureDevice& operator=(const ZEBEnclosureDevice&) = delete;

    // One present module whose version sorts before the image version is enough.
    bool isOutOfDate() override;
    bool hasBlankSerialNumber();
    void setDeviceID(const std::string& deviceID) override;

    const std::string& getstrVselId() { return m_strVselId; }
    // Slot accessors; an index outside 0 to 9 reads as an absent module with
    // empty texts.
    const std::string& getFw_Sim_Initial(int index);
    unsigned int getUpdateStatus_Sim(int index);
    const std::string& getSIM_Names(int index);
    int getnumberOfSims() { return m_numberOfSims; }
    const std::string& getSerialNumber() { return m_SerialNumber; }
    int getSerialNumberSize() { return m_SerialNumbersize; }
    U64 getTPI() const { return static_cast<U64>(m_TPI); }

protected:
    // From standard INQUIRY data, bytes 36 to 43.
    void setSerialNumber();
    // From the device identification page 0x83.
    void setTPI();
    // Copies a status to every present module (status not 7) below count
    // and below the slots in use.
    void setPresentModulesStatus(unsigned status, int count = ZEB_MAX_SIMS);
    // The device status and that of every present module below count; the
    // status is the answer.
    int setDeviceAndModulesStatus(unsigned status, int count = ZEB_MAX_SIMS);
    // The module scan's two trace lines for slot i: its version and status.
    void logModuleScan(int i);
    // The module scan of the backplane and the first external enclosure
    // family: a slot whose version is empty, "NONE" or "0.00" (a module that
    // did not answer) holds no module (7), any other is present (15).
    void scanModules();
    // The status of a module for a download result word: the first row of
    // the family's table that holds the word, else otherwise.
    struct ResultStatus {
        U32 word;
        unsigned status;
    };
    template <std::size_t N>
    static unsigned moduleStatusOf(U32 word, const ResultStatus (&table)[N], unsigned otherwise)
    {
        for (const ResultStatus& row : table) {
            if (row.word == word)
                return row.status;
        }
        return otherwise;
    }
    // TEST UNIT READY: the pass-through result, 0 when ready.
    U32 doTestUnitReady(unsigned int ctrlId, unsigned short deviceId);
    // REQUEST SENSE: the packed sense word, or the pass-through result when no
    // sense data came back.
    U32 doRequestSense(unsigned int ctrlId, unsigned short deviceId);
    // A request record for one command: its block, the data length (at most
    // the record's data area) and direction, everything else zero.
    static scsi_config_struct makeScsiRequest(const ScsiCdb& cdb, U32 length, U8 direction);
    // The answer bytes of a sent request.
    static ByteView requestAnswer(const scsi_config_struct& request);
    // Sends one request through the adapter; the pass-through result.
    int sendScsiRequest(unsigned int ctrlId, unsigned short deviceId, scsi_config_struct& request);

    // Checks an enclosure image (size, CRC) and downloads it to one module by
    // the download set (EnclosureFirmware.h); the result word, 0 when done.
    U32 downLoadFirmwareFile(unsigned int channelID, unsigned short deviceID, ImageFile* firmwareData,
                             unsigned int downLoadSet);
    // Resets the enclosure's modules; option 1 waits until it answers TEST
    // UNIT READY again (the last answer is the result).
    U32 sendFerrowScsiReset(unsigned int channelID, unsigned short deviceID, unsigned int option);

    std::string m_strVselId;
    std::string m_Fw_Sim_Initial[ZEB_MAX_SIMS];
    unsigned int m_UpdateStatus_Sim[ZEB_MAX_SIMS];
    std::string m_SIM_Names[ZEB_MAX_SIMS];
    int m_numberOfSims;
    std::string m_SerialNumber;
    int m_SerialNumbersize;
    std::int64_t m_TPI;

private:
    U32 verifyCRC(unsigned char* firmwareData, unsigned int bufferSize);
    U32 crc32(U8* dataBuffer, unsigned int byte_cnt, unsigned int oldchksum, unsigned char init,
              unsigned char last);
    // The whole file in 256-byte pieces, each with the type byte and its offset.
    U32 downLoadFirmware(unsigned int channelID, unsigned short deviceID, unsigned char* firmwareData,
                         unsigned int bufferSize, unsigned char fwType);
    // The payload in 64-byte sectors between enter and exit transfer mode.
    U32 downLoadBPFirmware(unsigned int channelID, unsigned short deviceID, unsigned char* firmwareData,
                           unsigned int bufferSize, unsigned char fwType);
    // The versions the backplane and the extra bay report against the image's.
    U32 validateBpFbVersion(unsigned char* firmwareData, unsigned int channelID, unsigned short deviceID);
    // 0xFFFFFFFF when the extra bay is present, 0 when not, else a failure.
    U32 wendrelPresent(unsigned int channelID, unsigned short deviceID, U8* bpVersion, U8* fbVersion);
    // wendrelPresent, also telling which of the two versions were read.
    U32 readModuleVersions(unsigned int channelID, unsigned short deviceID, U8* bpVersion, U8* fbVersion,
                           bool& bpRead, bool& fbRead);
    U32 clearPendingUnitAttention(unsigned int ctrlId, unsigned short deviceId);
    U32 enterFirmwareTranferMode(unsigned int ctrlId, unsigned short deviceId, unsigned char moduleCode);
    U32 exitFirmwareTranferMode(unsigned int ctrlId, unsigned short deviceId, unsigned char moduleCode);
    // One String Out page built in its packet: parameter list length
    // pageLength, the packet's data length the bytes transferred.
    int sendStringOut(unsigned int ctrlId, unsigned short deviceId, PassThruPacket& packet, std::size_t pageLength);
    // The same for a short fixed page, copied into a packet of transfer bytes.
    int sendStringOut(unsigned int ctrlId, unsigned short deviceId, const U8* page, std::size_t pageLength,
                      std::size_t transfer);
    // Busy waits on the process's own processor time.
    void delay(unsigned long delayInMsec);
    U32 timeInMsec();
};

#endif
