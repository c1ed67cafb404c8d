// What the subscription keeps between its refreshes, and the operations the
// refresh, activation and access roads change it with.
#include "ui/state/app_controller/subscription_topic.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/settings_values.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_subscription_topic {

constexpr qint64 kStaleReportEveryS = 1'800;

QString isoOrUnknown(const std::optional<QDateTime>& time)
{
    return time ? time->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("?");
}

}  // namespace app_controller_subscription_topic

SubscriptionTopic::SubscriptionTopic(Host host, AccountTopic& account, QuestsTopic& quests, SettingsStore& settings,
                                     const Preferences& prefs, const ConnectionStateMachine& machine, QObject* parent)
    : QObject(parent), host_(std::move(host)), account_(account), quests_(quests), settings_(settings), prefs_(prefs),
      machine_(machine)
{
    // The paced stub retries and the failure-report gate belong to one URL.
    connect(&account_, &AccountTopic::subscriptionUrlReplacing, this, [this] {
        forgetStubs();
        forgetFailureReports();
    });
    connect(&account_, &AccountTopic::credentialScopeEnded, this, &SubscriptionTopic::closeSubscriptionActivation);
    connect(&account_, &AccountTopic::credentialSubscriptionCleared, this, [this] {
        forgetLinks();
        clearOutcome();
    });
    // The paid entry is a block of its own kind, set and lifted by the account's trial answers.
    connect(&account_, &AccountTopic::paidEntryRequired, this, [this] {
        noteBlock(SubscriptionBlocked(SubscriptionBlockKind::trialDisabled, QStringLiteral("trial disabled"),
                                      std::nullopt));
    });
    connect(&account_, &AccountTopic::paidEntryLifted, this, [this] {
        clearBlock();
        forgetStubs();
    });
}

SubscriptionTopic::~SubscriptionTopic() = default;

// ---- the links and the one in use ----------------------------------------------------

const SupportedLinkSet& SubscriptionTopic::supportedSet() const
{
    // Recomputed only for another list object: the getters run on every rebuild.
    const QList<VlessLink>& links = allProfiles();
    const SubscriptionState& s = state_;
    if (!s.supportedSetMemo || s.supportedSetSource.constData() != links.constData() ||
        s.supportedSetSource.size() != links.size()) {
        s.supportedSetSource = links;
        s.supportedSetMemo = SingboxConfigGenerator::selectSupported(links);
    }
    return *s.supportedSetMemo;
}

int SubscriptionTopic::activeIndexIn(qsizetype count) const
{
    if (count <= 0)
        return 0;
    return std::clamp(state_.activeProfileIndex, 0, static_cast<int>(count) - 1);
}

std::optional<VlessLink> SubscriptionTopic::activeProfile() const
{
    const QList<VlessLink> supported = profiles();
    if (supported.isEmpty())
        return std::nullopt;
    return supported.at(activeIndexIn(supported.size()));
}

bool SubscriptionTopic::transportUnsupported() const
{
    return profiles().isEmpty() && (!allProfiles().isEmpty() || state_.subscriptionUnsupported);
}

void SubscriptionTopic::forgetLinks()
{
    state_.supportedSetMemo.reset();
    state_.supportedSetSource.clear();
    state_.droppedReportedFor.reset();
    state_.activeProfileIndex = 0;
    retellActiveProfile();
}

void SubscriptionTopic::setActiveProfileIndex(int index)
{
    state_.activeProfileIndex = index;
    retellActiveProfile();
}

void SubscriptionTopic::retellActiveProfile()
{
    std::optional<VlessLink> active = activeProfile();
    if (active == toldActiveProfile_)
        return;
    toldActiveProfile_ = std::move(active);
    emit activeProfileChanged();
}

// ---- what the last refresh left ------------------------------------------------------

void SubscriptionTopic::noteBlock(const SubscriptionBlocked& blocked)
{
    state_.subscriptionBlock = blocked;
    state_.subscriptionError.reset();
    emit blockChanged();
}

void SubscriptionTopic::clearBlock()
{
    state_.subscriptionBlock.reset();
    emit blockChanged();
}

std::optional<bool> SubscriptionTopic::serverHealsBlock(std::optional<SubscriptionBlockKind> kind)
{
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case SubscriptionBlockKind::expired:
    case SubscriptionBlockKind::trialEnded:
    case SubscriptionBlockKind::trialDisabled:
    case SubscriptionBlockKind::denied:
    case SubscriptionBlockKind::suspended: return true;
    case SubscriptionBlockKind::deviceLimit:
    case SubscriptionBlockKind::unsupportedClient:
    case SubscriptionBlockKind::unknown: break;
    }
    return false;
}

bool SubscriptionTopic::blockHealedByServer() const
{
    const auto& block = state_.subscriptionBlock;
    return block && serverHealsBlock(block->kind()).value_or(false);
}

void SubscriptionTopic::onSubscriptionBlocked(const SubscriptionBlocked& blocked)
{
    noteBlock(blocked);
    noteActivationOutcome(false);
    const QString kind = blockKindName(blocked.kind());
    host_.lockCache(QStringLiteral("stub:") + kind);
    const QDateTime at = host_.nowUtc();
    SubscriptionStubBackoff& backoff = state_.stubBackoff;
    backoff.noteStub(std::chrono::duration_cast<Millis>(state_.refreshInterval),
                     serverHealsBlock(blocked.kind()).value_or(false), blocked.kind(), at);
    log(QStringLiteral("subscription blocked (") + kind + QStringLiteral("): ") + blocked.message() +
            QStringLiteral(" — подряд ") + QString::number(backoff.streak()) +
            QStringLiteral(", следующий плановый поход не раньше ") + isoOrUnknown(backoff.plannedFetchAt()),
        QStringLiteral("subscription blocked: ") + kind);
    if (backoff.shouldReportStub(blocked.kind(), at))
        host_.event(TelemetryEventType::subFetchFail, TelemetryLevel::warning, std::nullopt,
                    QStringLiteral("stub: ") + kind);
    host_.changed();
    emit blockSettled();
}

void SubscriptionTopic::onSubscriptionUnsupported(const SubscriptionUnsupported& unsupported)
{
    state_.subscriptionUnsupported = unsupported;
    state_.subscriptionBlock.reset();
    state_.subscriptionError.reset();
    emit blockChanged();
    noteActivationOutcome(false);
    log(QStringLiteral("subscription: транспорт не поддерживается (") + unsupported.summary() + QLatin1Char(')'));
    Json data = Json::object();
    data["schemes"] = unsupported.schemes().join(QLatin1Char(',')).toStdString();
    data["transports"] = unsupported.transports().join(QLatin1Char(',')).toStdString();
    host_.event(TelemetryEventType::unsupportedTransport, TelemetryLevel::warning, data, unsupported.summary());
    host_.changed();
}

void SubscriptionTopic::onSubscriptionFailed(const QString& message,
                                             const std::optional<SubscriptionActivating>& activating)
{
    state_.subscriptionError = message;
    const QString code = subscriptionFailureCode(message);
    log(QStringLiteral("subscription refresh failed: ") + message, QStringLiteral("subscription refresh failed: ") + code);
    noteActivationOutcome(subscriptionFailureWaitsActivation(code, message), activating);
    if (state_.failureReportGate.shouldReport(code, host_.nowUtc()))
        host_.event(TelemetryEventType::subFetchFail, TelemetryLevel::warning, std::nullopt, code);
    host_.changed();
}

void SubscriptionTopic::clearOutcome()
{
    state_.subscriptionError.reset();
    state_.subscriptionBlock.reset();
    state_.subscriptionUnsupported.reset();
    emit blockChanged();
}

void SubscriptionTopic::noteStaleness(const SubscriptionResult& result)
{
    state_.subscriptionStale = result.stale;
    state_.subscriptionStaleReason = result.stale ? result.staleReason : StaleReason::unknown;
    state_.subscriptionStaleAgeS = result.stale ? result.staleAgeS : std::nullopt;
}

void SubscriptionTopic::reportStaleSubscription(const SubscriptionResult& result)
{
    if (result.staleReason != StaleReason::upstream)
        return;
    const QDateTime at = host_.nowUtc();
    if (state_.staleReportedAt && state_.staleReportedAt->secsTo(at) < kStaleReportEveryS)
        return;
    state_.staleReportedAt = at;
    QString line = QStringLiteral("subscription: панельный путь не сработал, тело из копии (x-tw-stale-reason=upstream");
    if (result.staleAgeS)
        line += QStringLiteral(", возраст ") + QString::number(*result.staleAgeS) + QStringLiteral(" с");
    log(line + QLatin1Char(')'));
    Json data = Json::object();
    data["kind"] = "stale_body";
    data["stale"] = "1";
    data["stale_reason"] = "upstream";
    if (result.staleAgeS)
        data["stale_age"] = QString::number(*result.staleAgeS).toStdString();
    host_.event(TelemetryEventType::subStateMismatch, TelemetryLevel::warning, data, QStringLiteral("stale_body"));
}

bool SubscriptionTopic::droppedReportDue()
{
    const QList<VlessLink>& current = allProfiles();
    const std::optional<QList<VlessLink>>& reported = state_.droppedReportedFor;
    if (reported && reported->constData() == current.constData() && reported->size() == current.size())
        return false;
    state_.droppedReportedFor = current;
    return true;
}

// ---- the refresh in flight, its interval and ticks -----------------------------------

std::shared_ptr<SharedTask<void>> SubscriptionTopic::refreshFlightFor(const QString& url,
                                                                     const std::optional<QString>& location) const
{
    const SubscriptionState& s = state_;
    if (s.refreshFlight && s.refreshFlight->isRunning() && s.refreshUrl == url && s.refreshLocation == location)
        return s.refreshFlight;
    return nullptr;
}

std::shared_ptr<SharedTask<void>> SubscriptionTopic::startRefresh(const QString& url,
                                                                 const std::optional<QString>& location)
{
    state_.refreshFlight = std::make_shared<SharedTask<void>>();
    state_.refreshUrl = url;
    state_.refreshLocation = location;
    return state_.refreshFlight;
}

void SubscriptionTopic::endRefresh(const std::shared_ptr<SharedTask<void>>& flight)
{
    if (state_.refreshFlight != flight)
        return;
    state_.refreshFlight.reset();
    state_.refreshUrl.reset();
    state_.refreshLocation.reset();
}

std::optional<SubscriptionTopic::RefreshKey> SubscriptionTopic::runningRefresh() const
{
    const SubscriptionState& s = state_;
    if (!s.refreshFlight || !s.refreshFlight->isRunning())
        return std::nullopt;
    return RefreshKey{s.refreshUrl.value_or(QString()), s.refreshLocation};
}

bool SubscriptionTopic::setRefreshInterval(std::chrono::seconds interval)
{
    if (interval == state_.refreshInterval)
        return false;
    state_.refreshInterval = interval;
    return true;
}

std::unique_ptr<OneShotTimer>& SubscriptionTopic::tickTimer(SubscriptionTick tick)
{
    switch (tick) {
    case SubscriptionTick::refresh: return state_.refreshTimer;
    case SubscriptionTick::account: return state_.accountTimer;
    case SubscriptionTick::quest: return state_.questTimer;
    case SubscriptionTick::endpoint: break;
    }
    return state_.endpointTimer;
}

void SubscriptionTopic::armTick(SubscriptionTick tick, Millis period, std::function<void()> run)
{
    std::unique_ptr<OneShotTimer>& timer = tickTimer(tick);
    if (timer)
        timer->cancel();
    QPointer<SubscriptionTopic> self(this);
    timer = host_.timers(period, [self, tick, period, run] {
        if (!self)
            return;
        // Re-arming replaces the timer that is firing: work from copies.
        const std::function<void()> tickNow = run;
        self->armTick(tick, period, tickNow);
        tickNow();
    });
}

std::shared_ptr<OneShotSignal> SubscriptionTopic::subRevWaiter()
{
    if (!state_.subRevWaiter || state_.subRevWaiter->isDone())
        state_.subRevWaiter = std::make_shared<OneShotSignal>();
    return state_.subRevWaiter;
}

void SubscriptionTopic::wakeSubRevWaiter()
{
    // Taken out before firing: the woken wait may make a new waiter at once.
    if (std::shared_ptr<OneShotSignal> waiter = std::move(state_.subRevWaiter))
        waiter->fire();
}

// ---- when the key was first seen working ---------------------------------------------

void SubscriptionTopic::noteKeySeen(const std::optional<QString>& url)
{
    if (state_.keySeenAt && state_.keySeenSub == url)
        return;
    state_.keySeenAt = host_.nowUtc();
    state_.keySeenSub = url;
    settings_.persistSettings();
}

// ---- the activation window -----------------------------------------------------------

bool SubscriptionTopic::activating() const
{
    return profiles().isEmpty() && state_.activationAwaited && state_.activationWindow.isOpen(host_.nowUtc());
}

void SubscriptionTopic::openSubscriptionActivation(const QString& reason)
{
    state_.activationWindow.open(host_.nowUtc(), reason);
    log(QStringLiteral("subscription_activation open reason=") + reason + QStringLiteral(" window_s=360"));
}

void SubscriptionTopic::noteActivationOutcome(bool waiting, const std::optional<SubscriptionActivating>& activating,
                                              bool ready)
{
    SubscriptionState& s = state_;
    s.activationAwaited = waiting;
    s.lastActivating = activating;
    if (ready && s.activationWindow.openedAt()) {
        const qint64 waited = s.activationWindow.openedAt()->msecsTo(host_.nowUtc());
        log(QStringLiteral("subscription_activation ready reason=") + s.activationWindow.reason() +
            QStringLiteral(" waited_ms=") + QString::number(waited));
        s.activationWindow.close();
        wakeSubscriptionActivation();
        return;
    }
    if (waiting && s.activationWindow.isOpen(host_.nowUtc()))
        host_.startDetachedTask(ensureSubscriptionActivation(), QStringLiteral("subscription activation"));
}

void SubscriptionTopic::closeSubscriptionActivation()
{
    if (!state_.activationWindow.openedAt())
        return;
    state_.activationWindow.close();
    state_.activationAwaited = false;
    state_.lastActivating.reset();
    log(QStringLiteral("subscription_activation close reason=credential"));
    // The run wakes and ends on its session check.
    wakeSubscriptionActivation();
}

SubscriptionTopic::ActivationJoin SubscriptionTopic::joinActivationRun(int epoch)
{
    if (activationRunsFor(epoch))
        return {state_.activationRun, false};
    state_.activationRun = std::make_shared<SharedTask<void>>();
    state_.activationRunEpoch = epoch;
    return {state_.activationRun, true};
}

bool SubscriptionTopic::endActivationRun(const std::shared_ptr<SharedTask<void>>& run)
{
    if (state_.activationRun != run || run->isRunning())
        return false;
    state_.activationRun.reset();
    return true;
}

bool SubscriptionTopic::activationRunsFor(int epoch) const
{
    return state_.activationRun && state_.activationRun->isRunning() && state_.activationRunEpoch == epoch;
}

std::shared_ptr<OneShotSignal> SubscriptionTopic::newActivationSleep()
{
    state_.activationSleep = std::make_shared<OneShotSignal>();
    return state_.activationSleep;
}

void SubscriptionTopic::wakeSubscriptionActivation()
{
    if (std::shared_ptr<OneShotSignal> sleep = std::move(state_.activationSleep))
        sleep->fire();
}

// ---- access answers ------------------------------------------------------------------

void SubscriptionTopic::trackSubAccessDeniedOnce(const SubscriptionAccess& access, AccessStage stage)
{
    if (state_.subAccessDeniedTracked)
        return;
    state_.subAccessDeniedTracked = true;
    // The panel path is part of the subscription credential: only its digest leaves.
    const QString panel = access.panelDigest().value_or(QStringLiteral("?"));
    host_.event(TelemetryEventType::subEmpty, TelemetryLevel::info, std::nullopt,
                QStringLiteral("subscription access denied ") +
                    (stage == AccessStage::preconnect ? QStringLiteral("before connect")
                                                      : QStringLiteral("after all nodes failed")) +
                    QStringLiteral(": reason=") + access.reason.value_or(QStringLiteral("-")) +
                    QStringLiteral(" trial=") + (access.isTrial ? QStringLiteral("true") : QStringLiteral("false")) +
                    QStringLiteral(" panel=") + panel);
}

bool SubscriptionTopic::notePushAccess(const PushAccessMemory& frame)
{
    if (state_.lastPushAccess == frame)
        return false;
    state_.lastPushAccess = frame;
    return true;
}

// ---- the topic's keys of the "settings" document -------------------------------------

void SubscriptionTopic::restoreSettings(const Json& doc)
{
    using json_read::member;
    using settings_values::parseTime;
    using settings_values::textOf;
    const auto seenAt = textOf(member(doc, "keySeenAt"));
    state_.keySeenAt = seenAt ? parseTime(*seenAt) : std::nullopt;
    state_.keySeenSub = textOf(member(doc, "keySeenSub"));
}

void SubscriptionTopic::writeSettings(Json& doc) const
{
    if (!state_.keySeenAt)
        return;
    doc["keySeenAt"] = settings_values::timeText(*state_.keySeenAt);
    doc["keySeenSub"] = state_.keySeenSub.value_or(QString()).toStdString();
}
