#include "core/diag_service.h"

#include "core/time_limit.h"
#include "core/type_name.h"

namespace {

const QString kManual = QStringLiteral("manual");

}  // namespace

std::optional<DiagSpooled> DiagSpooled::fromMetaJson(const QString& name, const Json& meta, qint64 zipBytes)
{
    if (!meta.is_object())
        return std::nullopt;
    const auto textOf = [&](const char* key) -> std::optional<QString> {
        const Json* value = json_read::member(meta, key);
        if (!value || !value->is_string())
            return std::nullopt;
        return QString::fromStdString(value->get<std::string>());
    };
    const std::optional<QString> kind = textOf("kind");
    const std::optional<QString> attempt = textOf("attempt");
    const std::optional<QString> ts = textOf("ts_client");
    if (!kind || !DiagKinds::isValid(*kind) || !attempt || attempt->isEmpty() || !ts)
        return std::nullopt;
    const std::optional<MicroTime> tsClient = parseIsoDateTime(*ts);
    if (!tsClient)
        return std::nullopt;
    DiagSpooled spooled;
    spooled.name = name;
    spooled.kind = *kind;
    spooled.attempt = *attempt;
    spooled.tsClient = *tsClient;
    spooled.summary = textOf("summary").value_or(QString());
    spooled.appVersion = textOf("app_version").value_or(QString());
    const QString build = textOf("app_build").value_or(QString());
    spooled.appBuild = build.isEmpty() ? QStringLiteral("macos-legacy") : build;
    spooled.bytes = zipBytes;
    spooled.ownerScope = textOf("owner_scope").value_or(QString());
    return spooled;
}

struct DiagService::State {
    Options o;
    int generation = 0;
    bool closed = false;
    bool busy = false;
    bool invalidationPending = false;
    std::optional<DiagQuotaState> quota;
    bool quotaSaveFailed = false;
};

namespace {

using State = DiagService::State;

// Clears the busy flag at every exit of the operation that set it.
class BusyGuard {
public:
    explicit BusyGuard(std::shared_ptr<State> state) : state_(std::move(state)) { state_->busy = true; }
    ~BusyGuard() { state_->busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::shared_ptr<State> state_;
};

DiagSendReport permissionChanged()
{
    return DiagSendReport{QStringLiteral("net_error"), std::nullopt, QStringLiteral("permission_changed")};
}

std::optional<QString> currentScope(const State& s)
{
    return s.o.ownerScope ? s.o.ownerScope() : std::nullopt;
}

bool telemetryOn(const State& s)
{
    return s.o.telemetryOn && s.o.telemetryOn();
}

bool leverAllows(const State& s)
{
    return !s.o.leverAllowed || s.o.leverAllowed();
}

// May a package of `kind` for `scope`, started under `generation`, go out now?
bool permitted(const State& s, const QString& kind, const std::optional<QString>& scope, int generation)
{
    if (s.closed || s.invalidationPending || s.generation != generation || !telemetryOn(s))
        return false;
    if (!scope || scope->isEmpty() || currentScope(s) != scope)
        return false;
    return kind == kManual || leverAllows(s);
}

void cancelUpload(const State& s)
{
    try {
        if (s.o.cancel)
            s.o.cancel();
    } catch (...) {
        // A cancel that fails leaves the upload to its own time limit.
    }
}

QCoro::Task<DiagQuotaState> loadQuota(std::shared_ptr<State> s)
{
    // Until a save succeeds the cached state is newer than the store's.
    if (s->quotaSaveFailed && s->quota) {
        DiagQuotaState cached = *s->quota;
        co_return cached;
    }
    std::exception_ptr failure;
    try {
        DiagQuotaState loaded = co_await s->o.quotaStore->load();
        s->quota = loaded;
        co_return loaded;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!s->quota)
        std::rethrow_exception(failure);
    DiagQuotaState cached = *s->quota;
    co_return cached;
}

QCoro::Task<> saveQuota(std::shared_ptr<State> s, DiagQuotaState state)
{
    s->quota = state;
    bool saved = true;
    try {
        co_await s->o.quotaStore->save(state);
    } catch (...) {
        saved = false;
    }
    s->quotaSaveFailed = !saved;
}

QCoro::Task<DiagQuotaState> applyDecision(std::shared_ptr<State> s, DiagUploadDecision decision,
                                          DiagQuotaState state, MicroTime now)
{
    DiagQuotaState next = state;
    if (decision.countsAsSent || decision.outcome != DiagUploadOutcome::netError)
        next = DiagQuota::noteSent(next, now);
    if (decision.backoffUntil)
        next = DiagQuota::withBackoff(next, *decision.backoffUntil);
    if (!(next == state))
        co_await saveQuota(s, next);
    co_return next;
}

QCoro::Task<DiagUploadDecision> sendPackage(std::shared_ptr<State> s, DiagUploadRequest request,
                                            DiagQuotaState state)
{
    const int generation = s->generation;
    const QString name = co_await s->o.spool->put(request);
    if (!permitted(*s, request.kind, request.ownerScope, generation)) {
        // Spooled for a retry under the same owner, or for the invalidation.
        DiagUploadDecision held;
        held.detail = QStringLiteral("permission_changed");
        co_return held;
    }
    const DiagUploadDecision decision = co_await s->o.upload(request);
    co_await applyDecision(s, decision, state, s->o.now());
    if (decision.outcome != DiagUploadOutcome::netError)
        co_await s->o.spool->remove(name);
    co_return decision;
}

QCoro::Task<bool> invalidateSpool(std::shared_ptr<State> s)
{
    const int generation = ++s->generation;
    s->invalidationPending = true;
    cancelUpload(*s);
    bool result = false;
    try {
        result = co_await s->o.spool->invalidate();
    } catch (...) {
        result = false;
    }
    if (s->generation == generation)
        s->invalidationPending = !result;
    co_return result;
}

QString logLine(const QString& kind, const QString& attempt, const QString& outcome, qint64 bytes,
                const std::optional<QString>& id, Millis ms, const QString& extra)
{
    QString line = QStringLiteral("diag_package kind=") + kind + QStringLiteral(" attempt=") + attempt +
                   QStringLiteral(" outcome=") + outcome + QStringLiteral(" bytes=") + QString::number(bytes) +
                   QStringLiteral(" id=") + id.value_or(QStringLiteral("-")) + QStringLiteral(" ms=") +
                   QString::number(ms.count());
    if (!extra.isEmpty())
        line += QLatin1Char(' ') + extra;
    return line;
}

// Logs the outcome of one send and gives its report.
struct SendLog {
    std::shared_ptr<State> s;
    QString kind;
    QString attempt;
    Millis started;

    DiagSendReport report(const QString& outcome, qint64 bytes, const std::optional<QString>& id,
                          const QString& extra, const QString& detail) const
    {
        emitLog(s->o.log, logLine(kind, attempt, outcome, bytes, id, s->o.uptime() - started, extra));
        return DiagSendReport{outcome, id, detail};
    }
};

QCoro::Task<DiagSendReport> maybeSendTask(std::shared_ptr<State> s, QStringList attemptLines, QString attempt,
                                          std::optional<QString> coreLog, EnvReport env, QString kind,
                                          QString summary)
{
    if (s->invalidationPending) {
        const bool invalidated = co_await invalidateSpool(s);
        if (!invalidated)
            co_return permissionChanged();
    }
    const int generation = s->generation;
    const std::optional<QString> scope = currentScope(*s);
    if (s->closed || !scope)
        co_return permissionChanged();

    const Millis started = s->o.uptime();
    attempt = DiagUploadRequest::clipAttempt(attempt);
    // No lambda here captures the frame by reference: GCC 12 lets such
    // captures of coroutine parameters dangle.
    const SendLog sendLog{s, kind, attempt, started};

    if (!DiagKinds::isValid(kind))
        co_return sendLog.report(QStringLiteral("rejected"), 0, std::nullopt, QStringLiteral("reason=bad_kind"),
                                 QStringLiteral("bad_kind"));
    if (!telemetryOn(*s))
        co_return sendLog.report(QStringLiteral("skipped_telemetry_off"), 0, std::nullopt, QString(), QString());
    if (kind != kManual && !leverAllows(*s))
        co_return sendLog.report(QStringLiteral("skipped_lever"), 0, std::nullopt, QString(), QString());
    if (s->busy)
        co_return sendLog.report(QStringLiteral("skipped_busy"), 0, std::nullopt, QString(), QString());
    BusyGuard busy(s);

    QString failedType;
    try {
        const MicroTime now = s->o.now();
        DiagQuotaState quota = co_await loadQuota(s);
        const DiagQuotaVerdict verdict = DiagQuota::check(quota, kind, now);
        if (verdict != DiagQuotaVerdict::allowed) {
            const QString name = diagQuotaVerdictName(verdict);
            co_return sendLog.report(QStringLiteral("skipped_quota"), 0, std::nullopt,
                                     QStringLiteral("reason=") + name, name);
        }
        quota = DiagQuota::noteCollected(quota, kind, now);
        co_await saveQuota(s, quota);
        if (!permitted(*s, kind, scope, generation))
            co_return permissionChanged();

        // Built before the wait: GCC 12 frees a temporary aggregate made
        // inside a co_await expression twice.
        const DiagCollectInput input{attemptLines, coreLog, env};
        const DiagCollection collection = co_await s->o.collect(input);
        const DiagManifestFacts facts{kind,         attempt,        now,
                                      s->o.appVersion, s->o.appBuild, s->o.osVersion,
                                      collection.collectMs, collection.errors};
        const DiagManifestFunction manifest = [facts](const QList<DiagPartInfo>& infos) {
            return diagManifest(facts, infos);
        };
        const QByteArray zip = buildDiagZip(collection.parts, manifest, now).zip;

        DiagUploadRequest request{kind, attempt, now, summary, s->o.appVersion, s->o.appBuild, zip, scope};
        if (!permitted(*s, kind, scope, generation))
            co_return permissionChanged();

        const DiagUploadDecision decision = co_await sendPackage(s, request, quota);
        co_return sendLog.report(diagUploadOutcomeWire(decision.outcome), zip.size(), decision.id,
                                 decision.detail.isEmpty() ? QString() : QStringLiteral("detail=") + decision.detail,
                                 decision.detail);
    } catch (...) {
        failedType = currentExceptionTypeName();
    }
    co_return sendLog.report(QStringLiteral("collect_failed"), 0, std::nullopt, QStringLiteral("err=") + failedType,
                             failedType);
}

QCoro::Task<> retryTask(std::shared_ptr<State> s)
{
    if (s->busy || s->closed)
        co_return;
    if (s->invalidationPending) {
        const bool invalidated = co_await invalidateSpool(s);
        if (!invalidated || s->busy || s->closed)
            co_return;
    }
    const int generation = s->generation;
    BusyGuard busy(s);
    try {
        if (!telemetryOn(*s))
            co_return;
        const QList<DiagSpooled> waiting = co_await s->o.spool->list();
        if (waiting.isEmpty())
            co_return;
        DiagQuotaState quota = co_await loadQuota(s);
        for (const DiagSpooled& item : waiting) {
            if (s->o.now() - item.tsClient > DiagService::kSpoolMaxAge) {
                co_await s->o.spool->remove(item.name);
                continue;
            }
            const std::optional<QString> scope = item.ownerScope;
            if (!permitted(*s, item.kind, scope, generation))
                continue;
            const Millis started = s->o.uptime();
            const MicroTime now = s->o.now();
            // Retries skip the per-kind window, but not the back-off nor the
            // day limit: a package whose answer counts as sent would
            // otherwise go out again at every retry.
            if (DiagQuota::check(quota, item.kind, now) == DiagQuotaVerdict::backoff ||
                DiagQuota::dayCountAt(quota, now) >= DiagQuota::kDayLimit)
                break;
            const std::optional<QByteArray> bytes = co_await s->o.spool->read(item.name);
            if (!bytes || !looksLikeZip(*bytes)) {
                co_await s->o.spool->remove(item.name);
                continue;
            }
            const DiagUploadRequest request{item.kind,       item.attempt, item.tsClient, item.summary,
                                            item.appVersion, item.appBuild, *bytes,       scope};
            if (!permitted(*s, item.kind, scope, generation))
                break;
            const DiagUploadDecision decision = co_await s->o.upload(request);
            quota = co_await applyDecision(s, decision, quota, now);
            if (decision.outcome != DiagUploadOutcome::netError)
                co_await s->o.spool->remove(item.name);
            emitLog(s->o.log, logLine(item.kind, item.attempt, diagUploadOutcomeWire(decision.outcome), bytes->size(),
                                      decision.id, s->o.uptime() - started,
                                      QStringLiteral("retry=1") + (decision.detail.isEmpty()
                                                                       ? QString()
                                                                       : QStringLiteral(" detail=") + decision.detail)));
            if (decision.outcome == DiagUploadOutcome::netError)
                break;
        }
    } catch (...) {
        // A retry that fails is tried again at the next occasion.
    }
}

QCoro::Task<> shutdownTask(std::shared_ptr<State> s)
{
    s->closed = true;
    ++s->generation;
    cancelUpload(*s);
    try {
        co_await withTimeLimit(s->o.spool->close(), DiagService::kCloseLimit, s->o.timers);
    } catch (...) {
        // Shutting down goes on whatever the spool does.
    }
}

}  // namespace

DiagService::DiagService(Options options) : state_(std::make_shared<State>())
{
    state_->o = std::move(options);
}

DiagService::~DiagService() = default;

QCoro::Task<DiagSendReport> DiagService::maybeSend(QStringList attemptLines, QString attempt,
                                                   std::optional<QString> coreLog, EnvReport env, QString kind,
                                                   QString summary)
{
    return maybeSendTask(state_, std::move(attemptLines), std::move(attempt), std::move(coreLog), std::move(env),
                         std::move(kind), std::move(summary));
}

QCoro::Task<> DiagService::retryPending()
{
    return retryTask(state_);
}

QCoro::Task<bool> DiagService::invalidatePending()
{
    return invalidateSpool(state_);
}

QCoro::Task<> DiagService::shutdown()
{
    return shutdownTask(state_);
}

