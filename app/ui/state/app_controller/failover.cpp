// Failover after a failed verification, the all-nodes-failed ending and the
// fall-back to the automatic location.
#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/connection_session.h"
#include "core/connection_state.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/subscription_state.h"

#include "core/client_caps.h"
#include "core/connect_diagnostics.h"
#include "core/core_failure.h"
#include "core/iso_time.h"
#include "core/shared_task.h"
#include "core/network_transition.h"
#include "core/subscription.h"
#include "ui/state/app_controller/subscription_topic.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_failover {

constexpr qint64 kKeySeenMaxS = 10'000'000;
constexpr int kMaxAfterProbes = 2;
constexpr Millis kRestartTransition{30'000};
constexpr Millis kSwitchTransition{8'000};

const QString kTunnelStage = QStringLiteral("tunnel");

std::string str(const QString& s)
{
    return s.toStdString();
}

std::string num(qint64 n)
{
    return QString::number(n).toStdString();
}

// The word a tunnel cause is tallied and reported under.
QString causeWord(TunnelCause cause)
{
    return cause == TunnelCause::unknown ? QStringLiteral("unknown") : QStringLiteral("tunnel_") + tunnelCauseName(cause);
}

QString dashIfEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? *text : QStringLiteral("-");
}

QString profileKey(const VlessLink& link)
{
    return FailoverPolicy::nodeKey(link);
}

int indexOfKey(const QList<VlessLink>& links, const QString& key)
{
    for (int i = 0; i < links.size(); ++i)
        if (profileKey(links[i]) == key)
            return i;
    return -1;
}

}  // namespace app_controller_failover

// ---- after a failed verification -------------------------------------------------

QCoro::Task<> ConnectionSession::handleVerifyFailure(std::optional<VlessLink> link, VerifyResult result, int generation)
{
    QPointer<ConnectionSession> self(this);
    const std::function current = [this, generation] {
        return generation == connect_.connectGeneration && machine().state() == VpnConnectionState::connecting;
    };
    const QString verdict = verifyVerdictWord(result.verdict);

    if (result.verdict == VerifyVerdict::noInternet) {
        noteVerdict(QStringLiteral("no_internet"));
        logLine(QStringLiteral("verify: no internet — waiting for the network"));
        addVerdict(QStringLiteral("no_internet"));
        hooks_.startDetached(emitAllNodesFailed(std::nullopt, true), QStringLiteral("all nodes failed report"));
        setErrorKey(QStringLiteral("error_no_internet"));
        machine().failConnect(QStringLiteral("verify: no_internet"));
        tunnelWatch_.armNoInternetRetry();
        hooks_.changed();
        co_return;
    }

    // 1.
    noteVerdict(verdict);
    std::optional<std::pair<std::optional<QString>, QString>> entryKeys;
    if (link)
        entryKeys = nodePicker_.entryKeysOf(*link);

    // 2. The node's address may have moved under its name.
    if (link) {
        std::optional<QString> remembered;
        const QMap<QString, QString>& dial = coreRun_.start().dialAddresses;
        if (ringAllowsNextNode() && dial.contains(link->host))
            remembered = dial.value(link->host);
        QCoro::Task<bool> guarding = staleAddressGuard(*link, remembered, generation, QStringLiteral("verify"));
        const bool moved = co_await std::move(guarding);
        if (!self)
            co_return;
        if (moved) {
            if (current()) {
                setPhase(ConnectPhase::failover);
                hooks_.changed();
                NetworkTransition::instance().markFor(kRestartTransition);
                holdNodeRank();
                co_await machine().retryConnectNextNode();
            }
            co_return;
        }
    }

    // 3.
    if (!current())
        co_return;
    const QString key = link ? profileKey(*link) : QString();
    const QString host = link ? link->host : QString();
    markTried(key);
    addVerdict(verdict);

    // 4. Evidence that the internet itself works.
    const bool direct = result.directOk == QLatin1String("1");
    noteInternet(result.verdict == VerifyVerdict::exitDead || direct, direct);

    // 5. What the core's log says about the node's lines.
    const std::optional<QDateTime> windowStart = coreRun_.nodeWindowStart();
    std::optional<CoreConnectivitySummary> summary;
    std::optional<QString> cause;
    std::optional<QString> tail;
    if (result.stage.value_or(kTunnelStage) == kTunnelStage) {
        if (windowStart) {
            QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
            tail = co_await std::move(reading);
            if (!self || !current())
                co_return;
            if (tail)
                summary = summarizeCoreConnectivityLog(tail, *windowStart);
        }
        cause = causeWord(classifyTunnelCause(summary, result.err.value_or(QString())));
        addCause(*cause);
    }

    // 7.
    if (link)
        nodePicker_.noteEntryFailure(*link, QStringLiteral("verify"), entryKeys);
    addSharedFailure(cause, result.err, host, verdict);

    // 8.
    const AttemptState& a = attempt_;
    const QString variant = link ? linkVariant(*link) : QString();
    const int keySeenS = keySeenSeconds();
    QString line = QStringLiteral("verify failed: ") + verdict + QStringLiteral(" node=") + host +
                   QStringLiteral(" variant=") + (variant.isEmpty() ? QStringLiteral("-") : variant) +
                   QStringLiteral(" direct_ok=") + result.directOk + QStringLiteral(" err=") +
                   result.err.value_or(QString());
    if (cause)
        line += QStringLiteral(" cause=") + *cause;
    if (result.p2Primary)
        line += QStringLiteral(" p2_primary=") + *result.p2Primary;
    if (result.p2Fallback)
        line += QStringLiteral(" p2_fallback=") + *result.p2Fallback;
    if (result.statusCode)
        line += QStringLiteral(" status=") + QString::number(*result.statusCode) + QStringLiteral(" resp_server=\"") +
                dashIfEmpty(result.respServer) + QStringLiteral("\" resp_head=\"") + dashIfEmpty(result.respHead) +
                QLatin1Char('"');
    if (summary)
        line += QStringLiteral(" dns_fast=") + QString::number(summary->dnsFast()) + QStringLiteral(" dns_timeout=") +
                QString::number(summary->dnsTimeout) + QStringLiteral(" reset=") + QString::number(summary->connReset) +
                QStringLiteral(" eof=") + QString::number(summary->eof);
    line += QStringLiteral(" tun_mtu=") + QString::number(a.tunMtuActive) + QStringLiteral(" pass=") +
            QString::number(a.tunPass) + QStringLiteral(" hurried=") + (a.sharedFailure.hurried() ? "1" : "0") +
            QStringLiteral(" fp=") + (link && !link->fp.isEmpty() ? link->fp : QStringLiteral("-")) +
            QStringLiteral(" streak=") + QString::number(a.sharedFailure.streak()) + QStringLiteral(" key_seen_s=") +
            QString::number(keySeenS) + QStringLiteral(" sub_stale=") + (a.attemptSubStale ? "1" : "0");
    logLine(line);

    // 9. One probe-failure event per node (a second TUN pass is a node of its own).
    const QList<VlessLink> supported = profiles();
    const QString probeFailKey = a.tunPass == 2 ? key + QStringLiteral("#p2") : key;
    if (!a.attemptInPersist && shouldEmitProbeFail(probeFailKey)) {
        const int tried = a.failover.triedCount();
        const bool http5xx = result.err == QLatin1String("http_5xx") && result.statusCode.has_value();
        Json data = connectContext(tried);
        data["node"] = str(host);
        if (!variant.isEmpty())
            data["variant"] = str(variant);
        data["stage"] = str(result.stage.value_or(kTunnelStage));
        data["verdict"] = str(verdict);
        data["direct_ok"] = str(result.directOk);
        if (result.err)
            data["err"] = str(*result.err);
        if (result.probeTunnelMs >= 0)
            data["probe_tunnel_ms"] = num(result.probeTunnelMs);
        data["failover"] = a.failover.hasUntried(supported) ? "1" : "0";
        data["elapsed_ms"] = num(result.elapsedMs);
        if (cause)
            data["cause"] = str(*cause);
        if (summary) {
            data["p2_dns_fast"] = num(summary->dnsFast());
            data["p2_dns_timeout"] = num(summary->dnsTimeout);
            if (!http5xx) {
                data["p2_reset"] = num(summary->connReset);
                data["p2_eof"] = num(summary->eof);
            }
        }
        if (http5xx) {
            data["resp_server"] = str(dashIfEmpty(result.respServer));
            data["resp_head"] = str(dashIfEmpty(result.respHead));
        }
        data["tun_mtu"] = num(a.tunMtuActive);
        data["pass"] = num(a.tunPass);
        if (keySeenS >= 0)
            data["key_seen_s"] = num(keySeenS);
        data["sub_stale"] = a.attemptSubStale ? "1" : "0";
        if (a.attemptSubStale) {
            data["sub_stale_reason"] = str(a.attemptSubStaleReason.value_or(QString()).isEmpty()
                                               ? QStringLiteral("?")
                                               : *a.attemptSubStaleReason);
            if (a.attemptSubStaleAge)
                data["sub_stale_age"] = num(*a.attemptSubStaleAge);
        }
        hooks_.event(TelemetryEventType::nodeProbeFail, data, TelemetryLevel::warning, verdict);
    }

    // 10.
    if (stopCircleIfAccessClosed(QStringLiteral("verify"), generation))
        co_return;

    // 11. The step.
    const qint64 ring = ringElapsedMs();
    const bool untried = a.failover.hasUntried(supported);
    const FailoverStep step = failoverStep(untried);

    // 12. The same node once more, with the other MTU.
    if (step == FailoverStep::retryTunProfile) {
        retryTunProfile();
        setPhase(ConnectPhase::failover);
        const QString signature = a.sharedFailure.signature().value_or(QStringLiteral("-"));
        logLine(QStringLiteral("failover: ") + QString::number(a.sharedFailure.streak()) +
            QStringLiteral(" одинаковых отказа подряд (") + signature +
            QStringLiteral(") — второй заход тем же узлом с MTU ") + QString::number(a.tunMtuActive) +
            QStringLiteral(", круг после него продолжится"));
        Json fields = Json::object();
        fields["signature"] = str(signature);
        fields["streak"] = a.sharedFailure.streak();
        fields["tun_mtu"] = a.tunMtuActive;
        fields["total_ms"] = connectElapsedMs();
        traceConnect(QStringLiteral("failover_tun_profile"), fields);
        hooks_.changed();
        NetworkTransition::instance().markFor(kRestartTransition);
        holdNodeRank();
        co_await machine().retryConnectNextNode();
        co_return;
    }

    // 13. Any other step leaves the second pass.
    leaveSecondPass();

    // 14.
    std::optional<VlessLink> next;
    if (step == FailoverStep::stop) {
        stopCircle(untried);
        if (untried) {
            logLine(QStringLiteral("failover: стоп по потолку времени (") + QString::number(ring) +
                QStringLiteral("ms круга, ") + QString::number(connectElapsedMs()) +
                QStringLiteral("ms попытки, непробованные ноды остались — «Повторить» продолжит круг)"));
        }
    } else {
        // 15.
        QCoro::Task<> ranking = nodePicker_.awaitNodeRankForFailover(generation);
        co_await std::move(ranking);
        if (!self || !current())
            co_return;
        next = nextUntriedRanked(key);
    }

    // 16. Another node of the running core, without a restart.
    if (next && nodePicker_.canSwitchInPlace(*next) && coreRun_.start().coreRunId) {
        const CoreRunId run = *coreRun_.start().coreRunId;
        QCoro::Task<bool> switching = nodePicker_.switchNodeInPlace(*next, generation, run, QStringLiteral("failover"));
        const bool switched = co_await std::move(switching);
        if (!self || !current())
            co_return;
        if (switched) {
            setPhase(ConnectPhase::failover);
            logLine(QStringLiteral("failover: next node ") + next->host + QStringLiteral(" (attempt ") +
                QString::number(attempt_.failover.triedCount() + 1) +
                QStringLiteral(") — в живом ядре, без перезапуска"));
            hooks_.changed();
            NetworkTransition::instance().markFor(kSwitchTransition);
            co_await verifyAndAnnounce();
            co_return;
        }
    }

    // 17. A look at the failed node from outside the tunnel.
    const bool directOk = result.directOk == QLatin1String("1");
    if (directOk && result.verdict != VerifyVerdict::nodeUnreachable &&
        attempt_.reachProbesAfter < kMaxAfterProbes && link) {
        const int tried = attempt_.failover.triedCount();
        if (link->isUdpBased()) {
            nodeReachSkippedForUdp(*link, tried, QStringLiteral("after"));
        } else {
            co_await machine().stopCoreKeepConnecting();
            if (!self || !current())
                co_return;
            QCoro::Task<NodeReachResult> probing = probeNodeReach(*link, tried, QStringLiteral("after"));
            co_await std::move(probing);
            if (!self || !current())
                co_return;
        }
    }

    // 18.
    if (directOk && next) {
        QCoro::Task<std::optional<VlessLink>> skipping =
            skipUnreachableNodes(*next, profiles(), attempt_.failover.triedCount(), generation);
        next = co_await std::move(skipping);
        if (!self || !current())
            co_return;
    }

    // 19. The circle is used up: the subscription may have new nodes.
    if (!next) {
        co_await machine().stopCoreKeepConnecting();
        if (!self || !current())
            co_return;
        if (subscriptionUrl() && attempt_.failover.shouldRefreshSubscription(profiles())) {
            logLine(QStringLiteral("failover: circle exhausted — refetching subscription"));
            bool blocked = false;
            try {
                QCoro::Task<> refreshing = subscription().refreshSubscription();
                co_await std::move(refreshing);
            } catch (const SubscriptionBlocked&) {
                blocked = true;
            } catch (const SubscriptionException&) {
            }
            if (!self || !current())
                co_return;
            if (blocked || (profiles().isEmpty() && access_.blockKind())) {
                machine().failConnect(QStringLiteral("verify: subscription stub"));
                hooks_.changed();
                co_return;
            }
            if (registerRefresh(profiles())) {
                nodePicker_.ensureFastCheck(profiles(), true, std::nullopt);
                next = nextUntriedRanked(key);
            }
        }
    }

    // 20. Nothing left to try.
    if (!next) {
        QString access = QStringLiteral("preallowed");
        if (!attempt_.accessPreallowed) {
            QCoro::Task<AccessCheckResult> checking = subscription().checkSubscriptionAccess(AccessStage::afterNodes);
            const AccessCheckResult checked = co_await std::move(checking);
            if (!self || !current())
                co_return;
            if (checked.denied) {
                subscription().applyAccessDenied(*checked.denied);
                machine().failConnect(QStringLiteral("verify: subscription denied"));
                hooks_.changed();
                co_return;
            }
            access = checked.wire;
        }
        // The give-up ending: report the circle, then fall back or fail.
        QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
        const std::optional<QString> fresh = co_await std::move(reading);
        if (!self || !current())
            co_return;
        const std::optional<QString> lastTail = fresh ? fresh : tail;
        std::optional<QDateTime> since;
        if (attempt_.attemptStartedAt)
            since = dateTimeOf(*attempt_.attemptStartedAt);
        else
            since = coreRun_.nodeWindowStart();
        QCoro::Task<> reporting = emitAllNodesFailed(lastTail, false, since, access);
        co_await std::move(reporting);
        if (!self || !current())
            co_return;
        const AttemptState& done = attempt_;
        const int triedCount = done.failover.triedCount();
        const QString summary = QStringLiteral("all_nodes_failed internet=") + (done.internetSeen ? "1" : "0") +
                                QStringLiteral(" tried=") + QString::number(triedCount) + QStringLiteral(" verdicts=") +
                                done.verdicts.summary() + QStringLiteral(" causes=") + done.causes.summary() +
                                QStringLiteral(" stop=") + done.stopReason + QStringLiteral(" reach=") +
                                done.reachSummary.join(QLatin1Char(',')) + QStringLiteral(" os=") + topics_.lifecycle.osHeader();
        hooks_.sendDiagnosticPackage(connectTraceId(), lastTail, QStringLiteral("all_nodes_failed"), summary);

        // A key the servers may not know yet is not the location's fault.
        const bool freshKey = looksLikeFreshKey(done.causes.words(), keySeenSeconds());
        if (!freshKey) {
            QCoro::Task<bool> falling = fallBackToAutoLocation(generation);
            const bool tookOver = co_await std::move(falling);
            if (!self || tookOver)
                co_return;
        }
        if (!current())
            co_return;
        setErrorKey(freshKey ? QStringLiteral("error_all_nodes_failed_fresh_key")
                              : attempt_.stopReason == QLatin1String("budget")
                                  ? QStringLiteral("error_connect_budget")
                                  : QStringLiteral("error_all_nodes_failed"));
        machine().failConnect(QStringLiteral("verify: all_nodes_failed"));
        hooks_.changed();
        co_return;
    }

    // 21. A restart on the next node.
    const int index = indexOfKey(profiles(), profileKey(*next));
    if (index >= 0)
        subscription().setActiveProfileIndex(index);
    setPhase(ConnectPhase::failover);
    logLine(QStringLiteral("failover: next node ") + next->host + QStringLiteral(" (attempt ") +
        QString::number(attempt_.failover.triedCount() + 1) + QLatin1Char(')'));
    hooks_.changed();
    NetworkTransition::instance().markFor(kRestartTransition);
    co_await machine().retryConnectNextNode();
}

// ---- a core exit while connecting -------------------------------------------------

QCoro::Task<CoreExitPlan> ConnectionSession::onCoreExitWhileConnecting()
{
    const std::optional<CoreExitSnapshot> snapshot = coreExit_.lastExitSnapshot;
    const std::shared_ptr<PendingExitDiagnosis> pending = coreExit_.lastExitDiagnosis;
    if (!snapshot || !pending)
        co_return CoreExitPlan::retry;
    QPointer<ConnectionSession> self(this);
    const int generation = connect_.connectGeneration;
    CoreExitDiagnosis diagnosis;
    try {
        QCoro::Task<CoreExitDiagnosis> waiting = PendingExitDiagnosis::resultOf(pending);
        diagnosis = co_await std::move(waiting);
    } catch (...) {
        co_return CoreExitPlan::retry;
    }
    if (!self || generation != connect_.connectGeneration || machine().state() != VpnConnectionState::connecting)
        co_return CoreExitPlan::retry;

    const CoreFailureKind kind = diagnosis.kind;
    if (coreFailureIsLocal(kind)) {
        // The filter-platform failure belongs to another platform.
        if (kind == CoreFailureKind::wfpUnavailable)
            co_return CoreExitPlan::retry;
        const bool helps = retryHelps(kind);
        const bool adapter = kind == CoreFailureKind::adapterNotReady;
        Json fields = Json::object();
        fields["kind"] = str(coreFailureKindName(kind));
        fields["local"] = 1;
        fields["retry_helps"] = helps ? 1 : 0;
        fields["settle"] = 1;
        if (adapter) {
            fields["streak"] = adapterNotReadyStreak();
            fields["slot"] = snapshot->tunSlot;
        }
        fields["exit_code"] = snapshot->event.code;
        fields["tried"] = snapshot->tried;
        fields["total_ms"] = connectElapsedMs();
        traceConnect(QStringLiteral("core_exit"), fields);
        if (!helps)
            co_return CoreExitPlan::giveUp;
        co_return adapter ? CoreExitPlan::retryAfterSettle : CoreExitPlan::retry;
    }

    // A remote failure: the node is to blame, the circle moves on.
    const std::optional<VlessLink>& node = snapshot->activeProfile;
    const QString key = node ? profileKey(*node) : QString();
    if (node)
        nodePicker_.noteEntryFailure(*node, QStringLiteral("core_exit"), std::nullopt);
    markTried(key);
    const std::optional<VlessLink> next = nextUntriedRanked(key);
    const int tried = attempt_.failover.triedCount();
    Json fields = Json::object();
    fields["kind"] = str(coreFailureKindName(kind));
    fields["local"] = 0;
    fields["exit_code"] = snapshot->event.code;
    fields["tried"] = tried;
    fields["failover"] = next ? 1 : 0;
    fields["total_ms"] = connectElapsedMs();
    traceConnect(QStringLiteral("core_exit"), fields);
    if (stopCircleIfAccessClosed(QStringLiteral("core_exit"), generation))
        co_return CoreExitPlan::giveUp;
    const QString host = node ? node->host : QStringLiteral("-");
    if (!next) {
        logLine(QStringLiteral("failover: core exited on ") + host +
            QStringLiteral(" — no untried node left, retrying the same node within the series budget"));
    } else {
        const int index = indexOfKey(profiles(), profileKey(*next));
        if (index >= 0)
            subscription().setActiveProfileIndex(index);
        logLine(QStringLiteral("failover: next node ") + next->host + QStringLiteral(" after core exit (attempt ") +
            QString::number(tried + 1) + QLatin1Char(')'));
        NetworkTransition::instance().markFor(kRestartTransition);
        hooks_.changed();
    }
    co_return CoreExitPlan::retry;
}

bool ConnectionSession::stopCircleIfAccessClosed(const QString& where, int generation)
{
    if (generation != connect_.connectGeneration || machine().state() != VpnConnectionState::connecting)
        return false;
    if (!access_.accessClosed())
        return false;
    const SubscriptionBlockKind kind = access_.blockKind().value_or(SubscriptionBlockKind::expired);
    const QString kindName = blockKindName(kind);
    setErrorKey(SubscriptionTopic::accessDeniedErrorKey(kind));
    const QString errorKey = attempt_.errorKey.value_or(QString());
    const QString status = access_.accountStatus();
    logLine(QStringLiteral("failover: круг остановлен после ") + where + QStringLiteral(" — доступ закрыт (") + kindName +
        QStringLiteral(", аккаунт ") + status +
        QStringLiteral("), следующую ноду не пробуем, экран ") + errorKey);
    Json fields = Json::object();
    fields["after"] = str(where);
    fields["kind"] = str(kindName);
    fields["tried"] = attempt_.failover.triedCount();
    fields["total_ms"] = connectElapsedMs();
    traceConnect(QStringLiteral("failover_stop_access"), fields);
    machine().failConnect(QStringLiteral("verify: subscription closed"));
    hooks_.changed();
    return true;
}

std::optional<VlessLink> ConnectionSession::nextUntriedRanked(const QString& failedKey)
{
    if (std::optional<VlessLink> ranked = nodePicker_.bestRankedUntried())
        return ranked;
    QPointer<ConnectionSession> self(this);
    const BadVariantTest bad = [self](const VlessLink& link) {
        return self && self->nodePicker_.isBadVariantLink(link);
    };
    const OrderMarkOf mark = [self](const VlessLink& link) {
        return self ? self->nodePicker_.orderMarkOf(link) : ReachMark::none;
    };
    const PauseMsOf pause = [self](const VlessLink& link) {
        return self ? Millis(self->nodePicker_.pauseMsOfLink(link)) : Millis(0);
    };
    return attempt_.failover.nextUntriedRanked(profiles(), failedKey, attempt_.presetTriedKeys, bad,
                                                       mark, pause);
}

int ConnectionSession::keySeenSeconds() const
{
    // A key seen under another subscription than the current one has no age here.
    const SubscriptionTopic& s = subscription();
    if (!s.keySeenAt() || !s.keySeenSub() || *s.keySeenSub() != subscriptionUrl().value_or(QString()))
        return -1;
    const std::optional<QDateTime> seenAt = s.keySeenAt();
    const qint64 seconds = seenAt->secsTo(hooks_.nowUtc());
    return static_cast<int>(std::clamp<qint64>(seconds, 0, kKeySeenMaxS));
}

// ---- all nodes failed -----------------------------------------------------------

QCoro::Task<> ConnectionSession::emitAllNodesFailed(std::optional<QString> coreTail, bool noInternetVerdict,
                                                std::optional<QDateTime> since, QString subAccess)
{
    const AttemptState& a = attempt_;
    // 1.
    const bool internet = !noInternetVerdict && a.internetSeen;
    std::optional<QString> internetBy;
    if (internet)
        internetBy = a.internetBy.value_or(QStringLiteral("err_class"));
    // 2.
    int tried = a.failover.triedCount();
    if (noInternetVerdict) {
        const std::optional<VlessLink> active = activeProfile();
        if (!active || !a.failover.isTried(profileKey(*active)))
            ++tried;
    }
    const QString internetWord = internet ? QStringLiteral("1") : QStringLiteral("0");
    const bool circleRefetched = a.failover.refreshed();
    const int keySeenS = keySeenSeconds();
    const QString stop = noInternetVerdict ? QStringLiteral("no_internet") : a.stopReason;
    const QString pass = a.tunProfileRetried ? QStringLiteral("2") : QStringLiteral("1");
    const QString staleReason = a.attemptSubStaleReason.value_or(QString()).isEmpty() ? QStringLiteral("?")
                                                                                      : *a.attemptSubStaleReason;

    // 3.
    QString line = QStringLiteral("all_nodes_failed tried=") + QString::number(tried) + QStringLiteral(" internet=") +
                   internetWord + QStringLiteral(" refreshed=") + (circleRefetched ? "1" : "0") +
                   QStringLiteral(" verdicts=") + a.verdicts.summary() + QStringLiteral(" causes=") +
                   a.causes.summary() + QStringLiteral(" key_seen_s=") + QString::number(keySeenS) +
                   QStringLiteral(" sub_stale=") + (a.attemptSubStale ? "1" : "0");
    if (a.attemptSubStale) {
        line += QStringLiteral(" sub_stale_reason=") + staleReason;
        if (a.attemptSubStaleAge)
            line += QStringLiteral(" sub_stale_age=") + QString::number(*a.attemptSubStaleAge);
    }
    line += QStringLiteral(" sub_access=") + subAccess + QStringLiteral(" stop=") + stop + QStringLiteral(" tun_mtu=") +
            QString::number(a.tunMtu) + QStringLiteral(" pass=") + pass;
    if (internetBy)
        line += QStringLiteral(" internet_by=") + *internetBy;
    logLine(line);

    // 4.
    if (since) {
        const QStringList lines = redactedCoreTail(coreTail, *since);
        for (int i = 0; i < lines.size(); ++i)
            logLine(QStringLiteral("core_tail ") + QString::number(i + 1) + QLatin1Char('/') +
                QString::number(lines.size()) + QStringLiteral(": ") + lines[i]);
    }

    // 5. Automatic reconnects report a failed circle at most every 10 minutes.
    const bool throttled = a.attemptReconnect || (noInternetVerdict && a.attemptSource == QLatin1String("auto"));
    if (!allNodesFailedMayReport(noInternetVerdict, throttled, hooks_.nowUtc()))
        co_return;

    // 6.
    Json data = connectContext(tried);
    data["internet"] = str(internetWord);
    data["tried"] = num(tried);
    data["refreshed"] = circleRefetched ? "1" : "0";
    if (a.verdicts.total() > 0) {
        data["verdict_summary"] = str(a.verdicts.summary());
        data["last_verdict"] = str(a.verdicts.last());
    }
    data["total_ms"] = num(connectElapsedMs());
    data["trigger"] = a.attemptReconnect ? "reconnect" : "connect";
    if (a.causes.total() > 0) {
        data["cause_summary"] = str(a.causes.summary());
        data["last_cause"] = str(a.causes.last());
    }
    if (!noInternetVerdict)
        data["stop"] = str(stop);
    data["tun_mtu"] = num(a.tunMtu);
    data["pass"] = str(pass);
    if (keySeenS >= 0)
        data["key_seen_s"] = num(keySeenS);
    data["sub_stale"] = a.attemptSubStale ? "1" : "0";
    if (a.attemptSubStale) {
        data["sub_stale_reason"] = str(staleReason);
        if (a.attemptSubStaleAge)
            data["sub_stale_age"] = num(*a.attemptSubStaleAge);
    }
    data["sub_access"] = str(subAccess);
    if (internetBy)
        data["internet_by"] = str(*internetBy);
    if (!a.reachSummary.isEmpty())
        data["reach_summary"] = str(a.reachSummary.join(QLatin1Char(',')));
    hooks_.addTelemetry(TelemetryEvent{TelemetryEventType::allNodesFailed, TelemetryLevel::error, hooks_.now(),
                                       QStringLiteral("internet=") + internetWord, data});
}

QCoro::Task<bool> ConnectionSession::fallBackToAutoLocation(int generation)
{
    LocationsTopic& l = locations();
    // 1.
    if (!l.serverLocation() || l.sessionFallbackLocation() || !subscriptionUrl())
        co_return false;
    QPointer<ConnectionSession> self(this);
    const std::function current = [this, generation] {
        return generation == connect_.connectGeneration && machine().state() == VpnConnectionState::connecting;
    };
    const QString reason = attempt_.stopReason == QLatin1String("budget") ? QStringLiteral("budget")
                                                                                   : QStringLiteral("all_nodes_failed");
    const QString from = *l.serverLocation();

    // 2.
    QSet<QString> triedHere;
    for (const VlessLink& link : profiles()) {
        const QString key = profileKey(link);
        if (attempt_.failover.isTried(key))
            triedHere.insert(key);
    }

    // 3. From now on the session asks the panel for the automatic location.
    l.fallBackForSession(from);
    setPhase(ConnectPhase::failover);
    hooks_.changed();

    // 4.
    bool blocked = false;
    bool refreshed = true;
    try {
        hooks_.invalidatePendingSubscription();
        QCoro::Task<> refreshing = subscription().refreshSubscription();
        co_await std::move(refreshing);
    } catch (const SubscriptionBlocked&) {
        blocked = true;
    } catch (...) {
        refreshed = false;
    }
    // 5.
    if (!self || !current())
        co_return true;
    // 6.
    if (l.sessionFallbackLocation() != from) {
        logLine(QStringLiteral("location_fallback_skipped from=") + from + QStringLiteral(" why=withdrawn reason=") + reason);
        co_return false;
    }
    // 7.
    const QList<VlessLink> supported = profiles();
    if (blocked || (supported.isEmpty() && access_.blockKind())) {
        machine().failConnect(QStringLiteral("verify: subscription stub"));
        hooks_.changed();
        co_return true;
    }
    // 8. The links in hand are those of the automatic location.
    if (refreshed && !l.lastRefreshLocation()) {
        int found = -1;
        for (int i = 0; i < supported.size() && found < 0; ++i)
            if (!triedHere.contains(profileKey(supported[i])))
                found = i;
        if (found < 0) {
            logLine(QStringLiteral("location_fallback_skipped from=") + from +
                QStringLiteral(" why=auto_same_nodes reason=") + reason +
                QStringLiteral(" — у «Авто» нет других машин"));
            co_return false;
        }
        const VlessLink link = supported[found];
        std::optional<QString> served;
        const ServedLocation& servedLocation = l.servedLocation();
        if (servedLocation.locServed && *servedLocation.locServed != QLatin1String("auto"))
            served = servedLocation.locServed;
        else
            served = l.catalog().countryOfHost(link.host);
        logLine(QStringLiteral("location_fallback from=") + from + QStringLiteral(" to=auto served=") +
            served.value_or(QStringLiteral("?")) + QStringLiteral(" reason=") + reason);
        finishAttempt(QStringLiteral("error"), QStringLiteral("all_nodes_failed"));
        const bool reconnect = attempt_.attemptReconnect;
        const QString source = attempt_.attemptSource;
        const bool byHand = attempt_.byHand;
        forgetBudgetStop();
        startAttempt(reconnect, source, byHand);
        for (const QString& key : std::as_const(triedHere))
            if (!key.isEmpty())
                markTried(key);
        presetTried(triedHere);
        subscription().setActiveProfileIndex(found);
        setPhase(ConnectPhase::failover);
        hooks_.changed();
        NetworkTransition::instance().markFor(kRestartTransition);
        co_await machine().retryConnectNextNode();
        co_return true;
    }
    // 9.
    logLine(QStringLiteral("location_fallback_skipped from=") + from + QStringLiteral(" why=auto_links_missing reason=") +
        reason + QStringLiteral(" — подписка под «Авто» не доехала"));
    locations().clearSessionFallback(QStringLiteral("auto_links_missing"));
    co_return false;
}
