#include "core/push_link.h"

#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/type_name.h"

#include <cmath>
#include <limits>

namespace {

std::optional<Json> parseObject(const QString& text)
{
    std::optional<Json> parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// Text as sent, without the control-character rule of the defensive reader:
// the access words are compared and logged, never shown.
std::optional<QString> plainText(const Json& object, std::string_view key)
{
    const Json* value = json_read::member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> trimmedOrNone(const Json& object, std::string_view key)
{
    const std::optional<QString> value = plainText(object, key);
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value->trimmed();
}

std::optional<qint64> truncatedNumber(const Json& object, std::string_view key)
{
    const Json* value = json_read::member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    const double whole = std::trunc(number);
    constexpr double kMax = static_cast<double>(std::numeric_limits<qint64>::max());
    if (whole >= kMax)
        return std::numeric_limits<qint64>::max();
    if (whole <= -kMax)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(whole);
}

bool isCloseControl(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

QString oneLineReason(const QString& reason)
{
    QString line;
    bool inRun = false;
    for (const char32_t c : reason.toUcs4()) {
        if (isCloseControl(c)) {
            if (!inRun)
                line += QLatin1Char(' ');
            inRun = true;
            continue;
        }
        inRun = false;
        line += QString::fromUcs4(&c, 1);
    }
    const QList<uint> points = line.trimmed().toUcs4();
    const QList<uint> kept = points.mid(0, 80);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size()).trimmed();
}

QString exceptionTypeName(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (...) {
        return currentExceptionTypeName();
    }
    return QStringLiteral("unknown");
}

QCoro::Task<> closeQuietly(std::shared_ptr<PushSocket> socket)
{
    try {
        co_await socket->close();
    } catch (...) {
        // A socket that fails to close is gone all the same.
    }
}

}  // namespace

std::optional<PushFrame> parsePushFrame(const QString& text)
{
    const std::optional<Json> object = parseObject(text);
    if (!object)
        return std::nullopt;
    const std::optional<QString> type = plainText(*object, "type");
    if (!type)
        return std::nullopt;
    if (*type == QLatin1String("notices")) {
        if (std::optional<HeartbeatNotices> notices = HeartbeatNotices::parse(*object))
            return PushNoticesFrame{std::move(*notices)};
        return std::nullopt;
    }
    if (*type == QLatin1String("pulse"))
        return PushPulseFrame{};
    if (*type == QLatin1String("subscription")) {
        if (const std::optional<qint64> rev = truncatedNumber(*object, "subRev"))
            return PushSubscriptionFrame{*rev};
        return std::nullopt;
    }
    if (*type == QLatin1String("access")) {
        const std::optional<QString> state = trimmedOrNone(*object, "state");
        if (!state)
            return std::nullopt;
        return PushAccessFrame{*state, trimmedOrNone(*object, "expireAt"), trimmedOrNone(*object, "revokedAt")};
    }
    return std::nullopt;
}

std::optional<OfferIdField> pushNoticesOfferId(const QString& text)
{
    const std::optional<Json> object = parseObject(text);
    if (!object || plainText(*object, "type") != QStringLiteral("notices"))
        return std::nullopt;
    // A frame that leaves the key out says nothing about the offer: between
    // two heartbeats a support-only frame must not flip the id to none.
    return parseOfferIdField(*object);
}

QString pushCloseSource(std::optional<int> code, const std::optional<QString>& reason)
{
    if (!code || *code == 1006)
        return QStringLiteral("local");
    if (reason && !reason->trimmed().isEmpty())
        return QStringLiteral("server");
    if (*code == 1001 || *code == 1002 || *code == 1007)
        return QStringLiteral("local");
    return QStringLiteral("server");
}

QString pushCloseFields(std::optional<int> code, const std::optional<QString>& reason)
{
    const QString line = reason ? oneLineReason(*reason) : QString();
    return QStringLiteral("code=") + (code ? QString::number(*code) : QStringLiteral("-")) + QStringLiteral(" reason=") +
           (line.isEmpty() ? QStringLiteral("-") : line);
}

// ---- the link ---------------------------------------------------------------------

PushLink::PushLink(Options options) : options_(std::move(options)) {}

PushLink::~PushLink()
{
    *alive_ = false;
    retryTimer_.reset();
    dropSocket();
}

void PushLink::log(const QString& line) const
{
    if (!options_.log)
        return;
    try {
        options_.log(line);
    } catch (...) {
        // A log sink that throws never breaks the link.
    }
}

template <typename F>
void PushLink::guarded(const QString& subscriber, F&& call)
{
    try {
        call();
    } catch (...) {
        log(QStringLiteral("push: подписчик ") + subscriber + QStringLiteral(" упал (") + currentExceptionTypeName() +
            QLatin1Char(')'));
    }
}

void PushLink::forgetFailures()
{
    failures_ = 0;
    failingUrl_.reset();
    failingToken_.reset();
    retryAt_.reset();
}

void PushLink::setDesired(std::optional<QString> token, std::optional<QUrl> url)
{
    if (token && token->isEmpty())
        token.reset();
    if (!token)
        url.reset();
    if (token == token_ && url == url_)
        return;

    const std::optional<QUrl> previousUrl = url_;
    token_ = std::move(token);
    url_ = std::move(url);
    quietReopen_ = false;
    ++generation_;
    retryTimer_.reset();

    const QDateTime now = options_.clock();
    if (socket_ && connectedAt_ && connectedAt_->msecsTo(now) >= kStableOpen.count())
        forgetFailures();
    dropSocket();

    if (url_) {
        const bool sameFailingPair = failingUrl_ == url_ && failingToken_ == token_;
        if (retryAt_ && sameFailingPair && *retryAt_ > now) {
            const Millis remaining(now.msecsTo(*retryAt_));
            log(QStringLiteral("push: канал объявлен снова, попытка через ") +
                QString::number(remaining.count() / 1000) + QStringLiteral(" с"));
            armRetry(remaining);
            return;
        }
        if (!sameFailingPair)
            forgetFailures();
        startDetached(connect(generation_), options_.log, QStringLiteral("push"));
        return;
    }
    if (previousUrl)
        log(QStringLiteral("push: канал закрыт"));
}

QCoro::Task<> PushLink::connect(int generation)
{
    if (!url_ || !token_)
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<PushSocket> socket;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::shared_ptr<PushSocket>> handshake = options_.connector(*url_, *token_);
        socket = co_await std::move(handshake);
        if (!socket)
            failure = QStringLiteral("unknown");
    } catch (...) {
        failure = currentExceptionTypeName();
    }
    if (!*alive || generation != generation_) {
        // A newer wanted pair owns the link: a late socket goes quietly.
        if (socket)
            startDetached(closeQuietly(socket), {}, QStringLiteral("push close"));
        co_return;
    }
    if (failure) {
        quietReopen_ = false;
        scheduleRetry(QStringLiteral("рукопожатие не удалось (") + *failure + QLatin1Char(')'));
        co_return;
    }

    socket_ = socket;
    connectedAt_ = options_.clock();
    if (quietReopen_)
        quietReopen_ = false;
    else
        log(QStringLiteral("push: канал открыт"));

    PushSocket::Listener listener;
    listener.frame = [this, generation](const QString& text) { onFrame(generation, text); };
    listener.error = [this, generation](std::exception_ptr error) {
        linkDown(generation, QStringLiteral("обрыв ") + exceptionTypeName(error));
    };
    listener.done = [this, generation] { linkDown(generation, closeLine()); };
    socket->listen(std::move(listener));
}

QString PushLink::closeLine() const
{
    const std::optional<int> code = socket_ ? socket_->closeCode() : std::nullopt;
    const std::optional<QString> reason = socket_ ? socket_->closeReason() : std::nullopt;
    const QString life = connectedAt_ ? QString::number(connectedAt_->secsTo(options_.clock())) : QStringLiteral("-");
    return QStringLiteral("канал закрыт by=") + pushCloseSource(code, reason) + QLatin1Char(' ') +
           pushCloseFields(code, reason) + QStringLiteral(" life_s=") + life;
}

void PushLink::linkDown(int generation, const QString& reason)
{
    if (generation != generation_)
        return;
    const bool hadOpened = connectedAt_.has_value();
    const bool stable = hadOpened && connectedAt_->msecsTo(options_.clock()) >= kStableOpen.count();
    if (hadOpened)
        quietReopen_ = true;
    dropSocket();
    if (stable)
        forgetFailures();
    scheduleRetry(reason);
}

void PushLink::scheduleRetry(const QString& reason)
{
    constexpr int kSteps = static_cast<int>(std::size(kLadder));
    const Millis delay = kLadder[std::min(failures_, kSteps - 1)];
    ++failures_;
    failingUrl_ = url_;
    failingToken_ = token_;
    retryAt_ = options_.clock().addMSecs(delay.count());
    log(QStringLiteral("push: ") + reason + QStringLiteral(", переподключение через ") +
        QString::number(delay.count() / 1000) + QStringLiteral(" с"));
    armRetry(delay);
}

void PushLink::armRetry(Millis delay)
{
    retryTimer_.reset();
    const int generation = generation_;
    retryTimer_ = options_.timers(delay, [this, generation] {
        retryTimer_.reset();
        if (generation == generation_)
            startDetached(connect(generation), options_.log, QStringLiteral("push"));
    });
}

void PushLink::dropSocket()
{
    connectedAt_.reset();
    if (!socket_)
        return;
    std::shared_ptr<PushSocket> socket = std::move(socket_);
    socket_.reset();
    socket->unlisten();
    startDetached(closeQuietly(std::move(socket)), {}, QStringLiteral("push close"));
}

void PushLink::onFrame(int generation, const QString& text)
{
    if (generation != generation_)
        return;
    const std::optional<OfferIdField> report = pushNoticesOfferId(text);
    if (report && options_.onOfferId)
        guarded(QStringLiteral("offerId"), [&] { options_.onOfferId(report->offerId); });
    if (generation != generation_)
        return;   // a subscriber moved the link on
    const std::optional<PushFrame> frame = parsePushFrame(text);
    if (!frame) {
        if (!report)
            log(QStringLiteral("push: кадр не разобран (") + QString::number(text.size()) +
                QStringLiteral(" символов)"));
        return;
    }
    if (const auto* notices = std::get_if<PushNoticesFrame>(&*frame)) {
        if (options_.onNotices)
            guarded(QStringLiteral("notices"), [&] { options_.onNotices(notices->notices); });
    } else if (const auto* subscription = std::get_if<PushSubscriptionFrame>(&*frame)) {
        if (options_.onSubscription)
            guarded(QStringLiteral("subscription"), [&] { options_.onSubscription(*subscription); });
    } else if (const auto* access = std::get_if<PushAccessFrame>(&*frame)) {
        if (options_.onAccess)
            guarded(QStringLiteral("access"), [&] { options_.onAccess(*access); });
    } else {
        const QDateTime now = options_.clock();
        if (lastPulseAt_ && lastPulseAt_->msecsTo(now) < kPulseGap.count())
            return;
        lastPulseAt_ = now;
        if (options_.onPulse)
            guarded(QStringLiteral("pulse"), [&] { options_.onPulse(); });
    }
}
