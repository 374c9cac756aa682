#include "Host.h"

#include <cstdio>
#include <cstdlib>

namespace {
Host* g_installed = nullptr;
}

Host& host()
{
    if (g_installed == nullptr) {
        // No host means no program main installed one: a test, tool or
        // benchmark that forgot its simulated host. It must not fall through to
        // the machine, so stop here, before anything is run.
        std::fputs("saszebie: host() called with no host installed (install a RealHost, SimHost or FakeHost "
                   "with setHost first); stopping\n",
                   stderr);
        std::fflush(stderr);
        std::abort();
    }
    return *g_installed;
}

Host* setHost(Host* replacement)
{
    Host* previous = g_installed;
    g_installed = replacement;
    return previous;
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // For example, a'b becomes 'a'\''b'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}
