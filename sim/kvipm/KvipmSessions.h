// The sessions of the simulated controller: one open session at a time, its
// handle (never 0, counting up from next_handle), begin (sub-command 0x00) and
// end (0x01), the end by a cold reset, and the knob that hands out a new
// handle in the middle of a session.
#ifndef SIM_KVIPM_SESSIONS_H
#define SIM_KVIPM_SESSIONS_H

#include "KvipmExchange.h"
#include "KvipmState.h"

namespace kvipmsim {

class SessionService {
public:
    explicit SessionService(ControllerState& state) : m_state(state) {}

    void begin(Exchange& x);
    void end(Exchange& x);
    // A cold reset ends the session; sessions are refused for a while.
    void reset();
    // True when a session is open and the request carries its handle.
    bool carriesHandle(const uint8_t* d) const;
    uint16_t handle() const { return static_cast<uint16_t>(m_state.number("handle", 0)); }
    // The rehandle knob, after a request answered with success.
    void maybeChangeHandle(Exchange& x);

private:
    uint16_t takeNextHandle();

    ControllerState& m_state;
};

}  // namespace kvipmsim

#endif
