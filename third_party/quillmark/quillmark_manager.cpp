#include "quillmark_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <stdexcept>

namespace {

constexpr char kChannel[] = "quillmark";

}  // namespace

std::optional<qint64> quillmarkInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

int QuillmarkMenuItem::nextId()
{
    static int next = 1024;
    return next++;
}

QVariantMap QuillmarkMenuItem::toMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), id);
    if (key)
        map.insert(QStringLiteral("key"), *key);
    map.insert(QStringLiteral("type"), type);
    map.insert(QStringLiteral("label"), label.value_or(QString()));
    if (toolTip)
        map.insert(QStringLiteral("toolTip"), *toolTip);
    if (icon)
        map.insert(QStringLiteral("icon"), *icon);
    if (checked)
        map.insert(QStringLiteral("checked"), *checked);
    map.insert(QStringLiteral("disabled"), disabled);
    if (submenu) {
        QVariantList items;
        for (const QuillmarkMenuItem& item : *submenu)
            items.append(item.toMap());
        map.insert(QStringLiteral("submenu"), QVariantMap{{QStringLiteral("items"), items}});
    }
    return map;
}

TrayIconCheck TrayIconCheck::fromReply(const QVariant& reply)
{
    TrayIconCheck check;
    const QVariantMap map = reply.toMap();
    const QVariant present = map.value(QStringLiteral("present"));
    check.present = present.typeId() == QMetaType::Bool && present.toBool();
    const QVariant added = map.value(QStringLiteral("added"));
    check.added = added.typeId() == QMetaType::Bool && added.toBool();
    check.code = quillmarkInteger(map.value(QStringLiteral("code"))).value_or(0);
    return check;
}

QuillmarkManager::QuillmarkManager(ChannelBus* bus) : channel_(QString::fromLatin1(kChannel), ChannelSide::app, bus)
{
    channel_.setMethodCallHandler([this](const MethodCall& call, ChannelResult result) {
        result.success();
        onNativeCall(call);
    });
}

QuillmarkManager::~QuillmarkManager()
{
    channel_.setMethodCallHandler({});
}

QuillmarkManager& QuillmarkManager::instance()
{
    static QuillmarkManager* manager = new QuillmarkManager();
    return *manager;
}

void QuillmarkManager::addListener(QuillmarkListener* listener)
{
    if (listener && !listeners_.contains(listener))
        listeners_.append(listener);
}

void QuillmarkManager::removeListener(QuillmarkListener* listener)
{
    listeners_.removeAll(listener);
}

QString QuillmarkManager::iconPath() const
{
    const QString folder = assetFolder_.isEmpty()
                               ? QCoreApplication::applicationDirPath() + QStringLiteral("/assets")
                               : assetFolder_;
    return QDir(folder).filePath(QStringLiteral("tray_icon_mac.png"));
}

QCoro::Task<> QuillmarkManager::setIcon()
{
    const QString path = iconPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("tray icon unreadable: " + path).toStdString());
    const QByteArray bytes = file.readAll();
    const QString id = QString::number(QRandomGenerator::global()->generate64(), 36);
    QVariantMap args{{QStringLiteral("id"), id},
                     {QStringLiteral("iconPath"), path},
                     {QStringLiteral("isTemplate"), false},
                     {QStringLiteral("iconPosition"), QStringLiteral("left")},
                     {QStringLiteral("iconSize"), 18},
                     {QStringLiteral("base64Icon"), QString::fromLatin1(bytes.toBase64())}};
    co_await channel_.invokeMethod(QStringLiteral("setIcon"), args);
    iconSet_ = true;
}

QCoro::Task<> QuillmarkManager::setToolTip()
{
    const QVariantMap args{{QStringLiteral("toolTip"), QStringLiteral("Tarnwick")}};
    co_await channel_.invokeMethod(QStringLiteral("setToolTip"), args);
}

QCoro::Task<> QuillmarkManager::setContextMenu(QuillmarkMenu menu)
{
    menu_ = menu;   // clicks resolve against it from now on
    QVariantList items;
    for (const QuillmarkMenuItem& item : menu.items)
        items.append(item.toMap());
    const QVariantMap args{{QStringLiteral("menu"), QVariantMap{{QStringLiteral("items"), items}}}};
    co_await channel_.invokeMethod(QStringLiteral("setContextMenu"), args);
}

QCoro::Task<> QuillmarkManager::popUpContextMenu()
{
    const QVariantMap args{{QStringLiteral("bringAppToFront"), false}};
    co_await channel_.invokeMethod(QStringLiteral("popUpContextMenu"), args);
}

QCoro::Task<> QuillmarkManager::destroy()
{
    co_await channel_.invokeMethod(QStringLiteral("destroy"));
}

QCoro::Task<TrayIconCheck> QuillmarkManager::ensureIcon(QString reason)
{
    // The start-up wiring failed: the icon is missing whatever the native side
    // would say, and closing must not hide the window out of reach.
    if (!iconSet_)
        co_return TrayIconCheck{};
    const QVariantMap args{{QStringLiteral("reason"), reason}};
    const QVariant reply = co_await channel_.invokeMethod(QStringLiteral("ensureIcon"), args);
    co_return TrayIconCheck::fromReply(reply);
}

QCoro::Task<> QuillmarkManager::showWindowMinimized()
{
    co_await channel_.invokeMethod(QStringLiteral("showWindowMinimized"));
}

void QuillmarkManager::onNativeCall(const MethodCall& call)
{
    // A copy: a listener may leave during delivery.
    const QList<QuillmarkListener*> listeners = listeners_;
    const QString& m = call.method;
    if (m == QLatin1String("onTrayIconMouseDown")) {
        for (QuillmarkListener* l : listeners)
            l->onTrayIconMouseDown();
    } else if (m == QLatin1String("onTrayIconMouseUp")) {
        for (QuillmarkListener* l : listeners)
            l->onTrayIconMouseUp();
    } else if (m == QLatin1String("onTrayIconRightMouseDown")) {
        for (QuillmarkListener* l : listeners)
            l->onTrayIconRightMouseDown();
    } else if (m == QLatin1String("onTrayIconRightMouseUp")) {
        for (QuillmarkListener* l : listeners)
            l->onTrayIconRightMouseUp();
    } else if (m == QLatin1String("onTrayMenuItemClick")) {
        const std::optional<qint64> id = quillmarkInteger(call.arguments.toMap().value(QStringLiteral("id")));
        if (!id)
            return;
        for (const QuillmarkMenuItem& item : menu_.items) {
            if (item.id == *id) {
                const QuillmarkMenuItem clicked = item;
                for (QuillmarkListener* l : listeners)
                    l->onTrayMenuItemClick(clicked);
                return;
            }
        }
    } else if (m == QLatin1String("onTrayIconStatus")) {
        QVariantMap status;
        if (call.arguments.typeId() == QMetaType::QVariantMap)
            status = call.arguments.toMap();
        for (QuillmarkListener* l : listeners)
            l->onTrayIconStatus(status);
    }
}
