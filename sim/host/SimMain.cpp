// saszebie-sim: the program's own run with the simulated host installed.
// SASZEBIE_SIM_ROOT names the sandbox (default: the working directory),
// SASZEBIE_SIM_BIN the fake host tools; every sleep, command and library load
// is logged to simhost.log in the sandbox, and at the end the processor time
// that busy waits consumed ("process-clock N ms").
#include "SimHost.h"
#include "ZEBMain.h"

#include <memory>
#include <string>

int main(int argc, char** argv)
{
    std::unique_ptr<SimHost> simHost = SimHost::forProgram("saszebie-sim", SIM_BIN_DIR);
    if (!simHost)
        return 64;
    setHost(simHost.get());
    int rc = saszebieMain(argc, argv);
    setHost(nullptr);
    return rc;
}
