// The fast reach check: before the core starts, and while it connects, each
// TLS or REALITY node is probed directly from this machine, without any
// tunnel. One DNS check per node host, then one TCP-and-TLS probe pair per
// resolved address and port, walked over the machine's physical network
// cards until one gives a usable answer. The controller reads the marks to
// pick the start node and to skip dead ones.
//
// The card list (CardPaths), the card walk (probeViaCards) and the probe
// slots (FastCheckSlots) also serve the location pings and the check of a
// moved node address: together they never run more than 8 of these probes.
#pragma once

#include "core/node_reach_probe.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/vless_link.h"
#include "core/host_lookup_io.h"
#include "core/host_resolve_io.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A node's mark from the fast check; its word is its name.
enum class ReachMark { ok, silent, closed, dns, pend, skip, none };

QString reachMarkWord(ReachMark mark);

// The ok and silent marks need an answering TCP server; refused, reset,
// closed and timed-out connections are closed; a path that never reached
// the network (unreachable, skipped) says nothing: none.
ReachMark reachMarkOf(const NodeReachResult& result);

// Whether the fast check probes a link: TLS or REALITY over TCP; UDP-based
// links (hy2, tuic, quic) cannot be judged by a TCP connect.
bool fastCheckApplies(const VlessLink& link);

// --- Cards ---------------------------------------------------------------------

// The machine's card source addresses and the card that answered first.
// One round (or one walk) shares it, and every walk through it learns the
// preferred card, so later pairs try that card first.
struct CardPaths {
    QList<QHostAddress> sources;
    std::optional<int> preferred;   // index into sources

    // The preferred card when it was not tried yet, else the lowest untried one.
    std::optional<int> nextCard(const QSet<int>& tried) const;
    // Where a DNS-over-HTTPS lookup leaves from: the preferred card first,
    // then the others in order, at most two in all.
    QStringList forResolver() const;
};

// The app-wide table of probe slots. The controller owns one and hands it
// to every round, the location pinger and the drift check, so the machine
// never has more than 8 node probes in flight, nor more than 2 towards one
// address. It must outlive everything that waits in take().
class FastCheckSlots : public QObject {
    Q_OBJECT
public:
    // Claims a slot for `address` when one is free now.
    bool tryTake(const QString& address);
    // Waits until a slot for `address` is free and claims it.
    QCoro::Task<> take(QString address);
    // Gives a claimed slot back and wakes everyone waiting for one.
    void release(const QString& address);

signals:
    // Emitted at every release.
    void freed();

private:
    static constexpr int kMaxInFlight = 8;
    static constexpr int kMaxPerAddress = 2;

    int inFlight_ = 0;
    QHash<QString, int> perAddress_;
};

// One probe of a node address from one card source.
using FastCheckPairProbe =
    std::function<QCoro::Task<NodeReachResult>(QHostAddress address, int port, QString sni, QHostAddress source)>;

inline constexpr Millis kPairTcpTimeout{2000};
inline constexpr Millis kPairTlsTimeout{2000};
inline constexpr Millis kCardTryLimit{5000};
inline constexpr Millis kCardListingLimit{2000};
inline constexpr Millis kFastCheckDnsLimit{3000};
inline constexpr Millis kRoundAdoptAge{30'000};
inline constexpr Millis kOkFreshAge{30'000};

// The reach probe from `source` with 2 s for TCP and 2 s for TLS; the TLS
// handshake (server name `sni`) only shows that a TLS server answers.
QCoro::Task<NodeReachResult> probeFastCheckPair(QHostAddress address, int port, QString sni, QHostAddress source,
                                                std::shared_ptr<ReachDialer> dialer,
                                                TimerFactory timers = defaultTimerFactory());

struct CardWalkTools {
    // Empty: probeFastCheckPair over `dialer` on `timers`.
    FastCheckPairProbe probe;
    std::shared_ptr<ReachDialer> dialer;
    // A connect faster than this did not leave the machine (a local proxy or
    // firewall answered for the node), so it proves nothing about the node.
    int minUsableConnectMs = 2;
    TimerFactory timers = defaultTimerFactory();
};

struct CardWalkResult {
    int card = 0;   // 1-based number of the card that decided; 0 for none
    ReachMark mark = ReachMark::none;
    NodeReachResult result;
};

// Probes `address:port` from one card after another, the preferred card
// first, until one answers usably, refuses, or the preferred card fails.
// Every try is bounded at 5 s. Never throws.
QCoro::Task<CardWalkResult> probeViaCards(QHostAddress address, std::shared_ptr<CardPaths> paths, int port, QString sni,
                                          CardWalkTools tools = {});

// --- Node address lookups ----------------------------------------------------------

// A lookup's usable addresses. `stub` marks an answer that held addresses,
// none of them usable (a resolver that sends names to 127.0.0.1 or 0.0.0.0):
// that is a blocked name, not a missing one.
struct NodeAddressSet {
    QStringList addresses;
    bool stub = false;

    bool operator==(const NodeAddressSet&) const = default;
};

inline const NodeAddressSet NodeAddressStubAnswer{QStringList(), true};

// An IP literal gives itself; otherwise `lookup` within 3 s, with
// the node pick rules (IPv4 when there is any, usable only, no repeats,
// answer order). A failure or time-out gives an empty set, never a stub.
QCoro::Task<NodeAddressSet> resolveNodeAddressSet(QString host, HostLookup lookup,
                                                  TimerFactory timers = defaultTimerFactory());
// An IP literal gives itself; otherwise the lookup within 3 s and
// pickNodeAddress; nothing on a failure.
QCoro::Task<std::optional<QString>> resolveNodeAddress(QString host, HostLookup lookup,
                                                       TimerFactory timers = defaultTimerFactory());

// Raised by a fast-check resolver for a host that resolved only to unusable
// addresses.
class FastCheckDnsStub : public std::runtime_error {
public:
    FastCheckDnsStub();
};

// What a fast-check resolver answers for a lookup: the first address, none
// for an empty set, FastCheckDnsStub for a stub answer.
std::optional<QString> fastCheckAddressFrom(const NodeAddressSet& answer);

// --- The round -------------------------------------------------------------------

struct FastCheckCounts {
    int n = 0;
    int ok = 0;
    int silent = 0;
    int closed = 0;
    int dns = 0;
    int pend = 0;
    int skip = 0;
    int none = 0;

    // "n=<n> checked=<ok+silent+closed> ok=… silent=… closed=… dns=… pend=… skip=… none=…".
    QString wire() const;
    // "<ok>/<ok+silent+closed>": answered pairs out of those probed to an end.
    QString fc() const;
    // The tally of links no round looked at: every distinct host:port is none.
    static FastCheckCounts withoutRound(const QList<VlessLink>& links);

    bool operator==(const FastCheckCounts&) const = default;
};

// From host to its address text; none when it does not resolve. May throw
// FastCheckDnsStub.
using FastCheckResolver = std::function<QCoro::Task<std::optional<QString>>(QString host)>;

// The resolver a round is handed in the app: resolveNodeAddressSet over
// `lookup`, then fastCheckAddressFrom (so a blocked name reads "stub").
FastCheckResolver nodeFastCheckResolver(HostLookup lookup,
                                        TimerFactory timers = defaultTimerFactory());
using CardSourceReader = std::function<QCoro::Task<QList<QHostAddress>>()>;

struct FastCheckRoundTools {
    // The program hands in the system's physical IPv4 sources; empty finds
    // none, and nothing is probed.
    CardSourceReader readCards;
    // The walk's probe, its shortest usable connect time and its timers;
    // the round's own limits run on the walk's timers too.
    CardWalkTools walk;
    UptimeClock uptime = defaultUptimeClock();
};

// One round per connect sequence. Reads never wait; `settled` does.
// Destroying a round cancels it; probes still running finish, return their
// slots and log nothing more.
class FastCheckRound {
public:
    FastCheckRound(FastCheckResolver resolver, LogSink log, int attempt, std::shared_ptr<FastCheckSlots> slotTable,
                   FastCheckRoundTools tools = {});
    ~FastCheckRound();
    FastCheckRound(const FastCheckRound&) = delete;
    FastCheckRound& operator=(const FastCheckRound&) = delete;

    // Adds links to check, `first` ahead of the others; returns at once.
    void ensure(const QList<VlessLink>& links, const std::optional<VlessLink>& first = std::nullopt);
    void cancel();
    // Whether the round may serve connect sequence `attempt`: its own, or a
    // later one while the round is at most 30 s old (it then belongs to it).
    bool adoptFor(int attempt);
    // The time since the round began `host`'s DNS check; zero when it has none.
    Millis hostAge(const QString& host) const;
    // Completes when the link's verdict is known (at once for a link the
    // round does not check).
    QCoro::Task<> settled(VlessLink link);

    int attempt() const;
    bool adopted() const;
    // Unknown until the card sources are loaded.
    std::optional<bool> hasSources() const;

    ReachMark markOf(const VlessLink& link) const;
    // Ok, and its pair finished at most 30 s ago.
    bool okFresh(const VlessLink& link) const;
    // One count per distinct probe pair, not per link.
    FastCheckCounts countsFor(const QList<VlessLink>& links) const;

    struct State;

private:
    Millis age() const;
    bool cancelled() const;
    std::shared_ptr<State> state_;
};
