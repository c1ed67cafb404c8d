#include "tarnwick_macos/power_state.h"

#include <QRegularExpression>

namespace tarnwick_macos {

namespace PowerState {

namespace {

constexpr quint32 kInterfaceUp = 0x1;
constexpr quint32 kInterfaceLoopback = 0x8;

bool displayOn(const SystemFiles& files)
{
    static const QRegularExpression kConnector(QStringLiteral("^card[0-9]+-.+$"));
    bool anyConnector = false;
    for (const QString& name : files.list(QStringLiteral("sys/class/drm")).value_or(QStringList())) {
        if (!kConnector.match(name).hasMatch())
            continue;
        anyConnector = true;
        const QString folder = QStringLiteral("sys/class/drm/") + name;
        if (files.fact(folder + QStringLiteral("/status")) == QStringLiteral("connected")
            && files.fact(folder + QStringLiteral("/dpms")) == QStringLiteral("On"))
            return true;
    }
    return !anyConnector;
}

bool networkUp(const SystemFiles& files)
{
    for (const QString& name : files.list(QStringLiteral("sys/class/net")).value_or(QStringList())) {
        bool ok = false;
        const quint32 flags =
            files.fact(QStringLiteral("sys/class/net/") + name + QStringLiteral("/flags")).value_or(QString()).toUInt(&ok, 16);
        if (ok && (flags & kInterfaceUp) && !(flags & kInterfaceLoopback))
            return true;
    }
    return false;
}

}  // namespace

QVariantMap snapshot(const SystemFiles& files)
{
    if (!files.list(QStringLiteral("sys/class")))
        return QVariantMap{{QStringLiteral("ok"), false}};
    qint64 caps = kCapCpu;
    if (displayOn(files))
        caps |= kCapGraphics;
    if (networkUp(files))
        caps |= kCapNetwork;
    return QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("caps"), caps}};
}

}  // namespace PowerState

}  // namespace tarnwick_macos
