// The Kavl error codes: one byte, stored in the client object by the
// operation that failed and read back with secureTarvo::getKAVLError.
// There is no message table; callers print the number. There is no code 10.
#ifndef KAVL_ERROR_H
#define KAVL_ERROR_H

#include <cstdint>

// Gives each kind of failure its own number, so that a caller seeing only a false result can ask
// the client object for the reason. The object starts with 0, and storeErr overwrites the value
// unconditionally, so the latest stored failure wins. The numbers are separate from the
// controller's completion codes, which are also single bytes: 7 is KAVL_NODESTFILE here but
// TARVO_SESSION_IN_PROGRESS there.
constexpr uint8_t KAVL_OK_CODE = 0;
constexpr uint8_t KAVL_IPMIERROR = 1;
constexpr uint8_t KAVL_NOTARVOSESS = 2;
constexpr uint8_t KAVL_INVTARVOPART = 3;
constexpr uint8_t KAVL_PARTSIZESMALL = 4;
constexpr uint8_t KAVL_GETSESSFAIL = 5;
constexpr uint8_t KAVL_NOSRCFILE = 6;
constexpr uint8_t KAVL_NODESTFILE = 7;
constexpr uint8_t KAVL_SRCFILEMISSING = 8;
constexpr uint8_t KAVL_ADDORDERERROR = 9;
constexpr uint8_t KAVL_DIRISEMPTY = 11;
constexpr uint8_t KAVL_EWRONGORDER = 12;
constexpr uint8_t KAVL_HASHMISMATCH = 13;
constexpr uint8_t KAVL_NODYNPRESENT = 14;
constexpr uint8_t KAVL_INSTIPMIERROR = 15;
constexpr uint8_t KAVL_VELXNOTPRES = 16;
constexpr uint8_t KAVL_NOINSTANCE = 17;
constexpr uint8_t KAVL_NOSUCHREQUEST = 18;
constexpr uint8_t KAVL_INVPARTNAME = 19;
constexpr uint8_t KAVL_NOTARVOPRESENT = 20;
constexpr uint8_t KAVL_TARVODISABLED = 21;
constexpr uint8_t KAVL_DYNPARTERR = 22;
constexpr uint8_t KAVL_DETACHFAILED = 23;
constexpr uint8_t KAVL_STCFAILED = 24;
constexpr uint8_t KAVL_DELETEDROPBOXERR = 25;
constexpr uint8_t KAVL_READWRITEERR = 26;
constexpr uint8_t KAVL_FINDMOUNTERR = 27;
constexpr uint8_t KAVL_CMDTIMEDOUT = 28;
constexpr uint8_t KAVL_SESSIONACTIVE = 29;
constexpr uint8_t KAVL_ENDSESSERR = 30;
// Stored by system_specific_list_dir when a folder cannot be opened, whatever the cause.
constexpr uint8_t KAVL_INTERROR = 31;
constexpr uint8_t KAVL_INVJVLREQ = 32;
constexpr uint8_t KAVL_NOFILEFOUND = 33;
constexpr uint8_t KAVL_GETSTATFAIL = 34;
constexpr uint8_t KAVL_DYNPARTEXISTS = 35;
constexpr uint8_t KAVL_SIZEGT2GB = 36;
constexpr uint8_t KAVL_ATTACHPARTFAIL = 37;
constexpr uint8_t KAVL_NOSPACEONTARVO = 38;
constexpr uint8_t KAVL_GOTNOHANDLE = 39;
constexpr uint8_t KAVL_PARTNOTMOUNTED = 40;
constexpr uint8_t KAVL_FINDVOLFAILED = 41;
constexpr uint8_t KAVL_GETVOLINFO = 42;
constexpr uint8_t KAVL_FINDNEXTVOL = 43;
constexpr uint8_t KAVL_DELDYNPARTERR = 44;
constexpr uint8_t KAVL_GTRVFAILED = 45;
constexpr uint8_t KAVL_VELXINSTALLERROR = 46;
constexpr uint8_t KAVL_COPYVERIFYFAIL = 47;
constexpr uint8_t KAVL_GETSTATEERROR = 48;
constexpr uint8_t KAVL_SETSTATEERROR = 49;
constexpr uint8_t KAVL_RESEXTCFG = 50;
constexpr uint8_t KAVL_SETEXTCFG = 51;
constexpr uint8_t KAVL_UNSUPPORTEDOS = 52;
// Shared by all the failures of get_comp_id, from an unparsable package.xml to an id that is no
// plain folder name; only the debug line tells them apart.
constexpr uint8_t KAVL_PACKAGEXMLERROR = 53;
constexpr uint8_t KAVL_INVALID_QUERY = 54;
// Distinct from KAVL_TARVODISABLED, which is 21; a test for one does not match the other.
constexpr uint8_t KAVL_TARVO_DISABLED = 55;
constexpr uint8_t KAVL_ESX_USBARBITRATOR_SERVICE_RUNNING = 56;

#endif
