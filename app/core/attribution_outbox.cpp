#include "core/attribution_outbox.h"

#include "core/invalid_argument.h"
#include "core/state_error.h"
#include "core/time_limit.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

inline namespace core_attribution_outbox {

QString head8(const QString& id)
{
    return id.left(8);
}

QString kindOf(const std::optional<AttributionIdentity>& identity)
{
    if (!identity)
        return QStringLiteral("none");
    return identity->installToken() ? QStringLiteral("ad") : QStringLiteral("organic");
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

const QString kFunnelAppBuild = QStringLiteral("macos-legacy");
const QString kFunnelAppVersion = QStringLiteral("0.1.10");

}  // namespace core_attribution_outbox

Millis attributionRetryDelay(int attempt, std::optional<Millis> serverWait, double random)
{
    if (attempt < 1)
        throw InvalidArgument(QStringLiteral("attempt"), QStringLiteral("must be at least 1"), QString::number(attempt));
    const double r = std::isnan(random) ? 0.0 : std::clamp(random, 0.0, 1.0);
    const qint64 baseMs = std::min<qint64>(5'000LL << std::min(attempt - 1, 8), 900'000);
    const Millis delay{baseMs + std::llround(double(baseMs) * 0.25 * r)};
    if (serverWait && *serverWait > delay)
        return *serverWait;
    return delay;
}

AttributionOutboxFunctions AttributionOutboxFunctions::system()
{
    return {[] { return newAttributionUuidV4(); }, microTimeNow,
            [](Millis d) { return waitFor(defaultTimerFactory(), d); },
            [] { return QRandomGenerator::system()->generateDouble(); }, defaultTimerFactory()};
}

AttributionOutbox::AttributionOutbox(std::shared_ptr<AttributionStore> store,
                                     std::shared_ptr<AttributionApiClient> client, LogSink log,
                                     AttributionOutboxFunctions functions)
    : store_(std::move(store)), client_(std::move(client)), log_(std::move(log)), fn_(std::move(functions))
{
}

void AttributionOutbox::noteKind(const std::optional<AttributionIdentity>& identity)
{
    if (!cachedIdentityKind_)
        cachedIdentityKind_ = kindOf(identity);
}

// ---- first touch ----------------------------------------------------------------------

QCoro::Task<QString> AttributionOutbox::captureFirstTouch(InstallSourceProbe probe)
{
    if (firstTouchResult_) {
        const QString done = *firstTouchResult_;
        co_return done;
    }
    // Built outside the co_await: a temporary there can be destroyed twice.
    SharedTask<QString>::Starter start = [this, probe] { return runCapture(probe); };
    QCoro::Task<QString> run = firstTouch_.run(std::move(start));
    const QString result = co_await std::move(run);
    co_return result;
}

QCoro::Task<QString> AttributionOutbox::runCapture(InstallSourceProbe probe)
{
    QString result;
    bool exists = false;
    bool failed = false;
    try {
        const std::optional<AttributionIdentity> identity = co_await store_->readIdentity();
        noteKind(identity);
        exists = identity.has_value();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        result = QStringLiteral("storage_unavailable");
    } else if (exists) {
        result = QStringLiteral("exists");
    } else {
        MacInstallToken found{QStringLiteral("failed"), std::nullopt};
        try {
            if (probe)
                found = co_await withTimeLimit(probe(), kProbeLimit, fn_.timers);
        } catch (...) {
            found = MacInstallToken{QStringLiteral("failed"), std::nullopt};
        }
        if (found.token && isAttributionInstallToken(*found.token)) {
            try {
                const std::optional<AttributionIdentity> held =
                    co_await store_->writeIdentityIfAbsent(AttributionIdentity(fn_.newEventId(), found.token));
                result = (held && held->installToken() == found.token ? QStringLiteral("captured source=")
                                                                       : QStringLiteral("exists source=")) +
                         found.source;
            } catch (...) {
                result = QStringLiteral("storage_unavailable source=") + found.source;
            }
        } else {
            result = QStringLiteral("no_token source=") + found.source;
        }
    }
    firstTouchResult_ = result;
    co_return result;
}

QCoro::Task<std::optional<AttributionIdentity>> AttributionOutbox::resolveIdentity()
{
    if (firstTouch_.isRunning()) {
        try {
            const std::function once = [] { return QCoro::Task<QString>(); };
            co_await firstTouch_.run(once);
        } catch (...) {
        }
    }
    std::optional<AttributionIdentity> identity = co_await store_->readIdentity();
    noteKind(identity);
    if (identity)
        co_return identity;
    co_return co_await store_->writeIdentityIfAbsent(AttributionIdentity(fn_.newEventId(), std::nullopt));
}

QCoro::Task<QString> AttributionOutbox::identityKind()
{
    if (cachedIdentityKind_) {
        const QString kind = *cachedIdentityKind_;
        co_return kind;
    }
    try {
        const std::optional<AttributionIdentity> identity = co_await store_->readIdentity();
        noteKind(identity);
        co_return kindOf(identity);
    } catch (...) {
    }
    co_return QStringLiteral("unknown");
}

QCoro::Task<std::optional<QString>> AttributionOutbox::payInstallId()
{
    try {
        const std::optional<AttributionIdentity> identity = co_await store_->readIdentity();
        if (identity)
            co_return identity->installId();
    } catch (...) {
    }
    co_return std::nullopt;
}

// ---- first open ---------------------------------------------------------------------------

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::stageFirstOpen(AttributionFirstOpenContext context)
{
    return firstOpenRun_.run([this, context] { return runStage(context); });
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::flushFirstOpen()
{
    return firstOpenRun_.run([this] { return runFlush(); });
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::runStage(AttributionFirstOpenContext context)
{
    std::optional<AttributionOutboxOutcome> outcome;
    try {
        outcome = co_await stageSteps(context);
    } catch (...) {
    }
    if (!outcome) {
        log(QStringLiteral("attribution first_open outcome=storage_unavailable"));
        co_return AttributionOutboxOutcome::storageUnavailable;
    }
    co_return *outcome;
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::stageSteps(AttributionFirstOpenContext context)
{
    const std::optional<AttributionIdentity> identity = co_await resolveIdentity();
    if (!identity)
        throw StateError(QStringLiteral("no identity"));
    const bool done = co_await store_->isFirstOpenDone(identity->installId());
    if (done)
        co_return AttributionOutboxOutcome::delivered;
    std::optional<AttributionFirstOpenEvent> pending = co_await store_->readPendingFirstOpen();
    if (pending && pending->identity().installId() != identity->installId()) {
        // Left by an identity whose file was damaged: it can never be sent
        // for this installation, and would block its first_open for good.
        log(QStringLiteral("attribution first_open event=") + head8(pending->eventId()) +
            QStringLiteral(" outcome=storage_mismatch_replaced"));
        co_await store_->quarantinePendingFirstOpen();
        pending.reset();
    }
    if (!pending) {
        pending = co_await store_->writePendingFirstOpenIfAbsent(
            AttributionFirstOpenEvent(fn_.newEventId(), fn_.now(), *identity, context.appBuild, context.arch,
                                      context.appVersion, context.osVersion));
    }
    if (!pending)
        throw StateError(QStringLiteral("no pending event"));
    if (pending->identity().installId() != identity->installId()) {
        log(QStringLiteral("attribution first_open outcome=storage_mismatch"));
        co_return AttributionOutboxOutcome::storageMismatch;
    }
    log(QStringLiteral("attribution first_open event=") + head8(pending->eventId()) + QStringLiteral(" install=") +
        head8(identity->installId()) + QStringLiteral(" outcome=staged"));
    co_return AttributionOutboxOutcome::staged;
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::runFlush()
{
    std::optional<AttributionFirstOpenEvent> pending;
    std::optional<AttributionIdentity> identity;
    bool failed = false;
    bool done = false;
    try {
        identity = co_await store_->readIdentity();
        if (identity) {
            done = co_await store_->isFirstOpenDone(identity->installId());
            if (!done)
                pending = co_await store_->readPendingFirstOpen();
        }
    } catch (...) {
        failed = true;
    }
    if (done)
        co_return AttributionOutboxOutcome::delivered;
    if (failed || !identity || !pending) {
        if (failed)
            log(QStringLiteral("attribution first_open outcome=storage_unavailable"));
        co_return AttributionOutboxOutcome::storageUnavailable;
    }
    if (pending->identity().installId() != identity->installId()) {
        log(QStringLiteral("attribution first_open outcome=storage_mismatch"));
        co_return AttributionOutboxOutcome::storageMismatch;
    }
    const AttributionFirstOpenEvent event = *pending;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const AttributionDelivery delivery = co_await client_->sendFirstOpen(event);
        QString line = QStringLiteral("attribution first_open event=") + head8(event.eventId()) +
                       QStringLiteral(" install=") + head8(identity->installId()) + QStringLiteral(" attempt=") +
                       QString::number(attempt) + QStringLiteral(" outcome=") + delivery.reason;
        if (delivery.attributed)
            line += QStringLiteral(" attributed=") + flagText(*delivery.attributed);
        if (delivery.duplicate)
            line += QStringLiteral(" duplicate=") + flagText(*delivery.duplicate);
        log(line);
        if (delivery.kind != AttributionDeliveryKind::retry) {
            bool recorded = true;
            try {
                co_await store_->markFirstOpenTerminal(event, delivery, fn_.now());
            } catch (...) {
                recorded = false;
            }
            if (!recorded) {
                log(QStringLiteral("attribution first_open event=") + head8(event.eventId()) +
                    QStringLiteral(" outcome=terminal_not_persisted"));
                co_return AttributionOutboxOutcome::storageUnavailable;
            }
            co_return delivery.kind == AttributionDeliveryKind::accepted ? AttributionOutboxOutcome::delivered
                                                                         : AttributionOutboxOutcome::permanentFailure;
        }
        if (attempt < 4)
            co_await fn_.wait(attributionRetryDelay(attempt, delivery.retryAfter, fn_.random()));
    }
    co_return AttributionOutboxOutcome::pendingRetry;
}

// ---- bind -------------------------------------------------------------------------------------

QCoro::Task<AttributionBindOutcome> AttributionOutbox::bindAuthenticated(QString bearer)
{
    std::optional<AttributionIdentity> identity;
    bool failed = false;
    try {
        identity = co_await store_->readIdentity();
    } catch (...) {
        failed = true;
    }
    if (failed)
        co_return AttributionBindOutcome::storageUnavailable;
    if (!identity)
        co_return AttributionBindOutcome::noIdentity;
    const QString installId = identity->installId();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const AttributionDelivery delivery = co_await client_->bind(bearer, installId);
        log(QStringLiteral("attribution bind install=") + head8(installId) + QStringLiteral(" attempt=") +
            QString::number(attempt) + QStringLiteral(" outcome=") + delivery.reason);
        if (delivery.kind == AttributionDeliveryKind::accepted)
            co_return AttributionBindOutcome::bound;
        if (delivery.kind == AttributionDeliveryKind::permanentFailure)
            co_return AttributionBindOutcome::permanentFailure;
        if (attempt == 1)
            co_await fn_.wait(attributionRetryDelay(1, delivery.retryAfter, fn_.random()));
    }
    co_return AttributionBindOutcome::pendingRetry;
}

// ---- funnel -----------------------------------------------------------------------------------

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::recordFunnelEvent(AttributionFunnelKind kind,
                                                                           AttributionFirstOpenContext context,
                                                                           std::optional<QString> campaignId)
{
    return recordChain_.run<AttributionOutboxOutcome>(
        [this, kind, context, campaignId] { return runRecord(kind, context, campaignId); });
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::flushFunnelEvents()
{
    return flushChain_.run<AttributionOutboxOutcome>([this] { return runFunnelFlush(); });
}

QCoro::Task<bool> AttributionOutbox::plansViewedEver()
{
    try {
        const AttributionFunnelState state = co_await store_->readFunnelState();
        co_return state.plansViewedEver;
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::runRecord(AttributionFunnelKind kind,
                                                                   AttributionFirstOpenContext context,
                                                                   std::optional<QString> campaignId)
{
    std::optional<AttributionOutboxOutcome> outcome;
    try {
        outcome = co_await recordSteps(kind, context, campaignId);
    } catch (...) {
    }
    if (!outcome) {
        log(QStringLiteral("attribution funnel event=") + attributionFunnelWire(kind) +
            QStringLiteral(" outcome=storage_unavailable"));
        co_return AttributionOutboxOutcome::storageUnavailable;
    }
    co_return *outcome;
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::recordSteps(AttributionFunnelKind kind,
                                                                     AttributionFirstOpenContext context,
                                                                     std::optional<QString> campaignId)
{
    const QString wire = attributionFunnelWire(kind);
    AttributionFunnelState state = co_await store_->readFunnelState();
    const QString today = attributionUtcDay(fn_.now());
    if (kind == AttributionFunnelKind::plansViewed && !state.plansViewedEver) {
        state.plansViewedEver = true;
        co_await store_->writeFunnelState(state);
    }
    if (kind == AttributionFunnelKind::installCompleted && state.installCompleted) {
        log(QStringLiteral("attribution funnel event=install_completed outcome=deduplicated"));
        co_return AttributionOutboxOutcome::deduplicated;
    }
    const QString key = attributionFunnelDedupKey(kind, campaignId);
    const bool daily = attributionFunnelOncePerUtcDay(kind);
    if (daily && state.stagedDays.value(key) == today) {
        log(QStringLiteral("attribution funnel event=") + wire + QStringLiteral(" outcome=deduplicated"));
        co_return AttributionOutboxOutcome::deduplicated;
    }
    const std::optional<AttributionIdentity> identity = co_await resolveIdentity();
    if (!identity)
        co_return AttributionOutboxOutcome::storageUnavailable;
    const QList<AttributionFunnelEvent> pending = co_await store_->readPendingFunnelEvents();
    if (pending.size() >= kMaxPendingFunnelEvents) {
        log(QStringLiteral("attribution funnel event=") + wire + QStringLiteral(" outcome=queue_full"));
        co_return AttributionOutboxOutcome::storageUnavailable;
    }
    const AttributionFunnelEvent event(kind, fn_.newEventId(), fn_.now(), identity->installId(), kFunnelAppBuild,
                                       context.arch, kFunnelAppVersion, context.osVersion, campaignId);
    const bool appended = co_await store_->appendPendingFunnelEvent(event);
    if (!appended)
        co_return AttributionOutboxOutcome::storageUnavailable;
    QMap<QString, QString> days;
    for (auto it = state.stagedDays.begin(); it != state.stagedDays.end(); ++it)
        if (it.value() == today)
            days.insert(it.key(), it.value());
    if (daily)
        days.insert(key, today);
    co_await store_->writeFunnelState(state.copyWith(
        state.installCompleted || kind == AttributionFunnelKind::installCompleted, std::nullopt, days));
    log(QStringLiteral("attribution funnel event=") + wire + QStringLiteral(" id=") + head8(event.eventId()) +
        QStringLiteral(" outcome=staged"));
    co_return AttributionOutboxOutcome::staged;
}

QCoro::Task<AttributionOutboxOutcome> AttributionOutbox::runFunnelFlush()
{
    QList<AttributionFunnelEvent> pending;
    bool failed = false;
    try {
        pending = co_await store_->readPendingFunnelEvents();
        // Events past their age go first, so none can hold the queue forever.
        const MicroTime oldest = fn_.now() - kFunnelEventMaxAge;
        QList<AttributionFunnelEvent> fresh;
        for (const AttributionFunnelEvent& event : pending) {
            if (event.occurredAtClient() >= oldest) {
                fresh.append(event);
                continue;
            }
            co_await store_->removePendingFunnelEvent(event.eventId());
            log(QStringLiteral("attribution funnel event=") + attributionFunnelWire(event.kind()) +
                QStringLiteral(" id=") + head8(event.eventId()) + QStringLiteral(" outcome=expired"));
        }
        pending = fresh;
    } catch (...) {
        failed = true;
    }
    if (failed)
        co_return AttributionOutboxOutcome::storageUnavailable;
    int retries = 0;
    bool permanent = false;
    for (const AttributionFunnelEvent& event : pending) {
        for (;;) {
            const AttributionDelivery delivery = co_await client_->sendFunnelEvent(event);
            log(QStringLiteral("attribution funnel event=") + attributionFunnelWire(event.kind()) +
                QStringLiteral(" id=") + head8(event.eventId()) + QStringLiteral(" outcome=") + delivery.reason);
            if (delivery.kind == AttributionDeliveryKind::retry) {
                if (retries == 3)
                    co_return AttributionOutboxOutcome::pendingRetry;
                ++retries;
                co_await fn_.wait(attributionRetryDelay(retries, delivery.retryAfter, fn_.random()));
                continue;
            }
            bool removed = true;
            try {
                co_await store_->removePendingFunnelEvent(event.eventId());
            } catch (...) {
                removed = false;
            }
            if (!removed)
                co_return AttributionOutboxOutcome::storageUnavailable;
            permanent = permanent || delivery.kind == AttributionDeliveryKind::permanentFailure;
            break;
        }
    }
    co_return permanent ? AttributionOutboxOutcome::permanentFailure : AttributionOutboxOutcome::delivered;
}
