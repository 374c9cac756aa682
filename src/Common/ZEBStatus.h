// Update status codes: an index into the report writer's 40 message texts.
// 0 and 15 count as success. Every code a device stores or a step answers is
// written by its name; the numbers reach the report unchanged.
#ifndef ZEBSTATUS_H
#define ZEBSTATUS_H

const unsigned ZEBSTATUS_SUCCESS = 0;
const unsigned ZEBSTATUS_FAILED = 1;              // no more specific code
const unsigned ZEBSTATUS_INVALIDIMAGE = 2;
const unsigned ZEBSTATUS_FLASHFAILED = 3;         // the firmware download failed
const unsigned ZEBSTATUS_DLLERROR = 4;            // a required library; a failed enumeration
const unsigned ZEBSTATUS_DEPENDENCY = 5;
const unsigned ZEBSTATUS_INVALIDARGS = 6;
const unsigned ZEBSTATUS_NOTPRESENT = 7;          // device or module absent, or not its image
const unsigned ZEBSTATUS_RESETTIMEOUT = 8;        // not ready after a reset
const unsigned ZEBSTATUS_IMAGENOTFOUND = 9;
const unsigned ZEBSTATUS_IMAGEOPENFAILED = 10;
const unsigned ZEBSTATUS_NOMEMORY = 11;
const unsigned ZEBSTATUS_BIOSNOTFOUND = 12;
const unsigned ZEBSTATUS_BIOSOPENFAILED = 13;
const unsigned ZEBSTATUS_VERSIONMISMATCH = 14;    // the version after the update is not the image's
const unsigned ZEBSTATUS_NOTUPDATED = 15;         // no update needed; every device starts here
const unsigned ZEBSTATUS_BIOSNOVERSION = 16;
const unsigned ZEBSTATUS_FWNOVERSION = 17;
const unsigned ZEBSTATUS_BUFFERWRITEFAILED = 18;  // writing into the device buffer failed
const unsigned ZEBSTATUS_FWNOTUPGRADABLE = 19;    // the installed firmware cannot take this image
const unsigned ZEBSTATUS_NOPASSTHRU = 20;
const unsigned ZEBSTATUS_NOTSUPPORTED = 21;
const unsigned ZEBSTATUS_NODOWNGRADE = 22;
const unsigned ZEBSTATUS_REBOOTREQUIRED = 23;     // never stored: its text is appended
const unsigned ZEBSTATUS_ABORTED = 24;            // not attempted after an aborting failure
const unsigned ZEBSTATUS_LDDEGRADED = 25;
const unsigned ZEBSTATUS_LDFAILED = 26;
const unsigned ZEBSTATUS_LDRECONFIGURING = 27;
const unsigned ZEBSTATUS_LDSTATUSFAILED = 28;     // reading or setting array or patrol-read state failed
const unsigned ZEBSTATUS_LINUXVERSIONFAILED = 29;
const unsigned ZEBSTATUS_LINUXTOOOLD = 30;
const unsigned ZEBSTATUS_PRSTOPFAILED = 31;
const unsigned ZEBSTATUS_COPYBACKRUNNING = 32;
const unsigned ZEBSTATUS_PRRESTARTFAILED = 33;
const unsigned ZEBSTATUS_PRDISABLEFAILED = 34;
const unsigned ZEBSTATUS_PRRESETFAILED = 35;
const unsigned ZEBSTATUS_LDPARTIALLYDEGRADED = 36;
const unsigned ZEBSTATUS_BGIRUNNING = 37;
const unsigned ZEBSTATUS_CCRUNNING = 38;
const unsigned ZEBSTATUS_SEDLOCKED = 39;

const unsigned ZEBSTATUS_COUNT = 40;
static_assert(ZEBSTATUS_SEDLOCKED + 1 == ZEBSTATUS_COUNT, "one name for every message text");

// The success rule of the report and the run: 0 and 15.
inline bool isSuccessStatus(unsigned status)
{
    return status == ZEBSTATUS_SUCCESS || status == ZEBSTATUS_NOTUPDATED;
}

// The message text of every status, in code order.
extern const char* const ZEBStatusMessageTexts[ZEBSTATUS_COUNT];

#endif
