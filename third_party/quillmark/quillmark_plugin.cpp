#include "third_party/quillmark/quillmark_plugin.h"

#include "runtime/plugin_registry.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

namespace {

void fillMenu(QMenu* menu, const QVariantList& items, const std::function<void(qint64)>& onClick)
{
    for (const QVariant& entry : items) {
        const QVariantMap item = entry.toMap();
        if (item.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
            menu->addSeparator();
            continue;
        }
        const QVariantMap submenu = item.value(QStringLiteral("submenu")).toMap();
        if (!submenu.isEmpty()) {
            QMenu* child = menu->addMenu(item.value(QStringLiteral("label")).toString());
            fillMenu(child, submenu.value(QStringLiteral("items")).toList(), onClick);
            continue;
        }
        QAction* action = menu->addAction(item.value(QStringLiteral("label")).toString());
        action->setEnabled(!item.value(QStringLiteral("disabled")).toBool());
        if (item.contains(QStringLiteral("checked"))) {
            action->setCheckable(true);
            action->setChecked(item.value(QStringLiteral("checked")).toBool());
        }
        if (item.contains(QStringLiteral("toolTip")))
            action->setToolTip(item.value(QStringLiteral("toolTip")).toString());
        const qint64 id = item.value(QStringLiteral("id")).toLongLong();
        QObject::connect(action, &QAction::triggered, menu, [onClick, id] { onClick(id); });
    }
}

}  // namespace

QuillmarkPlugin::QuillmarkPlugin(ChannelBus* bus, QObject* parent)
    : QObject(parent), channel_(QStringLiteral("quillmark"), ChannelSide::native, bus)
{
    QPointer<QuillmarkPlugin> self(this);
    channel_.setMethodCallHandler([self](const MethodCall& call, ChannelResult result) {
        if (!self) {
            result.notImplemented();
            return;
        }
        self->handle(call, result);
    });
}

QuillmarkPlugin::~QuillmarkPlugin()
{
    channel_.setMethodCallHandler({});
    delete icon_;
    delete menu_;
}

void QuillmarkPlugin::registerWithRegistrar(PluginRegistrar& registrar)
{
    new QuillmarkPlugin(registrar.messenger(), registrar.view());
}

QSystemTrayIcon* QuillmarkPlugin::ensureTrayIcon()
{
    if (!icon_) {
        icon_ = new QSystemTrayIcon();
        connect(icon_, &QSystemTrayIcon::activated, this, &QuillmarkPlugin::onActivated);
    }
    return icon_;
}

void QuillmarkPlugin::handle(const MethodCall& call, ChannelResult result)
{
    const QVariantMap args = call.arguments.toMap();
    if (call.method == QLatin1String("setIcon")) {
        QPixmap pixmap;
        const QByteArray bytes = QByteArray::fromBase64(args.value(QStringLiteral("base64Icon")).toString().toLatin1());
        if (bytes.isEmpty() || !pixmap.loadFromData(bytes))
            pixmap.load(args.value(QStringLiteral("iconPath")).toString());
        if (pixmap.isNull()) {
            result.error(QStringLiteral("bad_icon"), QStringLiteral("the icon image could not be read"));
            return;
        }
        QSystemTrayIcon* icon = ensureTrayIcon();
        icon->setIcon(QIcon(pixmap));
        icon->show();
        result.success();
    } else if (call.method == QLatin1String("setToolTip")) {
        ensureTrayIcon()->setToolTip(args.value(QStringLiteral("toolTip")).toString());
        result.success();
    } else if (call.method == QLatin1String("setContextMenu")) {
        delete menu_;
        menu_ = new QMenu();
        QPointer<QuillmarkPlugin> self(this);
        fillMenu(menu_, args.value(QStringLiteral("menu")).toMap().value(QStringLiteral("items")).toList(),
                 [self](qint64 id) {
                     if (self)
                         self->send(QStringLiteral("onTrayMenuItemClick"), QVariantMap{{QStringLiteral("id"), id}});
                 });
        result.success();
    } else if (call.method == QLatin1String("popUpContextMenu")) {
        if (menu_)
            menu_->popup(QCursor::pos());
        result.success();
    } else if (call.method == QLatin1String("ensureIcon")) {
        // A desktop without a system tray shows no icon at all.
        const bool present = QSystemTrayIcon::isSystemTrayAvailable() && icon_ && icon_->isVisible();
        result.success(QVariantMap{{QStringLiteral("present"), present},
                                   {QStringLiteral("code"), 0},
                                   {QStringLiteral("added"), false}});
    } else if (call.method == QLatin1String("destroy")) {
        delete icon_;
        delete menu_;
        result.success();
    } else {
        result.notImplemented();
    }
}

void QuillmarkPlugin::send(const QString& method, const QVariant& arguments)
{
    channel_.invokeMethod(method, arguments, [](ChannelReply) {});
}

void QuillmarkPlugin::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The system reports a finished click; App reads it as a press and a release.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        send(QStringLiteral("onTrayIconMouseDown"));
        send(QStringLiteral("onTrayIconMouseUp"));
    } else if (reason == QSystemTrayIcon::Context) {
        send(QStringLiteral("onTrayIconRightMouseDown"));
        send(QStringLiteral("onTrayIconRightMouseUp"));
    }
}
