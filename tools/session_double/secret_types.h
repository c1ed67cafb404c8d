// The D-Bus types of the Secret Service interfaces.
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace session_double {

// (oayays): the session, the algorithm's parameters, the (for "plain"
// sessions unencrypted) value and its content type.
struct SecretValue {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

using StringMap = QMap<QString, QString>;
using ObjectPathList = QList<QDBusObjectPath>;
using SecretsByItem = QMap<QDBusObjectPath, SecretValue>;

QDBusArgument& operator<<(QDBusArgument& out, const SecretValue& secret);
const QDBusArgument& operator>>(const QDBusArgument& in, SecretValue& secret);

void registerSecretTypes();

}  // namespace session_double

Q_DECLARE_METATYPE(session_double::SecretValue)
