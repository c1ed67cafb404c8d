#include "platform/diagnostic_http_io.h"

#include "core/backend_endpoints.h"
#include "core/format_exception.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "platform/api_http_io.h"
#include "core/transport_error.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

inline namespace platform_diagnostic_http_io {

// One request: the caller's result and the physical request behind it.
struct Flight {
    QPointer<QNetworkAccessManager> client;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<OneShotTimer> timer;
    bool settled = false;
    std::optional<HttpBytesResult> result;
    std::exception_ptr error;
    SharedTaskSignal signal;
};

// The first of result, time-out and cancel wins. The caller wakes on the
// loop's next turn, never inside the code that settled it.
void settle(Flight& flight, std::optional<HttpBytesResult> result, std::exception_ptr error)
{
    if (flight.settled)
        return;
    flight.settled = true;
    flight.result = std::move(result);
    flight.error = std::move(error);
    SharedTaskSignal* signal = &flight.signal;
    QMetaObject::invokeMethod(signal, [signal]() { emit signal->finished(); }, Qt::QueuedConnection);
}

void settleWith(Flight& flight, std::exception_ptr error)
{
    settle(flight, std::nullopt, std::move(error));
}

void forceClose(Flight& flight)
{
    if (flight.reply && !flight.reply->isFinished())
        flight.reply->abort();
}

QMap<QString, QString> replyHeaders(const QNetworkReply* reply)
{
    QMap<QString, QString> out;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        out.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
    return out;
}

}  // namespace platform_diagnostic_http_io

struct DiagnosticHttpTransport::State {
    DiagnosticHttpOptions options;
    std::shared_ptr<Flight> flight;
    bool disposed = false;
};

inline namespace platform_diagnostic_http_io {

using State = DiagnosticHttpTransport::State;

void checkCancelled(const Flight& flight)
{
    if (flight.settled)
        throw ApiUnreachable(QStringLiteral("diagnostic request cancelled"), nullptr);
}

QCoro::Task<HttpBytesResult> exchange(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, QString method,
                                      QUrl url, HttpHeaders headers, std::optional<QByteArray> body)
{
    QNetworkRequest request(url);
    checkCancelled(*flight);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kApiIdleTimeoutS);
    for (const auto& [name, value] : headers.items())
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    QNetworkReply* reply = nullptr;
    if (body) {
        // Never sent twice: the client may not repeat it on a closed connection.
        auto* device = new OneShotBody(*body);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply = flight->client->sendCustomRequest(request, method.toUtf8(), device);
        device->setParent(reply);
    } else {
        reply = flight->client->sendCustomRequest(request, method.toUtf8());
    }
    flight->reply = reply;

    // Wakes on the next turn of the loop, so an abort from inside the
    // transport never resumes this request in the middle of that code. A
    // signal wait resumes through a queued call per emission: emitting twice
    // before the first resume ran would resume this request a second time
    // after it has moved on, so only an armed wait is woken, once.
    SharedTaskSignal wake;
    bool armed = false;
    const std::function poke = [w = &wake, a = &armed]() {
        if (!*a)
            return;
        *a = false;
        emit w->finished();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, poke, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::finished, &wake, poke, Qt::QueuedConnection);

    // The client's connect limit covers TCP and TLS; it ends once anything
    // of the exchange has happened.
    bool connectTimedOut = false;
    QPointer<QNetworkReply> guard(reply);
    auto connectTimer = state->options.timerFactory(kApiConnectTimeout, [guard, &connectTimedOut]() {
        if (guard && !guard->isFinished()) {
            connectTimedOut = true;
            guard->abort();
        }
    });
    OneShotTimer* timer = connectTimer.get();
    const std::function stop = [timer]() { timer->cancel(); };
    QObject::connect(reply, &QNetworkReply::encrypted, &wake, stop);
    QObject::connect(reply, &QNetworkReply::requestSent, &wake, stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, stop);
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, stop);

    QByteArray received;
    const qint64 cap = state->options.maxResponseBytes;
    for (;;) {
        if (!guard)
            throw ApiUnreachable(QStringLiteral("diagnostic request cancelled"), nullptr);
        const qint64 available = reply->bytesAvailable();
        if (available > 0) {
            checkCancelled(*flight);
            if (received.size() + available > cap) {
                reply->abort();
                throw FormatException(QStringLiteral("diagnostic response cap"));
            }
            received += reply->read(available);
            continue;
        }
        if (reply->isFinished())
            break;
        armed = true;
        co_await qCoro(&wake, &SharedTaskSignal::finished);
        checkCancelled(*flight);
    }
    connectTimer.reset();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool gotHead = status.isValid();
    const QNetworkReply::NetworkError error = reply->error();
    if (connectTimedOut || !isHttpAnswer(error, gotHead))
        throw transportErrorOf(error, reply->errorString(), gotHead, connectTimedOut);
    co_return HttpBytesResult{status.toInt(), received, replyHeaders(reply)};
}

QCoro::Task<> physical(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, QString method, QUrl url,
                       HttpHeaders headers, std::optional<QByteArray> body)
{
    std::optional<HttpBytesResult> result;
    std::exception_ptr error;
    try {
        result = co_await exchange(state, flight, method, url, headers, body);
    } catch (...) {
        error = std::current_exception();
    }
    // The physical flight has ended: the transport is free again.
    if (flight->timer)
        flight->timer->cancel();
    forceClose(*flight);
    if (state->flight == flight)
        state->flight.reset();
    if (flight->reply)
        flight->reply->deleteLater();
    if (flight->client)
        flight->client->deleteLater();
    settle(*flight, std::move(result), std::move(error));
}

QCoro::Task<HttpBytesResult> callBytesOn(std::shared_ptr<State> state, QString method, QUrl url, HttpHeaders headers,
                                         std::optional<QByteArray> body)
{
    if (state->disposed || state->flight)
        throw StateError(QStringLiteral("diagnostic transport busy"));
    auto flight = std::make_shared<Flight>();
    flight->client = state->options.clientFactory ? state->options.clientFactory() : newApiHttpClient();
    configureApiHttpClient(flight->client);
    state->flight = flight;
    std::weak_ptr<Flight> weak = flight;
    flight->timer = state->options.timerFactory(state->options.timeout, [weak]() {
        if (auto f = weak.lock()) {
            settleWith(*f, std::make_exception_ptr(ApiTimeout(QStringLiteral("diagnostic request"))));
            forceClose(*f);
        }
    });
    const QUrl target = state->options.rewrite ? state->options.rewrite(url) : BackendEndpoints::instance().rewrite(url);
    // Runs on its own; its end frees the transport and settles the result
    // unless a time-out or a cancel did first.
    (void)physical(state, flight, method, target, headers, body);
    if (!flight->settled)
        co_await qCoro(&flight->signal, &SharedTaskSignal::finished);
    if (flight->timer)
        flight->timer->cancel();
    forceClose(*flight);
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return *flight->result;
}

QCoro::Task<HttpResult> callOn(std::shared_ptr<State> state, QString method, QUrl url, HttpHeaders headers,
                               std::optional<QString> body)
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = body->toUtf8();
    const HttpBytesResult result = co_await callBytesOn(state, method, url, headers, bytes);
    co_return HttpResult{result.status, QString::fromUtf8(result.body), result.headers};
}

}  // namespace platform_diagnostic_http_io

DiagnosticHttpTransport::DiagnosticHttpTransport(DiagnosticHttpOptions options) : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
}

DiagnosticHttpTransport::~DiagnosticHttpTransport()
{
    dispose();
}

QCoro::Task<HttpBytesResult> DiagnosticHttpTransport::callBytes(QString method, QUrl url, HttpHeaders headers,
                                                                std::optional<QByteArray> body)
{
    return callBytesOn(state_, std::move(method), std::move(url), std::move(headers), std::move(body));
}

ApiHttpFunction DiagnosticHttpTransport::callFunction() const
{
    std::shared_ptr<State> state = state_;
    return [state](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
        return callOn(state, std::move(method), std::move(url), std::move(headers), std::move(body));
    };
}

void DiagnosticHttpTransport::cancel()
{
    std::shared_ptr<Flight> flight = state_->flight;
    if (!flight)
        return;
    if (flight->timer)
        flight->timer->cancel();
    settleWith(*flight, std::make_exception_ptr(ApiUnreachable(QStringLiteral("diagnostic request cancelled"), nullptr)));
    forceClose(*flight);
}

void DiagnosticHttpTransport::dispose()
{
    state_->disposed = true;
    cancel();
}
