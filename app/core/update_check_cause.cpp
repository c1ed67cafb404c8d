#include "core/update_check_cause.h"

#include "core/trial_api.h"
#include "core/transport_error.h"

#include <array>

namespace {

constexpr int kQuietStartupAttempts = 5;
constexpr Millis kNudgeSpacing{60'000};

// The word of a transport failure whose kind decides it; nothing for the
// kinds known only by their text.
std::optional<QString> transportCause(const TransportError& error)
{
    switch (error.failure()) {
    case TransportFailure::hostNotFound:
        return QStringLiteral("dns");
    case TransportFailure::tlsHandshake:
        return QStringLiteral("tls");
    case TransportFailure::connectTimeout:
    case TransportFailure::timedOut:
        return QStringLiteral("timeout");
    case TransportFailure::connectionRefused:
    case TransportFailure::networkUnreachable:
    case TransportFailure::connectFailed:
    case TransportFailure::connectCancelled:
    case TransportFailure::proxyTunnel:
        return QStringLiteral("connect");
    case TransportFailure::connectionReset:
    case TransportFailure::connectionAborted:
    case TransportFailure::brokenPipe:
    case TransportFailure::closedBeforeHeader:
    case TransportFailure::closedWhileReceiving:
        return QStringLiteral("closed");
    case TransportFailure::socketOther:
    case TransportFailure::clientOther:
    case TransportFailure::malformedAnswer:
    case TransportFailure::undecodableBody:
        return std::nullopt;
    }
    return std::nullopt;
}

struct TextRule {
    const char* cause;
    std::array<const char*, 6> needles;   // unused slots are null
};

// Errors known only by their text, searched with case in this order.
const std::array<TextRule, 5> kTextRules = {{
    {"dns",
     {"Failed host lookup", "nodename nor servname", "No such host is known", "Temporary failure in name resolution"}},
    {"tls", {"tls:", "Handshake", "CERTIFICATE_VERIFY_FAILED", "TlsException"}},
    {"timeout", {"timed out", "TimeoutException"}},
    {"connect",
     {"Connection refused", "Connection failed", "Network is unreachable", "No route to host",
      "Connection attempt cancelled", "Proxy failed to establish tunnel"}},
    {"closed", {"Connection closed", "Connection reset", "Software caused connection abort"}},
}};

std::optional<QString> textCause(const QString& text)
{
    for (const TextRule& rule : kTextRules) {
        for (const char* needle : rule.needles) {
            if (needle && text.contains(QLatin1String(needle), Qt::CaseSensitive))
                return QString::fromLatin1(rule.cause);
        }
    }
    return std::nullopt;
}

QString textOf(const std::exception& error)
{
    if (const auto* api = dynamic_cast<const TrialApiException*>(&error))
        return api->toString();
    return QString::fromUtf8(error.what());
}

// The wrapped error of an unreachable host, when there is one.
std::optional<QString> wrappedText(const std::exception_ptr& cause, std::optional<QString>* kindWord)
{
    if (!cause)
        return std::nullopt;
    try {
        std::rethrow_exception(cause);
    } catch (const TransportError& t) {
        *kindWord = transportCause(t);
        return textOf(t);
    } catch (const std::exception& e) {
        return textOf(e);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

QString updateCheckCause(const std::exception& error)
{
    if (const auto* e = dynamic_cast<const ApiError*>(&error))
        return QStringLiteral("http_%1").arg(e->status());
    // The two refusals with a status of their own outside ApiError.
    if (dynamic_cast<const RateLimited*>(&error))
        return QStringLiteral("http_429");
    if (dynamic_cast<const InvalidToken*>(&error))
        return QStringLiteral("http_401");
    if (dynamic_cast<const UpstreamError*>(&error))
        return QStringLiteral("upstream");
    if (dynamic_cast<const ApiTimeout*>(&error))
        return QStringLiteral("timeout");
    if (const auto* t = dynamic_cast<const TransportError*>(&error)) {
        if (auto word = transportCause(*t))
            return *word;
    }
    if (const auto* unreachable = dynamic_cast<const ApiUnreachable*>(&error)) {
        std::optional<QString> kindWord;
        const QString wrapped = wrappedText(unreachable->cause(), &kindWord).value_or(QString());
        if (kindWord)
            return *kindWord;
        return textCause(unreachable->detail() + QLatin1Char(' ') + wrapped).value_or(QStringLiteral("connect"));
    }
    return textCause(textOf(error)).value_or(QStringLiteral("network"));
}

QString updateCheckCause(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("network");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return updateCheckCause(e);
    } catch (...) {
        return QStringLiteral("network");
    }
}

bool updateFailureAnsweredByServer(const QString& cause)
{
    return cause.startsWith(QLatin1String("http_")) || cause == QLatin1String("upstream");
}

bool shouldReportUpdateCheckFailure(const QString& cause, int attempt, bool startupCheckPending)
{
    if (startupCheckPending && !updateFailureAnsweredByServer(cause))
        return attempt > kQuietStartupAttempts;
    return true;
}

bool updateRequestLeftMachine(const std::optional<QString>& cause)
{
    return cause != QLatin1String("dns");
}

bool shouldNudgeUpdateCheckOnUplink(bool retriesExhausted, bool nudgePending, std::optional<Millis> sinceLastNudge,
                                    bool startupCheckDone)
{
    if (startupCheckDone || nudgePending || retriesExhausted)
        return false;
    return !sinceLastNudge || *sinceLastNudge >= kNudgeSpacing;
}
