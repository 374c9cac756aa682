/*
 * Turns the argument list into a mode number and a set of option values that the getters hand out
 * afterwards. One pass walks the arguments with m_Count as a cursor; options that take a value
 * move the cursor once more to consume it. Later arguments overwrite earlier ones, so of several
 * mode switches the last one counts. Parsing stops at the first help, version or bad argument, and
 * leaves the values set up to then in place.
 */
#include "CLIParser.h"

#include <iostream>

namespace {

const char* const USAGE_TEXT =
    "========================================================================\n"
    "Firmware Download Program\n"
    "========================================================================\n"
    "\n"
    "Usage: -h\n"
    "\tProvides detailed help information\n"
    "\n"
    "Usage: -v \n"
    "\tProvides program version information\n"
    "\n"
    "Usage: -i [-o <output filename>] [-debug]\n"
    "\tProvides inventory information of all identified devices.\n"
    "\t-o Specifies the output filename.\n"
    "\t-debug Specifies to create a debug log file.\n"
    "\n"
    "Usage: -u [-s <image folder>] [-f] [-o <output filename>] [-debug [filename]]\n"
    "\tDownloads the firmware to all devices which are compatible with\n"
    "\tthe image file.\n"
    "\t-s Specifies the folder containing the firmware image files. Current\n"
    "\t    folder is default Ex. c:\tmp (win) or //tmp (linux)\n"
    "\t-f Specifies to download if the same or a newer version is installed.\n"
    "\t-o Specifies the output filename.\n"
    "\t-debug [filename] Specifies to create a debug log file. The default \n"
    "\t   filename is debug.log in the current folder.\n"
    "===========================================================================\n";

}  // namespace

// The cursor starts at 1 to pass over the program name. Mode 0 means no mode switch was seen.
CLIParser::CLIParser()
    : m_Count(1), m_GAction(0), m_force(false), m_DebugLogFilename("debug.log"), m_Debug(false)
{
}

CLIParser::~CLIParser() = default;

void CLIParser::printUsage()
{
    std::cout << USAGE_TEXT;
}

void CLIParser::printVersion()
{
    std::cout << "Temvar Server" << " SAS Firmware Download Program v." << "6.4" << std::endl;
}

// Call it once per object: m_Count is not set back, so a second call would continue from where the
// first one ended.
int CLIParser::parseCLI(int argc, char** argv)
{
    if (argc <= 1) {
        printUsage();
        return 9;
    }
    while (m_Count < argc) {
        const std::string arg = argv[m_Count];
        if (arg == "-u") {
            m_GAction = 4;
        } else if (arg == "-h") {
            // Help returns 0 like a complete parse; given alone, it leaves the mode at 0.
            printUsage();
            return 0;
        } else if (arg == "-s") {
            // The next word is taken as the value whatever it looks like: "-s -f" makes "-f" the
            // folder and does not set the force flag.
            if (++m_Count >= argc) {
                printUsage();
                return 9;
            }
            m_ImageFileDirectory = argv[m_Count];
            if (m_ImageFileDirectory.empty()) {
                printUsage();
                return 9;
            }
        } else if (arg == "-o") {
            if (++m_Count >= argc) {
                printUsage();
                return 9;
            }
            m_OutputFileName = argv[m_Count];
        } else if (arg == "-i") {
            m_GAction = 5;
        } else if (arg == "-v") {
            printVersion();
            return 9;
        } else if (arg == "-f") {
            m_force = true;
        } else if (arg == "-debug") {
            m_Debug = true;
            // The file name is optional, so the next word is consumed only if it does not begin
            // with a dash. "-debug -f" keeps debug.log and still sets the force flag, while
            // "-debug a.log" uses a.log.
            if (m_Count + 1 < argc && argv[m_Count + 1][0] != '-') {
                ++m_Count;
                m_DebugLogFilename = argv[m_Count];
            }
        } else if (arg == "-useid") {
            // Accepted here although USAGE_TEXT does not list it.
            if (++m_Count >= argc) {
                printUsage();
                return 9;
            }
            m_DeviceId = argv[m_Count];
        } else {
            printUsage();
            return 9;
        }
        ++m_Count;
    }
    return 0;
}
