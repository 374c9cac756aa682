#include "KvipmSessions.h"

namespace kvipmsim {

void SessionService::begin(Exchange& x)
{
    if (m_state.number("refuse_sessions", 0) > 0) {
        m_state.setNumber("refuse_sessions", m_state.number("refuse_sessions", 0) - 1);
        x.cc = CC_FAILURE;
        return;
    }
    if (m_state.number("session", 0)) {
        x.cc = CC_SESSION_IN_PROGRESS;
        return;
    }
    uint16_t next = takeNextHandle();
    m_state.set("session", "1");
    m_state.setNumber("timeout", x.data[4] | (x.data[5] << 8));
    m_state.setNumber("sessions", m_state.number("sessions", 0) + 1);
    x.out = {static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>(next >> 8), 0, 0, 0, 0};
}

void SessionService::end(Exchange& x)
{
    m_state.set("session", "0");
    m_state.set("handle", "0");
    x.out.resize(2);
}

void SessionService::reset()
{
    m_state.set("session", "0");
    m_state.set("handle", "0");
    m_state.setNumber("resets", m_state.number("resets", 0) + 1);
    m_state.setNumber("refuse_sessions", m_state.number("reset_refusals", 0));
}

bool SessionService::carriesHandle(const uint8_t* d) const
{
    return m_state.number("session", 0) && (d[3] | (d[4] << 8)) == m_state.number("handle", -1);
}

// The handle the controller hands out next (never 0) becomes the session's.
uint16_t SessionService::takeNextHandle()
{
    long next = m_state.number("next_handle", 0x1001) & 0xFFFF;
    if (next == 0)
        next = 1;
    m_state.setNumber("handle", next);
    m_state.setNumber("next_handle", (next + 1) & 0xFFFF);
    return static_cast<uint16_t>(next);
}

// The knob rehandle=<n>: the n-th flash-store request of the session answered
// with success from now on (opening and closing not counted) hands out a new
// handle in its response; from then on only the new one is accepted.
void SessionService::maybeChangeHandle(Exchange& x)
{
    const uint8_t* d = x.data;
    if (d[1] != 0xA2 || d[2] == 0x00 || d[2] == 0x01 || !m_state.has("rehandle") || x.out.size() < 2)
        return;
    long left = m_state.number("rehandle", 1) - 1;
    if (left > 0) {
        m_state.setNumber("rehandle", left);
        return;
    }
    m_state.erase("rehandle");
    uint16_t next = takeNextHandle();
    x.out[0] = static_cast<uint8_t>(next & 0xFF);
    x.out[1] = static_cast<uint8_t>(next >> 8);
}

}  // namespace kvipmsim
