#include "Host.h"

#include <gtest/gtest.h>

// A program that forgot to install its host must stop before it reaches the
// machine: there is no fallback host.
TEST(HostSeamDeathTest, NoInstalledHostStopsTheProcess)
{
    Host* previous = setHost(nullptr);
    EXPECT_DEATH(host().runCommand("true"), "host\\(\\) called with no host installed");
    setHost(previous);
}
