#include "tarnwick_macos/tunnel_activity.h"

namespace tarnwick_macos {

bool TunnelActivity::set(bool active)
{
    if (active && !token_)
        token_ = Token{QString::fromLatin1(kTunnelActivityReason), kTunnelActivityOptions};
    else if (!active)
        token_.reset();
    return token_.has_value();
}

}  // namespace tarnwick_macos
