#include "platform/net_probes_io.h"

#include "core/dev_overrides.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "core/transport_error.h"

#include <algorithm>

// Used by the direct API probe below.
#include "core/connect_verify.h"
#include "platform/api_http_io.h"
#include "tarnwick/build_settings.h"

#include <vector>

// --- Tunnel probes -----------------------------------------------------------

#include "core/connect_verify.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/sinks.h"
#include "tarnwick/build_settings.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <memory>

inline namespace platform_net_probes_io {

// Waits for "something happened" on a few signals at once. Events that come
// while nobody waits are remembered, so the waiter re-checks its state and
// never sleeps through one.
class EventWait {
public:
    template <typename Sender, typename Signal>
    void wakeOn(Sender* sender, Signal signal)
    {
        if (sender)
            QObject::connect(sender, signal, &context_, [this] { wake(); });
    }
    void wake()
    {
        if (current_)
            current_->fire();
        else
            pending_ = true;
    }
    QCoro::Task<> next()
    {
        if (std::exchange(pending_, false))
            co_return;
        OneShotSignal tick;
        current_ = &tick;
        co_await tick.wait();
        current_ = nullptr;
    }
    QObject* context() { return &context_; }

private:
    QObject context_;
    OneShotSignal* current_ = nullptr;
    bool pending_ = false;
};

TransportError probeAborted()
{
    return TransportError(TransportFailure::socketOther, QStringLiteral("probe aborted"));
}

std::optional<qint64> parsedLength(const std::optional<QString>& contentLength)
{
    if (!contentLength)
        return std::nullopt;
    bool ok = false;
    const qint64 n = contentLength->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

qsizetype bodyBytesWanted(const QString& head)
{
    if (HttpHead::statusOf(head) < 500)
        return 0;
    const std::optional<qint64> length = parsedLength(HttpHead::headerOf(head, QStringLiteral("content-length")));
    if (length && *length >= 0)
        return std::min<qint64>(*length, kProbeBodyLimitBytes);
    return kProbeBodyLimitBytes;
}

void takeBody(QByteArray& body, const QByteArray& chunk)
{
    if (chunk.isEmpty() || body.size() >= kProbeBodyLimitBytes)
        return;
    body.append(chunk.left(kProbeBodyLimitBytes - body.size()));
}

}  // namespace platform_net_probes_io

QCoro::Task<HttpHead> readHttpHead(QAbstractSocket* socket, TimerFactory timers)
{
    QPointer<QAbstractSocket> guard(socket);
    EventWait events;
    std::optional<QAbstractSocket::SocketError> streamError;
    events.wakeOn(socket, &QAbstractSocket::readyRead);
    events.wakeOn(socket, &QAbstractSocket::disconnected);
    events.wakeOn(socket, &QAbstractSocket::stateChanged);
    events.wakeOn(socket, &QObject::destroyed);
    if (socket)
        QObject::connect(socket, &QAbstractSocket::errorOccurred, events.context(),
                         [&streamError, &events](QAbstractSocket::SocketError error) {
                             if (!streamError)
                                 streamError = error;
                             events.wake();
                         });

    QByteArray buffer;
    std::optional<HttpHead> head;
    qsizetype wanted = 0;
    bool bodyWaitOver = false;
    std::unique_ptr<OneShotTimer> bodyTimer;
    for (;;) {
        const QByteArray chunk = guard ? guard->readAll() : QByteArray();
        if (!chunk.isEmpty()) {
            if (!head) {
                buffer += chunk;
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0 && buffer.size() > kHttpHeadLimitBytes)
                    throw TransportError(TransportFailure::socketOther, QStringLiteral("http head too long"));
                if (end >= 0) {
                    head.emplace();
                    head->head = QString::fromLatin1(buffer.left(end));
                    wanted = bodyBytesWanted(head->head);
                    takeBody(head->body, buffer.mid(end + 4));
                    buffer.clear();
                }
            } else {
                takeBody(head->body, chunk);
            }
            if (head && head->body.size() >= wanted)
                break;
            if (head && !bodyTimer)
                bodyTimer = timers(kProbeBodyWait, [&bodyWaitOver, &events] {
                    bodyWaitOver = true;
                    events.wake();
                });
        }
        if (head && bodyWaitOver)
            break;
        const bool ended = !guard || guard->state() == QAbstractSocket::UnconnectedState;
        const bool failed = streamError && *streamError != QAbstractSocket::RemoteHostClosedError;
        if (ended || streamError) {
            if (guard && guard->bytesAvailable() > 0)
                continue;   // the last bytes before the end
            if (head)
                break;
            if (failed)
                throw transportErrorOf(*streamError, guard ? guard->errorString() : QString());
            throw TransportError(TransportFailure::socketOther, QStringLiteral("connection closed before http head"));
        }
        co_await events.next();
    }
    co_return *head;
}

QCoro::Task<bool> tunnelResponseBodyIsEmpty(QNetworkReply* body, std::optional<QString> contentLength)
{
    if (const auto length = parsedLength(contentLength); length && *length >= 1)
        co_return false;
    QPointer<QNetworkReply> guard(body);
    EventWait events;
    events.wakeOn(body, &QNetworkReply::readyRead);
    events.wakeOn(body, &QNetworkReply::finished);
    events.wakeOn(body, &QObject::destroyed);
    for (;;) {
        if (!guard)
            co_return true;
        if (guard->bytesAvailable() > 0)
            co_return false;
        if (guard->isFinished())
            co_return true;
        co_await events.next();
    }
}

QCoro::Task<QByteArray> readTunnelResponseHead(QNetworkReply* body, std::optional<QString> contentLength,
                                               TimerFactory timers)
{
    qint64 wanted = kProbeBodyLimitBytes;
    if (const auto length = parsedLength(contentLength); length && *length >= 0 && *length < kProbeBodyLimitBytes)
        wanted = *length;
    QByteArray held;
    if (wanted == 0)
        co_return held;
    QPointer<QNetworkReply> guard(body);
    EventWait events;
    events.wakeOn(body, &QNetworkReply::readyRead);
    events.wakeOn(body, &QNetworkReply::finished);
    events.wakeOn(body, &QObject::destroyed);
    bool expired = false;
    auto limit = timers(kProbeBodyWait, [&expired, &events] {
        expired = true;
        events.wake();
    });
    for (;;) {
        if (guard)
            held += guard->read(wanted - held.size());
        if (held.size() >= wanted || !guard || (guard->isFinished() && guard->bytesAvailable() == 0) || expired)
            break;
        co_await events.next();
    }
    co_return held;
}

TunnelProbeSettings TunnelProbeSettings::fromBuild()
{
    TunnelProbeSettings s;
    const DevOverrides& dev = devOverrides();
    s.probeHost = dev.probeHost.value_or(QString::fromUtf8(build_settings::kProbeHost));
    s.probeIpv4 = dev.probeIpv4.value_or(QString::fromUtf8(build_settings::kProbeIpv4));
    s.captiveHost = dev.captiveHost.value_or(QString::fromUtf8(build_settings::kCaptiveHost));
    if (dev.probePort)
        s.httpsPort = static_cast<quint16>(*dev.probePort);
    if (dev.tunnelProxy) {
        if (const std::optional<HostPort> proxy = hostPortOf(*dev.tunnelProxy))
            s.viaProxy = ProbeProxy{proxy->host, static_cast<quint16>(proxy->port)};
        else
            qWarning("TARNWICK_TUNNEL_PROXY ignored: expected host:port");
    }
    return s;
}

inline namespace platform_net_probes_io {

QNetworkProxy proxyOf(const TunnelProbeSettings& settings)
{
    if (!settings.viaProxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy(QNetworkProxy::Socks5Proxy, settings.viaProxy->host, settings.viaProxy->port);
}

// One stage of the pinned connection: starts it with `begin` and waits for
// `done`, a socket error, the socket going away (an abort) or, when given,
// the time limit.
template <typename DoneSignal>
QCoro::Task<> pinnedStage(QSslSocket* socket, DoneSignal done, std::function<void()> begin, std::optional<Millis> limit,
                          TimerFactory timers)
{
    QPointer<QSslSocket> guard(socket);
    EventWait events;
    std::optional<TransportError> failure;
    bool finished = false;
    bool timedOut = false;
    QObject::connect(socket, done, events.context(), [&finished, &events] {
        finished = true;
        events.wake();
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, events.context(),
                     [&failure, &events, socket](QAbstractSocket::SocketError error) {
                         if (failure)
                             return;
                         // Only a handshake can meet a peer that hangs up.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             failure.emplace(TransportFailure::tlsHandshake,
                                             QStringLiteral("connection closed during TLS handshake"));
                         else
                             failure = transportErrorOf(error, socket->errorString());
                         events.wake();
                     });
    events.wakeOn(socket, &QSslSocket::stateChanged);
    events.wakeOn(socket, &QObject::destroyed);
    std::unique_ptr<OneShotTimer> timer;
    if (limit)
        timer = timers(*limit, [&timedOut, &events] {
            timedOut = true;
            events.wake();
        });
    begin();
    for (;;) {
        if (finished && guard && guard->state() == QAbstractSocket::ConnectedState)
            co_return;
        if (failure)
            throw *failure;
        if (timedOut)
            throw TimeLimitExceeded(*limit);
        if (!guard || guard->state() == QAbstractSocket::UnconnectedState)
            throw probeAborted();
        co_await events.next();
    }
}

void destroySocket(QSslSocket* socket)
{
    if (!socket)
        return;
    socket->abort();
    socket->deleteLater();
}

}  // namespace platform_net_probes_io

PinnedTlsProbe::PinnedTlsProbe(TunnelProbeSettings settings) : settings_(std::move(settings)) {}

PinnedTlsProbe::~PinnedTlsProbe()
{
    destroySocket(socket_);
}

void PinnedTlsProbe::abort()
{
    aborted_ = true;
    QPointer<QSslSocket> socket = std::exchange(socket_, nullptr);
    destroySocket(socket);
}

QCoro::Task<ProbeOutcome> PinnedTlsProbe::run(ProbeStopwatch stopwatch, qint64 connectBudgetMs)
{
    // The owner keeps the probe alive until the run ends (abort() needs it).
    const TunnelProbeSettings settings = settings_;
    std::optional<ProbeOutcome> outcome;
    std::exception_ptr failure;
    QPointer<QSslSocket> socket = new QSslSocket;
    socket_ = socket;
    try {
        if (aborted_)
            throw probeAborted();
        socket->setProxy(proxyOf(settings));
        QSslConfiguration tls = socket->sslConfiguration();
        tls.addCaCertificates(settings.extraRootCertificates);
        socket->setSslConfiguration(tls);
        socket->setPeerVerifyName(settings.probeHost);
        // Named, not written inside the awaits: GCC 12 frees a lambda
        // temporary of a co_await expression twice.
        QSslSocket* raw = socket;
        const QHostAddress address(settings.probeIpv4);
        const quint16 port = settings.httpsPort;
        const std::function<void()> connectTcp = [raw, address, port] { raw->connectToHost(address, port); };
        const std::function<void()> startTls = [raw] { raw->startClientEncryption(); };
        // The connect time-out covers TCP (and the proxy's answer) only.
        co_await pinnedStage(socket, &QSslSocket::connected, connectTcp, Millis(connectBudgetMs), settings.timers);
        if (aborted_ || !socket)
            throw probeAborted();
        co_await pinnedStage(socket, &QSslSocket::encrypted, startTls, std::nullopt, settings.timers);
        if (!socket)
            throw probeAborted();
        socket->write("GET /app/v1/generate_204 HTTP/1.1\r\nHost: " + settings.probeHost.toUtf8() +
                      "\r\nConnection: close\r\nAccept: */*\r\n\r\n");
        socket->flush();
        const HttpHead head = co_await readHttpHead(socket, settings.timers);
        outcome = classifyPinnedHead(head, stopwatch.elapsedMs());
    } catch (...) {
        failure = std::current_exception();
    }
    if (socket_ == socket)
        socket_ = nullptr;
    destroySocket(socket);
    if (!outcome)
        outcome = ProbeOutcome::failure(classifyProbeError(failure), stopwatch.elapsedMs());
    co_return *outcome;
}

QCoro::Task<bool> PinnedTlsProbe::nameResolvesElsewhere(qint64 budgetMs)
{
    if (aborted_ || budgetMs < 1)
        co_return false;
    const TunnelProbeSettings settings = settings_;
    const QHostAddress fixed(settings.probeIpv4);
    try {
        const QList<QHostAddress> answer =
            co_await withTimeLimit(settings.lookup(settings.probeHost), Millis(budgetMs), settings.timers);
        for (const QHostAddress& a : answer)
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isEqual(fixed))
                co_return true;
    } catch (...) {
    }
    co_return false;
}

// --- The hedge ----------------------------------------------------------------

inline namespace platform_net_probes_io {

int rankOf(const ProbeOutcome& outcome)
{
    return probeOutcomeRank(outcome.outcome().value_or(QString()));
}

// At equal rank the primary wins over the fallback; either wins over the
// time-out.
ProbeOutcome selectInformative(const std::optional<ProbeOutcome>& primary, const std::optional<ProbeOutcome>& fallback,
                               const ProbeOutcome& timeout)
{
    ProbeOutcome choice = timeout;
    if (fallback && rankOf(*fallback) > rankOf(choice))
        choice = *fallback;
    if (primary && rankOf(*primary) >= rankOf(choice))
        choice = *primary;
    return choice;
}

const QString kStateIdle = QStringLiteral("idle");
const QString kStatePending = QStringLiteral("pending");
const QString kStateOk = QStringLiteral("ok");

// One hedge in flight. Every event first checks that no result is set:
// the first event that sets one wins, later ones are dropped.
class Hedge : public std::enable_shared_from_this<Hedge> {
public:
    Hedge(std::function<void()> abort, ProbeAction fallback, UptimeClock uptime)
        : abort_(std::move(abort)), fallback_(std::move(fallback)), uptime_(std::move(uptime)), start_(uptime_())
    {
    }

    OneShotSignal completed;
    std::optional<ProbeOutcome> result;
    std::unique_ptr<OneShotTimer> fallbackTimer;
    std::unique_ptr<OneShotTimer> deadline;

    qint64 elapsed() const { return (uptime_() - start_).count(); }
    bool open() const { return !result; }

    void start(ProbeAction primary) { launch(std::move(primary), true); }

    void onPrimary(const ProbeOutcome& outcome)
    {
        if (!open())
            return;
        if (outcome.ok()) {
            fallbackTimer.reset();
            finish(ProbeOutcome::success(elapsed(), {false, kStateOk, fallbackWord()}));
            return;
        }
        primary_ = outcome;
        fallbackTimer.reset();
        startFallback();
        tryFinish();
    }

    void onFallback(const ProbeOutcome& outcome)
    {
        if (!open())
            return;
        if (outcome.ok()) {
            finish(ProbeOutcome::success(elapsed(), {true, primaryWord(), kStateOk}));
            return;
        }
        fallbackOutcome_ = outcome;
        tryFinish();
    }

    void onFallbackDue()
    {
        if (open())
            startFallback();
    }

    void onDeadline()
    {
        if (!open())
            return;
        const qint64 ms = elapsed();
        // The result is set before the abort: failures the abort itself
        // causes must not decide the hedge.
        result = selectInformative(primary_, fallbackOutcome_, ProbeOutcome::failure(probe_code::kConnectTimeout, ms))
                     .withElapsed(ms, primaryWord(), fallbackWord());
        try {
            if (abort_)
                abort_();
        } catch (...) {
        }
        completed.fire();
    }

private:
    QString primaryWord() const { return primary_ ? primary_->outcome().value_or(kStateOk) : kStatePending; }
    QString fallbackWord() const
    {
        if (!fallbackStarted_)
            return kStateIdle;
        return fallbackOutcome_ ? fallbackOutcome_->outcome().value_or(kStateOk) : kStatePending;
    }

    void startFallback()
    {
        if (std::exchange(fallbackStarted_, true))
            return;
        launch(fallback_, false);
    }

    void tryFinish()
    {
        if (!open() || !primary_ || !fallbackOutcome_)
            return;
        const qint64 ms = elapsed();
        finish(selectInformative(primary_, fallbackOutcome_, ProbeOutcome::failure(probe_code::kConnectTimeout, ms))
                   .withElapsed(ms, primaryWord(), fallbackWord()));
    }

    void finish(ProbeOutcome outcome)
    {
        if (!open())
            return;
        result = std::move(outcome);
        completed.fire();
    }

    void launch(ProbeAction action, bool primary);

    std::function<void()> abort_;
    ProbeAction fallback_;
    UptimeClock uptime_;
    Millis start_;
    std::optional<ProbeOutcome> primary_;
    std::optional<ProbeOutcome> fallbackOutcome_;
    bool fallbackStarted_ = false;
};

// Runs one probe and hands its outcome to the hedge; an exception becomes a
// failure at the hedge's elapsed time.
QCoro::Task<> guardedProbe(std::shared_ptr<Hedge> hedge, ProbeAction action, bool primary)
{
    std::optional<ProbeOutcome> outcome;
    try {
        outcome = co_await action();
    } catch (...) {
        outcome = ProbeOutcome::failure(classifyProbeError(std::current_exception()), hedge->elapsed());
    }
    if (primary)
        hedge->onPrimary(*outcome);
    else
        hedge->onFallback(*outcome);
}

void Hedge::launch(ProbeAction action, bool primary)
{
    startDetached(guardedProbe(shared_from_this(), std::move(action), primary), LogSink(),
                  QStringLiteral("tunnel probe"));
}

}  // namespace platform_net_probes_io

QCoro::Task<ProbeOutcome> runHedgedTunnelProbe(std::function<void()> abort, ProbeAction fallback,
                                               ProbeAction primary, qint64 budgetMs, TimerFactory timers,
                                               UptimeClock uptime)
{
    if (budgetMs <= 0) {
        try {
            if (abort)
                abort();
        } catch (...) {
        }
        co_return ProbeOutcome::failure(probe_code::kConnectTimeout, 0, {.p2Primary = kStateIdle, .p2Fallback = kStateIdle});
    }
    auto hedge = std::make_shared<Hedge>(std::move(abort), std::move(fallback), std::move(uptime));
    hedge->start(std::move(primary));
    if (hedge->open()) {
        std::weak_ptr<Hedge> weak = hedge;
        hedge->fallbackTimer = timers(kFallbackProbeDelay, [weak] {
            if (auto h = weak.lock())
                h->onFallbackDue();
        });
        hedge->deadline = timers(Millis(budgetMs), [weak] {
            if (auto h = weak.lock())
                h->onDeadline();
        });
    }
    co_await hedge->completed.wait();
    hedge->fallbackTimer.reset();
    hedge->deadline.reset();
    co_return *hedge->result;
}

// --- The two probes ---------------------------------------------------------

inline namespace platform_net_probes_io {

// One HTTP client of a probe. Closing it aborts its open request.
class ProbeHttpClient {
public:
    explicit ProbeHttpClient(const TunnelProbeSettings& settings)
        : manager_(new QNetworkAccessManager), extraRoots_(settings.extraRootCertificates)
    {
        manager_->setProxy(proxyOf(settings));
        manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    ~ProbeHttpClient() { close(); }
    ProbeHttpClient(const ProbeHttpClient&) = delete;
    ProbeHttpClient& operator=(const ProbeHttpClient&) = delete;

    QNetworkReply* get(const QUrl& url)
    {
        if (closed_ || !manager_)
            return nullptr;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (url.scheme() == QLatin1String("https") && !extraRoots_.isEmpty()) {
            QSslConfiguration tls = request.sslConfiguration();
            tls.addCaCertificates(extraRoots_);
            request.setSslConfiguration(tls);
        }
        reply_ = manager_->get(request);
        return reply_;
    }

    void close()
    {
        if (std::exchange(closed_, true))
            return;
        QPointer<QNetworkAccessManager> manager = manager_;
        if (QPointer<QNetworkReply> reply = reply_)
            reply->abort();
        if (manager)
            manager->deleteLater();
    }

private:
    QPointer<QNetworkAccessManager> manager_;
    QPointer<QNetworkReply> reply_;
    QList<QSslCertificate> extraRoots_;
    bool closed_ = false;
};

std::optional<QString> replyHeader(const QNetworkReply* reply, const QByteArray& name)
{
    if (!reply->hasRawHeader(name))
        return std::nullopt;
    return QString::fromLatin1(reply->rawHeader(name));
}

// A GET through one of the probe clients, redirects not followed; below 500
// only whether the body is empty matters, from 500 its first bytes.
QCoro::Task<ProbeOutcome> fetchTunnelProbe(std::shared_ptr<ProbeHttpClient> client, QUrl url,
                                           ProbeStopwatch stopwatch, bool primary, TimerFactory timers)
{
    std::optional<ProbeOutcome> outcome;
    std::exception_ptr failure;
    QPointer<QNetworkReply> reply = client->get(url);
    try {
        if (!reply)
            throw probeAborted();
        {
            EventWait events;
            events.wakeOn(reply.data(), &QNetworkReply::metaDataChanged);
            events.wakeOn(reply.data(), &QNetworkReply::readyRead);
            events.wakeOn(reply.data(), &QNetworkReply::finished);
            events.wakeOn(reply.data(), &QObject::destroyed);
            while (reply && !reply->isFinished() &&
                   !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                co_await events.next();
        }
        if (!reply)
            throw probeAborted();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            throw transportErrorOf(reply->error(), reply->errorString(), false, false);
        const int status = statusValue.toInt();
        const std::optional<QString> server = replyHeader(reply, "server");
        const std::optional<QString> viaTunnel = replyHeader(reply, "x-via-tunnel");
        const std::optional<QString> contentLength = replyHeader(reply, "content-length");
        QByteArray body;
        bool bodyIsEmpty = true;
        if (status < 500) {
            bodyIsEmpty = co_await tunnelResponseBodyIsEmpty(reply, contentLength);
            if (!bodyIsEmpty)
                body = QByteArray(1, '.');
        } else {
            body = co_await readTunnelResponseHead(reply, contentLength, timers);
            bodyIsEmpty = body.isEmpty();
        }
        const qint64 ms = stopwatch.elapsedMs();
        outcome = primary ? classifyPrimaryTunnelHttpProbe(body, ms, bodyIsEmpty, server, status, viaTunnel)
                          : classifyTunnelHttpProbe(body, ms, bodyIsEmpty, server, status);
    } catch (...) {
        failure = std::current_exception();
    }
    if (reply) {
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    if (!outcome)
        outcome = ProbeOutcome::failure(classifyProbeError(failure), stopwatch.elapsedMs());
    co_return *outcome;
}

// The scheme's default port is left out, as a client writes the URL.
QUrl probeUrl(const QString& scheme, const QString& host, quint16 port, quint16 defaultPort, const QString& path)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    if (port != defaultPort)
        url.setPort(port);
    url.setPath(path);
    return url;
}

QUrl primaryProbeUrl(const TunnelProbeSettings& settings)
{
    return probeUrl(QStringLiteral("https"), settings.probeHost, settings.httpsPort, 443,
                    QStringLiteral("/app/v1/generate_204"));
}

QUrl fallbackProbeUrl(const TunnelProbeSettings& settings)
{
    return probeUrl(QStringLiteral("http"), settings.captiveHost, settings.httpPort, 80, QStringLiteral("/generate_204"));
}

QCoro::Task<ProbeOutcome> primaryBranch(std::shared_ptr<PinnedTlsProbe> pinned, std::shared_ptr<ProbeHttpClient> client,
                                        TunnelProbeSettings settings, qint64 budgetMs)
{
    const ProbeStopwatch stopwatch = ProbeStopwatch::startNow(settings.uptime);
    const qint64 connectBudget = pinnedConnectBudgetMs(budgetMs);
    const ProbeOutcome pinnedOutcome = co_await pinned->run(stopwatch, connectBudget);
    if (pinnedOutcome.ok())
        co_return pinnedOutcome;
    // A pinned connect that timed out is the verdict unless the name has
    // moved: then the fixed address may simply be stale.
    if (pinnedOutcome.outcome() == probe_code::kConnectTimeout) {
        const bool moved = co_await pinned->nameResolvesElsewhere(budgetMs - connectBudget);
        if (!moved)
            co_return pinnedOutcome;
    }
    co_return co_await fetchTunnelProbe(client, primaryProbeUrl(settings), stopwatch, true, settings.timers);
}

QCoro::Task<ProbeOutcome> fallbackBranch(std::shared_ptr<ProbeHttpClient> client, TunnelProbeSettings settings)
{
    const ProbeStopwatch stopwatch = ProbeStopwatch::startNow(settings.uptime);
    co_return co_await fetchTunnelProbe(client, fallbackProbeUrl(settings), stopwatch, false, settings.timers);
}

}  // namespace platform_net_probes_io

QCoro::Task<ProbeOutcome> timedTunnelProbe(qint64 budgetMs, TunnelProbeSettings settings)
{
    auto primaryClient = std::make_shared<ProbeHttpClient>(settings);
    auto fallbackClient = std::make_shared<ProbeHttpClient>(settings);
    auto pinned = std::make_shared<PinnedTlsProbe>(settings);
    const std::function<void()> abortAll = [pinned, primaryClient, fallbackClient] {
        pinned->abort();
        primaryClient->close();
        fallbackClient->close();
    };
    const ProbeAction primary = [pinned, primaryClient, settings, budgetMs] {
        return primaryBranch(pinned, primaryClient, settings, budgetMs);
    };
    const ProbeAction fallback = [fallbackClient, settings] { return fallbackBranch(fallbackClient, settings); };
    std::optional<ProbeOutcome> outcome;
    try {
        outcome = co_await runHedgedTunnelProbe(abortAll, fallback, primary, budgetMs, settings.timers, settings.uptime);
    } catch (...) {
        outcome = ProbeOutcome::failure(classifyProbeError(std::current_exception()), 0);
    }
    // The losing probe ends here; its late outcome finds the hedge closed.
    abortAll();
    co_return *outcome;
}

// --- End of tunnel probes ----------------------------------------------------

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
        break;
    }
    // A socket failure known by neither its kind nor its code: what its text says.
    const QString& message = transport->message();
    if (message.startsWith(QLatin1String("Failed host lookup")))
        return kDns;
    if (message.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return kConnectTimeout;
    return kOther;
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

inline namespace platform_net_probes_io {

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

}  // namespace platform_net_probes_io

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
