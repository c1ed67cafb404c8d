// The probes' dialer (core/reach_dialer.h) for this system: a plain POSIX
// non-blocking connect, so a failure keeps its exact OS error number (the
// socket classes of Qt fold time-outs and unreachable hosts into one kind),
// and a QSslSocket over the connected descriptor for the handshake.
#pragma once

#include "core/reach_dialer.h"

#include <memory>

class SystemReachDialer final : public ReachDialer {
public:
    std::unique_ptr<PendingDial> dial(QHostAddress target, quint16 port, std::optional<QHostAddress> source) override;
};

// The process-wide dialer App hands to the probes.
std::shared_ptr<ReachDialer> systemReachDialer();
