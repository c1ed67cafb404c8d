#include "core/notification_auth.h"

#include <QMetaType>
#include <QVariantMap>

std::optional<qint64> channelInteger(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

namespace {

std::optional<qint64> integerOf(const QVariantMap& map, const QString& key)
{
    return channelInteger(map.value(key));
}

std::optional<QString> textOf(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool isMap(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QVariantMap;
}

QString field(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

}  // namespace

std::optional<NotificationAuth> NotificationAuth::fromReply(const QVariant& reply)
{
    if (!isMap(reply))
        return std::nullopt;
    const QVariantMap map = reply.toMap();
    const std::optional<QString> status = textOf(map, QStringLiteral("status"));
    if (!status || status->isEmpty())
        return std::nullopt;
    NotificationAuth auth;
    auth.status = *status;
    auth.raw = integerOf(map, QStringLiteral("raw"));
    auth.alert = integerOf(map, QStringLiteral("alert"));
    auth.nc = integerOf(map, QStringLiteral("nc"));
    auth.style = integerOf(map, QStringLiteral("style"));
    const QVariant asked = map.value(QStringLiteral("asked"));
    if (asked.metaType().id() == QMetaType::Bool)
        auth.asked = asked.toBool();
    return auth;
}

bool NotificationAuth::allowed() const
{
    return status == QLatin1String("authorized") || status == QLatin1String("provisional");
}

bool NotificationAuth::blocked() const
{
    return status == QLatin1String("denied");
}

QString NotificationAuth::wire() const
{
    return QStringLiteral("status=") + status + QStringLiteral(" raw=") + field(raw) + QStringLiteral(" alert=") +
           field(alert) + QStringLiteral(" nc=") + field(nc) + QStringLiteral(" style=") + field(style);
}

std::optional<NotificationAuthAnswer> NotificationAuthAnswer::fromEvent(const QVariant& event)
{
    std::optional<NotificationAuth> auth = NotificationAuth::fromReply(event);
    if (!auth)
        return std::nullopt;
    const QVariantMap map = event.toMap();
    NotificationAuthAnswer answer;
    answer.source = textOf(map, QStringLiteral("source")).value_or(QStringLiteral("?"));
    answer.before = textOf(map, QStringLiteral("before")).value_or(QStringLiteral("?"));
    const QVariant granted = map.value(QStringLiteral("granted"));
    answer.granted = granted.metaType().id() == QMetaType::Bool && granted.toBool();
    answer.error = textOf(map, QStringLiteral("error")).value_or(QString());
    answer.auth = std::move(*auth);
    return answer;
}

QString NotificationAuthAnswer::wire() const
{
    QString line = QStringLiteral("source=") + source + QStringLiteral(" before=") + before +
                   QStringLiteral(" granted=") + (granted ? QStringLiteral("true") : QStringLiteral("false")) +
                   QLatin1Char(' ') + auth.wire();
    if (!error.isEmpty())
        line += QStringLiteral(" error=") + (error.size() > kErrorLimit ? error.left(kErrorLimit) + QStringLiteral("…") : error);
    return line;
}
