/*
 * Routes host() to the replacement held in one global pointer, or to a RealHost built when first
 * needed.
 */
#include "Host.h"

#include "RealHost.h"

namespace {
Host* g_installed = nullptr;
}

Host& host()
{
    static RealHost realHost;
    return g_installed ? *g_installed : realHost;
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
