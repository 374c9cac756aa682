// What enclosures answer, on any bytes: status page 4 (RECEIVE DIAGNOSTIC
// RESULTS) as the backplane and both external families read it at start,
// during the backplane's version check and the second family's copy wait and
// read-back, and the answers to String Out pages, REQUEST SENSE, TEST UNIT
// READY, SCSI_INQUIRY and the second family's WRITE BUFFER. Each family is made
// and updated with a valid image against an enclosure of the in-process
// storage library that answers from the input. The update must end, the
// device may end with status 0 only when every present module did, and its
// update record (which shows the versions the modules reported) must make a
// well-formed document.
//
// Input: a byte choosing the enclosure, then storage library answers (see
// FuzzStoreLib.h). Once a kind of call has no answer left, the enclosure
// behaves well: it takes every request and reports the versions of what it
// took, so that every unusual answer is one the input asked for.
#include "ByteOrder.h"
#include "DeviceEnumerator.h"
#include "EnclosureFirmware.h"
#include "EnclosureImageBuilder.h"
#include "EnclosureStatusPage.h"
#include "Ferrow/FerrowZEBDevice.h"
#include "FuzzEnclosure.h"
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "ScsiCommands.h"
#include "ImageFiles.h"
#include "QVSASBP/QVSASBPZEBDevice.h"
#include "QuarnImageBuilder.h"
#include "Quarn/QuarnZEBDevice.h"

#include <cstdlib>
#include <cstring>

namespace {

enum Kind { BACKPLANE, JX7000, JX7100, JX7200, KINDS };

const U8 LIB = 0;

std::string imageFor(Kind kind)
{
    if (kind == JX7200) {
        QuarnImageLayout layout;
        layout.size = 100;
        std::vector<unsigned char> image = buildQuarnImage(layout);
        return std::string(image.begin(), image.end());
    }
    EnclosureImageLayout layout;
    layout.payloadSize = kind == BACKPLANE ? 70 : 200;
    std::vector<unsigned char> image = buildEnclosureImage(layout);
    return std::string(image.begin(), image.end());
}

const char* imageName(Kind kind)
{
    switch (kind) {
    case BACKPLANE: return "bpflsh.bin";
    case JX7000: return "JX70_105.bin";
    case JX7100: return "JX71_105.bin";
    default: return "JX72_210.bin";
    }
}

FuzzEnclosure g_healthy;

FuzzEnclosure::Kind healthyKind(Kind kind)
{
    switch (kind) {
    case BACKPLANE: return FuzzEnclosure::BACKPLANE;
    case JX7000:
    case JX7100: return FuzzEnclosure::FIRST_EXTERNAL;
    default: return FuzzEnclosure::SECOND_EXTERNAL;
    }
}

bool answerWell(int lib, SL_LIB_CMD_PARAM_T& block, U32& word)
{
    return g_healthy.answer(lib, block, word);
}

ZEBEnclosureDevice* makeEnclosure(Kind kind, ZEBStoreLibTalker* talker)
{
    switch (kind) {
    case BACKPLANE: return new QVSASBPZEBDevice(0, 9, 0, talker);
    case JX7000: return new FerrowZEBDevice(0, 11, 0, true, talker, ENCLOSURE_JX7000);
    case JX7100: return new FerrowZEBDevice(0, 11, 1, false, talker, ENCLOSURE_JX7100);
    default: return new QuarnZEBDevice(0, 13, 0, talker, ENCLOSURE_JX7200);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    fuzzlib::FuzzStoreLib& library = run.library;
    ZEBStoreLibTalker* talker = run.talker();
    if (size == 0)
        return 0;
    const Kind kind = static_cast<Kind>(data[0] % KINDS);
    library.load(data + 1, size - 1);
    library.fallbackWord = 0;
    library.device = answerWell;
    library.deviceAfterAnswers = true;
    g_healthy.reset(healthyKind(kind), false);

    static std::string images[KINDS];
    if (images[kind].empty())
        images[kind] = imageFor(kind);
    std::unique_ptr<ZEBEnclosureDevice> enclosure(makeEnclosure(kind, talker));
    std::unique_ptr<ImageFiles> imageSet = fuzzengine::imageSet({{imageName(kind), images[kind]}});
    if (enclosure->populateFileVersion(imageSet.get()) != 0 || !enclosure->depCheck())
        std::abort();   // a valid image, named for this enclosure
    enclosure->updateDevice(imageSet.get());

    if (enclosure->getUpdateStatus() == 0) {
        for (int slot = 0; slot < enclosure->getnumberOfSims(); ++slot) {
            const unsigned module = enclosure->getUpdateStatus_Sim(slot);
            if (module != 0 && module != ZEBSTATUS_NOTPRESENT)
                std::abort();
        }
    }
    if (!fuzzengine::isWellFormedXml(fuzzengine::reportOf({enclosure.get()}, true)))
        std::abort();
    g_healthy.clear();
    return 0;
}

namespace {

using fuzzlib::AnswerScript;
AnswerScript& page4(AnswerScript& script, const std::string& page, U8 status = 0)
{
    return script.scsi(LIB, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 0x01, STRING_OUT_PAGE, status, page);
}

std::string inquiry(const std::string& product, const std::string& serial)
{
    std::string data(48, '\0');
    data[0] = 0x0D;   // enclosure services device
    data.replace(8, 8, "TEMVAR  ");
    data.replace(16, 16, fuzzlib::field(product, 16));
    data.replace(36, 8, fuzzlib::field(serial, 8));
    return data;
}

// Fixed sense data: current error, the key, additional sense code and qualifier.
std::string sense(U8 key, U8 asc, U8 ascq)
{
    std::string bytes(18, '\0');
    bytes[0] = static_cast<char>(0x70);
    bytes[2] = static_cast<char>(key);
    bytes[7] = 10;
    bytes[12] = static_cast<char>(asc);
    bytes[13] = static_cast<char>(ascq);
    return bytes;
}

std::string seed(Kind kind, const AnswerScript& script)
{
    return std::string(1, static_cast<char>(kind)) + script.bytes();
}

}  // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    const std::string noSense(18, '\0');

    // A backplane and its bay at 1.04; the rest of the update goes well.
    AnswerScript healthy;
    page4(healthy, backplaneStatusPage(1, 0x04, 1, 0x04));
    healthy.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, noSense);
    seeds.push_back(seed(BACKPLANE, healthy));

    // A unit attention pending before the transfer, the second sector
    // refused, and a bay that reports another version.
    AnswerScript refused;
    page4(refused, backplaneStatusPage(1, 0x04, 0, 0));
    page4(refused, backplaneStatusPage(0, 0, 0, 0));
    page4(refused, backplaneStatusPage(1, 0x05, 2, 0x00));
    refused.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, sense(6, 0x29, 0));
    refused.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, noSense);
    refused.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, noSense);
    refused.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, sense(5, 0x26, 0));
    refused.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, noSense);
    refused.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
    refused.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
    refused.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, SCSI_STATUS_CHECK_CONDITION, "", sense(5, 0x26, 0));
    refused.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
    seeds.push_back(seed(BACKPLANE, refused));

    // A page read that fails, then a short page.
    AnswerScript failing;
    failing.scsi(LIB, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 0x01, STRING_OUT_PAGE, 0, "", "", SL_ERR_INVALID_CTRL);
    failing.scsi(LIB, SCSI_RECEIVE_DIAGNOSTIC_RESULTS, 0x01, STRING_OUT_PAGE, 0, std::string("\x04\x00\x00\x02\x01", 5));
    seeds.push_back(seed(BACKPLANE, failing));

    // First external family: both modules at 1.00, a serial number, no
    // identifier; every page taken, ready after the reset.
    for (Kind kind : {JX7000, JX7100}) {
        AnswerScript external;
        page4(external, externalStatusPage("1.00", "1.00"));
        external.scsi(LIB, SCSI_INQUIRY, 0, 0, 0, inquiry("JX7000", "SER00001"));
        external.scsi(LIB, SCSI_INQUIRY, 1, 0x83, 0, std::string(48, '\0'));
        external.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
        external.scsi(LIB, SCSI_TEST_UNIT_READY, 0, 0, SCSI_STATUS_CHECK_CONDITION);
        external.scsi(LIB, SCSI_TEST_UNIT_READY, 0, 0, 0);
        external.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, noSense);
        seeds.push_back(seed(kind, external));
    }

    // One module missing, the other refusing its second piece; page reads
    // that fail twice before they work.
    AnswerScript oneModule;
    page4(oneModule, "", SCSI_STATUS_BUSY);
    page4(oneModule, "", SCSI_STATUS_BUSY);
    page4(oneModule, externalStatusPage("", "1.00"));
    oneModule.scsi(LIB, SCSI_INQUIRY, 0, 0, 0, inquiry("JX7000", "        "));
    oneModule.scsi(LIB, SCSI_INQUIRY, 1, 0x83, SCSI_STATUS_CHECK_CONDITION);
    oneModule.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
    oneModule.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, SCSI_STATUS_CHECK_CONDITION);
    oneModule.scsi(LIB, SCSI_REQUEST_SENSE, 0, 0, 0, sense(4, 0x44, 0));
    seeds.push_back(seed(JX7000, oneModule));

    // Second external family: the image goes to EMM-0, is copied to EMM-1,
    // and both report its version afterwards.
    AnswerScript quarn;
    page4(quarn, externalStatusPage("2.00", "2.00"));
    page4(quarn, externalStatusPage("2.10", "2.00"));
    page4(quarn, externalStatusPage("2.10", "2.00", 1));
    page4(quarn, externalStatusPage("2.10", "2.10", QUARN_COPY_DONE));
    quarn.scsi(LIB, SCSI_INQUIRY, 0, 0, 0, inquiry("JX7200", "SER00002"));
    quarn.scsi(LIB, SCSI_INQUIRY, 1, 0x83, 0, std::string(20, '\0') + "\x50\x05\x00\x00\x00\x00\x0A\x00");
    quarn.scsi(LIB, SCSI_WRITE_BUFFER, SCSI_WB_MODE_MICROCODE, QUARN_BUFFER_PRIMARY, 0);
    quarn.scsi(LIB, SCSI_WRITE_BUFFER, SCSI_WB_MODE_MICROCODE, QUARN_BUFFER_SECONDARY, 0);
    quarn.scsi(LIB, SCSI_SEND_DIAGNOSTIC, 0x10, 0, 0);
    quarn.scsi(LIB, SCSI_TEST_UNIT_READY, 0, 0, 0);
    seeds.push_back(seed(JX7200, quarn));

    // A busy module, then a refused WRITE BUFFER with odd characters in the
    // versions.
    AnswerScript busy;
    page4(busy, externalStatusPage("<&\"'", "\x01\xff\x7f "));
    busy.scsi(LIB, SCSI_INQUIRY, 0, 0, 0, inquiry("JX7200", "a&b<c>d\""));
    busy.scsi(LIB, SCSI_WRITE_BUFFER, SCSI_WB_MODE_MICROCODE, QUARN_BUFFER_PRIMARY, 0, "", "", SL_ERR_BUSY_2);
    busy.scsi(LIB, SCSI_WRITE_BUFFER, SCSI_WB_MODE_MICROCODE, QUARN_BUFFER_PRIMARY, 0, "", "", SL_ERR_BUSY);
    busy.scsi(LIB, SCSI_WRITE_BUFFER, SCSI_WB_MODE_MICROCODE, QUARN_BUFFER_PRIMARY, SCSI_STATUS_CHECK_CONDITION);
    seeds.push_back(seed(JX7200, busy));
    seeds.emplace_back(1, static_cast<char>(JX7200));
    return seeds;
}
