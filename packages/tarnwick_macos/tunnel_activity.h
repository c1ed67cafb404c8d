// The "tunnelActivity" answer: while the tunnel is up the process holds an
// activity that keeps the system from throttling it. Nothing throttles the
// program on this platform, so holding the activity is only remembered and
// answered, without a call to the system.
#pragma once

namespace tarnwick_macos {

class TunnelActivity {
public:
    // Begins the activity when `active` and none is held, ends a held one when
    // not; answers whether one is held now.
    bool set(bool active);

private:
    bool held_ = false;
};

}  // namespace tarnwick_macos
