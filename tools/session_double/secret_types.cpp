#include "secret_types.h"

#include <QDBusMetaType>

namespace session_double {

QDBusArgument& operator<<(QDBusArgument& out, const SecretValue& secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SecretValue& secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

void registerSecretTypes()
{
    qDBusRegisterMetaType<SecretValue>();
    qDBusRegisterMetaType<StringMap>();
    qDBusRegisterMetaType<ObjectPathList>();
    qDBusRegisterMetaType<SecretsByItem>();
    // Slots name these types by their aliases; QtDBus finds a slot's
    // parameter types by those names.
    qRegisterMetaType<StringMap>("session_double::StringMap");
    qRegisterMetaType<ObjectPathList>("session_double::ObjectPathList");
    qRegisterMetaType<SecretsByItem>("session_double::SecretsByItem");
}

}  // namespace session_double
