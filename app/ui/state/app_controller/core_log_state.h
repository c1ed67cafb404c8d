// The core log pipeline of the running core: what leaves the machine, the
// statistics windows and the remote-DNS lever.
#pragma once

#include "core/core_log_stream.h"
#include "core/dns_remote.h"
#include "core/timers.h"

#include <QByteArray>

#include <memory>
#include <optional>

struct CoreLogState {
    CoreLogForwarder coreLogForwarder;
    CoreStatAggregator coreStats;
    DnsFailGate dnsFailGate;
    RemoteDnsMode dnsRemote = RemoteDnsMode::tcp;
    // A fatal line was seen in the current run.
    bool fatalSeen = false;
    std::unique_ptr<OneShotTimer> fatalTimer;
    // Hash of the core log tail at the last progress look.
    std::optional<QByteArray> lastTailHash;
};
