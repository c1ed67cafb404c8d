// The controller's side of install attribution: starting it once per run,
// the app facts every attribution event carries, binding the install to each
// new session, the purchase funnel events of the screens and the install id
// that payment requests send. The outbox keeps its own retries; every step
// here ends in one log line.
#include "ui/state/app_controller.h"

#include "tarnwick/build_settings.h"

namespace {

const QString kWorkerUnavailable = QStringLiteral("worker_unavailable");

QCoro::Task<> stageIn(AttributionOutbox* outbox, AttributionFirstOpenContext context)
{
    co_await outbox->stageFirstOpen(std::move(context));
}

}  // namespace

QString AppController::osHeaderArch() const
{
    const QStringList words = lifecycle_.osHeader.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!lifecycle_.osHeader.isEmpty() && words.size() == 2)
        return words[1];
    return QStringLiteral("x64");
}

AttributionFirstOpenContext AppController::attributionContext() const
{
    AttributionFirstOpenContext context;
    context.appBuild = QString::fromLatin1(build_settings::kPlatformTag);
    context.arch = osHeaderArch();
    context.appVersion = QString::fromLatin1(build_settings::kAppVersion);
    context.osVersion = lifecycle_.osHeader.isEmpty() ? QStringLiteral("macOS")
                                                      : QStringLiteral("macOS ") + lifecycle_.osHeader;
    return context;
}

void AppController::startAttribution()
{
    if (account_.attributionStart)
        return;
    startDetachedTask(logAttributionIdentity(), QStringLiteral("attribution identity"));
    account_.attributionStart = std::make_shared<SharedTask<void>>();
    startDetachedTask(stageFirstOpen(), QStringLiteral("attribution staging"));
    if (account_.deferredBindToken) {
        const QString token = *std::exchange(account_.deferredBindToken, std::nullopt);
        log(QStringLiteral("attribution bind: возобновляю отложенную привязку"));
        startDetachedTask(bindAttributionFor(token, account_.sessionEpoch), QStringLiteral("attribution bind"));
    }
    startDetachedTask(flushFirstOpen(), QStringLiteral("attribution first open"));
    noteFunnel(AttributionFunnelKind::installCompleted);
    noteFunnel(AttributionFunnelKind::appActive);
}

QCoro::Task<> AppController::logAttributionIdentity()
{
    QPointer<AppController> self(this);
    QString kind;
    try {
        QCoro::Task<QString> asked = attribution_->identityKind();
        kind = co_await std::move(asked);
    } catch (...) {
        kind = QStringLiteral("?");
    }
    if (self)
        log(QStringLiteral("attribution: capture=true delivery=true identity=") + kind);
}

QCoro::Task<> AppController::stageFirstOpen()
{
    QPointer<AppController> self(this);
    std::shared_ptr<SharedTask<void>> start = account_.attributionStart;
    AttributionOutbox* outbox = attribution_.get().get();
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

QCoro::Task<> AppController::awaitAttributionStart()
{
    std::shared_ptr<SharedTask<void>> start = account_.attributionStart;
    if (!start || !start->isRunning())
        co_return;
    try {
        co_await start->run({});
    } catch (...) {
    }
}

QCoro::Task<> AppController::flushFirstOpen()
{
    QPointer<AppController> self(this);
    try {
        QCoro::Task<> staged = awaitAttributionStart();
        co_await std::move(staged);
        if (!self)
            co_return;
        QCoro::Task<AttributionOutboxOutcome> flushed = attribution_->flushFirstOpen();
        co_await std::move(flushed);
    } catch (...) {
        if (self)
            log(QStringLiteral("attribution first_open outcome=") + kWorkerUnavailable);
    }
}

void AppController::bindAttribution()
{
    if (!account_.clientToken)
        return;
    if (!account_.attributionStart) {
        account_.deferredBindToken = account_.clientToken;
        log(QStringLiteral("attribution bind отложен — атрибуция ещё не стартовала"));
        return;
    }
    startDetachedTask(bindAttributionFor(*account_.clientToken, account_.sessionEpoch),
                      QStringLiteral("attribution bind"));
}

QCoro::Task<> AppController::bindAttributionFor(QString token, int epoch)
{
    QPointer<AppController> self(this);
    try {
        QCoro::Task<> staged = awaitAttributionStart();
        co_await std::move(staged);
        // A session that ended while the staging ran is not bound.
        if (!self || account_.sessionEpoch != epoch || account_.clientToken != token)
            co_return;
        QCoro::Task<AttributionBindOutcome> bound = attribution_->bindAuthenticated(token);
        const AttributionBindOutcome outcome = co_await std::move(bound);
        if (self)
            log(QStringLiteral("attribution bind outcome=") + attributionBindOutcomeName(outcome));
    } catch (...) {
        if (self)
            log(QStringLiteral("attribution bind outcome=") + kWorkerUnavailable);
    }
}

void AppController::noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId)
{
    startDetachedTask(recordFunnel(kind, campaignId), QStringLiteral("attribution funnel"));
}

QCoro::Task<> AppController::recordFunnel(AttributionFunnelKind kind, std::optional<QString> campaignId)
{
    QPointer<AppController> self(this);
    try {
        // First open is staged before any funnel event of this run.
        QCoro::Task<> staged = awaitAttributionStart();
        co_await std::move(staged);
        if (!self)
            co_return;
        const AttributionFirstOpenContext context = attributionContext();
        QCoro::Task<AttributionOutboxOutcome> recorded = attribution_->recordFunnelEvent(kind, context, campaignId);
        const AttributionOutboxOutcome outcome = co_await std::move(recorded);
        if (!self)
            co_return;
        if (outcome != AttributionOutboxOutcome::deduplicated && outcome != AttributionOutboxOutcome::disabled)
            log(QStringLiteral("attribution funnel event=") + attributionFunnelWire(kind) + QStringLiteral(" outcome=") +
                attributionOutboxOutcomeName(outcome));
        QCoro::Task<AttributionOutboxOutcome> flushed = attribution_->flushFunnelEvents();
        co_await std::move(flushed);
    } catch (...) {
        if (self)
            log(QStringLiteral("attribution funnel outcome=") + kWorkerUnavailable);
    }
}

QCoro::Task<> AppController::primePayInstallId()
{
    // Once per run; a read that found no id yet may be repeated after the staging.
    if (account_.payInstallIdPrimed)
        co_return;
    account_.payInstallIdPrimed = true;
    QPointer<AppController> self(this);
    std::optional<QString> id;
    try {
        QCoro::Task<std::optional<QString>> read = attribution_->payInstallId();
        id = co_await std::move(read);
    } catch (...) {
    }
    if (!self)
        co_return;
    account_.payInstallId = id;
    if (!id)
        account_.payInstallIdPrimed = false;
}
