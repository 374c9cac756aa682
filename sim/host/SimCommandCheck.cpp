/*
 * Judges a command and rewrites it: reader and judges gather refusals and edits in one shared
 * Findings, then the edits are spliced into a copy of the text.
 */
#include "SimCommandCheck.h"

#include "SimShellReader.h"
#include "SimToolJudge.h"

#include <algorithm>

CheckedCommand checkCommand(const std::string& command, const CommandRules& rules)
{
    simshell::Findings findings;
    try {
        simshell::ShellReader reader(command);
        simshell::PathJudge paths(rules, command, findings);
        simshell::ToolJudge tools(reader, paths, findings);
        tools.judge(reader.read());
    } catch (const simshell::Unreadable& unreadable) {
        findings.refuse(unreadable.reason);
    }
    CheckedCommand result;
    result.refusals = findings.refusals;
    std::vector<simshell::Findings::Edit>& edits = findings.edits;
    // Offsets count in the original command, so the splice needs ascending order; stable, so edits
    // at one offset keep the order they were found in.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const simshell::Findings::Edit& a, const simshell::Findings::Edit& b) { return a.at < b.at; });
    std::size_t at = 0;
    for (const simshell::Findings::Edit& edit : edits) {
        // After an edit at 4 of length 5, at is 9, so an edit at 6 is dropped.
        if (edit.at < at)
            continue;  // a part already rewritten
        result.mapped.append(command, at, edit.at - at);
        result.mapped += edit.text;
        at = edit.at + edit.length;
    }
    result.mapped.append(command, at, std::string::npos);
    return result;
}
