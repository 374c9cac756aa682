// The allow-list of the simulated host's shell. A command text runs only when
// every tool it calls is a fake of sim/bin, a listed file tool (the folder of
// links beside sim/bin) or a shell built-in, used as the engine uses it, and
// every path in it, in any shell position, argument or redirection, stays in
// the sandbox or the simulator's own folders, or names a fake or a listed
// tool. Anything the check cannot read for sure (a here-document, a case, a
// command word built at run time, ...) is refused as well: a refusal is loud,
// a tool of the machine that runs is not.
//
// Three parts: the shell reader (SimShellReader.h) reads the text as the
// shell does, the tool judge (SimToolJudge.h) judges each command and its
// options, the path judge (SimPathJudge.h) each path.
#ifndef SIM_SIMCOMMANDCHECK_H
#define SIM_SIMCOMMANDCHECK_H

#include "SimPathJudge.h"

#include <string>
#include <vector>

struct CheckedCommand {
    std::string mapped;                 // the text the shell runs
    std::vector<std::string> refusals;  // one reason each; empty: it may run
};

CheckedCommand checkCommand(const std::string& command, const CommandRules& rules);

#endif
