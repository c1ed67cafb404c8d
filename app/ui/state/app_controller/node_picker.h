// The connection side's choice of a node: the start node of the running
// attempt, the entry back-off and the address cache, the fast reach check of
// the connect sequence, the link variants marked bad and the delay board of
// the node ranking. The fields are its own; every change is one of the steps
// below.
#pragma once

#include "core/connection_state.h"
#include "core/core_run.h"
#include "core/node_rank.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/vless_link.h"
#include "ui/state/app_controller/attempt_state.h"
#include "ui/state/app_controller/node_choice_state.h"
#include "ui/state/app_controller/node_rank_state.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ConnectionSession;
struct AppControllerPorts;

// What the node choice needs of the rest of the client besides the topics it
// reads through its session (the subscription's links, the machine).
struct NodePickerHooks {
    // The controller's own ports; they outlive the picker.
    const AppControllerPorts* ports = nullptr;
    // The app log (sent, and local only), the change notice and the task
    // runner that logs what a task throws.
    LogSink log;
    LogSink localLog;
    std::function<void()> changed;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetached;
    WallClock nowUtc;
    // The run the core process manager runs now, and the core's control API.
    std::function<std::optional<CoreRunId>()> managedRun;
    std::function<QCoro::Task<NodeDelay>(QString tag, QString url, int timeoutMs)> proxyDelay;
    std::function<QCoro::Task<bool>(QString group, QString name, Millis limit)> selectProxy;
};

class NodePicker {
public:
    // `session` owns the picker; its coroutines stop once the session is gone.
    NodePicker(ConnectionSession& session, UptimeClock uptime, NodePickerHooks hooks);

    // ---- the attempt's start node ----
    bool startDecided() const { return choice_.startDecided; }
    // A new attempt chooses its start node afresh.
    void resetStart();

    // ---- the entry back-off and the address cache, built on first use ----
    EntryBackoff& entryBackoff();
    NodeAddressCache& nodeAddresses();

    // ---- the fast check of the connect sequence ----
    // The round when it belongs to connect sequence `seq`.
    FastCheckRound* fastCheckFor(int seq) const;
    const std::shared_ptr<FastCheckSlots>& fastCheckSlots() const { return choice_.fastCheckSlots; }

    // ---- link variants marked bad ----
    void markBadVariant(const QString& variant);

    // ---- the node ranking's delay board ----
    NodeRankBoard* rankBoard() const { return rank_.board.get(); }
    // The board when it ranks connect sequence `seq` and was not cancelled.
    NodeRankBoard* liveRankBoardFor(int seq) const;

    // ---- node choice before a start ----
    // The fast reach check of the running connect sequence, with the host
    // lookups of `links` when `dnsNow`.
    void ensureFastCheck(const QList<VlessLink>& links, bool dnsNow = true,
                         const std::optional<VlessLink>& first = std::nullopt);
    QCoro::Task<QMap<QString, QString>> nodeDialAddresses(QList<VlessLink> links, std::optional<VlessLink> active);
    QCoro::Task<> decideStartByFastCheck(int generation, QList<VlessLink> links);
    std::optional<VlessLink> attemptStartNode(const QList<VlessLink>& links) const;
    Millis startPauseFor();
    // The entry (dial address and port) and node (host and port) keys of the back-off.
    std::pair<std::optional<QString>, QString> entryKeysOf(const VlessLink& link) const;
    void noteEntryFailure(const VlessLink& link, const QString& why,
                          const std::optional<std::pair<std::optional<QString>, QString>>& keys = std::nullopt);
    bool isBadVariantLink(const VlessLink& link) const;
    qint64 pauseMsOfLink(const VlessLink& link);
    ReachMark orderMarkOf(const VlessLink& link) const;
    void switchAwayFromBadVariant(const QString& why);
    // Drops the fast check and the node ranking together.
    void dropFastCheck();

    // ---- node ranking and the in-place switch ----
    QCoro::Task<> decideNodeByRank(int generation, CoreRunId run);
    QCoro::Task<> awaitNodeRankForFailover(int generation);
    std::optional<VlessLink> bestRankedUntried();
    bool canSwitchInPlace(const VlessLink& link) const;
    QCoro::Task<bool> switchNodeInPlace(VlessLink link, int generation, CoreRunId run, QString why);
    void dropNodeRank();

private:
    // ---- the picker's own record, kept by its own steps ----
    const std::optional<QString>& attemptStartKey() const { return choice_.attemptStartKey; }
    // The first start of the attempt names its node; later starts keep it.
    void pinStartKey(const QString& key);
    void markStartDecided();
    // The back-off when one was built (none means no entry is paused).
    const EntryBackoff* builtEntryBackoff() const { return choice_.entryBackoff.get(); }
    const NodeAddressCache* builtNodeAddresses() const { return choice_.nodeAddresses.get(); }
    FastCheckRound* fastCheck() const { return choice_.fastCheck.get(); }
    // A new round replaces (and cancels) the one before.
    void adoptFastCheck(std::unique_ptr<FastCheckRound> round);
    void dropFastCheckRound();
    const QSet<QString>& badVariants() const { return choice_.badVariants; }
    void clearBadVariants();
    // A new board replaces (and cancels) the one before.
    void adoptRankBoard(NodeRankBoard* board);
    void dropRankBoard();

    const AppControllerPorts& ports() const { return *hooks_.ports; }
    QCoro::Task<std::optional<QString>> fastCheckAddressOf(QString host);
    std::optional<QString> moveHintFor(const QString& host, bool forDial = false) const;
    void ensureHostResolve(const QString& host);
    QCoro::Task<> runHostResolve(QString host, std::shared_ptr<HostResolve> entry, int connectSeq);
    // 360 s for a reconnect that began while connected, else 90 s.
    Millis addressTrust() const;
    ReachMark markOfLink(const VlessLink& link) const;
    NodeRankBoard& nodeRankBoard();
    bool nodeRankEligible(const VlessLink& link) const;

    ConnectionSession& session_;
    NodePickerHooks hooks_;
    UptimeClock uptime_;
    NodeChoiceState choice_;
    NodeRankState rank_;
};
