// The notification centre of the desktop: the freedesktop notification
// service on the session bus, spoken through QtDBus with asynchronous calls
// only, and the main window for the user's attention.
//
// A server that owns "org.freedesktop.Notifications" is the permission: with
// one the status is authorized, without one denied. A request never shows a
// prompt; it reports whether a server is there now.
#pragma once

#include "tarnwick_macos/notification_center.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace tarnwick_macos {

inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";

struct DesktopNotificationSettings {
    // The bus; empty: the user's session bus.
    QString busAddress;
    // The desktops' notification settings pages (program and arguments),
    // each with the XDG_CURRENT_DESKTOP names it belongs to; the running
    // desktop's own page is tried first, then the others in this order.
    struct SettingsPage {
        QStringList command;
        QStringList desktops;
    };
    QList<SettingsPage> settingsPages{
        {{QStringLiteral("gnome-control-center"), QStringLiteral("notifications")},
         {QStringLiteral("GNOME"), QStringLiteral("Unity"), QStringLiteral("Budgie"), QStringLiteral("Pantheon")}},
        {{QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")}, {QStringLiteral("KDE")}},
        {{QStringLiteral("xfce4-notifyd-config")}, {QStringLiteral("XFCE")}}};
    // The running desktop's names, ":"-separated; empty: read from the environment.
    QString currentDesktop;
    // The installed desktop entry's id, which servers use to find the
    // program's name, icon and settings; empty: the program's own
    // (QGuiApplication::desktopFileName).
    QString desktopEntry;
    // The icon named in every notification; empty: the program's icon as its
    // desktop entry names it (DesktopEntry::bundleIcon).
    QString appIcon;
};

class DesktopNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    // `mainWindow` is the window whose taskbar entry asks for attention.
    explicit DesktopNotificationCenter(DesktopNotificationSettings settings, QWidget* mainWindow = nullptr);
    ~DesktopNotificationCenter() override;

    void readSettings(SettingsDone done) override;
    void requestAuthorization(AuthorizationDone done) override;
    void add(const QString& identifier, const QString& title, const QString& body, AddDone done) override;
    void setResponseHandler(ResponseHandler handler) override;
    bool openSettings() override;

    AttentionState attentionState() override;
    qint64 requestAttention() override;
    void cancelAttention(qint64 request) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QString desktopEntryId() const;
    QString appIcon() const;
    // Whether a server owns the name, answered later.
    void serverPresent(std::function<void(bool)> done);
    // The bus, opened at first use (a program that never posts never connects).
    QDBusConnection& bus();

    DesktopNotificationSettings settings_;
    QString connectionName_;
    std::optional<QDBusConnection> bus_;
    QPointer<QWidget> mainWindow_;
    ResponseHandler responses_;
    // The server's ids of this run's notifications, to their identifiers.
    QHash<uint, QString> posted_;
    qint64 attentionRequests_ = 0;
};

}  // namespace tarnwick_macos
