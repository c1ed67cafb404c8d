#include "platform/mac/mac_power.h"

#include <limits>

namespace {

constexpr qint64 kDisplayCap = 2;

// Only a whole number counts: a text or a fraction is a malformed reply.
std::optional<qint64> integerOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max())
                   ? std::nullopt
                   : std::optional<qint64>(v.toLongLong());
    default:
        return std::nullopt;
    }
}

}  // namespace

QString wakeKindName(WakeKind kind)
{
    return kind == WakeKind::full ? QStringLiteral("full") : QStringLiteral("dark");
}

QCoro::Task<std::optional<WakeKind>> readMacWakeKind(MacInvoke invoke)
{
    const std::optional<QVariantMap> reply = co_await invokeMacOk(std::move(invoke), QStringLiteral("powerState"));
    if (!reply)
        co_return std::nullopt;
    const std::optional<qint64> caps = integerOf(reply->value(QStringLiteral("caps")));
    if (!caps || *caps < 0)
        co_return std::nullopt;
    co_return (*caps & kDisplayCap) ? WakeKind::full : WakeKind::dark;
}
