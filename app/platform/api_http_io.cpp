#include "platform/api_http_io.h"

#include <QCoreApplication>

#include "platform/capped_body.h"
#include "core/transport_error.h"

#include <QCoro/QCoroSignal>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

inline namespace platform_api_http_io {

template <typename F>
auto withError(std::exception_ptr error, F judge) -> decltype(judge(std::declval<const std::exception&>()))
{
    using R = decltype(judge(std::declval<const std::exception&>()));
    if (!error)
        return R{};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return judge(e);
    } catch (...) {
        return R{};
    }
}

const TransportError* transportOf(const std::exception& error)
{
    return dynamic_cast<const TransportError*>(&error);
}

bool unreachableCode(int code)
{
    return os_error::isLookupFailure(code) || os_error::isRefused(code) || os_error::isHostUnreachable(code) ||
           os_error::isNetUnreachable(code) || os_error::isNetDown(code) || os_error::isAddrNotAvailable(code);
}

bool unreachableFailure(TransportFailure f)
{
    switch (f) {
    case TransportFailure::hostNotFound:
    case TransportFailure::connectionRefused:
    case TransportFailure::networkUnreachable:
    case TransportFailure::connectTimeout:
    case TransportFailure::connectFailed:
    case TransportFailure::connectCancelled:
        return true;
    default:
        return false;
    }
}

bool staleFailure(TransportFailure f)
{
    switch (f) {
    case TransportFailure::connectionReset:
    case TransportFailure::brokenPipe:
    case TransportFailure::connectionAborted:
    case TransportFailure::closedBeforeHeader:
    case TransportFailure::closedWhileReceiving:
        return true;
    default:
        return false;
    }
}

}  // namespace platform_api_http_io

std::optional<QString> unreachableReason(const std::exception& error)
{
    const TransportError* t = transportOf(error);
    if (!t)
        return std::nullopt;
    switch (t->layer()) {
    case TransportLayer::tls:
        return QStringLiteral("tls: ") + t->message();
    case TransportLayer::socket:
        if (t->osCode() && unreachableCode(*t->osCode()))
            return QStringLiteral("socket (%1): ").arg(*t->osCode()) + t->message();
        if (unreachableFailure(t->failure()))
            return QStringLiteral("socket: ") + t->message();
        return std::nullopt;
    case TransportLayer::httpClient:
        if (t->failure() == TransportFailure::proxyTunnel)
            return QStringLiteral("proxy: ") + t->message();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<QString> unreachableReason(std::exception_ptr error)
{
    return withError(error, [](const std::exception& e) { return unreachableReason(e); });
}

std::optional<QString> endpointFailureReason(const std::exception& error)
{
    if (!unreachableReason(error))
        return std::nullopt;
    const TransportError* t = transportOf(error);
    if (t->layer() == TransportLayer::tls)
        return QStringLiteral("tls");
    if (t->layer() != TransportLayer::socket)
        return std::nullopt;   // the proxy case moves no host
    if (const auto& code = t->osCode()) {
        if (os_error::isLookupFailure(*code))
            return QStringLiteral("dns");
        if (os_error::isRefused(*code))
            return QStringLiteral("refused");
    }
    switch (t->failure()) {
    case TransportFailure::hostNotFound:
        return QStringLiteral("dns");
    case TransportFailure::connectTimeout:
        return QStringLiteral("timeout");
    case TransportFailure::connectionRefused:
        return QStringLiteral("refused");
    case TransportFailure::networkUnreachable:
        return QStringLiteral("unreach");
    default:
        return t->osCode() ? QStringLiteral("unreach") : QStringLiteral("reset");
    }
}

std::optional<QString> endpointFailureReason(std::exception_ptr error)
{
    return withError(error, [](const std::exception& e) { return endpointFailureReason(e); });
}

bool isStaleConnectionFailure(const std::exception& error)
{
    if (unreachableReason(error))
        return false;
    const TransportError* t = transportOf(error);
    if (!t)
        return false;
    if (t->layer() == TransportLayer::socket && t->osCode()) {
        const int c = *t->osCode();
        if (os_error::isReset(c) || os_error::isBrokenPipe(c) || os_error::isAborted(c))
            return true;
    }
    const TransportLayer layer = t->layer();
    const bool eligible = layer == TransportLayer::socket || layer == TransportLayer::httpClient ||
                          layer == TransportLayer::httpProtocol;
    return eligible && staleFailure(t->failure());
}

bool isStaleConnectionFailure(std::exception_ptr error)
{
    return withError(error, [](const std::exception& e) { return isStaleConnectionFailure(e); });
}

bool isIdempotentApiMethod(const QString& method)
{
    return method.compare(QStringLiteral("GET"), Qt::CaseInsensitive) == 0 ||
           method.compare(QStringLiteral("HEAD"), Qt::CaseInsensitive) == 0;
}

QNetworkAccessManager* configureApiHttpClient(QNetworkAccessManager* client)
{
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

QNetworkAccessManager* newApiHttpClient(QObject* parent)
{
    return configureApiHttpClient(new QNetworkAccessManager(parent));
}

QCoro::Task<bool> hasAnyNetwork()
{
    // The listing is synchronous and quick here; it cannot hang the caller.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (!ip.isNull() && !ip.isLoopback() && !ip.isLinkLocal())
                co_return true;
        }
    }
    co_return false;
}

// --- Sending ----------------------------------------------------------------

OneShotBody::OneShotBody(QByteArray data) : data_(std::move(data))
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotBody::bytesAvailable() const
{
    return data_.size() - pos_ + QIODevice::bytesAvailable();
}

qint64 OneShotBody::readData(char* out, qint64 max)
{
    const qint64 n = std::min<qint64>(max, data_.size() - pos_);
    if (n <= 0)
        return pos_ >= data_.size() ? -1 : 0;
    memcpy(out, data_.constData() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}


inline namespace platform_api_http_io {

// Every client the pipeline opened that is still open. A call that hangs
// when the app quits keeps its client open, and a client's worker thread
// must end before the application object does: the application closes the
// ones left as it goes (deleteLater() never runs once the loop has stopped).
QList<QPointer<QNetworkAccessManager>>& openClients()
{
    static QList<QPointer<QNetworkAccessManager>> clients;
    return clients;
}

void trackClient(QNetworkAccessManager* manager)
{
    static const bool closedAtExit = [] {
        qAddPostRoutine(closeApiHttpClientsLeft);
        return true;
    }();
    (void)closedAtExit;
    QList<QPointer<QNetworkAccessManager>>& clients = openClients();
    clients.removeIf([](const QPointer<QNetworkAccessManager>& c) { return c.isNull(); });
    clients.append(manager);
}

struct ClientSlot {
    explicit ClientSlot(QNetworkAccessManager* m) : manager(m) { trackClient(m); }
    QPointer<QNetworkAccessManager> manager;
    int inFlight = 0;
    bool retired = false;

    ~ClientSlot()
    {
        if (manager)
            manager->deleteLater();
    }
    void release()
    {
        if (retired && inFlight == 0 && manager) {
            manager->deleteLater();
            manager.clear();
        }
    }
};

struct RawAnswer {
    int status = 0;
    QMap<QString, QString> headers;
    QByteArray body;
};

QMap<QString, QString> headersOf(const QNetworkReply* reply)
{
    QMap<QString, QString> out;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString text = QString::fromLatin1(value);
        auto it = out.find(key);
        if (it == out.end())
            out.insert(key, text);
        else
            *it += QStringLiteral(", ") + text;
    }
    return out;
}

QCoro::Task<RawAnswer> exchange(std::shared_ptr<ClientSlot> slot, TimerFactory timers, QString method, QUrl url,
                                HttpHeaders headers, std::optional<QByteArray> body, ResponseLimits limits,
                                LogSink log)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers.items())
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kApiIdleTimeoutS);
    ++slot->inFlight;
    QNetworkReply* reply = nullptr;
    if (isIdempotentApiMethod(method)) {
        reply = body ? slot->manager->sendCustomRequest(request, method.toUtf8(), *body)
                     : slot->manager->sendCustomRequest(request, method.toUtf8());
    } else {
        auto* device = new OneShotBody(body.value_or(QByteArray()));
        request.setHeader(QNetworkRequest::ContentLengthHeader, device->bytesAvailable());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        reply = slot->manager->sendCustomRequest(request, method.toUtf8(), device);
        device->setParent(reply);
    }
    CappedBody::limitBuffer(reply);
    // The connect limit covers TCP and TLS: it ends once the connection is
    // encrypted, the request (or part of its body) is on the wire, or
    // anything of the answer arrived; a slow answer or upload is not a
    // connect failure.
    bool connectTimedOut = false;
    QPointer<QNetworkReply> guard(reply);
    auto connectTimer = timers(kApiConnectTimeout, [guard, &connectTimedOut]() {
        if (guard && !guard->isFinished()) {
            connectTimedOut = true;
            guard->abort();
        }
    });
    // The whole exchange ends at its transfer limit: an answer that
    // trickles or never comes does not keep the connection for ever.
    bool transferTimedOut = false;
    auto transferTimer = timers(limits.transferLimit, [guard, &transferTimedOut]() {
        if (guard && !guard->isFinished()) {
            transferTimedOut = true;
            guard->abort();
        }
    });
    OneShotTimer* timer = connectTimer.get();
    const std::function stop = [timer]() { timer->cancel(); };
    QObject::connect(reply, &QNetworkReply::encrypted, reply, stop);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, stop);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, stop);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, stop);
    // The body is taken as it arrives; past its cap the reply is aborted.
    auto capped = CappedBody::readFrom(reply, limits.kind, limits.maxBodyBytes);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    QObject::disconnect(reply, nullptr, reply, nullptr);
    connectTimer.reset();
    transferTimer.reset();
    --slot->inFlight;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool gotHead = status.isValid();
    const QNetworkReply::NetworkError error = reply->error();
    if (!capped->overCap())
        capped->take(reply);
    RawAnswer answer;
    const bool ok = !connectTimedOut && !transferTimedOut && !capped->overCap() && isHttpAnswer(error, gotHead);
    if (ok) {
        answer.status = status.toInt();
        answer.headers = headersOf(reply);
        answer.body = capped->release();
    }
    const QString errorText = reply->errorString();
    reply->deleteLater();
    slot->release();
    const QString what = method + QLatin1Char(' ') + url.path();
    if (capped->overCap()) {
        emitLog(log, QStringLiteral("http: ") + capped->overCapText(what) + QStringLiteral(" — connection closed"));
        throw UpstreamError(capped->overCapText(what));
    }
    if (transferTimedOut) {
        emitLog(log, QStringLiteral("http: %1: no whole answer within the transfer limit of %2 s — connection closed")
                       .arg(what)
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(limits.transferLimit).count()));
        throw ApiTimeout(method + QLatin1Char(' ') + url.toString() + QStringLiteral(" timed out"));
    }
    if (!ok)
        throw transportErrorOf(error, errorText, gotHead, connectTimedOut);
    co_return answer;
}

// The body as text, in the character set the answer declares; JSON without
// one as UTF-8, anything else without one as Latin-1.
QString decodeBody(const RawAnswer& answer)
{
    const QString contentType = answer.headers.value(QStringLiteral("content-type"));
    const QStringList parts = contentType.split(QLatin1Char(';'));
    const QString mime = parts.value(0).trimmed().toLower();
    QString charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString p = parts[i].trimmed();
        if (p.startsWith(QStringLiteral("charset="), Qt::CaseInsensitive)) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    const bool json = mime == QStringLiteral("application/json") || mime.endsWith(QStringLiteral("+json"));
    if (charset.isEmpty() && !json)
        return QString::fromLatin1(answer.body);
    const QByteArray encoding = charset.isEmpty() ? QByteArrayLiteral("UTF-8") : charset.toLatin1();
    QStringDecoder decoder(encoding.constData());
    if (!decoder.isValid())
        throw TransportError(TransportFailure::undecodableBody, QStringLiteral("unknown character set ") + charset);
    QString text = decoder.decode(answer.body);
    if (decoder.hasError())
        throw TransportError(TransportFailure::undecodableBody,
                             QStringLiteral("body does not decode as ") +
                                 (charset.isEmpty() ? QStringLiteral("UTF-8") : charset));
    return text;
}

HttpResult textResult(const RawAnswer& raw)
{
    return HttpResult{raw.status, decodeBody(raw), raw.headers};
}

}  // namespace platform_api_http_io

struct ApiHttpIo::State {
    Options options;
    std::shared_ptr<ClientSlot> client;

    std::shared_ptr<ClientSlot> clientSlot()
    {
        if (!client)
            client = std::make_shared<ClientSlot>(newClient());
        return client;
    }
    QNetworkAccessManager* newClient() const
    {
        return configureApiHttpClient(options.newClient ? options.newClient() : newApiHttpClient());
    }
    void reset()
    {
        if (!client)
            return;
        client->retired = true;
        client->release();
        client.reset();
    }
};

inline namespace platform_api_http_io {

using State = ApiHttpIo::State;

QCoro::Task<> confirmPendingSwitch(std::shared_ptr<State> state);

void noteSuccessOf(const std::shared_ptr<State>& state, const QUrl& url)
{
    const QString host = url.host();
    if (!state->options.endpoints->isBackendHost(host))
        return;
    if (state->options.endpoints->noteSuccess(host))
        startDetached(confirmPendingSwitch(state), state->options.log, QStringLiteral("endpoint_confirm"));
}

QCoro::Task<> noteOutcome(std::shared_ptr<State> state, QUrl url, std::exception_ptr error)
{
    const QString host = url.host();
    if (!state->options.endpoints->isBackendHost(host))
        co_return;
    if (!error) {
        noteSuccessOf(state, url);
        co_return;
    }
    const auto reason = endpointFailureReason(error);
    if (!reason || state->options.transition->active())
        co_return;
    bool network = true;
    if (state->options.hasAnyNetwork) {
        try {
            network = co_await state->options.hasAnyNetwork();
        } catch (...) {
            network = true;   // a failed listing never blocks fail-over
        }
    }
    if (network)
        state->options.endpoints->noteFailure(host, *reason);
}

QCoro::Task<RawAnswer> attemptOnce(std::shared_ptr<State> state, QString method, QUrl url, HttpHeaders headers,
                                   std::optional<QByteArray> body, ResponseLimits limits)
{
    std::exception_ptr failure;
    try {
        RawAnswer answer = co_await exchange(state->clientSlot(), state->options.timers, method, url, headers, body,
                                             limits, state->options.log);
        // Reported without delaying the caller.
        noteSuccessOf(state, url);
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported before the caller sees the failure.
    co_await noteOutcome(state, url, failure);
    const auto reason = unreachableReason(failure);
    if (!reason)
        std::rethrow_exception(failure);
    throw ApiUnreachable(QStringLiteral("%1 %2: %3").arg(method, url.path(), *reason), failure);
}

QCoro::Task<RawAnswer> sendThroughPipeline(std::shared_ptr<State> state, QString method, QUrl url,
                                           HttpHeaders headers, std::optional<QByteArray> body, bool rewriteHost,
                                           ResponseLimits limits)
{
    // Rewritten once: inner retries keep this host even if the active one changes meanwhile.
    if (rewriteHost)
        url = state->options.endpoints->rewrite(url);
    Attempt<RawAnswer> once = [state, method, url, headers, body, limits]() {
        return attemptOnce(state, method, url, headers, body, limits);
    };
    Attempt<RawAnswer> staleSafe = [state, method, once]() {
        std::weak_ptr<State> weak = state;
        return retryStaleConnection<RawAnswer>(method, once, [weak]() {
            if (auto s = weak.lock())
                s->reset();
        });
    };
    co_return co_await retryDnsDuringTransition<RawAnswer>(staleSafe, state->options.transition,
                                                           state->options.timers);
}

QCoro::Task<bool> probePrimary(std::shared_ptr<State> state)
{
    try {
        const RawAnswer answer = co_await withTimeLimit(
            sendThroughPipeline(state, QStringLiteral("GET"), state->options.endpoints->primaryProbeUri(), {},
                                std::nullopt, false, ResponseLimits{}),
            kPrimaryProbeLimit, state->options.timers);
        co_return answer.status == 204;
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<> confirmPendingSwitch(std::shared_ptr<State> state)
{
    const bool answered = co_await probePrimary(state);
    state->options.endpoints->resolvePendingSwitch(answered);
}

std::optional<QByteArray> utf8Body(const std::optional<QString>& body)
{
    return body ? std::optional<QByteArray>(body->toUtf8()) : std::nullopt;
}

QCoro::Task<HttpResult> textCall(std::shared_ptr<State> state, QString method, QUrl url, HttpHeaders headers,
                                 std::optional<QString> body, bool rewriteHost)
{
    const ResponseLimits limits = responseLimitsFor(method, url, false);
    const RawAnswer raw =
        co_await sendThroughPipeline(state, method, url, headers, utf8Body(body), rewriteHost, limits);
    co_return textResult(raw);
}

QCoro::Task<HttpBytesResult> bytesCall(std::shared_ptr<State> state, QString method, QUrl url,
                                       std::optional<QByteArray> body, HttpHeaders headers)
{
    const ResponseLimits limits = responseLimitsFor(method, url, true);
    RawAnswer raw = co_await sendThroughPipeline(state, method, url, headers, body, true, limits);
    co_return HttpBytesResult{raw.status, std::move(raw.body), std::move(raw.headers)};
}

QCoro::Task<HttpResult> pulseCall(std::shared_ptr<State> state, QString method, QUrl url, HttpHeaders headers,
                                  std::optional<QString> body)
{
    url = state->options.endpoints->rewrite(url);
    // A client for this call only; closed when the slot goes, whatever happens.
    auto slot = std::make_shared<ClientSlot>(state->newClient());
    slot->retired = true;
    const RawAnswer raw = co_await exchange(slot, state->options.timers, method, url, headers, utf8Body(body),
                                            responseLimitsFor(method, url, false), state->options.log);
    co_return textResult(raw);
}

}  // namespace platform_api_http_io

void closeApiHttpClientsLeft()
{
    const QList<QPointer<QNetworkAccessManager>> left = std::exchange(openClients(), {});
    for (const QPointer<QNetworkAccessManager>& client : left)
        delete client.data();
}

ApiHttpIo::ApiHttpIo(Options options) : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
}

ApiHttpIo::~ApiHttpIo()
{
    // Calls still in flight keep the state (and their client) alive until they end.
    state_->reset();
}

ApiHttpIo& ApiHttpIo::instance()
{
    static ApiHttpIo io(Options{
        std::shared_ptr<BackendEndpoints>(&BackendEndpoints::instance(), [](BackendEndpoints*) {}),
        std::shared_ptr<NetworkTransition>(&NetworkTransition::instance(), [](NetworkTransition*) {}),
    });
    static const bool cleanupRegistered = [] {
        // The shared client's worker thread must end before the application
        // object does; deleteLater() never runs once the loop has stopped.
        qAddPostRoutine([] {
            if (auto& slot = io.state_->client) {
                delete slot->manager.data();
                slot.reset();
            }
        });
        return true;
    }();
    (void)cleanupRegistered;
    return io;
}

QCoro::Task<HttpResult> ApiHttpIo::apiHttp(QString method, QUrl url, HttpHeaders headers,
                                           std::optional<QString> body, bool rewriteHost)
{
    return textCall(state_, std::move(method), std::move(url), std::move(headers), std::move(body), rewriteHost);
}

QCoro::Task<HttpBytesResult> ApiHttpIo::apiHttpBytes(QString method, QUrl url, std::optional<QByteArray> body,
                                                     HttpHeaders headers)
{
    return bytesCall(state_, std::move(method), std::move(url), std::move(body), std::move(headers));
}

QCoro::Task<HttpResult> ApiHttpIo::pulseHttp(QString method, QUrl url, HttpHeaders headers,
                                             std::optional<QString> body)
{
    return pulseCall(state_, std::move(method), std::move(url), std::move(headers), std::move(body));
}

void ApiHttpIo::resetApiHttpClient()
{
    state_->reset();
}

void ApiHttpIo::setLog(LogSink log)
{
    state_->options.log = std::move(log);
}

QCoro::Task<> ApiHttpIo::noteEndpointOutcome(QUrl url, std::exception_ptr error)
{
    return noteOutcome(state_, std::move(url), std::move(error));
}

inline namespace platform_api_http_io {
QCoro::Task<bool> probeAndNote(std::shared_ptr<State> state)
{
    const bool answered = co_await probePrimary(state);
    state->options.endpoints->notePrimaryProbe(answered);
    co_return answered;
}
}  // namespace platform_api_http_io

QCoro::Task<bool> ApiHttpIo::probePrimaryEndpoint()
{
    return probeAndNote(state_);
}

ApiHttpFunction ApiHttpIo::httpFunction()
{
    return [state = state_](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
        return textCall(state, std::move(method), std::move(url), std::move(headers), std::move(body), true);
    };
}

const std::shared_ptr<BackendEndpoints>& ApiHttpIo::endpoints() const { return state_->options.endpoints; }

QCoro::Task<HttpResult> apiHttp(QString method, QUrl url, HttpHeaders headers, std::optional<QString> body,
                                bool rewriteHost)
{
    return ApiHttpIo::instance().apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body),
                                         rewriteHost);
}

QCoro::Task<HttpBytesResult> apiHttpBytes(QString method, QUrl url, std::optional<QByteArray> body,
                                          HttpHeaders headers)
{
    return ApiHttpIo::instance().apiHttpBytes(std::move(method), std::move(url), std::move(body), std::move(headers));
}

QCoro::Task<HttpResult> pulseHttp(QString method, QUrl url, HttpHeaders headers, std::optional<QString> body)
{
    return ApiHttpIo::instance().pulseHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
}

void resetApiHttpClient()
{
    ApiHttpIo::instance().resetApiHttpClient();
}

QCoro::Task<bool> probePrimaryEndpoint()
{
    return ApiHttpIo::instance().probePrimaryEndpoint();
}
