// The request document that goes with every journal entry, journal query and
// dependency check. Its layout is its own, not the staging manifest's.
#include "kavl.h"

int CreateJVLConfigFile(std::ostringstream* out, std::vector<cfgEntry> requests)
{
    AddCfgHdr(out);
    for (const cfgEntry& entry : requests) {
        *out << "\t<File order=\"" << entry.order << "\">\n";
        switch (entry.mode) {
        case jvl_update_records:
            *out << "\t\t\t\t<Mode>jvl_update_records</Mode>\n\t\t\t\t<Source>input.xml</Source>\n";
            break;
        case jvl_update_entire_inventory:
            *out << "\t\t<Hash>" << kavlXmlEscape(entry.hash) << "</Hash>\n\t\t<Source>" << kavlXmlEscape(entry.source)
                 << "</Source>\n\t\t<Mode>jvl_update_entire_inventory</Mode>\n";
            break;
        case jvl_query_current_records:
            *out << "\t\t\t\t<Mode>jvl_query_current_records</Mode>\n";
            break;
        case jvl_query_history_records:
            *out << "\t\t\t\t<Mode>jvl_query_history_records</Mode>\n";
            break;
        case jvl_query_event_records:
            *out << "\t\t\t\t<Mode>jvl_query_event_records</Mode>\n";
            break;
        case jvl_query_dependency:
            *out << "\t\t<Source>package.xml</Source>\n\t\t<Hash>" << kavlXmlEscape(fileHash("package.xml"))
                 << "</Hash>\n\t\t<Mode>jvl_query_dependency</Mode>\n";
            break;
        default:
            break;
        }
        if (entry.hashAlgorithm == 0)
            *out << "\t\t<Algorithm>SHA1</Algorithm>\n";
        else if (entry.hashAlgorithm == 1)
            *out << "\t\t<Algorithm>MD5</Algorithm>\n";
        *out << "\t</File>\n";
    }
    AddCfgFtr(out);
    return 1;
}
