#include "tarnwick_macos/desktop_notifications.h"

#include "tarnwick_macos/desktop_entry.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace tarnwick_macos {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusConnection openBus(const QString& address, const QString& name)
{
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, name);
}

// Calls `method` without waiting and hands the answer to `done` on this thread.
void callAsync(QDBusConnection& bus, QObject* context, const QDBusMessage& message,
               std::function<void(const QDBusMessage&)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->reply());
    });
}

}  // namespace

DesktopNotificationCenter::DesktopNotificationCenter(DesktopNotificationSettings settings, QWidget* mainWindow)
    : settings_(std::move(settings)),
      connectionName_(QStringLiteral("tarnwick-notify-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      mainWindow_(mainWindow)
{
}

QDBusConnection& DesktopNotificationCenter::bus()
{
    if (!bus_) {
        bus_ = openBus(settings_.busAddress, connectionName_);
        if (bus_->isConnected()) {
            bus_->connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                          SLOT(onActionInvoked(uint, QString)));
            bus_->connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
        }
    }
    return *bus_;
}

DesktopNotificationCenter::~DesktopNotificationCenter()
{
    if (bus_ && !settings_.busAddress.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopNotificationCenter::serverPresent(std::function<void(bool)> done)
{
    if (!bus().isConnected()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
        << QString::fromLatin1(kNotificationsService);
    callAsync(bus(), this, ask, [done = std::move(done)](const QDBusMessage& reply) {
        done(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool());
    });
}

void DesktopNotificationCenter::readSettings(SettingsDone done)
{
    QPointer<DesktopNotificationCenter> weak(this);
    serverPresent([weak, done = std::move(done)](bool present) {
        if (!weak)
            return;
        if (!present) {
            done(NotificationSettings{1, 0, 0, 0});
            return;
        }
        const QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService), kPath, kInterface,
                                                                QStringLiteral("GetCapabilities"));
        callAsync(weak->bus(), weak, ask, [done](const QDBusMessage& reply) {
            const bool persistence = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                                     reply.arguments().first().toStringList().contains(QStringLiteral("persistence"));
            done(NotificationSettings{2, 2, persistence ? 2 : 1, 1});
        });
    });
}

void DesktopNotificationCenter::requestAuthorization(AuthorizationDone done)
{
    serverPresent([done = std::move(done)](bool present) { done(present, std::nullopt); });
}

QString DesktopNotificationCenter::desktopEntryId() const
{
    QString id = settings_.desktopEntry.isEmpty() ? QGuiApplication::desktopFileName() : settings_.desktopEntry;
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id.isEmpty() ? QStringLiteral("ru.tarnwick.mac") : id;
}

QString DesktopNotificationCenter::appIcon() const
{
    if (!settings_.appIcon.isEmpty())
        return settings_.appIcon;
    // Servers take a theme name or a URI: the theme's name where the package
    // installed the icon there, else the bundle's file as a URI.
    const QString icon = DesktopEntry::bundleIcon(QCoreApplication::applicationFilePath());
    return icon.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(icon).toString() : icon;
}

void DesktopNotificationCenter::add(const QString& identifier, const QString& title, const QString& body, AddDone done)
{
    if (!bus().isConnected()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(QStringLiteral("no session bus")); },
                                  Qt::QueuedConnection);
        return;
    }
    // The "default" action makes a click on the notification report back;
    // without a sound hint the server plays its default sound.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntryId()}};
    QDBusMessage notify =
        QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService), kPath, kInterface, QStringLiteral("Notify"));
    notify << QStringLiteral("Tarnwick") << uint(0) << appIcon() << title << body
           << QStringList{QStringLiteral("default"), QStringLiteral("Tarnwick")} << hints << int(-1);
    QPointer<DesktopNotificationCenter> weak(this);
    callAsync(bus(), this, notify, [weak, identifier, done = std::move(done)](const QDBusMessage& reply) {
        if (!weak)
            return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            done(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
            return;
        }
        const uint id = reply.arguments().value(0).toUInt();
        weak->posted_.insert(id, identifier);
        done(std::nullopt);
    });
}

void DesktopNotificationCenter::setResponseHandler(ResponseHandler handler)
{
    responses_ = std::move(handler);
}

void DesktopNotificationCenter::onActionInvoked(uint id, const QString& action)
{
    if (responses_)
        responses_(posted_.value(id), action == QLatin1String("default"));
}

void DesktopNotificationCenter::onClosed(uint id, uint)
{
    posted_.remove(id);
}

bool DesktopNotificationCenter::openSettings()
{
    const QString names = settings_.currentDesktop.isEmpty() ? qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                                                             : settings_.currentDesktop;
    const QStringList desktop = names.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QList<QStringList> order;
    for (const DesktopNotificationSettings::SettingsPage& page : settings_.settingsPages) {
        const bool own = std::any_of(desktop.cbegin(), desktop.cend(), [&page](const QString& name) {
            return page.desktops.contains(name, Qt::CaseInsensitive);
        });
        if (own)
            order.prepend(page.command);
        else
            order.append(page.command);
    }
    for (const QStringList& command : std::as_const(order)) {
        if (!command.isEmpty() && QProcess::startDetached(command.first(), command.mid(1)))
            return true;
    }
    return false;
}

AttentionState DesktopNotificationCenter::attentionState()
{
    AttentionState state;
    state.shown = mainWindow_ && mainWindow_->window()->isVisible();
    state.active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    const QWidget* active = QApplication::activeWindow();
    state.keyWindowVisible = active && active->isVisible();
    return state;
}

qint64 DesktopNotificationCenter::requestAttention()
{
    if (mainWindow_)
        QApplication::alert(mainWindow_->window());
    return ++attentionRequests_;
}

void DesktopNotificationCenter::cancelAttention(qint64)
{
    // The desktop clears the taskbar's urgency itself once the window is
    // activated; Qt offers no call that withdraws it earlier.
}

}  // namespace tarnwick_macos
