// kavlstage (tests only): stages the image files named on the command line
// into the simulated flash store, as the update driver does after an update,
// with the simulated host installed. Prints the Kavl code; exits 0 when the
// staging went through, else 1. SASZEBIE_SIM_ROOT names the sandbox (default:
// the working directory), SASZEBIE_SIM_BIN the fake host tools.
#include "KavlStageRoad.h"
#include "SimHost.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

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
    std::vector<std::string> images(argv + 1, argv + argc);
    std::string report;
    int code = kavlStageRoad(images, report);
    setHost(nullptr);
    std::fputs(report.c_str(), stdout);
    std::printf("KAVL rc:%d\n", code);
    return code == 0 ? 0 : 1;
}
