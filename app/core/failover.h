// Which node a connect attempt starts with and which one it moves on to when
// a node fails verification, and the small records the controller keeps
// beside that choice: the shared-failure detector, the verdict tallies, the
// gate on all-nodes-failed reports, and the remembered addresses of node
// hosts with the judgement whether a node moved to another address.
//
// A node key carries the link's secret (its uuid or password): it names a
// node in sets and maps, never in a log line.
#pragma once

#include "core/fast_check.h"
#include "core/timers.h"
#include "core/vless_link.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The caller's views of a link. A view that throws counts as its neutral
// answer: not a bad variant, no mark, no pause.
using BadVariantTest = std::function<bool(const VlessLink&)>;
using OrderMarkOf = std::function<ReachMark(const VlessLink&)>;
using PauseMsOf = std::function<Millis(const VlessLink&)>;

struct StartDecision {
    std::optional<VlessLink> link;
    bool waitForCheck = false;
};

// One per connect attempt.
class FailoverPolicy {
public:
    static QString nodeKeyOf(const QString& host, int port, const QString& identity);
    static QString nodeKey(const VlessLink& link);

    // An empty key is ignored.
    void markTried(const QString& key);
    bool isTried(const QString& key) const;
    // In the order the keys were tried.
    QStringList triedKeys() const { return triedOrder_; }
    int triedCount() const { return static_cast<int>(triedOrder_.size()); }
    bool hasUntried(const QList<VlessLink>& links) const;

    // The first untried link after the current key in circular order (the
    // current link last; from the first link when the key is unknown).
    std::optional<VlessLink> nextUntried(const QList<VlessLink>& links, const QString& currentKey) const;
    // The same walk, ranked when some untried link is reach-ok outside the
    // demoted keys, paused, or demoted; otherwise the plain next untried link.
    std::optional<VlessLink> nextUntriedRanked(const QList<VlessLink>& links, const QString& currentKey,
                                               const QSet<QString>& demoted, const BadVariantTest& isBadVariant,
                                               const OrderMarkOf& orderMark, const PauseMsOf& pauseMs) const;

    // The links rotated to begin at (includeCurrent) or after the link of `key`.
    static QList<VlessLink> circ(const QList<VlessLink>& links, const QString& key, bool includeCurrent);

    // Notes the one refetch of this circle; whether the new list has an untried link.
    bool registerRefresh(const QList<VlessLink>& links);
    // The circle is exhausted and has not refetched yet.
    bool shouldRefreshSubscription(const QList<VlessLink>& links) const;
    // True once per key, for at most 10 keys per attempt.
    bool shouldEmitProbeFail(const QString& key);
    // The circle refetched the subscription.
    bool refreshed() const { return refreshed_; }

    // --- the start of an attempt (pure apart from the caller's views) ---

    // `forced` forbids waiting for the start node's fast check.
    static StartDecision decideStart(const QList<VlessLink>& links, const QString& rememberedKey,
                                     const QSet<QString>& triedKeys, const BadVariantTest& isBadVariant, bool forced,
                                     const OrderMarkOf& markOf, const PauseMsOf& pauseMsOf);
    // Every link, from the start link in circular order, ranked with the
    // tried keys last.
    static QList<VlessLink> orderOf(const QList<VlessLink>& links, const QString& startKey,
                                    const QSet<QString>& triedKeys, const BadVariantTest& isBadVariant,
                                    const OrderMarkOf& markOf, const PauseMsOf& pauseMsOf);
    // The link after the one of `key` (wrapping); the only link of a list of one.
    static std::optional<VlessLink> chooseStart(const QList<VlessLink>& links, const QString& key);
    // The first untried link after the one of `key`; chooseStart when all are tried.
    static std::optional<VlessLink> chooseResumeStart(const QList<VlessLink>& links, const QString& key,
                                                      const QSet<QString>& triedKeys);

private:
    static constexpr int kMaxProbeFailKeys = 10;

    static QList<VlessLink> ranked(const QList<VlessLink>& candidates, const QSet<QString>& demoted,
                                   const BadVariantTest& isBadVariant, const OrderMarkOf& orderMark,
                                   const PauseMsOf& pauseMs);

    QStringList triedOrder_;
    QSet<QString> tried_;
    QSet<QString> probeFailKeys_;
    bool refreshed_ = false;
};

// Whether consecutive failures on different hosts look alike: then the fault
// is not the node's own, and the controller hurries through the rest.
class SharedFailureDetector {
public:
    void add(const std::optional<QString>& cause, const std::optional<QString>& error, const QString& host,
             const QString& verdict);

    const std::optional<QString>& signature() const { return signature_; }
    int streak() const { return streak_; }
    // Once set, it stays for the attempt.
    bool hurried() const { return hurried_; }

private:
    static QString signatureOf(const std::optional<QString>& cause, const std::optional<QString>& error,
                               const QString& verdict);

    std::optional<QString> signature_;
    QString host_;
    int streak_ = 0;
    bool hurried_ = false;
};

// Counts of words in first-seen order.
class VerdictTally {
public:
    void add(const QString& word);
    // "no_204=2,tls=1"; empty for an empty tally.
    QString summary() const;

    const QStringList& words() const { return order_; }
    const QString& last() const { return last_; }
    int total() const { return total_; }

private:
    QStringList order_;
    QHash<QString, int> counts_;
    QString last_;
    int total_ = 0;
};

// At most one throttled report per 10 minutes.
class AllNodesFailedGate {
public:
    // `now` in UTC. An unthrottled report always passes and restarts the window.
    bool mayEmit(bool throttled, const QDateTime& now);
    const std::optional<QDateTime>& lastAt() const { return lastAt_; }

private:
    std::optional<QDateTime> lastAt_;
};

// The addresses node hosts last resolved to, aged on the uptime clock.
class NodeAddressCache {
public:
    explicit NodeAddressCache(UptimeClock now = defaultUptimeClock());

    // An empty host or address is ignored; a later put replaces the entry.
    void put(const QString& host, const QString& address);
    // The address when the entry is at most `maxAge` old.
    std::optional<QString> trusted(const QString& host, Millis maxAge) const;
    std::optional<QString> fresh(const QString& host) const { return trusted(host, kFreshAge); }

private:
    static constexpr Millis kFreshAge{1'800'000};

    struct Entry {
        QString address;
        Millis at{0};
    };

    UptimeClock now_;
    QHash<QString, Entry> entries_;
};

// In this order.
enum class DriftVerdict { same, disagree, silent, suspect, moved };

QString driftVerdictWord(DriftVerdict verdict);

namespace NodeAddressDrift {
// The first new address that is not among the old ones.
std::optional<QString> newAddress(const QStringList& oldAddresses, const QStringList& newAddresses);
// A fresh answer against the addresses the node is expected on; a second
// answer from another resolver decides between a disagreement and a move.
DriftVerdict judge(const QStringList& fresh, const QStringList& expected,
                   const std::optional<QStringList>& second = std::nullopt);
DriftVerdict judgeConfirm(const QStringList& fresh, const QStringList& expected);
}  // namespace NodeAddressDrift

// Waits for a quiet moment before the node is moved to its new address.
class DriftMover {
public:
    void arm(const QString& host, qint64 nowMs, const QString& newAddress);
    void clear();
    // Upload plus download of one traffic sample.
    void noteTraffic(qint64 bytesPerSecond, qint64 nowMs);

    const std::optional<QString>& host() const { return host_; }
    const std::optional<qint64>& armedAtMs() const { return armedAtMs_; }
    const std::optional<QString>& newAddress() const { return newAddress_; }
    const std::optional<qint64>& quietSinceMs() const { return quietSinceMs_; }

private:
    static constexpr qint64 kQuietBytesPerSecond = 2048;

    std::optional<QString> host_;
    std::optional<qint64> armedAtMs_;
    std::optional<QString> newAddress_;
    std::optional<qint64> quietSinceMs_;
};

// Stops a move that changed nothing from being repeated for 45 minutes.
class NodeAddressMoveGuard {
public:
    // Arms the guard; an empty host or address clears it.
    void noteMove(const QString& host, const QString& address, qint64 atMs);
    // After a connect: whether the node came back on the address it was moved from.
    bool noteConnected(const QString& host, const QString& address, qint64 nowMs);
    // Whether a move of `host` away from `addresses` is held back.
    bool holds(const QString& host, const QStringList& addresses, qint64 nowMs);

private:
    static constexpr qint64 kWindowMs = 2'700'000;

    void clear();

    std::optional<QString> host_;
    std::optional<QString> address_;
    qint64 movedAtMs_ = 0;
    bool moved_ = false;
    bool held_ = false;
};
