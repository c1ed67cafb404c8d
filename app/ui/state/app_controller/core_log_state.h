// The core log pipeline of the running core: what leaves the machine, the
// statistics windows and the remote-DNS lever.
#pragma once

#include "core/core_log_stream.h"
#include "core/dns_remote.h"

struct CoreLogState {
    CoreLogForwarder coreLogForwarder;
    CoreStatAggregator coreStats;
    DnsFailGate dnsFailGate;
    CoreTailDedup exitTailDedup;
    CoreTailDedup healthTailDedup;
    RemoteDnsMode dnsRemote = RemoteDnsMode::tcp;
};
