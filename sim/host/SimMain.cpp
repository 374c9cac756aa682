// saszebie-sim: the program's own main with the simulated host installed.
// SASZEBIE_SIM_ROOT names the sandbox (default: the working directory),
// SASZEBIE_SIM_BIN the fake host tools; every sleep, command and library load
// is logged to simhost.log in the sandbox, and at the end the processor time
// that busy waits consumed ("process-clock N ms").
#include "SimHost.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

int saszebieMain(int argc, char** argv);

int main(int argc, char** argv)
{
    const char* rootVar = std::getenv("SASZEBIE_SIM_ROOT");
    std::string root;
    if (rootVar && *rootVar) {
        root = rootVar;
    } else {
        char cwd[4096];
        root = getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    const char* binVar = std::getenv("SASZEBIE_SIM_BIN");
    std::string simBin = (binVar && *binVar) ? binVar : SIM_BIN_DIR;
    SimHost simHost(root, simBin, root + "/simhost.log");
    setHost(&simHost);
    int rc = saszebieMain(argc, argv);
    setHost(nullptr);
    return rc;
}
