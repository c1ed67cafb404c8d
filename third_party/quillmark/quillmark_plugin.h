// The window program's end of the "quillmark" channel: one menu-bar icon
// (a system tray icon) with its tooltip and context menu, and the icon's
// mouse and menu events sent to App. It answers "setIcon", "setToolTip",
// "setContextMenu", "popUpContextMenu", "destroy" and "ensureIcon" (present
// only while a system tray shows the icon); other calls are not implemented.
#pragma once

#include "runtime/method_channel.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class PluginRegistrar;

class QuillmarkPlugin : public QObject {
    Q_OBJECT
public:
    explicit QuillmarkPlugin(ChannelBus* bus, QObject* parent = nullptr);
    ~QuillmarkPlugin() override;

    static void registerWithRegistrar(PluginRegistrar& registrar);

    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_; }

private:
    void handle(const MethodCall& call, ChannelResult result);
    QSystemTrayIcon* ensureTrayIcon();
    void send(const QString& method, const QVariant& arguments = {});
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    MethodChannel channel_;
    QPointer<QSystemTrayIcon> icon_;
    QPointer<QMenu> menu_;
};
