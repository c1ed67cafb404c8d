// A desktop notification server stand-in on the private bus: it records every
// Notify call, gives ids from 1 on, and on the test's word emits the signals
// a real server sends when the user clicks or closes a notification, or
// answers Notify with an error. Control words, after "notify":
//   on | off                  own or release "org.freedesktop.Notifications"
//   fail off | fail <text>    answer Notify with an error carrying <text>
//   capabilities a,b,...      what GetCapabilities lists ("actions,body" by default)
//   calls                     every Notify call: id, app, replaces, icon,
//                             summary, body, actions, hints, timeout
//   click <id> [action]       emits ActionInvoked (action "default" by default)
//   close <id> [reason]       emits NotificationClosed (reason 2 by default)
#pragma once

#include "control_channel.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QJsonArray>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace session_double {

inline constexpr char kNotificationsName[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

class NotificationServerDouble : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServerDouble(QDBusConnection connection, QObject* parent = nullptr);
    ~NotificationServerDouble() override;

    bool setOnBus(bool on);
    void addCommands(ControlChannel& control);

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    void GetServerInformation();

private:
    QJsonObject command(const QStringList& words, const QString& rest);
    void emitSignal(const QString& name, const QVariantList& arguments);

    QDBusConnection connection_;
    bool onBus_ = false;
    std::optional<QString> failure_;
    QStringList capabilities_{QStringLiteral("actions"), QStringLiteral("body")};
    QJsonArray calls_;
    uint nextId_ = 1;
};

}  // namespace session_double
