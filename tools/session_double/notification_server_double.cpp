#include "notification_server_double.h"

#include <QDBusMessage>
#include <QJsonDocument>

namespace session_double {

NotificationServerDouble::NotificationServerDouble(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection))
{
    connection_.registerObject(QString::fromLatin1(kNotificationsPath), this, QDBusConnection::ExportAllSlots);
}

NotificationServerDouble::~NotificationServerDouble()
{
    setOnBus(false);
    connection_.unregisterObject(QString::fromLatin1(kNotificationsPath));
}

bool NotificationServerDouble::setOnBus(bool on)
{
    if (on == onBus_)
        return true;
    const QString name = QString::fromLatin1(kNotificationsName);
    const bool done = on ? connection_.registerService(name) : connection_.unregisterService(name);
    if (done)
        onBus_ = on;
    return done;
}

QStringList NotificationServerDouble::GetCapabilities()
{
    return capabilities_;
}

uint NotificationServerDouble::Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                                      const QString& body, const QStringList& actions, const QVariantMap& hints,
                                      int expireTimeout)
{
    if (failure_) {
        sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Refused"), *failure_);
        return 0;
    }
    const uint id = nextId_++;
    QJsonObject hintValues;
    for (auto it = hints.begin(); it != hints.end(); ++it)
        hintValues.insert(it.key(), QJsonValue::fromVariant(it.value()));
    calls_.append(QJsonObject{{QStringLiteral("id"), qint64(id)},
                              {QStringLiteral("app"), appName},
                              {QStringLiteral("replaces"), qint64(replacesId)},
                              {QStringLiteral("icon"), appIcon},
                              {QStringLiteral("summary"), summary},
                              {QStringLiteral("body"), body},
                              {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
                              {QStringLiteral("hints"), hintValues},
                              {QStringLiteral("timeout"), expireTimeout}});
    return id;
}

void NotificationServerDouble::CloseNotification(uint id)
{
    emitSignal(QStringLiteral("NotificationClosed"), {id, uint(3)});
}

void NotificationServerDouble::GetServerInformation()
{
    QDBusMessage reply = message().createReply(
        QVariantList{QStringLiteral("session-double"), QStringLiteral("tarnwick"), QStringLiteral("1"), QStringLiteral("1.2")});
    setDelayedReply(true);
    connection().send(reply);
}

void NotificationServerDouble::emitSignal(const QString& name, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kNotificationsPath), QString::fromLatin1(kNotificationsName), name);
    signal.setArguments(arguments);
    connection_.send(signal);
}

void NotificationServerDouble::addCommands(ControlChannel& control)
{
    control.addService(QStringLiteral("notify"),
                       [this](const QStringList& words, const QString& rest) { return command(words, rest); });
}

QJsonObject NotificationServerDouble::command(const QStringList& words, const QString& rest)
{
    const QString verb = words.value(0);
    if (auto common = nameAndFailureCommand(verb, rest, [this](bool on) { return setOnBus(on); }, connection_, failure_))
        return *common;
    if (verb == QLatin1String("capabilities")) {
        capabilities_ = words.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        return okAnswer();
    }
    if (verb == QLatin1String("calls"))
        return okAnswer({{QStringLiteral("calls"), calls_}});
    if (verb == QLatin1String("click") || verb == QLatin1String("close")) {
        bool ok = false;
        const uint id = words.value(1).toUInt(&ok);
        if (!ok)
            return failAnswer(QStringLiteral("expected an id"));
        if (verb == QLatin1String("click"))
            emitSignal(QStringLiteral("ActionInvoked"), {id, words.size() > 2 ? words.value(2) : QStringLiteral("default")});
        else
            emitSignal(QStringLiteral("NotificationClosed"), {id, words.size() > 2 ? words.value(2).toUInt() : uint(2)});
        return okAnswer();
    }
    return failAnswer(QStringLiteral("unknown notify command: ") + verb);
}

}  // namespace session_double
