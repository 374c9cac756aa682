// saszebie-sim refuses a sandbox that would be the machine itself.
#include "TestProcess.h"

#include <gtest/gtest.h>

TEST(SimHostE2E, ASandboxOfSlashStopsTheProgramBeforeAnythingRuns)
{
    Sandbox box("e2e-sim-root-slash");
    for (const char* root : {"/", "//", "/tmp/..", "relative"}) {
        ProcessResult r = runProcess({SASZEBIE_SIM, "-i"}, box.path(), {{"SASZEBIE_SIM_ROOT", root}});
        EXPECT_EQ(64, r.exitCode) << root;
        EXPECT_NE(std::string::npos, r.err.find("saszebie-sim: simulated host: the sandbox root")) << r.err;
        EXPECT_EQ("", r.out) << "no inventory for " << root;
    }
    EXPECT_FALSE(box.exists("simhost.log"));
    EXPECT_FALSE(box.exists("simtools.log"));
}
