#include "tarnwick_macos/notify_bridge.h"

#include <QPointer>
#include <QUuid>

namespace tarnwick_macos {

namespace {

constexpr std::chrono::milliseconds kPendingAfter{2000};
constexpr std::chrono::milliseconds kLateGrantLimit{600'000};
constexpr qsizetype kQueuedClickLimit = 4;

constexpr int kAuthorized = 2;
constexpr int kProvisional = 3;

QVariantMap balloonReply(bool accepted, qint64 id, const QString& error)
{
    return {{QStringLiteral("accepted"), accepted},
            {QStringLiteral("id"), id},
            {QStringLiteral("error"), error},
            {QStringLiteral("clickable"), accepted}};
}

bool allowed(int status)
{
    return status == kAuthorized || status == kProvisional;
}

}  // namespace

// One "showBalloon" that waits for the permission: whichever of the 2 s step
// and the permission's answer comes first decides the reply.
struct NotifyBridge::Ask {
    qint64 number = 0;
    std::chrono::milliseconds start{0};
    bool answered = false;
    std::unique_ptr<PendingDelay> timer;
    ChannelResult reply;
    QString title;
    QString body;
};

NotifyBridge::NotifyBridge(MethodChannel channel, std::unique_ptr<NotificationCenter> center, DelayFunction delay,
                           UptimeNow now, QObject* parent)
    : QObject(parent),
      channel_(std::move(channel)),
      center_(std::move(center)),
      delay_(std::move(delay)),
      now_(std::move(now)),
      launchToken_(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8))
{
    QPointer<NotifyBridge> weak(this);
    channel_.setMethodCallHandler([weak](const MethodCall& call, ChannelResult result) {
        if (weak)
            weak->handle(call, result);
        else
            result.success();
    });
    center_->setResponseHandler([weak](const QString& identifier, bool defaultAction) {
        if (weak && defaultAction)
            weak->deliverClick(weak->numberOf(identifier));
    });
}

NotifyBridge::~NotifyBridge()
{
    center_->setResponseHandler({});
}

QString NotifyBridge::statusWord(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("notDetermined");
    case 1:
        return QStringLiteral("denied");
    case 2:
        return QStringLiteral("authorized");
    case 3:
        return QStringLiteral("provisional");
    default:
        return QStringLiteral("unknown");
    }
}

QVariantMap NotifyBridge::describe(const NotificationSettings& settings)
{
    return {{QStringLiteral("status"), statusWord(settings.status)},
            {QStringLiteral("raw"), settings.status},
            {QStringLiteral("alert"), settings.alert},
            {QStringLiteral("nc"), settings.nc},
            {QStringLiteral("style"), settings.style}};
}

QString NotifyBridge::rawLine(const NotificationSettings& settings)
{
    return QStringLiteral("status=%1 alert=%2 nc=%3 style=%4").arg(settings.status).arg(settings.alert).arg(settings.nc).arg(settings.style);
}

QString NotifyBridge::errorText(const std::optional<PermissionError>& error)
{
    if (!error)
        return QString();
    return error->domain + QLatin1Char('#') + QString::number(error->code) + QLatin1Char(' ') + error->description;
}

QString NotifyBridge::identifier(qint64 number) const
{
    return QStringLiteral("tarnwick-") + launchToken_ + QLatin1Char('-') + QString::number(number);
}

qint64 NotifyBridge::numberOf(const QString& identifier) const
{
    const QString prefix = QStringLiteral("tarnwick-") + launchToken_ + QLatin1Char('-');
    if (!identifier.startsWith(prefix))
        return 0;
    bool ok = false;
    const qint64 number = identifier.mid(prefix.size()).toLongLong(&ok);
    return ok ? number : 0;
}

void NotifyBridge::send(const QString& event, const QVariant& argument)
{
    channel_.invokeMethod(event, argument, [](ChannelReply) {});
}

void NotifyBridge::handle(const MethodCall& call, ChannelResult result)
{
    const QString& method = call.method;
    if (method == QLatin1String("showBalloon")) {
        const QVariantMap arguments = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
        const QVariant title = arguments.value(QStringLiteral("title"));
        const QVariant body = arguments.value(QStringLiteral("body"));
        show(title.typeId() == QMetaType::QString ? title.toString() : QStringLiteral("Tarnwick"),
             body.typeId() == QMetaType::QString ? body.toString() : QString(), result);
    } else if (method == QLatin1String("flashTaskbar")) {
        result.success(requestAttention());
    } else if (method == QLatin1String("stopTaskbarFlash")) {
        stopAttention();
        result.success();
    } else if (method == QLatin1String("ready")) {
        markReady();
        result.success();
    } else if (method == QLatin1String("notifyStatus")) {
        readSettings([result](NotificationSettings settings) { result.success(describe(settings)); });
    } else if (method == QLatin1String("requestNotifications")) {
        requestNotifications(result);
    } else if (method == QLatin1String("openNotificationSettings")) {
        result.success(center_->openSettings());
    } else {
        result.notImplemented();
    }
}

void NotifyBridge::markReady()
{
    if (ready_)
        return;
    ready_ = true;
    const QList<qint64> clicks = std::exchange(queuedClicks_, {});
    for (const qint64 number : clicks)
        send(QStringLiteral("balloonClick"), number);
}

void NotifyBridge::deliverClick(qint64 number)
{
    if (ready_)
        send(QStringLiteral("balloonClick"), number);
    else if (queuedClicks_.size() < kQueuedClickLimit)
        queuedClicks_.append(number);
}

void NotifyBridge::readSettings(std::function<void(NotificationSettings)> body)
{
    QPointer<NotifyBridge> weak(this);
    center_->readSettings([weak, body = std::move(body)](NotificationSettings settings) {
        if (weak)
            body(settings);
    });
}

void NotifyBridge::show(QString title, QString body, ChannelResult reply)
{
    markReady();
    QPointer<NotifyBridge> weak(this);
    readSettings([weak, title, body, reply](NotificationSettings settings) {
        if (!weak)
            return;
        if (allowed(settings.status)) {
            const qint64 number = weak->nextID_++;
            weak->post(number, title, body, reply);
        } else if (settings.status == 0) {
            weak->askThenPost(title, body, reply);
        } else {
            // Nothing is posted and no number is taken.
            reply.success(balloonReply(false, 0, statusWord(settings.status) + QLatin1Char(' ') + rawLine(settings)));
        }
    });
}

void NotifyBridge::post(qint64 number, QString title, QString body, std::optional<ChannelResult> reply)
{
    QPointer<NotifyBridge> weak(this);
    center_->add(identifier(number), title, body, [weak, number, reply](std::optional<QString> error) {
        if (!weak)
            return;
        if (error) {
            if (reply)
                reply->success(balloonReply(false, 0, QStringLiteral("add: ") + *error));
            return;
        }
        if (reply)
            reply->success(balloonReply(true, number, QString()));
        weak->send(QStringLiteral("balloonShow"), number);
    });
}

void NotifyBridge::askThenPost(QString title, QString body, ChannelResult reply)
{
    auto ask = std::make_shared<Ask>(Ask{nextID_++, now_(), false, nullptr, reply, title, body});
    asks_[ask->number] = ask;
    std::weak_ptr<Ask> weakAsk = ask;
    ask->timer = delay_(kPendingAfter, [weakAsk] {
        auto ask = weakAsk.lock();
        if (!ask || ask->answered)
            return;
        ask->answered = true;
        QVariantMap pending = balloonReply(true, ask->number, QString());
        pending.insert(QStringLiteral("pending"), true);
        ask->reply.success(pending);
    });
    QPointer<NotifyBridge> weak(this);
    requestAuthorization(QStringLiteral("toast"), 0, [weak, ask](bool granted, QString error) {
        if (!weak)
            return;
        if (ask->timer)
            ask->timer->cancel();
        weak->asks_.erase(ask->number);
        if (!ask->answered) {
            ask->answered = true;
            if (!granted) {
                const QString text = error.isEmpty() ? QStringLiteral("not_granted") : QStringLiteral("not_granted: ") + error;
                ask->reply.success(balloonReply(false, 0, text));
                return;
            }
            weak->post(ask->number, ask->title, ask->body, ask->reply);
            return;
        }
        // The pending reply went out: App learns of a late post only by "balloonShow".
        if (granted && weak->now_() - ask->start <= kLateGrantLimit)
            weak->post(ask->number, ask->title, ask->body, std::nullopt);
    });
}

void NotifyBridge::requestAuthorization(QString source, int before, Completion completion)
{
    QPointer<NotifyBridge> weak(this);
    center_->requestAuthorization([weak, source, before, completion](bool granted, std::optional<PermissionError> error) {
        if (!weak)
            return;
        const QString text = errorText(error);
        weak->readSettings([weak, source, before, completion, granted, text](NotificationSettings settings) {
            QVariantMap answer = describe(settings);
            answer.insert(QStringLiteral("source"), source);
            answer.insert(QStringLiteral("before"), statusWord(before));
            answer.insert(QStringLiteral("granted"), granted);
            answer.insert(QStringLiteral("error"), text);
            weak->send(QStringLiteral("notifyAuth"), answer);
            completion(granted, text);
        });
    });
}

void NotifyBridge::requestNotifications(ChannelResult reply)
{
    QPointer<NotifyBridge> weak(this);
    readSettings([weak, reply](NotificationSettings settings) {
        QVariantMap answer = describe(settings);
        if (allowed(settings.status)) {
            answer.insert(QStringLiteral("asked"), false);
            reply.success(answer);
            return;
        }
        answer.insert(QStringLiteral("asked"), true);
        reply.success(answer);
        // The outcome reaches App only as "notifyAuth"; a denied status still asks.
        weak->requestAuthorization(QStringLiteral("request"), settings.status, [](bool, QString) {});
    });
}

QVariantMap NotifyBridge::requestAttention()
{
    const AttentionState state = center_->attentionState();
    auto answer = [](bool requested, const char* reason) {
        return QVariantMap{{QStringLiteral("requested"), requested}, {QStringLiteral("reason"), QString::fromLatin1(reason)}};
    };
    if (!state.shown)
        return answer(false, "hidden");
    if (state.active)
        return answer(false, state.keyWindowVisible ? "focused" : "active");
    attentionRequest_ = center_->requestAttention();
    return answer(true, "");
}

void NotifyBridge::stopAttention()
{
    if (attentionRequest_)
        center_->cancelAttention(*attentionRequest_);
    attentionRequest_.reset();
}

}  // namespace tarnwick_macos
