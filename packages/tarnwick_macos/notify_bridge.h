// The native end of "tarnwick/notify": App posts notifications (balloons),
// reads and requests the permission, opens the notification settings and
// asks for the user's attention; the bridge tells App that a notification
// was shown or clicked and how a permission request ended. Clicks that come
// before App handles them wait in a short queue until App says "ready".
//
// A notification met by an undetermined permission waits for the answer: the
// reply goes at the latest after 2 s (then as pending), and a grant that
// comes later still posts it within 600 s of the request.
#pragma once

#include "runtime/method_channel.h"
#include "tarnwick_macos/notification_center.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QList>
#include <QObject>
#include <QVariantMap>

#include <map>
#include <memory>

namespace tarnwick_macos {

inline constexpr char kNotifyChannelName[] = "tarnwick/notify";

class NotifyBridge : public QObject {
    Q_OBJECT
public:
    NotifyBridge(MethodChannel channel, std::unique_ptr<NotificationCenter> center, DelayFunction delay, UptimeNow now,
                 QObject* parent = nullptr);
    ~NotifyBridge() override;

    const MethodChannel& channel() const { return channel_; }
    static QVariantMap describe(const NotificationSettings& settings);
    static QString rawLine(const NotificationSettings& settings);

    // "tarnwick-" + this run's token + "-" + number.
    QString identifier(qint64 number) const;

private:
    // A click on a notification: sent now when App is ready, else queued.
    void deliverClick(qint64 number);
    static QString errorText(const std::optional<PermissionError>& error);
    // The word of a permission status number.
    static QString statusWord(int status);
    // The number of one of this run's identifiers; 0 for any other.
    qint64 numberOf(const QString& identifier) const;
    struct Ask;
    using Completion = std::function<void(bool granted, QString error)>;

    void handle(const MethodCall& call, ChannelResult result);
    void send(const QString& event, const QVariant& argument);
    void markReady();
    void show(QString title, QString body, ChannelResult reply);
    void askThenPost(QString title, QString body, ChannelResult reply);
    void post(qint64 number, QString title, QString body, std::optional<ChannelResult> reply);
    void requestAuthorization(QString source, int before, Completion completion);
    void requestNotifications(ChannelResult reply);
    void readSettings(std::function<void(NotificationSettings)> body);
    QVariantMap requestAttention();
    void stopAttention();

    MethodChannel channel_;
    std::unique_ptr<NotificationCenter> center_;
    DelayFunction delay_;
    UptimeNow now_;
    qint64 nextID_ = 1;
    std::optional<qint64> attentionRequest_;
    bool ready_ = false;
    QList<qint64> queuedClicks_;
    QString launchToken_;
    std::map<qint64, std::shared_ptr<Ask>> asks_;
};

}  // namespace tarnwick_macos
