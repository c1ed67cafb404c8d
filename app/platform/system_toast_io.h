// The app's end of "tarnwick/notify": system notifications (balloons), the
// Dock attention request, the notification permission and the events the
// window program sends back (shown, clicked, permission answered). All of it
// is top-level functions over one process-wide state; the window program's
// bridge is the other end.
#pragma once

#include "core/notification_auth.h"
#include "core/timers.h"
#include "runtime/method_channel.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

inline constexpr char kNotifyChannel[] = "tarnwick/notify";

// The outcome of one notification request; `text()` goes into the app log.
struct SystemToastResult {
    static inline const QString kChannel = QStringLiteral("Центр уведомлений");
    static inline const QString kChannelNoClick = QStringLiteral("Центр уведомлений, клик недоступен");

    bool shown = false;      // the system confirmed the display
    bool accepted = false;   // taken, display not confirmed (waiting for permission or for the confirmation)
    bool pending = false;    // only: the notification waits for the answer to the permission prompt
    QString channel = kChannel;
    std::optional<QString> detail;

    QString text() const;
    friend bool operator==(const SystemToastResult&, const SystemToastResult&) = default;
};

struct TaskbarFlashResult {
    bool requested = false;
    QString reason;
    friend bool operator==(const TaskbarFlashResult&, const TaskbarFlashResult&) = default;
};

// The process-wide state of the channel end. Tests point it at their own
// bus and timers with reset().
class SystemToastIo {
public:
    static SystemToastIo& instance();

    // Forgets everything (the handler too) and uses `bus` and `timers` from now on.
    void reset(ChannelBus* bus = ChannelBus::instance(), TimerFactory timers = defaultTimerFactory());

    QCoro::Task<SystemToastResult> showSystemToast(QString title, QString body, std::function<void()> onClick);
    QCoro::Task<TaskbarFlashResult> flashTaskbar();
    QCoro::Task<> stopTaskbarFlash();
    void setUnknownBalloonClickHandler(std::function<void()> onClick);
    QCoro::Task<std::optional<NotificationAuth>> readNotificationAuth();
    QCoro::Task<std::optional<NotificationAuth>> requestNotificationAuth();
    QCoro::Task<bool> openNotificationSettings();
    void setNotificationAuthListener(std::function<void(const NotificationAuthAnswer&)> listener);

private:
    static constexpr Millis kShowWait{1'200};
    static constexpr qsizetype kClickLimit = 8;
    struct ShowWait;

    SystemToastIo();
    bool installHandler();
    void handle(const MethodCall& call, ChannelResult result);
    qint64 eventId(const QVariant& argument) const;
    void completeShow(qint64 id, std::optional<QString> text);
    void click(qint64 id);
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {});

    ChannelBus* bus_ = nullptr;
    TimerFactory timers_;
    std::vector<std::pair<qint64, std::function<void()>>> pendingClicks_;
    std::vector<std::pair<qint64, std::shared_ptr<ShowWait>>> awaitingShow_;
    // Confirmations that came before their request's reply was read (both
    // travel the event loop, and the event can overtake the reply's reader).
    std::vector<std::pair<qint64, std::optional<QString>>> earlyShows_;
    qint64 lastId_ = 0;
    bool handlerInstalled_ = false;
    std::function<void()> fallbackClick_;
    std::function<void(const NotificationAuthAnswer&)> authListener_;
    bool flashRequested_ = false;
    // Bumped by reset(): work of an earlier state leaves the new one alone.
    int epoch_ = 0;
};

// The app's functions over the one state.
QCoro::Task<SystemToastResult> showSystemToast(QString title, QString body, std::function<void()> onClick);
QCoro::Task<TaskbarFlashResult> flashTaskbar();
QCoro::Task<> stopTaskbarFlash();
void setUnknownBalloonClickHandler(std::function<void()> onClick);
// read, request, open settings, set listener.
const NotificationAuthHooks& notificationAuthHooks();
