// The "tunnelActivity" answer: while the tunnel is up the process holds an
// activity that keeps the system from throttling it, reason "Tarnwick VPN
// tunnel is active". Nothing throttles the program on this platform, so the
// token is only kept and answered, without a call to the system.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick_macos {

inline constexpr char kTunnelActivityReason[] = "Tarnwick VPN tunnel is active";
// All user-initiated option bits except the one that keeps idle sleep away.
inline constexpr quint64 kTunnelActivityOptions = 0xefffff;

class TunnelActivity {
public:
    struct Token {
        QString reason;
        quint64 options = 0;
    };

    // Begins the activity when `active` and none is held, ends a held one when
    // not; answers whether one is held now.
    bool set(bool active);

    const std::optional<Token>& token() const { return token_; }

private:
    std::optional<Token> token_;
};

}  // namespace tarnwick_macos
