#include "core/heartbeat.h"

#include "core/format_exception.h"
#include "core/shared_task.h"
#include "core/text_cut.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "core/hasher.h"

#include <QUrlQuery>

#include <cmath>

using namespace std::chrono_literals;

namespace {

const QString kFromPulse = QStringLiteral("пульс");
const QString kFromWait = QStringLiteral("ожидание");
constexpr qsizetype kPreviewLimit = 120;
constexpr qsizetype kRevTextLimit = 64;
constexpr qsizetype kOfferIdLimit = 128;

// A finite number truncated to a whole one, kept inside what a qint64 holds.
std::optional<qint64> wholeNumber(const Json& answer, const char* key)
{
    const auto n = json_read::number(answer, key);
    if (!n)
        return std::nullopt;
    return static_cast<qint64>(std::clamp(std::trunc(*n), -9.0e15, 9.0e15));
}

std::optional<QString> rawText(const Json& answer, const char* key)
{
    const Json* v = json_read::member(answer, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

QString orDash(const std::optional<qint64>& v)
{
    return v ? QString::number(*v) : QStringLiteral("—");
}

QString orDash(const std::optional<QString>& v)
{
    return v ? *v : QStringLiteral("—");
}

QString changeText(const QString& name, const QString& oldRev, const QString& newRev, const QString& source)
{
    return name + QLatin1Char(' ') + oldRev + QStringLiteral(" → ") + newRev + QStringLiteral(" (") + source +
           QLatin1Char(')');
}

// 1-64 characters once trimmed, no whitespace inside.
std::optional<QString> revisionText(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty() || text.size() > kRevTextLimit)
        return std::nullopt;
    for (const QChar c : text)
        if (c.isSpace())
            return std::nullopt;
    return text;
}

// A consumer that throws must not keep the next key from being applied.
template <typename Fn, typename... Args>
void guarded(const Fn& fn, Args&&... args) noexcept
{
    if (!fn)
        return;
    try {
        fn(std::forward<Args>(args)...);
    } catch (...) {
    }
}

qint64 wholeSeconds(Millis d)
{
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// ---- the request -------------------------------------------------------------

QString wire(AppPulseState state)
{
    switch (state) {
    case AppPulseState::connecting:
        return QStringLiteral("connecting");
    case AppPulseState::connected:
        return QStringLiteral("connected");
    case AppPulseState::idle:
        break;
    }
    return QStringLiteral("idle");
}

QString wire(AccessKeySource source)
{
    switch (source) {
    case AccessKeySource::manual:
        return QStringLiteral("manual");
    case AccessKeySource::server:
        return QStringLiteral("server");
    case AccessKeySource::none:
        break;
    }
    return QStringLiteral("none");
}

QString accessKeyFingerprint(const QString& key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        return QString();
    return Sha256Hasher::shared().sha256Hex(trimmed.toUtf8()).left(16);
}

Json HeartbeatSnapshot::toJson() const
{
    Json out = Json::object();
    out["state"] = jsonText(wire(state));
    out["sinceS"] = sinceS;
    out["uptimeS"] = uptimeS;
    out["launchSeq"] = launchSeq;
    if (node && !node->isEmpty())
        out["node"] = jsonText(*node);
    out["sessionUp"] = sessionUp;
    out["sessionDown"] = sessionDown;
    if (!keyFp.isEmpty())
        out["keyFp"] = jsonText(keyFp);
    out["keySource"] = jsonText(wire(keySource));
    return out;
}

QList<std::pair<QString, QString>> HeartbeatWaitRequest::query() const
{
    QList<std::pair<QString, QString>> out{{QStringLiteral("wait"), QString::number(wholeSeconds(wait))}};
    if (since)
        out.append({QStringLiteral("since"), QString::number(*since)});
    return out;
}

QString HeartbeatWaitRequest::toString() const
{
    QString text = QStringLiteral("wait=") + QString::number(wholeSeconds(wait));
    if (since)
        text += QStringLiteral(" since=") + QString::number(*since);
    return text;
}

QUrl heartbeatUrl(const QString& apiBase, const HeartbeatWaitRequest* plan)
{
    QUrl url(apiBase + kHeartbeatPath);
    if (plan) {
        QUrlQuery query;
        for (const auto& [key, value] : plan->query())
            query.addQueryItem(key, value);
        url.setQuery(query);
    }
    return url;
}

HeartbeatHttpError::HeartbeatHttpError(int status, std::optional<Millis> retryAfter)
    : std::runtime_error("HeartbeatHttpError: heartbeat HTTP " + std::to_string(status)),
      status_(status),
      retryAfter_(retryAfter)
{
}

HeartbeatHttpError HeartbeatHttpError::fromResponse(int status, const QMap<QString, QString>& headers)
{
    std::optional<Millis> retryAfter;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().toLower() != QLatin1String("retry-after"))
            continue;
        bool ok = false;
        const qint64 seconds = it.value().trimmed().toLongLong(&ok);
        if (ok && seconds >= 0)
            retryAfter = std::chrono::seconds(seconds);
        break;
    }
    return HeartbeatHttpError(status, retryAfter);
}

QString HeartbeatHttpError::toString() const
{
    return QStringLiteral("heartbeat HTTP ") + QString::number(status_);
}

HeartbeatWaitHttpError::HeartbeatWaitHttpError(int status)
    : std::runtime_error("heartbeat wait HTTP " + std::to_string(status))
{
}

std::optional<Json> readHeartbeatAnswer(const HttpResult& reply)
{
    if (reply.body.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<Json> decoded = json_read::parse(reply.body.toUtf8());
    if (!decoded)
        throw FormatException(QStringLiteral("heartbeat answer is not JSON"));
    if (!decoded->is_object())
        return std::nullopt;
    return decoded;
}

std::optional<Json> heartbeatReply(const HttpResult& reply, bool longPoll)
{
    if (reply.status > 299) {
        if (longPoll)
            throw HeartbeatWaitHttpError(reply.status);
        throw HeartbeatHttpError::fromResponse(reply.status, reply.headers);
    }
    return readHeartbeatAnswer(reply);
}

// ---- the answer's records ----------------------------------------------------------

QString HeartbeatSubRevChange::toString() const
{
    return changeText(QStringLiteral("subRev"), orDash(oldRev), QString::number(newRev), source);
}

QString HeartbeatBypassRevChange::toString() const
{
    return changeText(QStringLiteral("bypassRev"), orDash(oldRev), newRev, source);
}

QString HeartbeatIpRangesRevChange::toString() const
{
    return changeText(QStringLiteral("ipRangesRev"), orDash(oldRev), newRev, source);
}

std::optional<HeartbeatNotices> HeartbeatNotices::parse(const Json& answer)
{
    HeartbeatNotices n;
    n.supportUnread = wholeNumber(answer, "supportUnread");
    if (const auto id = wholeNumber(answer, "supportLastMessageId"); id && *id > 0)
        n.supportLastMessageId = id;
    if (const auto preview = rawText(answer, "supportPreview")) {
        QString tidy = preview->simplified();
        if (tidy.size() > kPreviewLimit)
            tidy = cutWithEllipsis(tidy, kPreviewLimit - 1);
        if (!tidy.isEmpty())
            n.supportPreview = tidy;
    }
    const Json* pending = json_read::member(answer, "offerPending");
    n.offerPending = pending && pending->is_boolean() && pending->get<bool>();
    if (const auto campaign = rawText(answer, "offerCampaignId"); campaign && !campaign->trimmed().isEmpty())
        n.offerCampaignId = campaign->trimmed();
    if (!n.supportUnread && !n.offerPending)
        return std::nullopt;
    return n;
}

std::optional<HeartbeatPush> HeartbeatPush::parse(const Json* answer, const LogSink& log, const QUrl& reference,
                                                  const SameBackend& sameBackend)
{
    if (!answer)
        return std::nullopt;
    const Json* push = json_read::object(*answer, "push");
    const std::optional<QString> ws = push ? rawText(*push, "ws") : std::nullopt;
    if (!ws || ws->trimmed().isEmpty())
        return std::nullopt;
    const QUrl url(ws->trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const int expectedPort = reference.port(443);
    if (url.scheme() != QLatin1String("wss")) {
        emitLog(log, QStringLiteral("push: канал отклонён — схема ") + url.scheme() + QStringLiteral(", нужен wss"));
        return std::nullopt;
    }
    const bool same = sameBackend ? sameBackend(url.host(), reference.host())
                                  : url.host().compare(reference.host(), Qt::CaseInsensitive) == 0;
    if (!same) {
        emitLog(log, QStringLiteral("push: канал отклонён — чужой хост ") + url.host());
        return std::nullopt;
    }
    if (url.port() != -1 && url.port() != expectedPort) {
        emitLog(log, QStringLiteral("push: канал отклонён — порт ") + QString::number(url.port()) +
                         QStringLiteral(", ждём ") + QString::number(expectedPort));
        return std::nullopt;
    }
    return HeartbeatPush{url};
}

std::optional<HeartbeatUpdateFlag> HeartbeatUpdateFlag::parse(const Json& answer)
{
    const Json* update = json_read::object(answer, "update");
    const std::optional<QString> version = update ? rawText(*update, "version") : std::nullopt;
    if (!version || version->trimmed().isEmpty())
        return std::nullopt;
    const Json* mandatory = json_read::member(*update, "mandatory");
    return HeartbeatUpdateFlag{version->trimmed(), mandatory && mandatory->is_boolean() && mandatory->get<bool>()};
}

QString HeartbeatUpdateFlag::toString() const
{
    return QStringLiteral("update ") + version + (mandatory ? QStringLiteral(" (mandatory)") : QString());
}

std::optional<OfferIdField> parseOfferIdField(const Json& answer)
{
    const Json* value = json_read::member(answer, "offerId");
    if (!value)
        return std::nullopt;
    if (value->is_null())
        return OfferIdField{};
    if (!value->is_string())
        return std::nullopt;
    const QString id = QString::fromStdString(value->get<std::string>()).trimmed();
    if (id.isEmpty() || id.size() > kOfferIdLimit)
        return std::nullopt;
    return OfferIdField{id};
}

// ---- the pulse ----------------------------------------------------------------------

struct HeartbeatPulse::Outcome {
    std::optional<HeartbeatPush> push;
};

HeartbeatPulse::HeartbeatPulse(Callbacks callbacks, QString apiBase)
    : callbacks_(std::move(callbacks)), apiBase_(QUrl(apiBase))
{
    if (!callbacks_.timers)
        callbacks_.timers = defaultTimerFactory();
    if (!callbacks_.clock)
        callbacks_.clock = defaultWallClock();
}

HeartbeatPulse::~HeartbeatPulse() = default;

void HeartbeatPulse::log(const QString& line) const
{
    emitLog(callbacks_.log, line);
}

QDateTime HeartbeatPulse::now() const
{
    return callbacks_.clock();
}

void HeartbeatPulse::start()
{
    if (!enabled)
        return;
    started_ = true;
    arm();
    startDetached(beat(), callbacks_.log, QStringLiteral("пульс"));
}

void HeartbeatPulse::setEnabled(bool on)
{
    enabled = on;
    if (on) {
        started_ = true;
        arm();
        return;
    }
    started_ = false;
    timer_.reset();
    stopKeyPoll(QStringLiteral("stopped"));
}

void HeartbeatPulse::setWaiting(bool on)
{
    if (waiting_ == on)
        return;
    waiting_ = on;
    if (on && enabled && !inFlight_ && waitPlan())
        startDetached(beat(), callbacks_.log, QStringLiteral("пульс"));
}

std::optional<HeartbeatWaitRequest> HeartbeatPulse::waitPlan() const
{
    if (!waiting_ || !longPoll_ || longPollOff_ || beatsBeforeWait_ >= 1)
        return std::nullopt;
    return HeartbeatWaitRequest{*longPoll_, *longPoll_ + kLongPollGrace, subRev};
}

void HeartbeatPulse::arm()
{
    timer_.reset();
    Millis delay = interval_;
    if (waitPlan())
        delay = kLongPollGap;
    else if (keyPoll_)
        delay = keyPoll_->nextPause;
    else if (shortRetry_ && interval_ > kShortRetry)
        delay = kShortRetry;
    timer_ = callbacks_.timers(delay, [this]() { onTick(); });
}

void HeartbeatPulse::onTick()
{
    // The timer that called us stays alive until it returns; only forget it.
    std::unique_ptr<OneShotTimer> fired = std::move(timer_);
    if (!started_ || !enabled || inFlight_)
        return;
    if (keyPoll_) {
        if (const auto word = keyPoll_->beforeBeat(now(), subRev)) {
            stopKeyPoll(*word);
            return;
        }
    }
    startDetached(beat(), callbacks_.log, QStringLiteral("пульс"));
}

bool HeartbeatPulse::keyPollIsCurrent(std::optional<int> used) const
{
    return used && keyPoll_ && keyPollSerial_ == *used;
}

QCoro::Task<> HeartbeatPulse::beat()
{
    if (!enabled || inFlight_)
        co_return;
    inFlight_ = true;
    const std::weak_ptr<char> life = life_;
    const std::optional<HeartbeatWaitRequest> plan = waitPlan();
    const bool normal = !plan;
    const QDateTime startedAt = now();
    std::optional<int> usedKeyPoll;
    if (normal && keyPoll_) {
        usedKeyPoll = keyPollSerial_;
        keyPoll_->noteSent();
    }

    Outcome outcome;
    bool answered = false;
    std::exception_ptr failure;
    try {
        Json body = callbacks_.snapshot ? callbacks_.snapshot().toJson() : Json::object();
        std::optional<Json> answer;
        if (normal)
            answer = co_await withTimeLimit(callbacks_.send(std::move(body)), kBeatLimit, callbacks_.timers);
        else
            answer = co_await withTimeLimit(callbacks_.wait(*plan, std::move(body)), plan->timeout,
                                            callbacks_.timers);
        if (life.expired())
            co_return;
        answered = true;
        applyAnswer(answer, plan, startedAt, usedKeyPoll, outcome);
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired())
        co_return;
    if (failure)
        applyFailure(failure, normal, answered, usedKeyPoll);

    inFlight_ = false;
    if (normal) {
        if (beatsBeforeWait_ > 0)
            --beatsBeforeWait_;
        instantRounds_ = 0;
        guarded(callbacks_.push, outcome.push);
    }
    if (started_ && enabled)
        arm();
}

void HeartbeatPulse::applyAnswer(const std::optional<Json>& answer, const std::optional<HeartbeatWaitRequest>& plan,
                                 const QDateTime& startedAt, std::optional<int> usedKeyPoll, Outcome& outcome)
{
    const bool normal = !plan;
    if (normal)
        shortRetry_ = false;

    ++answers_;
    const QString suffix =
        normal ? QString() : QStringLiteral(" (ожидание ") + QString::number(wholeSeconds(plan->wait)) +
                                 QStringLiteral(" с)");
    QString text = QStringLiteral("ответ пустой (полей нет)");
    if (answer) {
        QStringList keys;
        for (auto it = answer->begin(); it != answer->end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        text = QStringLiteral("ответ ") + keys.join(QLatin1Char(','));
    }
    const QString line = QStringLiteral("пульс #") + QString::number(answers_) + suffix + QStringLiteral(": ") + text;
    if (callbacks_.logRepeat)
        guarded(callbacks_.logRepeat, line, QStringLiteral("пульс") + suffix + QStringLiteral(": ") + text);
    else
        log(line);

    if (normal) {
        outcome.push = HeartbeatPush::parse(answer ? &*answer : nullptr, callbacks_.log, apiBase_,
                                            callbacks_.sameBackend);
        pushSeen_ = outcome.push.has_value();
    }

    const std::optional<qint64> oldSubRev = subRev;
    if (answer)
        applyServerLevers(*answer, normal, normal ? kFromPulse : kFromWait);
    if (!normal)
        noteWaitAnswer(startedAt, oldSubRev);

    if (keyPollIsCurrent(usedKeyPoll)) {
        if (const auto word = keyPoll_->afterDelivered(now(), subRev, answer.has_value()))
            stopKeyPoll(*word);
    }
}

void HeartbeatPulse::applyFailure(std::exception_ptr failure, bool normal, bool answered,
                                  std::optional<int> usedKeyPoll)
{
    int status = 0;
    std::optional<Millis> retryAfter;
    QString reason;
    bool stale = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HeartbeatStaleAnswer&) {
        stale = true;
    } catch (const HeartbeatHttpError& e) {
        status = e.status();
        retryAfter = e.retryAfter();
        reason = QStringLiteral("HeartbeatHttpError");
    } catch (...) {
        reason = currentExceptionTypeName();
    }

    if (stale) {
        log(QStringLiteral("пульс: ответ прежней сессии отброшен"));
        if (normal) {
            shortRetry_ = true;
            pushSeen_ = false;
        }
        return;
    }

    log(QStringLiteral("пульс не ушёл: ") + (status ? QStringLiteral("HTTP ") + QString::number(status) : reason));
    if (!answered) {
        if (keyPollIsCurrent(usedKeyPoll)) {
            if (const auto word = keyPoll_->afterFailed(now(), status, retryAfter))
                stopKeyPoll(*word);
        }
        if (normal) {
            shortRetry_ = pushSeen_;
            pushSeen_ = false;
        }
    }
    if (!normal)
        noteWaitFailure(reason);
}

void HeartbeatPulse::applyServerLevers(const Json& answer, bool fromPulse, const QString& source)
{
    if (const auto v = wholeNumber(answer, "subRev"))
        noteSubRev(*v, source);
    if (const auto v = wholeNumber(answer, "questRev"))
        noteQuestRev(*v, source);
    if (const auto v = wholeNumber(answer, "contentRev"))
        noteContentRev(*v, source);
    if (const auto v = rawText(answer, "bypassRev"))
        noteBypassRev(*v, source);
    if (const auto v = rawText(answer, "ipRangesRev"))
        noteIpRangesRev(*v, source);
    if (const auto v = json_read::boolean(answer, "trialOffer"))
        noteTrialOffer(*v, source);

    if (const auto s = wholeNumber(answer, "longPollS"); s && *s >= 1)
        longPoll_ = std::clamp(Millis(*s * 1000), kMinLongPoll, kMaxLongPoll);
    else if (fromPulse)
        longPoll_.reset();

    if (const auto s = wholeNumber(answer, "intervalS")) {
        const Millis next =
            std::clamp(Millis(std::clamp<qint64>(*s, 0, 10'000'000) * 1000), kMinInterval, kMaxInterval);
        if (next != interval_) {
            interval_ = next;
            if (started_)
                arm();
        }
    }

    if (const auto v = json_read::boolean(answer, "debugLog"))
        debugLog = *v;
    if (const auto v = json_read::boolean(answer, "diagUpload"))
        diagUpload = *v;
    guarded(callbacks_.diagnosticLevers, debugLog, diagUpload);

    const Json* mode = json_read::member(answer, "coreLog");
    if (const auto parsed = mode ? parseCoreLogMode(*mode) : std::nullopt)
        coreLog = *parsed;
    else if (fromPulse && (!mode || mode->is_null()))
        coreLog = CoreLogMode::redacted;
    const Json* rate = json_read::member(answer, "coreLogRate");
    if (const auto parsed = rate ? parseCoreLogRate(*rate) : std::nullopt)
        coreLogRate = *parsed;
    else if (fromPulse && (!rate || rate->is_null()))
        coreLogRate = kDefaultCoreLogRate;
    guarded(callbacks_.coreLogLevers, coreLog, coreLogRate);

    const Json* dns = json_read::member(answer, "dnsRemote");
    if (const auto parsed = dns ? parseRemoteDnsMode(*dns) : std::nullopt)
        dnsRemote = *parsed;
    else if (fromPulse && !dns)
        dnsRemote = RemoteDnsMode::tcp;
    guarded(callbacks_.dnsRemote, dnsRemote);

    if (const auto notices = HeartbeatNotices::parse(answer))
        guarded(callbacks_.pulseNotices, *notices);

    // Only a normal answer speaks for the whole state: a long-poll answer
    // without the key leaves the offer id alone, as with the other resets.
    if (const auto field = parseOfferIdField(answer))
        guarded(callbacks_.offerId, field->offerId, source);
    else if (fromPulse && !json_read::member(answer, "offerId"))
        guarded(callbacks_.offerId, std::optional<QString>(), source);

    if (const QList<ServiceNotice> notices = ServiceNotice::parseList(answer); !notices.isEmpty())
        guarded(callbacks_.serviceNotices, notices);
    if (const QList<BroadcastNotice> broadcasts = BroadcastNotice::parseList(answer);
        fromPulse || !broadcasts.isEmpty())
        guarded(callbacks_.broadcasts, broadcasts, fromPulse, source);

    if (const auto gate = SupportGate::parse(answer, callbacks_.clock))
        guarded(callbacks_.supportGate, *gate);
    if (const auto flag = HeartbeatUpdateFlag::parse(answer))
        guarded(callbacks_.updateFlag, *flag);
}

void HeartbeatPulse::noteWaitAnswer(const QDateTime& startedAt, std::optional<qint64> oldSubRev)
{
    const qint64 elapsedMs = startedAt.msecsTo(now());
    const bool instant = Millis(elapsedMs) < kInstantAnswer;
    instantRounds_ = instant ? instantRounds_ + 1 : 0;
    if (!instant) {
        waitFailures_ = 0;
        return;
    }
    if (subRev == oldSubRev)
        noteWaitFailure(QStringLiteral("ответ за ") + QString::number(elapsedMs) + QStringLiteral(" мс без изменений"));
    else if (instantRounds_ > 4)
        noteWaitFailure(QString::number(instantRounds_) + QStringLiteral(" мгновенных кругов подряд"));
}

void HeartbeatPulse::noteWaitFailure(const QString& reason)
{
    ++waitFailures_;
    beatsBeforeWait_ = 3;
    instantRounds_ = 0;
    if (!fallbackLogged_) {
        fallbackLogged_ = true;
        log(QStringLiteral("пульс: длинное ожидание не сработало (") + reason + QStringLiteral(") — обычное расписание"));
    }
    if (waitFailures_ > 2 && !longPollOff_) {
        longPollOff_ = true;
        log(QStringLiteral("пульс: длинное ожидание выключено до перезапуска"));
    }
}

bool HeartbeatPulse::startKeyPoll(const QString& reason)
{
    if (!enabled || keyPoll_ || (subRev && *subRev != 0))
        return false;
    keyPoll_.emplace(reason, now());
    ++keyPollSerial_;
    log(keyPoll_->startLine());
    if (started_ && !inFlight_)
        arm();
    return true;
}

void HeartbeatPulse::stopKeyPoll(const QString& word)
{
    if (!keyPoll_)
        return;
    const QString line = keyPoll_->stopLine(word, now());
    keyPoll_.reset();
    ++keyPollSerial_;
    log(line);
    if (started_ && enabled && !inFlight_)
        arm();
}

void HeartbeatPulse::forgetSubRev()
{
    if (!subRev)
        return;
    const qint64 old = *subRev;
    subRev.reset();
    log(QStringLiteral("пульс: subRev ") + QString::number(old) + QStringLiteral(" забыт — сменилась сессия"));
}

void HeartbeatPulse::noteSubRev(qint64 value, const QString& source)
{
    if (value < 0)
        return;
    if (keyPoll_ && value != 0)
        stopKeyPoll(QStringLiteral("ready"));
    if (subRev == value)
        return;
    const HeartbeatSubRevChange change{value, subRev, source};
    subRev = value;
    log(QStringLiteral("пульс: ") + change.toString());
    guarded(callbacks_.subRev, change);
}

namespace {

// The one rule of the numbered revisions: negative ignored, equal nothing,
// else stored, logged and handed on.
template <typename Consumer>
void noteCounter(std::optional<qint64>& stored, qint64 value, const QString& name, const QString& source,
                 const LogSink& log, const Consumer& consumer)
{
    if (value < 0 || stored == value)
        return;
    const HeartbeatSubRevChange change{value, stored, source};
    stored = value;
    emitLog(log, QStringLiteral("пульс: ") + changeText(name, orDash(change.oldRev), QString::number(value), source));
    guarded(consumer, change);
}

// The same for the text revisions: trimmed, 1-64 characters, no whitespace.
template <typename Change, typename Consumer>
void noteText(std::optional<QString>& stored, const QString& value, const QString& source, const LogSink& log,
              const Consumer& consumer)
{
    const auto text = revisionText(value);
    if (!text || stored == text)
        return;
    const Change change{*text, stored, source};
    stored = text;
    emitLog(log, QStringLiteral("пульс: ") + change.toString());
    guarded(consumer, change);
}

}  // namespace

void HeartbeatPulse::noteQuestRev(qint64 value, const QString& source)
{
    noteCounter(questRev, value, QStringLiteral("questRev"), source, callbacks_.log, callbacks_.questRev);
}

void HeartbeatPulse::noteContentRev(qint64 value, const QString& source)
{
    noteCounter(contentRev, value, QStringLiteral("contentRev"), source, callbacks_.log, callbacks_.contentRev);
}

void HeartbeatPulse::noteBypassRev(const QString& value, const QString& source)
{
    noteText<HeartbeatBypassRevChange>(bypassRev_, value, source, callbacks_.log, callbacks_.bypassRev);
}

void HeartbeatPulse::noteIpRangesRev(const QString& value, const QString& source)
{
    noteText<HeartbeatIpRangesRevChange>(ipRangesRev_, value, source, callbacks_.log, callbacks_.ipRangesRev);
}

void HeartbeatPulse::noteTrialOffer(bool value, const QString& source)
{
    if (trialOffer == value)
        return;
    trialOffer = value;
    log(QStringLiteral("пульс: trialOffer ") + (value ? QStringLiteral("1") : QStringLiteral("0")) +
        QStringLiteral(" (") + source + QLatin1Char(')'));
    guarded(callbacks_.trialOfferChanged);
}
