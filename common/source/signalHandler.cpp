/*
 * Has the process ignore the interrupt signal, and reports whether that could be set.
 */
#include "kavl.h"

#include <csignal>

bool CSignalHandler::setupSignalHandlers()
{
    KAVL_DBG("Inside CSignalHandler::setupSignalHandlers()");
    if (host().ignoreSignal(SIGINT) == 0)
        return true;
    KAVL_DBG("CSignalHandler::setupSignalHandlers() : signal is failed");
    return false;
}
