// The transport of the client's reports on itself: telemetry batches and
// diagnostic packages. Unlike the API pipeline it sends one request at a
// time on a fresh HTTP client, with a hard time limit, no redirects, no
// retries, a small cap on the reply, and a cancel that ends the request in
// flight at once.
//
// A request has two lives: the caller's result, which a time-out or a
// cancel settles at once, and the physical request, which lasts until the
// HTTP client has really let go of it. The transport stays busy until the
// physical request has ended; a call meanwhile is refused, never queued.
#pragma once

#include "core/http_result.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

struct DiagnosticHttpOptions {
    Millis timeout{15'000};
    qint64 maxResponseBytes = 65'536;
    // The client of one request (newApiHttpClient when unset); the transport
    // owns and closes it.
    std::function<QNetworkAccessManager*()> clientFactory;
    TimerFactory timerFactory = defaultTimerFactory();
    // Moves a URL on a built-in backend host to the active one
    // (BackendEndpoints::instance() when unset).
    std::function<QUrl(const QUrl&)> rewrite;
};

class DiagnosticHttpTransport {
public:
    static constexpr Millis kTelemetryTimeout{15'000};
    static constexpr Millis kDiagnosticTimeout{90'000};

    explicit DiagnosticHttpTransport(DiagnosticHttpOptions options);
    // Disposes: a request still in flight fails with the cancel error.
    ~DiagnosticHttpTransport();
    DiagnosticHttpTransport(const DiagnosticHttpTransport&) = delete;
    DiagnosticHttpTransport& operator=(const DiagnosticHttpTransport&) = delete;

    // Fails with StateError "diagnostic transport busy" (disposed, or a
    // physical request still running), ApiTimeout "diagnostic request",
    // ApiUnreachable "diagnostic request cancelled", FormatException
    // "diagnostic response cap", or the HTTP client's own failure. A 3xx
    // reply is returned as it is. Reply header names are lower case; several
    // values of one header arrive joined by ", " (Qt's HTTP client merges
    // them before the reply is seen, so their count is not known here).
    QCoro::Task<HttpBytesResult> callBytes(QString method, QUrl url, HttpHeaders headers = {},
                                           std::optional<QByteArray> body = std::nullopt);
    // The HTTP function the telemetry batch sender takes: the body sent as
    // UTF-8, the reply decoded as UTF-8 with malformed sequences replaced. It
    // stays usable after the transport is gone (and then refuses as busy).
    ApiHttpFunction callFunction() const;

    // Ends the request in flight, if any; callable at any time.
    void cancel();
    // Refuses every later call and cancels.
    void dispose();

    struct State;

private:
    std::shared_ptr<State> state_;
};
