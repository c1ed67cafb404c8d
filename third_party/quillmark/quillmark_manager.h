// App's end of the menu-bar icon: the calls to the native icon code over
// the "quillmark" channel and the icon's events handed to the listeners.
#pragma once

#include "runtime/method_channel.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

// The integer a channel value carries; nothing for any other kind of value.
std::optional<qint64> quillmarkInteger(const QVariant& value);

// One entry of a context menu. Ids come from `nextId` (1024 upward, once
// per process), so every item made in a run has its own.
struct QuillmarkMenuItem {
    int id = nextId();
    std::optional<QString> key;
    QString type = QStringLiteral("normal");
    std::optional<QString> label;
    std::optional<QString> toolTip;
    std::optional<QString> icon;
    std::optional<bool> checked;
    bool disabled = false;
    std::optional<QList<QuillmarkMenuItem>> submenu;

    static int nextId();
    // The item as the native side reads it; absent values are left out.
    QVariantMap toMap() const;
};

struct QuillmarkMenu {
    QList<QuillmarkMenuItem> items;
};

// The reply of "ensureIcon"; all false with code 0 when there was none.
struct TrayIconCheck {
    bool present = false;
    qint64 code = 0;
    bool added = false;

    static TrayIconCheck fromReply(const QVariant& reply);
};

class QuillmarkListener {
public:
    virtual ~QuillmarkListener() = default;
    virtual void onTrayIconMouseDown() {}
    virtual void onTrayIconMouseUp() {}
    virtual void onTrayIconRightMouseDown() {}
    virtual void onTrayIconRightMouseUp() {}
    virtual void onTrayMenuItemClick(const QuillmarkMenuItem& item) { (void)item; }
    virtual void onTrayIconStatus(const QVariantMap& status) { (void)status; }
};

class QuillmarkManager {
public:
    explicit QuillmarkManager(ChannelBus* bus = ChannelBus::instance());
    ~QuillmarkManager();

    // The shared instance, made on first use.
    static QuillmarkManager& instance();

    void addListener(QuillmarkListener* listener);
    void removeListener(QuillmarkListener* listener);

    // Every call waits for the native answer; failures reach the caller.
    QCoro::Task<> setIcon();
    QCoro::Task<> setToolTip();
    QCoro::Task<> setContextMenu(QuillmarkMenu menu);
    QCoro::Task<> popUpContextMenu();
    QCoro::Task<> destroy();
    QCoro::Task<TrayIconCheck> ensureIcon(QString reason);
    QCoro::Task<> showWindowMinimized();

    const QuillmarkMenu& contextMenu() const { return menu_; }
    // Where "tray_icon_mac.png" is read from: the "assets" folder beside the
    // program unless set.
    void setAssetFolder(QString folder) { assetFolder_ = std::move(folder); }
    QString iconPath() const;

private:
    void onNativeCall(const MethodCall& call);

    MethodChannel channel_;
    QList<QuillmarkListener*> listeners_;
    QuillmarkMenu menu_;
    QString assetFolder_;
    // Some "setIcon" of this run succeeded; without one no icon can be there.
    bool iconSet_ = false;
};
