// Failover after a failed verification, the all-nodes-failed ending and the
// fall-back to the automatic location.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/client_caps.h"
#include "core/connect_diagnostics.h"
#include "core/core_failure.h"
#include "core/iso_time.h"
#include "core/shared_task.h"
#include "core/network_transition.h"
#include "core/subscription.h"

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

int indexOfKey(const QList<VlessLink>& links, const QString& key)
{
    for (int i = 0; i < links.size(); ++i)
        if (AppController::profileKey(links[i]) == key)
            return i;
    return -1;
}

}  // namespace app_controller_failover

// ---- after a failed verification -------------------------------------------------

QCoro::Task<> AppController::handleVerifyFailure(std::optional<VlessLink> link, VerifyResult result, int generation)
{
    QPointer<AppController> self(this);
    const std::function current = [this, generation] {
        return generation == session_->connectGeneration() && machine_->state() == VpnConnectionState::connecting;
    };
    const QString verdict = verifyVerdictWord(result.verdict);

    if (result.verdict == VerifyVerdict::noInternet) {
        session_->noteVerdict(QStringLiteral("no_internet"));
        log(QStringLiteral("verify: no internet — waiting for the network"));
        session_->addVerdict(QStringLiteral("no_internet"));
        startDetachedTask(emitAllNodesFailed(std::nullopt, true), QStringLiteral("all nodes failed report"));
        session_->setErrorKey(QStringLiteral("error_no_internet"));
        machine_->failConnect(QStringLiteral("verify: no_internet"));
        armNoInternetRetry();
        notifyListeners();
        co_return;
    }

    // 1.
    session_->noteVerdict(verdict);
    std::optional<std::pair<std::optional<QString>, QString>> entryKeys;
    if (link)
        entryKeys = entryKeysOf(*link);

    // 2. The node's address may have moved under its name.
    if (link) {
        std::optional<QString> remembered;
        const QMap<QString, QString>& dial = session_->coreRun().start().dialAddresses;
        if (session_->ringAllowsNextNode() && dial.contains(link->host))
            remembered = dial.value(link->host);
        QCoro::Task<bool> guarding = session_->staleAddressGuard(*link, remembered, generation, QStringLiteral("verify"));
        const bool moved = co_await std::move(guarding);
        if (!self)
            co_return;
        if (moved) {
            if (current()) {
                session_->setPhase(ConnectPhase::failover);
                notifyListeners();
                NetworkTransition::instance().markFor(kRestartTransition);
                session_->holdNodeRank();
                co_await machine_->retryConnectNextNode();
            }
            co_return;
        }
    }

    // 3.
    if (!current())
        co_return;
    const QString key = link ? profileKey(*link) : QString();
    const QString host = link ? link->host : QString();
    session_->markTried(key);
    session_->addVerdict(verdict);

    // 4. Evidence that the internet itself works.
    const bool direct = result.directOk == QLatin1String("1");
    session_->noteInternet(result.verdict == VerifyVerdict::exitDead || direct, direct);

    // 5. What the core's log says about the node's lines.
    const std::optional<QDateTime> windowStart = session_->coreRun().nodeWindowStart();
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
        session_->addCause(*cause);
    }

    // 7.
    if (link)
        noteEntryFailure(*link, QStringLiteral("verify"), entryKeys);
    session_->addSharedFailure(cause, result.err, host, verdict);

    // 8.
    const AttemptState& a = session_->attempt();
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
    log(line);

    // 9. One probe-failure event per node (a second TUN pass is a node of its own).
    const QList<VlessLink> supported = profiles();
    const QString probeFailKey = a.tunPass == 2 ? key + QStringLiteral("#p2") : key;
    if (!a.attemptInPersist && session_->shouldEmitProbeFail(probeFailKey)) {
        const int tried = a.failover.triedCount();
        const bool http5xx = result.err == QLatin1String("http_5xx") && result.statusCode.has_value();
        Json data = session_->connectContext(tried);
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
        event(TelemetryEventType::nodeProbeFail,
              {.data = data, .level = TelemetryLevel::warning, .message = verdict});
    }

    // 10.
    if (stopCircleIfAccessClosed(QStringLiteral("verify"), generation))
        co_return;

    // 11. The step.
    const qint64 ring = session_->ringElapsedMs();
    const bool untried = a.failover.hasUntried(supported);
    const FailoverStep step = session_->failoverStep(untried);

    // 12. The same node once more, with the other MTU.
    if (step == FailoverStep::retryTunProfile) {
        session_->retryTunProfile();
        session_->setPhase(ConnectPhase::failover);
        const QString signature = a.sharedFailure.signature().value_or(QStringLiteral("-"));
        log(QStringLiteral("failover: ") + QString::number(a.sharedFailure.streak()) +
            QStringLiteral(" одинаковых отказа подряд (") + signature +
            QStringLiteral(") — второй заход тем же узлом с MTU ") + QString::number(a.tunMtuActive) +
            QStringLiteral(", круг после него продолжится"));
        Json fields = Json::object();
        fields["signature"] = str(signature);
        fields["streak"] = a.sharedFailure.streak();
        fields["tun_mtu"] = a.tunMtuActive;
        fields["total_ms"] = session_->connectElapsedMs();
        session_->connectTrace(QStringLiteral("failover_tun_profile"), fields);
        notifyListeners();
        NetworkTransition::instance().markFor(kRestartTransition);
        session_->holdNodeRank();
        co_await machine_->retryConnectNextNode();
        co_return;
    }

    // 13. Any other step leaves the second pass.
    session_->leaveSecondPass();

    // 14.
    std::optional<VlessLink> next;
    if (step == FailoverStep::stop) {
        session_->stopCircle(untried);
        if (untried) {
            log(QStringLiteral("failover: стоп по потолку времени (") + QString::number(ring) +
                QStringLiteral("ms круга, ") + QString::number(session_->connectElapsedMs()) +
                QStringLiteral("ms попытки, непробованные ноды остались — «Повторить» продолжит круг)"));
        }
    } else {
        // 15.
        QCoro::Task<> ranking = awaitNodeRankForFailover(generation);
        co_await std::move(ranking);
        if (!self || !current())
            co_return;
        next = nextUntriedRanked(key);
    }

    // 16. Another node of the running core, without a restart.
    if (next && canSwitchInPlace(*next) && session_->coreRun().start().coreRunId) {
        const CoreRunId run = *session_->coreRun().start().coreRunId;
        QCoro::Task<bool> switching = switchNodeInPlace(*next, generation, run, QStringLiteral("failover"));
        const bool switched = co_await std::move(switching);
        if (!self || !current())
            co_return;
        if (switched) {
            session_->setPhase(ConnectPhase::failover);
            log(QStringLiteral("failover: next node ") + next->host + QStringLiteral(" (attempt ") +
                QString::number(session_->attempt().failover.triedCount() + 1) +
                QStringLiteral(") — в живом ядре, без перезапуска"));
            notifyListeners();
            NetworkTransition::instance().markFor(kSwitchTransition);
            co_await session_->verifyAndAnnounce();
            co_return;
        }
    }

    // 17. A look at the failed node from outside the tunnel.
    const bool directOk = result.directOk == QLatin1String("1");
    if (directOk && result.verdict != VerifyVerdict::nodeUnreachable &&
        session_->attempt().reachProbesAfter < kMaxAfterProbes && link) {
        const int tried = session_->attempt().failover.triedCount();
        if (link->isUdpBased()) {
            session_->nodeReachSkippedForUdp(*link, tried, QStringLiteral("after"));
        } else {
            co_await machine_->stopCoreKeepConnecting();
            if (!self || !current())
                co_return;
            QCoro::Task<NodeReachResult> probing = session_->probeNodeReach(*link, tried, QStringLiteral("after"));
            co_await std::move(probing);
            if (!self || !current())
                co_return;
        }
    }

    // 18.
    if (directOk && next) {
        QCoro::Task<std::optional<VlessLink>> skipping =
            session_->skipUnreachableNodes(*next, profiles(), session_->attempt().failover.triedCount(), generation);
        next = co_await std::move(skipping);
        if (!self || !current())
            co_return;
    }

    // 19. The circle is used up: the subscription may have new nodes.
    if (!next) {
        co_await machine_->stopCoreKeepConnecting();
        if (!self || !current())
            co_return;
        if (subscriptionUrl() && session_->attempt().failover.shouldRefreshSubscription(profiles())) {
            log(QStringLiteral("failover: circle exhausted — refetching subscription"));
            bool blocked = false;
            try {
                QCoro::Task<> refreshing = refreshSubscription();
                co_await std::move(refreshing);
            } catch (const SubscriptionBlocked&) {
                blocked = true;
            } catch (const SubscriptionException&) {
            }
            if (!self || !current())
                co_return;
            if (blocked || (profiles().isEmpty() && subscriptionTopic_->block())) {
                machine_->failConnect(QStringLiteral("verify: subscription stub"));
                notifyListeners();
                co_return;
            }
            if (session_->registerRefresh(profiles())) {
                ensureFastCheck(profiles());
                next = nextUntriedRanked(key);
            }
        }
    }

    // 20. Nothing left to try.
    if (!next) {
        QString access = QStringLiteral("preallowed");
        if (!session_->attempt().accessPreallowed) {
            QCoro::Task<AccessCheckResult> checking =
                subscriptionTopic_->checkSubscriptionAccess(AccessStage::afterNodes);
            const AccessCheckResult checked = co_await std::move(checking);
            if (!self || !current())
                co_return;
            if (checked.denied) {
                subscriptionTopic_->applyAccessDenied(*checked.denied);
                machine_->failConnect(QStringLiteral("verify: subscription denied"));
                notifyListeners();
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
        if (session_->attempt().attemptStartedAt)
            since = dateTimeOf(*session_->attempt().attemptStartedAt);
        else
            since = session_->coreRun().nodeWindowStart();
        QCoro::Task<> reporting = emitAllNodesFailed(lastTail, false, since, access);
        co_await std::move(reporting);
        if (!self || !current())
            co_return;
        const AttemptState& done = session_->attempt();
        const int triedCount = done.failover.triedCount();
        const QString summary = QStringLiteral("all_nodes_failed internet=") + (done.internetSeen ? "1" : "0") +
                                QStringLiteral(" tried=") + QString::number(triedCount) + QStringLiteral(" verdicts=") +
                                done.verdicts.summary() + QStringLiteral(" causes=") + done.causes.summary() +
                                QStringLiteral(" stop=") + done.stopReason + QStringLiteral(" reach=") +
                                done.reachSummary.join(QLatin1Char(',')) + QStringLiteral(" os=") + lifecycle().osHeader();
        const QStringList lines(logLines().begin(), logLines().end());
        const EnvReport env = envReport().value_or(EnvReport::placeholder());
        startDetached(
            diag_->maybeSend(lines, session_->connectTraceId(), lastTail, env, QStringLiteral("all_nodes_failed"), summary),
            logSink(), QStringLiteral("diagnostic package"));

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
        session_->setErrorKey(freshKey ? QStringLiteral("error_all_nodes_failed_fresh_key")
                              : session_->attempt().stopReason == QLatin1String("budget")
                                  ? QStringLiteral("error_connect_budget")
                                  : QStringLiteral("error_all_nodes_failed"));
        machine_->failConnect(QStringLiteral("verify: all_nodes_failed"));
        notifyListeners();
        co_return;
    }

    // 21. A restart on the next node.
    const int index = indexOfKey(profiles(), profileKey(*next));
    if (index >= 0)
        subscriptionTopic_->setActiveProfileIndex(index);
    session_->setPhase(ConnectPhase::failover);
    log(QStringLiteral("failover: next node ") + next->host + QStringLiteral(" (attempt ") +
        QString::number(session_->attempt().failover.triedCount() + 1) + QLatin1Char(')'));
    notifyListeners();
    NetworkTransition::instance().markFor(kRestartTransition);
    co_await machine_->retryConnectNextNode();
}

// ---- a core exit while connecting -------------------------------------------------

QCoro::Task<CoreExitPlan> AppController::onCoreExitWhileConnecting()
{
    const std::optional<CoreExitSnapshot> snapshot = session_->coreExit().lastExitSnapshot;
    const std::shared_ptr<PendingExitDiagnosis> pending = session_->coreExit().lastExitDiagnosis;
    if (!snapshot || !pending)
        co_return CoreExitPlan::retry;
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    CoreExitDiagnosis diagnosis;
    try {
        QCoro::Task<CoreExitDiagnosis> waiting = PendingExitDiagnosis::resultOf(pending);
        diagnosis = co_await std::move(waiting);
    } catch (...) {
        co_return CoreExitPlan::retry;
    }
    if (!self || generation != session_->connectGeneration() || machine_->state() != VpnConnectionState::connecting)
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
            fields["streak"] = session_->adapterNotReadyStreak();
            fields["slot"] = snapshot->tunSlot;
        }
        fields["exit_code"] = snapshot->event.code;
        fields["tried"] = snapshot->tried;
        fields["total_ms"] = session_->connectElapsedMs();
        session_->connectTrace(QStringLiteral("core_exit"), fields);
        if (!helps)
            co_return CoreExitPlan::giveUp;
        co_return adapter ? CoreExitPlan::retryAfterSettle : CoreExitPlan::retry;
    }

    // A remote failure: the node is to blame, the circle moves on.
    const std::optional<VlessLink>& node = snapshot->activeProfile;
    const QString key = node ? profileKey(*node) : QString();
    if (node)
        noteEntryFailure(*node, QStringLiteral("core_exit"));
    session_->markTried(key);
    const std::optional<VlessLink> next = nextUntriedRanked(key);
    const int tried = session_->attempt().failover.triedCount();
    Json fields = Json::object();
    fields["kind"] = str(coreFailureKindName(kind));
    fields["local"] = 0;
    fields["exit_code"] = snapshot->event.code;
    fields["tried"] = tried;
    fields["failover"] = next ? 1 : 0;
    fields["total_ms"] = session_->connectElapsedMs();
    session_->connectTrace(QStringLiteral("core_exit"), fields);
    if (stopCircleIfAccessClosed(QStringLiteral("core_exit"), generation))
        co_return CoreExitPlan::giveUp;
    const QString host = node ? node->host : QStringLiteral("-");
    if (!next) {
        log(QStringLiteral("failover: core exited on ") + host +
            QStringLiteral(" — no untried node left, retrying the same node within the series budget"));
    } else {
        const int index = indexOfKey(profiles(), profileKey(*next));
        if (index >= 0)
            subscriptionTopic_->setActiveProfileIndex(index);
        log(QStringLiteral("failover: next node ") + next->host + QStringLiteral(" after core exit (attempt ") +
            QString::number(tried + 1) + QLatin1Char(')'));
        NetworkTransition::instance().markFor(kRestartTransition);
        notifyListeners();
    }
    co_return CoreExitPlan::retry;
}

bool AppController::stopCircleIfAccessClosed(const QString& where, int generation)
{
    if (generation != session_->connectGeneration() || machine_->state() != VpnConnectionState::connecting)
        return false;
    if (!connectNeedsRenewal() && !connectAccessDenied())
        return false;
    const auto& block = subscriptionTopic_->block();
    const SubscriptionBlockKind kind = block ? block->kind() : SubscriptionBlockKind::expired;
    const QString kindName = blockKindName(kind);
    session_->setErrorKey(accessDeniedErrorKey(kind));
    const QString errorKey = session_->attempt().errorKey.value_or(QString());
    const QString status =
        account() ? accountStatusName(account()->status) : QStringLiteral("-");
    log(QStringLiteral("failover: круг остановлен после ") + where + QStringLiteral(" — доступ закрыт (") + kindName +
        QStringLiteral(", аккаунт ") + status +
        QStringLiteral("), следующую ноду не пробуем, экран ") + errorKey);
    Json fields = Json::object();
    fields["after"] = str(where);
    fields["kind"] = str(kindName);
    fields["tried"] = session_->attempt().failover.triedCount();
    fields["total_ms"] = session_->connectElapsedMs();
    session_->connectTrace(QStringLiteral("failover_stop_access"), fields);
    machine_->failConnect(QStringLiteral("verify: subscription closed"));
    notifyListeners();
    return true;
}

std::optional<VlessLink> AppController::nextUntriedRanked(const QString& failedKey)
{
    if (std::optional<VlessLink> ranked = bestRankedUntried())
        return ranked;
    QPointer<AppController> self(this);
    const BadVariantTest bad = [self](const VlessLink& link) { return self && self->isBadVariantLink(link); };
    const OrderMarkOf mark = [self](const VlessLink& link) {
        return self ? self->orderMarkOf(link) : ReachMark::none;
    };
    const PauseMsOf pause = [self](const VlessLink& link) {
        return self ? Millis(self->pauseMsOfLink(link)) : Millis(0);
    };
    return session_->attempt().failover.nextUntriedRanked(profiles(), failedKey, session_->attempt().presetTriedKeys, bad,
                                                       mark, pause);
}

int AppController::keySeenSeconds() const
{
    const SubscriptionTopic& s = *subscriptionTopic_;
    if (!s.keySeenAt() || !s.keySeenSub() || *s.keySeenSub() != subscriptionUrl().value_or(QString()))
        return -1;
    const qint64 seconds = s.keySeenAt()->secsTo(nowUtc());
    return static_cast<int>(std::clamp<qint64>(seconds, 0, kKeySeenMaxS));
}

// ---- all nodes failed -----------------------------------------------------------

QCoro::Task<> AppController::emitAllNodesFailed(std::optional<QString> coreTail, bool noInternetVerdict,
                                                std::optional<QDateTime> since, QString subAccess)
{
    const AttemptState& a = session_->attempt();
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
    log(line);

    // 4.
    if (since) {
        const QStringList lines = redactedCoreTail(coreTail, *since);
        for (int i = 0; i < lines.size(); ++i)
            log(QStringLiteral("core_tail ") + QString::number(i + 1) + QLatin1Char('/') +
                QString::number(lines.size()) + QStringLiteral(": ") + lines[i]);
    }

    // 5. Automatic reconnects report a failed circle at most every 10 minutes.
    const bool throttled = a.attemptReconnect || (noInternetVerdict && a.attemptSource == QLatin1String("auto"));
    if (!session_->allNodesFailedMayReport(noInternetVerdict, throttled, nowUtc()))
        co_return;

    // 6.
    Json data = session_->connectContext(tried);
    data["internet"] = str(internetWord);
    data["tried"] = num(tried);
    data["refreshed"] = circleRefetched ? "1" : "0";
    if (a.verdicts.total() > 0) {
        data["verdict_summary"] = str(a.verdicts.summary());
        data["last_verdict"] = str(a.verdicts.last());
    }
    data["total_ms"] = num(session_->connectElapsedMs());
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
    if (telemetry_.isSet())
        telemetry_->add(TelemetryEvent{TelemetryEventType::allNodesFailed, TelemetryLevel::error, now(),
                                       QStringLiteral("internet=") + internetWord, data});
}

QCoro::Task<bool> AppController::fallBackToAutoLocation(int generation)
{
    LocationsTopic& l = *locationsTopic_;
    // 1.
    if (!l.serverLocation() || l.sessionFallbackLocation() || !subscriptionUrl())
        co_return false;
    QPointer<AppController> self(this);
    const std::function current = [this, generation] {
        return generation == session_->connectGeneration() && machine_->state() == VpnConnectionState::connecting;
    };
    const QString reason = session_->attempt().stopReason == QLatin1String("budget") ? QStringLiteral("budget")
                                                                                   : QStringLiteral("all_nodes_failed");
    const QString from = *l.serverLocation();

    // 2.
    QSet<QString> triedHere;
    for (const VlessLink& link : profiles()) {
        const QString key = profileKey(link);
        if (session_->attempt().failover.isTried(key))
            triedHere.insert(key);
    }

    // 3. From now on the session asks the panel for the automatic location.
    l.fallBackForSession(from);
    session_->setPhase(ConnectPhase::failover);
    notifyListeners();

    // 4.
    bool blocked = false;
    bool refreshed = true;
    try {
        subscription_->invalidatePending();
        QCoro::Task<> refreshing = refreshSubscription();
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
        log(QStringLiteral("location_fallback_skipped from=") + from + QStringLiteral(" why=withdrawn reason=") + reason);
        co_return false;
    }
    // 7.
    const QList<VlessLink> supported = profiles();
    if (blocked || (supported.isEmpty() && subscriptionTopic_->block())) {
        machine_->failConnect(QStringLiteral("verify: subscription stub"));
        notifyListeners();
        co_return true;
    }
    // 8. The links in hand are those of the automatic location.
    if (refreshed && !l.lastRefreshLocation()) {
        int found = -1;
        for (int i = 0; i < supported.size() && found < 0; ++i)
            if (!triedHere.contains(profileKey(supported[i])))
                found = i;
        if (found < 0) {
            log(QStringLiteral("location_fallback_skipped from=") + from +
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
        log(QStringLiteral("location_fallback from=") + from + QStringLiteral(" to=auto served=") +
            served.value_or(QStringLiteral("?")) + QStringLiteral(" reason=") + reason);
        session_->finishAttempt(QStringLiteral("error"), QStringLiteral("all_nodes_failed"));
        const bool reconnect = session_->attempt().attemptReconnect;
        const QString source = session_->attempt().attemptSource;
        const bool byHand = session_->attempt().byHand;
        session_->forgetBudgetStop();
        session_->startAttempt(reconnect, source, byHand);
        for (const QString& key : std::as_const(triedHere))
            if (!key.isEmpty())
                session_->markTried(key);
        session_->presetTried(triedHere);
        subscriptionTopic_->setActiveProfileIndex(found);
        session_->setPhase(ConnectPhase::failover);
        notifyListeners();
        NetworkTransition::instance().markFor(kRestartTransition);
        co_await machine_->retryConnectNextNode();
        co_return true;
    }
    // 9.
    log(QStringLiteral("location_fallback_skipped from=") + from + QStringLiteral(" why=auto_links_missing reason=") +
        reason + QStringLiteral(" — подписка под «Авто» не доехала"));
    clearLocationSessionFallback(QStringLiteral("auto_links_missing"));
    co_return false;
}
