// The controller's side of install attribution: starting it once per run,
// the app facts every attribution event carries, binding the install to each
// new session, the purchase funnel events of the screens and the install id
// that payment requests send. The outbox keeps its own retries; every step
// here ends in one log line.
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"

#include "core/attribution_outbox.h"
#include "core/shared_task.h"

#include "tarnwick/build_settings.h"

#include <QPointer>

#include <utility>

inline namespace app_controller_attribution {

const QString kWorkerUnavailable = QStringLiteral("worker_unavailable");

QCoro::Task<> stageIn(AttributionOutbox* outbox, AttributionFirstOpenContext context)
{
    co_await outbox->stageFirstOpen(std::move(context));
}

}  // namespace app_controller_attribution

AttributionFirstOpenContext AccountTopic::attributionContext() const
{
    return AttributionFirstOpenContext::fromOsHeader(lifecycle_.osHeader(),
                                                     QString::fromLatin1(build_settings::kPlatformTag),
                                                     QString::fromLatin1(build_settings::kAppVersion));
}

void AccountTopic::startAttribution()
{
    if (attributionRun_.attributionStart)
        return;
    startDetachedTask(logAttributionIdentity(), QStringLiteral("attribution identity"));
    attributionRun_.attributionStart = std::make_shared<SharedTask<void>>();
    startDetachedTask(stageFirstOpen(), QStringLiteral("attribution staging"));
    if (attributionRun_.deferredBindToken) {
        const QString token = *std::exchange(attributionRun_.deferredBindToken, std::nullopt);
        log(QStringLiteral("attribution bind: возобновляю отложенную привязку"));
        startDetachedTask(bindAttributionFor(token, session_.sessionEpoch), QStringLiteral("attribution bind"));
    }
    startDetachedTask(flushFirstOpen(), QStringLiteral("attribution first open"));
    noteFunnel(AttributionFunnelKind::installCompleted);
    noteFunnel(AttributionFunnelKind::appActive);
}

QCoro::Task<> AccountTopic::logAttributionIdentity()
{
    QPointer<AccountTopic> self(this);
    QString kind;
    try {
        QCoro::Task<QString> asked = host_.attribution().identityKind();
        kind = co_await std::move(asked);
    } catch (...) {
        kind = QStringLiteral("?");
    }
    if (self)
        log(QStringLiteral("attribution: capture=true delivery=true identity=") + kind);
}

QCoro::Task<> AccountTopic::stageFirstOpen()
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SharedTask<void>> start = attributionRun_.attributionStart;
    AttributionOutbox* outbox = &host_.attribution();
    const AttributionFirstOpenContext context = attributionContext();
    SharedTask<void>::Starter starter = [outbox, context] { return stageIn(outbox, context); };
    try {
        QCoro::Task<> staging = start->run(std::move(starter));
        co_await std::move(staging);
    } catch (...) {
    }
    if (self)
        startDetachedTask(primePayInstallId(), QStringLiteral("pay install id"));
}

QCoro::Task<> AccountTopic::awaitAttributionStart()
{
    std::shared_ptr<SharedTask<void>> start = attributionRun_.attributionStart;
    if (!start || !start->isRunning())
        co_return;
    try {
        co_await start->run({});
    } catch (...) {
    }
}

QCoro::Task<> AccountTopic::flushFirstOpen()
{
    QPointer<AccountTopic> self(this);
    try {
        QCoro::Task<> staged = awaitAttributionStart();
        co_await std::move(staged);
        if (!self)
            co_return;
        QCoro::Task<AttributionOutboxOutcome> flushed = host_.attribution().flushFirstOpen();
        co_await std::move(flushed);
    } catch (...) {
        if (self)
            log(QStringLiteral("attribution first_open outcome=") + kWorkerUnavailable);
    }
}

void AccountTopic::bindAttribution()
{
    const SessionOperationContext session = sessionContext();
    if (!session.clientToken)
        return;
    if (!attributionRun_.attributionStart) {
        attributionRun_.deferredBindToken = session.clientToken;
        log(QStringLiteral("attribution bind отложен — атрибуция ещё не стартовала"));
        return;
    }
    startDetachedTask(bindAttributionFor(*session.clientToken, session.sessionEpoch),
                      QStringLiteral("attribution bind"));
}

QCoro::Task<> AccountTopic::bindAttributionFor(QString token, int epoch)
{
    QPointer<AccountTopic> self(this);
    try {
        QCoro::Task<> staged = awaitAttributionStart();
        co_await std::move(staged);
        // A session that ended while the staging ran is not bound.
        if (!self || !sessionIs(SessionOperationContext{epoch, token}))
            co_return;
        QCoro::Task<AttributionBindOutcome> bound = host_.attribution().bindAuthenticated(token);
        const AttributionBindOutcome outcome = co_await std::move(bound);
        if (self)
            log(QStringLiteral("attribution bind outcome=") + attributionBindOutcomeName(outcome));
    } catch (...) {
        if (self)
            log(QStringLiteral("attribution bind outcome=") + kWorkerUnavailable);
    }
}

void AccountTopic::noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId)
{
    startDetachedTask(recordFunnel(kind, campaignId), QStringLiteral("attribution funnel"));
}

QCoro::Task<> AccountTopic::recordFunnel(AttributionFunnelKind kind, std::optional<QString> campaignId)
{
    QPointer<AccountTopic> self(this);
    try {
        // First open is staged before any funnel event of this run.
        QCoro::Task<> staged = awaitAttributionStart();
        co_await std::move(staged);
        if (!self)
            co_return;
        const AttributionFirstOpenContext context = attributionContext();
        QCoro::Task<AttributionOutboxOutcome> recorded = host_.attribution().recordFunnelEvent(kind, context, campaignId);
        const AttributionOutboxOutcome outcome = co_await std::move(recorded);
        if (!self)
            co_return;
        if (outcome != AttributionOutboxOutcome::deduplicated && outcome != AttributionOutboxOutcome::disabled)
            log(QStringLiteral("attribution funnel event=") + attributionFunnelWire(kind) + QStringLiteral(" outcome=") +
                attributionOutboxOutcomeName(outcome));
        QCoro::Task<AttributionOutboxOutcome> flushed = host_.attribution().flushFunnelEvents();
        co_await std::move(flushed);
    } catch (...) {
        if (self)
            log(QStringLiteral("attribution funnel outcome=") + kWorkerUnavailable);
    }
}

QCoro::Task<> AccountTopic::primePayInstallId()
{
    // Once per run; a read that found no id yet may be repeated after the staging.
    if (attributionRun_.payInstallIdPrimed)
        co_return;
    attributionRun_.payInstallIdPrimed = true;
    QPointer<AccountTopic> self(this);
    std::optional<QString> id;
    try {
        QCoro::Task<std::optional<QString>> read = host_.attribution().payInstallId();
        id = co_await std::move(read);
    } catch (...) {
    }
    if (!self)
        co_return;
    attributionRun_.payInstallId = id;
    if (!id)
        attributionRun_.payInstallIdPrimed = false;
}
