#include "platform/subscription_fetch_io.h"

#include "core/shared_task.h"
#include "platform/api_http_io.h"
#include "platform/capped_body.h"
#include "core/transport_error.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

inline namespace platform_subscription_fetch_io {

// Several values of one header are joined with ",".
QMap<QString, QString> headersOf(const QNetworkReply* reply)
{
    QMap<QString, QString> out;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString text = QString::fromUtf8(value);
        auto it = out.find(key);
        if (it == out.end())
            out.insert(key, text);
        else
            *it += QLatin1Char(',') + text;
    }
    return out;
}

struct Exchange {
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> client{
        nullptr, [](QNetworkAccessManager* m) { m->deleteLater(); }};
    QPointer<QNetworkReply> reply;
    // Set when the deadline passed: the caller has gone on, so the exchange
    // must not touch the pipeline or the log it was given any more.
    bool abandoned = false;

    // Closes the client at once: the reply is aborted, nothing is kept alive.
    void close()
    {
        if (reply && !reply->isFinished())
            reply->abort();
    }
};

QCoro::Task<FetchResult> exchange(std::shared_ptr<Exchange> ex, QUrl url, HttpHeaders headers, LogSink log,
                                  ApiHttpIo* io, Millis timeout)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers.items())
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = ex->client->get(request);
    ex->reply = reply;
    // The body is taken as it arrives and refused at the panel's cap: the
    // reply is aborted at once, which closes the client's connection.
    CappedBody::limitBuffer(reply);
    const ResponseLimits limits = panelLimits(timeout);
    auto capped = CappedBody::readFrom(reply, limits.kind, limits.maxBodyBytes);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    QObject::disconnect(reply, &QNetworkReply::readyRead, reply, nullptr);
    if (!capped->overCap() && !ex->abandoned)
        capped->take(reply);

    if (ex->abandoned) {
        reply->deleteLater();
        throw SubscriptionException(QStringLiteral("fetch transport failed"));
    }
    if (capped->overCap()) {
        // The panel did answer: its host counts as reached.
        reply->deleteLater();
        const QString text = capped->overCapText(QStringLiteral("GET ") + url.path());
        emitLog(log, QStringLiteral("subscription: ") + text +
                         QStringLiteral(" — connection closed, the previous list is kept"));
        co_await io->noteEndpointOutcome(url, nullptr);
        throw SubscriptionException(QStringLiteral("panel answer too large: over %1 bytes").arg(capped->capBytes()));
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!statusAttr.isValid()) {
        // Nothing came back: the host accounting hears of it, the caller
        // gets the one transport failure.
        const auto failure =
            std::make_exception_ptr(transportErrorOf(error, reply->errorString(), false, false));
        reply->deleteLater();
        co_await io->noteEndpointOutcome(url, failure);
        throw SubscriptionException(QStringLiteral("fetch transport failed"));
    }
    const int status = statusAttr.toInt();
    FetchResult result;
    result.headers = headersOf(reply);
    const QByteArray bytes = capped->release();
    const bool cutShort = error != QNetworkReply::NoError && static_cast<int>(error) < 200;
    reply->deleteLater();
    co_await io->noteEndpointOutcome(url, nullptr);
    if (cutShort)
        throw SubscriptionException(QStringLiteral("fetch transport failed"));

    if (status != 200) {
        if (auto block = SubscriptionService::blockForStatus(status, result.headers, log))
            throw *block;
        if (auto activating = SubscriptionService::activatingForStatus(status, result.headers))
            throw *activating;
        throw SubscriptionException(QStringLiteral("HTTP %1").arg(status));
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    result.body = decoder.decode(bytes);
    if (decoder.hasError())
        throw SubscriptionException(QStringLiteral("fetch transport failed"));
    co_return result;
}

}  // namespace platform_subscription_fetch_io

QCoro::Task<FetchResult> fetchSubscription(QUrl url, HttpHeaders headers, LogSink log, Millis timeout, ApiHttpIo* io,
                                           TimerFactory timers)
{
    ApiHttpIo* pipeline = io ? io : &ApiHttpIo::instance();
    const QUrl target = pipeline->endpoints()->rewrite(url);
    auto ex = std::make_shared<Exchange>();
    ex->client.reset(new QNetworkAccessManager());
    ex->client->setProxy(QNetworkProxy::NoProxy);
    // The deadline is reported to the host accounting while the pipeline is
    // surely alive; the abandoned exchange itself reports nothing.
    const std::function<void()> onTimeout = [ex, pipeline, target, log]() {
        ex->abandoned = true;
        ex->close();
        startDetached(pipeline->noteEndpointOutcome(
                          target, std::make_exception_ptr(TransportError(TransportFailure::timedOut,
                                                                         QStringLiteral("subscription fetch deadline")))),
                      log, QStringLiteral("subscription fetch"));
    };
    std::exception_ptr failure;
    try {
        FetchResult result = co_await runSubscriptionFetchWithDeadline(
            exchange(ex, target, std::move(headers), log, pipeline, timeout), onTimeout, timeout, timers);
        ex->close();
        co_return result;
    } catch (const SubscriptionException&) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::make_exception_ptr(SubscriptionException(QStringLiteral("fetch transport failed")));
    }
    ex->close();
    std::rethrow_exception(failure);
}
