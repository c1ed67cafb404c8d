#include "failure_lines.h"

namespace {

struct KindLines {
    const char* kind;
    QList<FailureLine> lines;
};

const QList<KindLines>& table()
{
    static const QList<KindLines> kinds = {
        {"configRejected",
         {{"FATAL", "decode config at config.json: outbounds[0]: unknown outbound type: vlesss"}}},
        {"portBusy",
         {{"FATAL", "start service: start inbound/mixed[mixed-in]: listen tcp 127.0.0.1:2080: bind: address already in use"}}},
        {"notElevated",
         {{"FATAL", "start service: start inbound/tun[tun-in]: open tun: operation requires elevation"}}},
        {"adapterNotReady",
         {{"FATAL", "start service: start inbound/tun[tun-in]: configure tun interface: open interface take too much time to finish!"}}},
        {"adapterBusy",
         {{"FATAL", "start service: start inbound/tun[tun-in]: configure tun interface: create adapter: Cannot create a file when that file already exists."}}},
        {"driverUnsupported",
         {{"FATAL", "start service: start inbound/tun[tun-in]: configure tun interface: unsupported driver: wintun"}}},
        {"wfpUnavailable",
         {{"FATAL", "start service: start inbound/tun[tun-in]: fwpmEngineOpen0: invalid argument"}}},
        {"dialBindRejected",
         {{"ERROR", "[1001 3ms] connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp 10.0.0.2:0->203.0.113.7:443: bind: The requested address is not valid in its context."},
          {"ERROR", "[1002 2ms] connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp 10.0.0.2:0->203.0.113.7:443: bind: The requested address is not valid in its context."},
          {"ERROR", "[1003 2ms] connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp 10.0.0.2:0->203.0.113.7:443: bind: The requested address is not valid in its context."}}},
        {"serverUnreachable",
         {{"ERROR", "[1004 5ms] connection: open connection to node.example.net:443 using outbound/vless[proxy-1]: dial tcp: lookup node.example.net: no such host"}}},
        {"dnsFailures",
         {{"ERROR", "[1005 5001ms] dns: exchange failed for example.com. IN A: context deadline exceeded"},
          {"ERROR", "[1006 3ms] dns: exchange failed for example.com. IN A: read/write on closed pipe"},
          {"ERROR", "[1007 1ms] dns: exchange failed for example.com. IN A: context canceled"}}},
        {"connectionReset",
         {{"ERROR", "[1008 120ms] connection: download closed: read tcp 127.0.0.1:2080->127.0.0.1:50000: read: connection reset by peer"}}},
        {"fatalError",
         {{"", "fatal error: concurrent map writes", true}}},
        {"panic",
         {{"", "panic: runtime error: invalid memory address or nil pointer dereference", true},
          {"", "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x0]", true}}},
    };
    return kinds;
}

}  // namespace

QList<FailureLine> failureLinesFor(const QString& kind)
{
    for (const KindLines& k : table())
        if (kind == QLatin1String(k.kind))
            return k.lines;
    return {};
}

QStringList failureKindNames()
{
    QStringList names;
    for (const KindLines& k : table())
        names << QString::fromLatin1(k.kind);
    return names;
}
