// The release program's entry point: the real host, then the run. Only this
// binary links RealHost; every other program installs a host of its own.
#include "RealHost.h"
#include "ZEBMain.h"

int main(int argc, char** argv)
{
    RealHost realHost;
    setHost(&realHost);
    int rc = saszebieMain(argc, argv);
    setHost(nullptr);
    return rc;
}
