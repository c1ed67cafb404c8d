#include "platform/net_probes_io.h"

#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/transport_error.h"

#include <algorithm>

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
