#include "platform/net_probes_io.h"

#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/transport_error.h"

#include <algorithm>

// Used by the direct API probe below.
#include "core/connect_verify.h"
#include "platform/api_http_io.h"
#include "tarnwick/build_settings.h"

#include <vector>

int probeOutcomeRank(const QString& code)
{
    using namespace probe_code;
    if (code == kNo204 || code == kHttp5xx || code == kProbe5xx)
        return 4;
    if (code == kTls)
        return 3;
    if (code == kRefused || code == kReset)
        return 2;
    if (code == kDns)
        return 1;
    return 0;
}

ProbeOutcome ProbeOutcome::success(qint64 ms, SuccessDetails details)
{
    ProbeOutcome o;
    o.ok_ = true;
    o.durationMs_ = std::max<qint64>(ms, 0);
    o.fallbackUsed_ = details.fallbackUsed;
    o.p2Primary_ = std::move(details.p2Primary);
    o.p2Fallback_ = std::move(details.p2Fallback);
    return o;
}

ProbeOutcome ProbeOutcome::failure(std::optional<QString> code, qint64 ms, FailureDetails details)
{
    ProbeOutcome o;
    o.ok_ = false;
    o.outcome_ = code.value_or(probe_code::kOther);
    o.durationMs_ = std::max<qint64>(ms, 0);
    o.statusCode_ = details.statusCode;
    o.respServer_ = std::move(details.respServer);
    o.respHead_ = std::move(details.respHead);
    o.p2Primary_ = std::move(details.p2Primary);
    o.p2Fallback_ = std::move(details.p2Fallback);
    return o;
}

ProbeOutcome ProbeOutcome::withElapsed(qint64 ms, std::optional<QString> p2Primary,
                                       std::optional<QString> p2Fallback) const
{
    ProbeOutcome o = *this;
    o.durationMs_ = std::max<qint64>(ms, 0);
    if (p2Primary)
        o.p2Primary_ = std::move(p2Primary);
    if (p2Fallback)
        o.p2Fallback_ = std::move(p2Fallback);
    return o;
}

QString classifyProbeError(const std::exception& error)
{
    using namespace probe_code;
    if (const auto* unreachable = dynamic_cast<const ApiUnreachable*>(&error); unreachable && unreachable->cause())
        return classifyProbeError(unreachable->cause());
    if (dynamic_cast<const TimeLimitExceeded*>(&error))
        return kConnectTimeout;
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    if (!transport)
        return kOther;
    if (transport->layer() == TransportLayer::timeout)
        return kConnectTimeout;
    if (transport->layer() == TransportLayer::tls)
        return kTls;
    if (transport->layer() != TransportLayer::socket)
        return kOther;
    if (const auto& code = transport->osCode()) {
        if (os_error::isReset(*code))
            return kReset;
        if (os_error::isTimedOut(*code))
            return kConnectTimeout;
        if (os_error::isRefused(*code))
            return kRefused;
        if (os_error::isLookupFailure(*code))
            return kDns;
    }
    switch (transport->failure()) {
    case TransportFailure::hostNotFound:
        return kDns;
    case TransportFailure::connectTimeout:
        return kConnectTimeout;
    case TransportFailure::connectionRefused:
        return kRefused;
    case TransportFailure::connectionReset:
        return kReset;
    default:
        return kOther;
    }
}

QString classifyProbeError(std::exception_ptr error)
{
    if (!error)
        return probe_code::kOther;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return classifyProbeError(e);
    } catch (...) {
        return probe_code::kOther;
    }
}

bool isDnsLookupFailure(const std::exception& error)
{
    return classifyProbeError(error) == probe_code::kDns;
}

bool isDnsLookupFailure(std::exception_ptr error)
{
    return classifyProbeError(std::move(error)) == probe_code::kDns;
}

// --- The direct API probe --------------------------------------------------

namespace {

const QString kGenerate204Path = QStringLiteral("/app/v1/generate_204");

// HTTP clients drop whatever follows a 204's head, so a body the server sent
// anyway shows only in the length it declared.
bool answerHasBody(const HttpResult& answer)
{
    if (!answer.body.isEmpty())
        return true;
    bool ok = false;
    const qlonglong declared = answer.header(QStringLiteral("content-length")).value_or(QString()).trimmed().toLongLong(&ok);
    return ok && declared > 0;
}

QCoro::Task<ProbeOutcome> probeDirectTarget(QUrl url, ApiHttpFunction http, TimerFactory timers,
                                            UptimeClock stopwatch, Millis start)
{
    std::exception_ptr failure;
    try {
        const HttpResult answer =
            co_await withTimeLimit(http(QStringLiteral("GET"), url, HttpHeaders(), std::nullopt), kDirectProbeLimit,
                                   timers);
        const qint64 ms = (stopwatch() - start).count();
        if (answer.status == 204 && !answerHasBody(answer))
            co_return ProbeOutcome::success(ms);
        co_return ProbeOutcome::failure(answer.status >= 500 ? probe_code::kHttp5xx : probe_code::kNo204, ms);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ProbeOutcome::failure(classifyProbeError(failure), (stopwatch() - start).count());
}

ApiHttpFunction appPipeline()
{
    return [](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
        return apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
    };
}

}  // namespace

void addDirectProbeTarget(QList<QUrl>& targets, const QString& urlText)
{
    if (urlText.isEmpty())
        return;
    const QUrl parsed(urlText, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return;
    const QString host = parsed.host();
    for (const QUrl& target : targets) {
        if (target.host() == host)
            return;
    }
    QUrl target;
    target.setScheme(parsed.scheme() == QLatin1String("http") ? QStringLiteral("http") : QStringLiteral("https"));
    target.setHost(host);
    target.setPath(kGenerate204Path);
    targets.append(target);
}

QList<QUrl> directProbeTargets(const QString& baseUrl, const QString& mainSite)
{
    QList<QUrl> targets;
    addDirectProbeTarget(targets, QStringLiteral("https://") + mainSite);
    addDirectProbeTarget(targets, baseUrl);
    return targets;
}

QList<QUrl> directProbeTargets(const QString& baseUrl)
{
    return directProbeTargets(baseUrl, QString::fromUtf8(build_settings::kMainSite));
}

ProbeOutcome combineDirectOutcomes(const QList<ProbeOutcome>& outcomes, qint64 elapsedMs)
{
    for (const ProbeOutcome& o : outcomes) {
        if (o.ok())
            return ProbeOutcome::success(elapsedMs);
    }
    for (const ProbeOutcome& o : outcomes) {
        if (o.outcome() && provesConnectivity(*o.outcome()))
            return ProbeOutcome::failure(o.outcome(), elapsedMs);
    }
    if (outcomes.isEmpty())
        return ProbeOutcome::failure(probe_code::kConnectTimeout, elapsedMs);
    return ProbeOutcome::failure(outcomes.first().outcome(), elapsedMs);
}

QCoro::Task<std::optional<ProbeOutcome>> probeDirectTargets(QList<QUrl> targets, DirectProbeOptions options)
{
    const UptimeClock stopwatch = options.stopwatch ? options.stopwatch : defaultUptimeClock();
    const Millis start = stopwatch();
    if (targets.isEmpty())
        co_return std::nullopt;
    const ApiHttpFunction http = options.http ? options.http : appPipeline();
    // Tasks start at once: every target is probed while the first is awaited.
    std::vector<QCoro::Task<ProbeOutcome>> running;
    running.reserve(targets.size());
    for (const QUrl& url : targets)
        running.push_back(probeDirectTarget(url, http, options.timers, stopwatch, start));
    QList<ProbeOutcome> outcomes;
    for (QCoro::Task<ProbeOutcome>& task : running)
        outcomes.append(co_await std::move(task));
    co_return combineDirectOutcomes(outcomes, (stopwatch() - start).count());
}

QCoro::Task<std::optional<ProbeOutcome>> directApiProbe(QString baseUrl, DirectProbeOptions options)
{
    co_return co_await probeDirectTargets(directProbeTargets(baseUrl), std::move(options));
}
