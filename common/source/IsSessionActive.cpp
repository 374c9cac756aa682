#include "kavl.h"

bool secureTarvo::IsSessionActive()
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (!m_session.active)
            throw KAVL_NOTARVOSESS;
        return true;
    });
}
