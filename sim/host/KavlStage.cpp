// kavlstage (tests only): stages the image files named on the command line
// into the simulated flash store, as the update driver does after an update,
// with the simulated host installed. Prints the Kavl code; exits 0 when the
// staging went through, else 1. SASZEBIE_SIM_ROOT names the sandbox (default:
// the working directory), SASZEBIE_SIM_BIN the fake host tools.
#include "KavlStageRoad.h"
#include "SimHost.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::unique_ptr<SimHost> simHost = SimHost::forProgram("kavlstage", SIM_BIN_DIR);
    if (!simHost)
        return 64;
    setHost(simHost.get());
    std::vector<std::string> images(argv + 1, argv + argc);
    std::string report;
    int code = kavlStageRoad(images, report);
    setHost(nullptr);
    std::fputs(report.c_str(), stdout);
    std::printf("KAVL rc:%d\n", code);
    return code == 0 ? 0 : 1;
}
