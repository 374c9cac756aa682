// The allow-list of the simulated host's shell. A command text runs only when
// every tool it calls is a fake of sim/bin, a listed file tool (the folder of
// links beside sim/bin) or a shell built-in, and every absolute path in it, in
// any shell position, argument or redirection, after normalising (//, /./,
// ..), lies under one of the simulator's own folders, maps into the sandbox,
// or names a fake or a listed tool. Anything the check cannot read for sure
// (a here-document, a case, a command word built at run time, ...) is refused
// as well: a refusal is loud, a tool of the machine that runs is not.
#ifndef SIM_SIMCOMMANDCHECK_H
#define SIM_SIMCOMMANDCHECK_H

#include <string>
#include <vector>

struct CommandRules {
    std::string root;    // the sandbox: fixed host paths map there
    std::string simBin;  // the fake host tools
    std::string tools;   // links to the plain file tools a command may use
    // Folders whose paths stay as they are (the sandbox, sim/bin, the working
    // folder); see usableOwnFolder. Not the tools folder: its links lead to
    // the machine's files, so it is only good for naming a command.
    std::vector<std::string> ownFolders;
};

struct CheckedCommand {
    std::string mapped;                 // the text the shell runs
    std::vector<std::string> refusals;  // one reason each; empty: it may run
};

CheckedCommand checkCommand(const std::string& command, const CommandRules& rules);

// An absolute path with //, /./ and .. resolved (.. stops at /); a trailing
// slash stays. A relative path comes back unchanged.
std::string normalisePath(const std::string& path);

// A folder may stand for the simulator's own (its paths kept as they are)
// unless it is /, a folder of the machine's own tools or files, or above one.
bool usableOwnFolder(const std::string& folder);

#endif
