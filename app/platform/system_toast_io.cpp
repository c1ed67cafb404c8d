#include "platform/system_toast_io.h"

#include "core/one_shot_signal.h"

#include <QVariantMap>

#include <algorithm>

namespace {

const QString kNotImplemented = QStringLiteral("канал tarnwick/notify не поднят");

QString errorAnswer(const ChannelCallError& error)
{
    return QStringLiteral("канал ответил ошибкой ") + error.error.code;
}

SystemToastResult notShown(QString detail)
{
    SystemToastResult result;
    result.detail = std::move(detail);
    return result;
}

QString flashReason(const QString& word)
{
    if (word == QLatin1String("hidden"))
        return QStringLiteral("значка в Dock нет");
    if (word == QLatin1String("focused"))
        return QStringLiteral("окно уже активно");
    if (word == QLatin1String("active"))
        return QStringLiteral("программа на переднем плане");
    if (word == QLatin1String("no_window"))
        return QStringLiteral("окна ещё нет");
    return word;
}

bool isTrue(const QVariant& value)
{
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

}  // namespace

QString SystemToastResult::text() const
{
    if (shown)
        return QStringLiteral("показан (") + channel + QLatin1Char(')');
    return QStringLiteral("НЕ показан (") + channel + QStringLiteral(": ") +
           detail.value_or(QStringLiteral("причина неизвестна")) + QLatin1Char(')');
}

struct SystemToastIo::ShowWait {
    OneShotSignal done;
    std::optional<QString> text;   // nothing: displayed
    bool timedOut = false;
    std::unique_ptr<OneShotTimer> timer;
};

SystemToastIo::SystemToastIo() : bus_(ChannelBus::instance()), timers_(defaultTimerFactory()) {}

SystemToastIo& SystemToastIo::instance()
{
    static SystemToastIo state;
    return state;
}

void SystemToastIo::reset(ChannelBus* bus, TimerFactory timers)
{
    if (handlerInstalled_ && bus_)
        bus_->clearHandler(ChannelSide::app, QString::fromLatin1(kNotifyChannel));
    for (auto& [id, wait] : awaitingShow_) {
        wait->timer.reset();
        wait->timedOut = true;
        wait->done.fire();
    }
    awaitingShow_.clear();
    earlyShows_.clear();
    pendingClicks_.clear();
    lastId_ = 0;
    handlerInstalled_ = false;
    fallbackClick_ = nullptr;
    authListener_ = nullptr;
    flashRequested_ = false;
    bus_ = bus;
    timers_ = std::move(timers);
    ++epoch_;
}

QCoro::Task<QVariant> SystemToastIo::call(QString method, QVariant arguments)
{
    MethodChannel channel(QString::fromLatin1(kNotifyChannel), ChannelSide::app, bus_);
    co_return co_await channel.invokeMethod(std::move(method), std::move(arguments));
}

bool SystemToastIo::installHandler()
{
    if (handlerInstalled_)
        return true;
    if (!bus_)
        return false;
    handlerInstalled_ = true;
    MethodChannel channel(QString::fromLatin1(kNotifyChannel), ChannelSide::app, bus_);
    channel.setMethodCallHandler([this](const MethodCall& call, ChannelResult result) { handle(call, result); });
    return true;
}

qint64 SystemToastIo::eventId(const QVariant& argument) const
{
    return channelInteger(argument).value_or(lastId_);
}

void SystemToastIo::handle(const MethodCall& call, ChannelResult result)
{
    const QString& method = call.method;
    if (method == QLatin1String("balloonShow")) {
        completeShow(eventId(call.arguments), std::nullopt);
    } else if (method == QLatin1String("balloonHide")) {
        completeShow(eventId(call.arguments), QStringLiteral("оболочка убрала балун, не показав"));
    } else if (method == QLatin1String("balloonClick")) {
        click(eventId(call.arguments));
    } else if (method == QLatin1String("notifyAuth")) {
        const std::optional<NotificationAuthAnswer> answer = NotificationAuthAnswer::fromEvent(call.arguments);
        if (answer && authListener_) {
            const auto listener = authListener_;
            listener(*answer);
        }
    }
    result.success();
}

void SystemToastIo::completeShow(qint64 id, std::optional<QString> text)
{
    for (auto& [waitingId, wait] : awaitingShow_) {
        if (waitingId != id || wait->done.isDone())
            continue;
        wait->timer.reset();
        wait->text = std::move(text);
        wait->done.fire();
        return;
    }
    earlyShows_.emplace_back(id, std::move(text));
    while (earlyShows_.size() > static_cast<size_t>(kClickLimit))
        earlyShows_.erase(earlyShows_.begin());
}

void SystemToastIo::click(qint64 id)
{
    std::function<void()> found;
    for (auto it = pendingClicks_.begin(); it != pendingClicks_.end(); ++it) {
        if (it->first == id) {
            found = std::move(it->second);
            pendingClicks_.erase(it);
            break;
        }
    }
    // A click on a notification makes every older one stale.
    std::erase_if(pendingClicks_, [id](const auto& entry) { return entry.first <= id; });
    if (found)
        found();
    else if (fallbackClick_) {
        const auto fallback = fallbackClick_;
        fallback();
    }
}

QCoro::Task<SystemToastResult> SystemToastIo::showSystemToast(QString title, QString body,
                                                              std::function<void()> onClick)
{
    installHandler();
    QVariantMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("body"), body);
    QVariant reply;
    try {
        QCoro::Task<QVariant> sent = call(QStringLiteral("showBalloon"), QVariant(arguments));
        reply = co_await std::move(sent);
    } catch (const ChannelNotImplemented&) {
        co_return notShown(kNotImplemented);
    } catch (const ChannelCallError& error) {
        co_return notShown(errorAnswer(error));
    }
    if (!reply.isValid() || reply.isNull())
        co_return notShown(QStringLiteral("плагин вернул пустой ответ"));
    const QVariantMap map = reply.toMap();
    if (!isTrue(map.value(QStringLiteral("accepted"))))
        co_return notShown(QStringLiteral("система отказала: ") + map.value(QStringLiteral("error")).toString());

    const qint64 id = channelInteger(map.value(QStringLiteral("id"))).value_or(lastId_ + 1);
    lastId_ = id;
    std::erase_if(pendingClicks_, [id](const auto& entry) { return entry.first == id; });
    pendingClicks_.emplace_back(id, std::move(onClick));
    while (static_cast<qsizetype>(pendingClicks_.size()) > kClickLimit)
        pendingClicks_.erase(pendingClicks_.begin());

    SystemToastResult result;
    if (isTrue(map.value(QStringLiteral("pending")))) {
        result.accepted = true;
        result.pending = true;
        result.detail = QStringLiteral("ждёт разрешения уведомлений");
        co_return result;
    }

    const int epoch = epoch_;
    auto wait = std::make_shared<ShowWait>();
    awaitingShow_.emplace_back(id, wait);
    std::weak_ptr<ShowWait> weak = wait;
    wait->timer = timers_(kShowWait, [weak] {
        if (auto w = weak.lock(); w && !w->done.isDone()) {
            w->timedOut = true;
            w->text = QStringLiteral("показ не подтверждён");
            w->done.fire();
        }
    });
    for (auto it = earlyShows_.begin(); it != earlyShows_.end(); ++it) {
        if (it->first == id) {
            wait->text = it->second;
            earlyShows_.erase(it);
            wait->done.fire();
            break;
        }
    }
    co_await wait->done.wait();
    if (epoch == epoch_)
        std::erase_if(awaitingShow_, [&wait](const auto& entry) { return entry.second == wait; });
    wait->timer.reset();

    if (!wait->text) {
        result.shown = true;
        result.channel = isTrue(map.value(QStringLiteral("clickable"))) ? SystemToastResult::kChannel
                                                                         : SystemToastResult::kChannelNoClick;
        co_return result;
    }
    result.accepted = wait->timedOut;
    result.detail = QStringLiteral("принято системой, ") + *wait->text;
    co_return result;
}

QCoro::Task<TaskbarFlashResult> SystemToastIo::flashTaskbar()
{
    QVariant reply;
    try {
        reply = co_await call(QStringLiteral("flashTaskbar"));
    } catch (const ChannelNotImplemented&) {
        co_return TaskbarFlashResult{false, kNotImplemented};
    } catch (const ChannelCallError& error) {
        co_return TaskbarFlashResult{false, errorAnswer(error)};
    }
    if (!reply.isValid() || reply.isNull())
        co_return TaskbarFlashResult{false, QStringLiteral("канал молчит")};
    const QVariantMap map = reply.toMap();
    TaskbarFlashResult result;
    result.requested = isTrue(map.value(QStringLiteral("requested")));
    if (result.requested)
        flashRequested_ = true;
    result.reason = flashReason(map.value(QStringLiteral("reason")).toString());
    co_return result;
}

QCoro::Task<> SystemToastIo::stopTaskbarFlash()
{
    if (!flashRequested_)
        co_return;
    flashRequested_ = false;
    try {
        co_await call(QStringLiteral("stopTaskbarFlash"));
    } catch (const ChannelNotImplemented&) {
    } catch (const ChannelCallError&) {
    }
}

void SystemToastIo::setUnknownBalloonClickHandler(std::function<void()> onClick)
{
    fallbackClick_ = std::move(onClick);
    if (!fallbackClick_)
        return;
    if (!installHandler()) {
        handlerInstalled_ = false;
        return;
    }
    // The window program holds clicks back until this word; a failure leaves
    // them held, which is all that can be done about it.
    MethodChannel channel(QString::fromLatin1(kNotifyChannel), ChannelSide::app, bus_);
    channel.invokeMethod(QStringLiteral("ready"), QVariant(), [](ChannelReply) {});
}

QCoro::Task<std::optional<NotificationAuth>> SystemToastIo::readNotificationAuth()
{
    try {
        const QVariant reply = co_await call(QStringLiteral("notifyStatus"));
        co_return NotificationAuth::fromReply(reply);
    } catch (const ChannelNotImplemented&) {
    } catch (const ChannelCallError&) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<NotificationAuth>> SystemToastIo::requestNotificationAuth()
{
    try {
        const QVariant reply = co_await call(QStringLiteral("requestNotifications"));
        co_return NotificationAuth::fromReply(reply);
    } catch (const ChannelNotImplemented&) {
    } catch (const ChannelCallError&) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SystemToastIo::openNotificationSettings()
{
    try {
        const QVariant reply = co_await call(QStringLiteral("openNotificationSettings"));
        co_return isTrue(reply);
    } catch (const ChannelNotImplemented&) {
    } catch (const ChannelCallError&) {
    }
    co_return false;
}

void SystemToastIo::setNotificationAuthListener(std::function<void(const NotificationAuthAnswer&)> listener)
{
    authListener_ = std::move(listener);
    if (authListener_ && !installHandler())
        handlerInstalled_ = false;
}

// ---- the app's functions ----------------------------------------------------------

QCoro::Task<SystemToastResult> showSystemToast(QString title, QString body, std::function<void()> onClick)
{
    return SystemToastIo::instance().showSystemToast(std::move(title), std::move(body), std::move(onClick));
}

QCoro::Task<TaskbarFlashResult> flashTaskbar()
{
    return SystemToastIo::instance().flashTaskbar();
}

QCoro::Task<> stopTaskbarFlash()
{
    return SystemToastIo::instance().stopTaskbarFlash();
}

void setUnknownBalloonClickHandler(std::function<void()> onClick)
{
    SystemToastIo::instance().setUnknownBalloonClickHandler(std::move(onClick));
}

const NotificationAuthHooks& notificationAuthHooks()
{
    static const NotificationAuthHooks hooks{
        [] { return SystemToastIo::instance().readNotificationAuth(); },
        [] { return SystemToastIo::instance().requestNotificationAuth(); },
        [] { return SystemToastIo::instance().openNotificationSettings(); },
        [](std::function<void(const NotificationAuthAnswer&)> listener) {
            SystemToastIo::instance().setNotificationAuthListener(std::move(listener));
        },
    };
    return hooks;
}
