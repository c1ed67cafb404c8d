#include "HelperCore/system_authority.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>
#include <QPointer>
#include <QStringList>

namespace helper {

namespace {

// Errors that mean nobody answers for the name: the service is not there.
bool serviceAbsent(const QDBusError& error)
{
    static const QStringList absent{QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                    QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
                                    QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                    QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                    QStringLiteral("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"),
                                    QStringLiteral("org.freedesktop.DBus.Error.Spawn.ExecFailed"),
                                    QStringLiteral("org.freedesktop.DBus.Error.Spawn.ChildExited")};
    return absent.contains(error.name()) || error.type() == QDBusError::Disconnected;
}

QString errorText(const QDBusError& error) { return error.name() + QStringLiteral(": ") + error.message(); }

// Calls `done` with the reply on the loop, once.
template <typename Done>
void whenAnswered(QObject* owner, const QDBusPendingCall& call, Done done)
{
    auto* watcher = new QDBusPendingCallWatcher(call, owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [watcher, done](QDBusPendingCallWatcher*) {
        watcher->deleteLater();
        done(QDBusMessage(watcher->reply()));
    });
}

}  // namespace

QDBusConnection systemBus()
{
    static const QString name = QStringLiteral("tarnwick-helper-system");
    QDBusConnection bus(name);
    if (bus.isConnected())
        return bus;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
}

PolkitAuthority::PolkitAuthority(QObject* parent) : QObject(parent) {}

void PolkitAuthority::check(const PeerUser& peer, std::function<void(AuthorityAnswer)> done)
{
    QDBusConnection bus = systemBus();
    if (!bus.isConnected())
        return done(AuthorityAnswer{AuthorityAnswer::Kind::unreachable,
                                    QStringLiteral("no system bus: ") + bus.lastError().message()});
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    QVariantMap subjectDetails;
    subjectDetails.insert(QStringLiteral("pid"), QVariant::fromValue(static_cast<quint32>(peer.pid)));
    subjectDetails.insert(QStringLiteral("start-time"), QVariant::fromValue(static_cast<quint64>(peer.startTime.value_or(0))));
    subjectDetails.insert(QStringLiteral("uid"), QVariant::fromValue(static_cast<qint32>(peer.uid)));
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process") << subjectDetails;
    subject.endStructure();
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    // Flags 0: no interaction. A refusal is final; the helper shows no prompt.
    call << QVariant::fromValue(subject) << QString::fromLatin1(controlAction) << QVariant::fromValue(details)
         << static_cast<quint32>(0) << QString();
    whenAnswered(this, bus.asyncCall(call, callTimeoutMs), [done](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError error(reply);
            done(AuthorityAnswer{serviceAbsent(error) ? AuthorityAnswer::Kind::unreachable : AuthorityAnswer::Kind::refused,
                                 errorText(error)});
            return;
        }
        if (reply.arguments().isEmpty() || !reply.arguments().first().canConvert<QDBusArgument>()) {
            done(AuthorityAnswer{AuthorityAnswer::Kind::refused, QStringLiteral("unreadable answer")});
            return;
        }
        const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
        bool authorized = false;
        bool challenge = false;
        result.beginStructure();
        result >> authorized >> challenge;
        result.endStructure();
        if (authorized)
            done(AuthorityAnswer{AuthorityAnswer::Kind::authorized, {}});
        else
            done(AuthorityAnswer{AuthorityAnswer::Kind::refused,
                                 challenge ? QStringLiteral("polkit would ask for authentication") : QStringLiteral("polkit refused")});
    });
}

LogindSessions::LogindSessions(QObject* parent) : QObject(parent) {}

void LogindSessions::hasActiveSession(int uid, std::function<void(std::optional<bool>)> done)
{
    QDBusConnection bus = systemBus();
    if (!bus.isConnected() || uid < 0)
        return done(false);
    const QString service = QStringLiteral("org.freedesktop.login1");
    QDBusMessage getUser = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetUser"));
    getUser << static_cast<quint32>(uid);
    QPointer<LogindSessions> self(this);
    whenAnswered(this, bus.asyncCall(getUser, callTimeoutMs), [self, bus, service, done](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError error(reply);
            // No logind, or a user logind does not know: no session at all.
            const bool none = serviceAbsent(error) || error.name() == QLatin1String("org.freedesktop.login1.NoSuchUser");
            done(none ? std::optional<bool>(false) : std::nullopt);
            return;
        }
        if (!self || reply.arguments().isEmpty()) {
            done(std::nullopt);
            return;
        }
        const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
        QDBusMessage state = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                            QStringLiteral("Get"));
        state << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("State");
        whenAnswered(self, bus.asyncCall(state, callTimeoutMs), [done](const QDBusMessage& answer) {
            if (answer.type() == QDBusMessage::ErrorMessage || answer.arguments().isEmpty()) {
                done(std::nullopt);
                return;
            }
            // "active": at least one session in front; "online", "lingering"
            // and "closing" have none (a switched-away or logged-out user).
            const QString value = answer.arguments().first().value<QDBusVariant>().variant().toString();
            done(value == QLatin1String("active"));
        });
    });
}

}  // namespace helper
