#include "tarnwick_macos/tunnel_activity.h"

namespace tarnwick_macos {

bool TunnelActivity::set(bool active)
{
    held_ = active;
    return held_;
}

}  // namespace tarnwick_macos
