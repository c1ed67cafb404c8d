// The one way to the backend. A call is moved onto the active API host,
// sent over one shared HTTP client that never uses a system proxy, retried
// where a repeat is harmless (a stale kept-alive connection on GET/HEAD, a
// failed name lookup inside a network transition), turned into
// ApiUnreachable when the host cannot be reached, and every outcome feeds
// the host fail-over.
#pragma once

#include "core/backend_endpoints.h"
#include "core/http_result.h"
#include "core/network_transition.h"
#include "core/response_limits.h"
#include "core/sinks.h"
#include "core/time_limit.h"
#include "core/timers.h"
#include "core/trial_api.h"
#include "platform/net_probes_io.h"

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

inline constexpr Millis kApiConnectTimeout{10'000};
inline constexpr int kApiIdleTimeoutS = 60;
inline constexpr Millis kPrimaryProbeLimit{15'000};

// --- Error classes of the pipeline ---------------------------------------

// A text when the error means the host could not be reached, else nothing.
std::optional<QString> unreachableReason(const std::exception& error);
std::optional<QString> unreachableReason(std::exception_ptr error);
// The fail-over reason word ("tls", "dns", "refused", "timeout", "reset", "unreach").
std::optional<QString> endpointFailureReason(const std::exception& error);
std::optional<QString> endpointFailureReason(std::exception_ptr error);
// A kept-alive connection the server had already dropped: safe to repeat a GET once.
bool isStaleConnectionFailure(const std::exception& error);
bool isStaleConnectionFailure(std::exception_ptr error);
bool isIdempotentApiMethod(const QString& method);

// --- Clients ---------------------------------------------------------------

// A request body the HTTP client can read once only: a connection that
// closes before the answer then fails the call (ContentReSendError) instead
// of the client sending the request again on its own.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data);
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* out, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 pos_ = 0;
};

// A fresh client configured for backend traffic.
QNetworkAccessManager* newApiHttpClient(QObject* parent = nullptr);
// No proxy for any URL; the connect and idle limits are applied per request
// by the pipeline, since the client has no setting for them.
QNetworkAccessManager* configureApiHttpClient(QNetworkAccessManager* client);

// Closes every client of the pipeline that is still open, with the calls
// still waiting on it (they never end). Runs as the application object goes.
void closeApiHttpClientsLeft();

// Whether the machine has any network address outside loopback and
// link-local. A listing that fails counts as network present.
QCoro::Task<bool> hasAnyNetwork();
using HasAnyNetwork = std::function<QCoro::Task<bool>()>;

// --- Retry layers ----------------------------------------------------------

template <typename T>
using Attempt = std::function<QCoro::Task<T>()>;

// Runs the attempt; when a GET or HEAD fails on a stale connection, drops
// the shared client (`resetClient`) and runs it once more.
template <typename T>
QCoro::Task<T> retryStaleConnection(QString method, Attempt<T> attempt, std::function<void()> resetClient)
{
    std::exception_ptr failure;
    try {
        co_return co_await attempt();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isIdempotentApiMethod(method) || !isStaleConnectionFailure(failure))
        std::rethrow_exception(failure);
    if (resetClient)
        resetClient();
    co_return co_await attempt();
}

// Retries a failed name lookup while a network transition is marked: after
// 2 s, 3 s and 5 s, never past 12 s from the first try.
template <typename T>
QCoro::Task<T> retryDnsDuringTransition(Attempt<T> attempt, std::shared_ptr<NetworkTransition> transition,
                                        TimerFactory timers)
{
    static const Millis kWaits[] = {Millis(2000), Millis(3000), Millis(5000)};
    static constexpr Millis kBudget{12'000};
    const Millis start = transition->now();
    for (int retries = 0;; ++retries) {
        std::exception_ptr failure;
        try {
            co_return co_await attempt();
        } catch (...) {
            failure = std::current_exception();
        }
        if (retries >= 3 || !transition->active() || !isDnsLookupFailure(failure))
            std::rethrow_exception(failure);
        const Millis wait = kWaits[retries];
        if (transition->now() - start + wait > kBudget)
            std::rethrow_exception(failure);
        co_await waitFor(timers, wait);
    }
}

// --- The pipeline ----------------------------------------------------------

class ApiHttpIo {
public:
    struct Options {
        std::shared_ptr<BackendEndpoints> endpoints;
        std::shared_ptr<NetworkTransition> transition;
        TimerFactory timers = defaultTimerFactory();
        HasAnyNetwork hasAnyNetwork = ::hasAnyNetwork;
        // Makes the shared client (and the per-call clients of pulseHttp).
        std::function<QNetworkAccessManager*()> newClient = []() { return newApiHttpClient(); };
        // Failures of background work (the primary probe after a switch), and
        // every answer refused at its cap or its transfer limit.
        LogSink log;
    };

    explicit ApiHttpIo(Options options);
    ~ApiHttpIo();
    ApiHttpIo(const ApiHttpIo&) = delete;
    ApiHttpIo& operator=(const ApiHttpIo&) = delete;

    // The app's pipeline, over BackendEndpoints::instance() and NetworkTransition::instance().
    static ApiHttpIo& instance();

    // Headers are sent in their order; the body as UTF-8. Fails with
    // ApiUnreachable, or with the transport error unchanged.
    QCoro::Task<HttpResult> apiHttp(QString method, QUrl url, HttpHeaders headers = {},
                                    std::optional<QString> body = std::nullopt, bool rewriteHost = true);
    QCoro::Task<HttpBytesResult> apiHttpBytes(QString method, QUrl url, std::optional<QByteArray> body = std::nullopt,
                                              HttpHeaders headers = {});
    // For the heartbeat and its long poll: host rewritten, a client of its
    // own closed afterwards, no retry, no fail-over accounting, errors as
    // raised.
    QCoro::Task<HttpResult> pulseHttp(QString method, QUrl url, HttpHeaders headers = {},
                                      std::optional<QString> body = std::nullopt);

    // Closes the shared client without forcing: calls in flight finish on
    // it, later calls open a new one.
    void resetApiHttpClient();

    // The app's log, once the controller that owns it exists.
    void setLog(LogSink log);

    QCoro::Task<> noteEndpointOutcome(QUrl url, std::exception_ptr error);
    // Probes the primary and reports it to the fail-over; the app calls it
    // when BackendEndpoints::shouldProbePrimary() holds.
    QCoro::Task<bool> probePrimaryEndpoint();

    // apiHttp as the function an API client calls.
    ApiHttpFunction httpFunction();

    const std::shared_ptr<BackendEndpoints>& endpoints() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The app's pipeline as plain functions.
QCoro::Task<HttpResult> apiHttp(QString method, QUrl url, HttpHeaders headers = {},
                                std::optional<QString> body = std::nullopt, bool rewriteHost = true);
QCoro::Task<HttpBytesResult> apiHttpBytes(QString method, QUrl url, std::optional<QByteArray> body = std::nullopt,
                                          HttpHeaders headers = {});
QCoro::Task<HttpResult> pulseHttp(QString method, QUrl url, HttpHeaders headers = {},
                                  std::optional<QString> body = std::nullopt);
void resetApiHttpClient();
QCoro::Task<bool> probePrimaryEndpoint();
