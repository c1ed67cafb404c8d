#include "platform/clash_api_io.h"

#include "core/clash_api_endpoint.h"
#include "core/json_read.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "platform/capped_body.h"
#include "platform/plain_http_stream.h"
#include "core/transport_error.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kNotConfigured = QStringLiteral("clash api controller is not configured");
constexpr int kMinDelayTimeoutMs = 1;
constexpr Millis kDelayGrace{1'500};
// Restart delays by the number of failures before the current one.
constexpr std::array<Millis, 6> kTrafficLadder{1s, 2s, 4s, 8s, 15s, 30s};
// Qt opens at most six connections to one host and queues further requests
// while their time limits already run; a manager with this many requests in
// flight hands new ones to the next.
constexpr int kRequestsPerLane = 6;
// A traffic line is a few dozen bytes; a "line" this long means the stream is broken.
constexpr qsizetype kMaxTrafficLine = 64 * 1024;

constexpr Millis kEndpointBudget{500};
constexpr Millis kSystemPortMinimum{100};
constexpr int kPortDraws = 8;
constexpr quint16 kFirstDrawnPort = 20'000;
constexpr quint16 kLastDrawnPort = 39'999;

// A non-200 answer where the traffic stream was expected.
class TrafficStatusError : public std::runtime_error {
public:
    explicit TrafficStatusError(int status)
        : std::runtime_error("clash api /traffic answered HTTP " + std::to_string(status))
    {
    }
};

QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw TransportError(TransportFailure::undecodableBody, QStringLiteral("body does not decode as UTF-8"));
    return text;
}

}  // namespace

namespace clash_api_detail {

struct Lane {
    QPointer<QNetworkAccessManager> manager;
    int busy = 0;
};

// A request's hold on its lane, given back when the request ends.
class LaneTicket {
public:
    LaneTicket() = default;
    explicit LaneTicket(std::shared_ptr<Lane> lane) : lane_(std::move(lane)) { ++lane_->busy; }
    LaneTicket(LaneTicket&& other) noexcept : lane_(std::move(other.lane_)) {}
    LaneTicket& operator=(LaneTicket&& other) noexcept
    {
        if (this != &other) {
            release();
            lane_ = std::move(other.lane_);
        }
        return *this;
    }
    LaneTicket(const LaneTicket&) = delete;
    LaneTicket& operator=(const LaneTicket&) = delete;
    ~LaneTicket() { release(); }

    QNetworkAccessManager* manager() const { return lane_ ? lane_->manager.data() : nullptr; }
    void release()
    {
        if (lane_) {
            --lane_->busy;
            lane_.reset();
        }
    }

private:
    std::shared_ptr<Lane> lane_;
};

// The body of an open "/traffic" answer as UTF-8 lines. Lines that arrived
// before listen() are delivered first, always from the event loop, never from
// inside listen(). An error, a malformed byte sequence, a line longer than
// kMaxTrafficLine or the end of the body is reported once as a drop; the long
// line also once in the log, with the most the stream ever held. cancel()
// aborts the answer and silences both handlers for good.
class TrafficSubscription : public std::enable_shared_from_this<TrafficSubscription> {
public:
    TrafficSubscription(PlainHttpStream* stream, LogSink log) : stream_(stream), log_(std::move(log)) {}
    ~TrafficSubscription() { cancel(); }

    PlainHttpStream* stream() const { return stream_.data(); }

    void listen(std::function<void(const QString&)> onLine, std::function<void()> onDrop)
    {
        onLine_ = std::move(onLine);
        onDrop_ = std::move(onDrop);
        if (!stream_) {
            QMetaObject::invokeMethod(&context_, [this] { finish(); }, Qt::QueuedConnection);
            return;
        }
        QObject::connect(stream_, &PlainHttpStream::readyRead, &context_, [this] { pump(); });
        QObject::connect(stream_, &PlainHttpStream::finished, &context_, [this] { finish(); });
        QMetaObject::invokeMethod(&context_, [this] {
            if (stream_ && stream_->isFinished())
                finish();
            else
                pump();
        }, Qt::QueuedConnection);
    }

    void cancel()
    {
        ended_ = true;
        if (stream_) {
            PlainHttpStream* stream = stream_;
            stream_.clear();
            QObject::disconnect(stream, nullptr, &context_, nullptr);
            stream->abort();
            stream->deleteLater();
        }
    }

private:
    void pump()
    {
        if (ended_ || !stream_)
            return;
        // A handler may drop the last owner of this subscription.
        const auto keep = shared_from_this();
        while (!ended_ && stream_) {
            const qint64 ready = stream_->bytesAvailable();
            if (ready <= 0)
                return;
            // Never more than one byte past what a line may hold: an endless
            // line is refused at the cap, not read whole first.
            const qint64 room = std::max<qint64>(1, kMaxTrafficLine + 1 - pending_.size());
            const QByteArray chunk = stream_->read(std::min(ready, room));
            if (chunk.isEmpty())
                return;
            pending_ += chunk;
            held_ = std::max(held_, qint64(pending_.size()) + stream_->heldBytes());
            qsizetype nl;
            while (!ended_ && (nl = pending_.indexOf('\n')) >= 0) {
                const QByteArray line = pending_.left(nl);
                pending_.remove(0, nl + 1);
                deliver(line);
            }
            if (!ended_ && pending_.size() > kMaxTrafficLine) {
                emitLog(log_, QStringLiteral("clash api: GET /traffic: a line over the cap of %1 bytes, the stream "
                                             "held %2 bytes — stream dropped")
                                  .arg(kMaxTrafficLine)
                                  .arg(held_));
                drop();
                return;
            }
        }
    }

    // One line, checked as UTF-8 on its own (a line feed never sits inside
    // a UTF-8 sequence, so nothing is split).
    void deliver(QByteArray line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(line);
        if (decoder.hasError()) {
            drop();
            return;
        }
        onLine_(text);
    }

    void finish()
    {
        if (ended_)
            return;
        const auto keep = shared_from_this();
        pump();
        if (ended_)
            return;
        // The last line needs no line feed of its own.
        if (!pending_.isEmpty())
            deliver(std::exchange(pending_, QByteArray()));
        if (!ended_)
            drop();
    }

    void drop()
    {
        const auto keep = shared_from_this();
        const std::function<void()> onDrop = onDrop_;
        cancel();
        if (onDrop)
            onDrop();
    }

    QPointer<PlainHttpStream> stream_;
    LogSink log_;
    QObject context_;
    QByteArray pending_;
    // The most bytes of this stream held at once: the unfinished line and
    // everything of the answer the stream held behind it.
    qint64 held_ = 0;
    std::function<void(const QString&)> onLine_;
    std::function<void()> onDrop_;
    bool ended_ = false;
};

}  // namespace clash_api_detail

using clash_api_detail::LaneTicket;
using clash_api_detail::TrafficSubscription;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
};

// Waits until the reply has finished or is gone (its manager was destroyed).
void wakeOnEnd(QNetworkReply* reply, OneShotSignal& signal)
{
    QObject::connect(reply, &QNetworkReply::finished, &signal, &OneShotSignal::fire);
    QObject::connect(reply, &QObject::destroyed, &signal, &OneShotSignal::fire);
    if (reply->isFinished())
        signal.fire();
}

// Aborts `reply` when `limit` passes before it has finished; `timedOut`
// tells the waiter why it ended.
std::unique_ptr<OneShotTimer> abortAfter(const TimerFactory& timers, Millis limit, QNetworkReply* reply, bool& timedOut)
{
    QPointer<QNetworkReply> guard(reply);
    return timers(limit, [guard, &timedOut]() {
        if (guard && !guard->isFinished()) {
            timedOut = true;
            guard->abort();
        }
    });
}

// What one request may bring back, and where a refusal is reported.
struct AnswerCap {
    BodyKind kind = BodyKind::controlApi;
    int64_t bytes = kControlApiCapBytes;
    LogSink log;
};

AnswerCap controlAnswer(LogSink log)
{
    return {BodyKind::controlApi, kControlApiCapBytes, std::move(log)};
}

AnswerCap connectionsAnswer(LogSink log)
{
    return {BodyKind::controlConnections, kControlConnectionsCapBytes, std::move(log)};
}

// Sends one request and reads the whole answer within `limit`, held up to
// the cap. Throws TransportError: `timeoutMessage` when the limit passed, a
// malformed answer when the body passed its cap (logged; the connection is
// closed), the transport's failure when no complete answer arrived.
QCoro::Task<Answer> exchange(LaneTicket ticket, QNetworkRequest request, QByteArray verb,
                             std::optional<QByteArray> body, TimerFactory timers, Millis limit, QString timeoutMessage,
                             AnswerCap cap)
{
    QNetworkAccessManager* manager = ticket.manager();
    if (!manager)
        throw TransportError(TransportFailure::clientOther, QStringLiteral("clash api client is gone"));
    QNetworkReply* reply = body ? manager->sendCustomRequest(request, verb, *body) : manager->sendCustomRequest(request, verb);
    CappedBody::limitBuffer(reply);
    auto capped = CappedBody::readFrom(reply, cap.kind, cap.bytes);
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    OneShotSignal done;
    wakeOnEnd(reply, done);
    auto timer = abortAfter(timers, limit, reply, timedOut);
    co_await done.wait();
    timer.reset();
    if (!guard)
        throw TransportError(TransportFailure::clientOther, QStringLiteral("clash api client is gone"));
    reply->deleteLater();
    if (!capped->overCap())
        capped->take(reply);
    if (capped->overCap()) {
        const QString text = capped->overCapText(QString::fromLatin1(verb) + QLatin1Char(' ') + request.url().path());
        emitLog(cap.log, QStringLiteral("clash api: ") + text + QStringLiteral(" — connection closed"));
        throw TransportError(TransportFailure::malformedAnswer, text);
    }
    if (timedOut)
        throw TransportError(TransportFailure::timedOut, timeoutMessage);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!isHttpAnswer(reply->error(), status.isValid()))
        throw transportErrorOf(reply->error(), reply->errorString(), status.isValid(), false);
    co_return Answer{status.toInt(), capped->release()};
}

// Opens "/traffic" within `limit`: the subscription once the status is 200,
// else a failure after the answer's body has been read to its end. The
// stream is a child of `owner` and goes with it.
QCoro::Task<std::shared_ptr<TrafficSubscription>> openLines(QPointer<QObject> owner, QUrl url,
                                                            QList<PlainHttpStream::Header> headers, TimerFactory timers,
                                                            Millis limit, LogSink log)
{
    if (!owner)
        throw TransportError(TransportFailure::clientOther, QStringLiteral("clash api client is gone"));
    auto* stream = new PlainHttpStream(url.host(), quint16(url.port()), url.path(QUrl::FullyEncoded).toLatin1(),
                                       std::move(headers), owner);
    auto subscription = std::make_shared<TrafficSubscription>(stream, std::move(log));
    QPointer<PlainHttpStream> guard(stream);
    bool timedOut = false;
    auto timer = timers(limit, [guard, &timedOut]() {
        if (guard && !guard->isFinished()) {
            timedOut = true;
            guard->abort();
        }
    });
    const auto wakeOn = [&guard](OneShotSignal& signal, bool orHead) {
        QObject::connect(guard, &PlainHttpStream::finished, &signal, &OneShotSignal::fire);
        QObject::connect(guard, &QObject::destroyed, &signal, &OneShotSignal::fire);
        if (orHead)
            QObject::connect(guard, &PlainHttpStream::headReceived, &signal, &OneShotSignal::fire);
        if (guard->isFinished() || (orHead && guard->status()))
            signal.fire();
    };

    OneShotSignal head;
    wakeOn(head, true);
    co_await head.wait();
    if (guard && !timedOut && guard->status() == 200) {
        // Body bytes that came with the head stay with the stream for listen().
        co_return subscription;
    }
    if (guard && !timedOut && guard->status()) {
        OneShotSignal done;
        wakeOn(done, false);
        guard->discardBody();
        co_await done.wait();
    }
    if (!guard)
        throw TransportError(TransportFailure::clientOther, QStringLiteral("clash api client is gone"));
    if (timedOut)
        throw TransportError(TransportFailure::timedOut, QStringLiteral("clash traffic open timeout"));
    if (!guard->status())
        throw guard->failure().value_or(
            TransportError(TransportFailure::clientOther, QStringLiteral("clash traffic stream ended unanswered")));
    throw TrafficStatusError(*guard->status());
}

}  // namespace

ClashApiClient::ClashApiClient(QString secret, TimerFactory timerFactory, QObject* parent)
    : QObject(parent),
      secret_(std::move(secret)),
      timerFactory_(std::move(timerFactory)),
      alive_(std::make_shared<bool>(true))
{
    acquireLane();   // the first manager exists from the start
}

ClashApiClient::~ClashApiClient()
{
    *alive_ = false;
    restartTimer_.reset();
    if (auto subscription = std::exchange(trafficSubscription_, nullptr))
        subscription->cancel();
    // Requests still in flight end here: their waits wake up, see the
    // client gone and touch nothing of it.
    for (const auto& lane : client_)
        delete lane->manager.data();
}

LaneTicket ClashApiClient::acquireLane()
{
    for (const auto& lane : client_)
        if (lane->manager && lane->busy < kRequestsPerLane)
            return LaneTicket(lane);
    auto lane = std::make_shared<Lane>();
    lane->manager = new QNetworkAccessManager(this);
    lane->manager->setProxy(QNetworkProxy::NoProxy);
    lane->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client_.push_back(lane);
    return LaneTicket(lane);
}

void ClashApiClient::configureController(QString controller)
{
    requireValidClashApiController(controller);
    if (trafficRunning_)
        throw StateError(QStringLiteral("clash api traffic must stop before endpoint switch"));
    controller_ = std::move(controller);
}

QUrl ClashApiClient::controllerUri(const QByteArray& encodedPath) const
{
    if (!controller_)
        throw StateError(kNotConfigured);
    return QUrl::fromEncoded("http://" + controller_->toLatin1() + encodedPath, QUrl::StrictMode);
}

void ClashApiClient::authorize(QNetworkRequest& request) const
{
    if (!secret_.isEmpty())
        request.setRawHeader("authorization", "Bearer " + secret_.toUtf8());
}

QCoro::Task<bool> ClashApiClient::probeAlive(Millis limit)
{
    try {
        QNetworkRequest request(controllerUri("/version"));
        authorize(request);
        const Answer answer = co_await exchange(acquireLane(), request, "GET", std::nullopt, timerFactory_, limit,
                                                QStringLiteral("clash api probe timeout"), controlAnswer(log_));
        co_return answer.status == 200;
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<NodeDelay> ClashApiClient::proxyDelay(QString tag, QString url, int timeoutMs)
{
    const int timeout = std::clamp(timeoutMs, kMinDelayTimeoutMs, kMaxDelayTestTimeoutMs);
    try {
        const QByteArray target = "/proxies/" + QUrl::toPercentEncoding(tag) + "/delay?url=" +
                                  QUrl::toPercentEncoding(url) + "&timeout=" + QByteArray::number(timeout);
        QNetworkRequest request(controllerUri(target));
        authorize(request);
        const Answer answer = co_await exchange(acquireLane(), request, "GET", std::nullopt, timerFactory_,
                                                Millis(timeout) + kDelayGrace, QStringLiteral("clash delay timeout"),
                                                controlAnswer(log_));
        co_return parseNodeDelayResponse(answer.status, strictUtf8(answer.body));
    } catch (...) {
    }
    co_return NodeDelay{};
}

QCoro::Task<bool> ClashApiClient::selectProxy(QString group, QString name, std::optional<Millis> timeout)
{
    try {
        QNetworkRequest request(controllerUri("/proxies/" + QUrl::toPercentEncoding(group)));
        authorize(request);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        const QByteArray body = jsonCompactBytes(Json{{"name", name.toStdString()}});
        const Answer answer = co_await exchange(acquireLane(), request, "PUT", body, timerFactory_,
                                                timeout.value_or(shortRequestWait_), QStringLiteral("clash select timeout"),
                                                controlAnswer(log_));
        co_return answer.status >= 200 && answer.status <= 299;
    } catch (...) {
    }
    co_return false;
}

// --- The traffic stream -----------------------------------------------------

void ClashApiClient::startTrafficInBackground()
{
    if (!controller_)
        throw StateError(kNotConfigured);
    auto old = std::exchange(trafficSubscription_, nullptr);
    const int generation = ++trafficGeneration_;
    trafficRunning_ = true;
    ++listenGeneration_;
    emitPending_.reset();
    restartPending_.reset();
    dropDuringRestart_.reset();
    restartTimer_.reset();
    restarts_ = 0;
    up_ = 0;
    down_ = 0;
    lastTotals_.reset();
    cancelDetached(std::move(old));
    startDetached(openInitialTrafficStream(generation), {}, QStringLiteral("clash traffic open"));
}

QCoro::Task<> ClashApiClient::stop()
{
    auto old = std::exchange(trafficSubscription_, nullptr);
    ++trafficGeneration_;
    trafficRunning_ = false;
    emitPending_.reset();
    restartPending_.reset();
    dropDuringRestart_.reset();
    ++listenGeneration_;
    restartTimer_.reset();
    restarts_ = 0;
    lastTotals_.reset();
    cancelDetached(std::move(old));
    co_return;
}

void ClashApiClient::cancelDetached(std::shared_ptr<TrafficSubscription> subscription)
{
    // Cancelling only aborts the answer; it completes at once and cannot fail.
    if (subscription)
        subscription->cancel();
}

QCoro::Task<> ClashApiClient::openInitialTrafficStream(int generation)
{
    const auto alive = alive_;
    bool failed = false;
    try {
        co_await openTrafficStream(generation);
    } catch (...) {
        failed = true;
    }
    if (*alive && failed && trafficCurrent(generation))
        scheduleTrafficRestart(generation);
}

QCoro::Task<std::shared_ptr<TrafficSubscription>> ClashApiClient::openTrafficLines()
{
    QNetworkRequest request(controllerUri("/traffic"));
    authorize(request);
    QList<PlainHttpStream::Header> headers;
    for (const QByteArray& name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    return openLines(this, request.url(), std::move(headers), timerFactory_, trafficOpenWait_, log_);
}

QCoro::Task<bool> ClashApiClient::openTrafficStream(int generation)
{
    const auto alive = alive_;
    std::shared_ptr<TrafficSubscription> subscription = co_await openTrafficLines();
    if (!*alive || !trafficCurrent(generation)) {
        // Stale: release the connection at once.
        subscription->cancel();
        co_return false;
    }
    const int stream = ++listenGeneration_;
    subscription->listen([this, generation, stream](const QString& line) { onTrafficLine(line, generation, stream); },
                         [this, generation, stream]() { onTrafficDrop(generation, stream); });
    cancelDetached(std::exchange(trafficSubscription_, subscription));
    co_return true;
}

void ClashApiClient::onTrafficLine(const QString& line, int generation, int stream)
{
    if (!trafficCurrent(generation) || stream != listenGeneration_ || line.trimmed().isEmpty())
        return;
    const std::optional<Json> doc = json_read::parse(line.toUtf8());
    if (!doc || !doc->is_object())
        return;
    restarts_ = 0;
    up_ = json_read::integer(*doc, "up").value_or(0);
    down_ = json_read::integer(*doc, "down").value_or(0);
    if (emitPending_ == generation)
        return;
    emitPending_ = generation;
    // A second without a byte either way cannot have moved the totals: the
    // last ones read stand, and an idle tunnel asks the core nothing more
    // than its stream. The snapshot still comes from the event loop, never
    // from inside the stream's own handler.
    if (up_ == 0 && down_ == 0 && lastTotals_) {
        QMetaObject::invokeMethod(
            this, [this, generation, totals = *lastTotals_] { publishSnapshot(generation, totals); },
            Qt::QueuedConnection);
        return;
    }
    startDetached(emitSnapshot(generation), {}, QStringLiteral("clash traffic snapshot"));
}

QCoro::Task<> ClashApiClient::emitSnapshot(int generation)
{
    const auto alive = alive_;
    const std::optional<Totals> totals = co_await fetchTotals();
    if (!*alive)
        co_return;
    if (totals && trafficCurrent(generation))
        lastTotals_ = totals;
    publishSnapshot(generation, totals.value_or(Totals{}));
}

void ClashApiClient::publishSnapshot(int generation, Totals totals)
{
    const auto alive = alive_;
    if (trafficCurrent(generation)) {
        try {
            emit snapshots(TrafficSnapshot{up_, down_, totals.uploadTotal, totals.downloadTotal});
        } catch (...) {
            // A listener's failure must not stop later snapshots.
        }
        if (!*alive)
            return;
    }
    if (emitPending_ == generation)
        emitPending_.reset();
}

QCoro::Task<std::optional<ClashApiClient::Totals>> ClashApiClient::fetchTotals()
{
    try {
        QNetworkRequest request(controllerUri("/connections"));
        authorize(request);
        const Answer answer = co_await exchange(acquireLane(), request, "GET", std::nullopt, timerFactory_,
                                                shortRequestWait_, QStringLiteral("clash totals timeout"),
                                                connectionsAnswer(log_));
        if (answer.status != 200)
            co_return std::nullopt;
        const std::optional<Json> doc = json_read::parse(strictUtf8(answer.body).toUtf8());
        if (!doc || !doc->is_object())
            co_return std::nullopt;
        co_return Totals{json_read::integer(*doc, "uploadTotal").value_or(0),
                         json_read::integer(*doc, "downloadTotal").value_or(0)};
    } catch (...) {
    }
    co_return std::nullopt;
}

void ClashApiClient::onTrafficDrop(int generation, int stream)
{
    if (!trafficCurrent(generation) || stream != listenGeneration_)
        return;
    if (restartPending_ == generation) {
        dropDuringRestart_ = generation;
        return;
    }
    scheduleTrafficRestart(generation);
}

void ClashApiClient::scheduleTrafficRestart(int generation)
{
    if (!trafficCurrent(generation) || (restartTimer_ && restartTimer_->isActive()))
        return;
    const int failures = restarts_;
    restarts_ = failures + 1;
    if (restarts_ > 2 && onTrafficStreamDown_) {
        const auto alive = alive_;
        try {
            onTrafficStreamDown_();
        } catch (...) {
        }
        // The controller may have stopped or dropped the client meanwhile.
        if (!*alive || !trafficCurrent(generation))
            return;
    }
    const Millis delay = kTrafficLadder[std::min<size_t>(static_cast<size_t>(failures), kTrafficLadder.size() - 1)];
    restartTimer_ = timerFactory_(delay, [this, generation]() {
        if (trafficCurrent(generation))
            startDetached(restartTraffic(generation), {}, QStringLiteral("clash traffic restart"));
    });
}

QCoro::Task<> ClashApiClient::restartTraffic(int generation)
{
    const auto alive = alive_;
    if (!trafficCurrent(generation) || restartPending_ == generation)
        co_return;
    restartPending_ = generation;
    dropDuringRestart_.reset();
    ++listenGeneration_;
    cancelDetached(std::exchange(trafficSubscription_, nullptr));

    bool failed = false;
    try {
        co_await openTrafficStream(generation);
    } catch (...) {
        failed = true;
    }
    if (!*alive)
        co_return;
    const bool droppedMeanwhile = dropDuringRestart_ == generation;
    if (restartPending_ == generation)
        restartPending_.reset();
    if (failed) {
        scheduleTrafficRestart(generation);
        co_return;
    }
    if (dropDuringRestart_ == generation)
        dropDuringRestart_.reset();
    if (droppedMeanwhile)
        scheduleTrafficRestart(generation);
}

// --- Port allocation --------------------------------------------------------

ClashApiPortDraw defaultClashApiPortDraw()
{
    return []() {
        return static_cast<quint16>(QRandomGenerator::system()->bounded(int(kFirstDrawnPort), int(kLastDrawnPort) + 1));
    };
}

namespace {

QCoro::Task<quint16> bindLoopback(quint16 port, Millis)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port))
        throw transportErrorOf(server.serverError(), server.errorString());
    const quint16 bound = server.serverPort();
    server.close();
    co_return bound;
}

// Free when a listener can be bound there within `limit`. A socket failure
// or running out of time means taken; any other failure reaches the caller.
QCoro::Task<bool> portIsFree(LoopbackPortBind bind, quint16 port, Millis limit)
{
    try {
        co_await bind(port, limit);
        co_return true;
    } catch (const TransportError&) {
    } catch (const TimeLimitExceeded&) {
    }
    co_return false;
}

}  // namespace

LoopbackPortBind defaultLoopbackPortBind()
{
    return bindLoopback;
}

QCoro::Task<QString> allocateClashApiEndpoint(ClashApiPortDraw draw, LoopbackPortBind bind, UptimeClock stopwatch)
{
    const Millis started = stopwatch();
    for (int i = 0; i < kPortDraws; ++i) {
        const Millis left = kEndpointBudget - (stopwatch() - started);
        if (left <= Millis(0))
            break;
        const quint16 port = draw();
        if (co_await portIsFree(bind, port, left))
            co_return clashApiControllerForPort(port);
    }
    const Millis left = kEndpointBudget - (stopwatch() - started);
    const quint16 port = co_await bind(0, std::max(left, kSystemPortMinimum));
    co_return clashApiControllerForPort(port);
}
