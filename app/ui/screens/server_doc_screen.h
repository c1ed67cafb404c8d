// One server-made content document as a whole tab page: the "site" landing
// page, the "device2" second-device page and a plain card page for any other
// slot. The page holds no state of its own: it redraws from the controller's
// document of its slot on every change, so a document that arrives, changes
// or goes shows at once.
#pragma once

#include "ui/content/content_model.h"
#include "ui/main_shell.h"
#include "ui/widgets/keyed_list.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppController;
class ContentFacade;
class RefreshCoalescer;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class Strings;

class ServerDocScreen : public QWidget, public ShellTab {
    Q_OBJECT
public:
    enum class Layout { landing, g2, card };

    ServerDocScreen(AppController& controller, QString slot, bool active = false, QWidget* parent = nullptr);

    // Opening work runs when the flag turns from false to true.
    void setTabVisible(bool visible) override;

private:
    static Layout layoutFor(const QString& slot, bool hasDoc);
    // What a press of a document button does here.
    void runAction(ContentAction action);
    void openLink(const QString& url);
    // "nav_device2", "nav_site" or the slot name itself.
    static QString fallbackTitle(const Strings& strings, const QString& slot);
    void rebuild();
    QWidget* landingPage(const Strings& s, const std::optional<ContentDoc>& doc);
    QWidget* g2Page(const Strings& s, const ContentDoc& doc);
    QWidget* cardPage(const Strings& s, const std::optional<ContentDoc>& doc);

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    ContentFacade& content_;
    SignalsFacade& signals_;
    QString slot_;
    bool active_ = false;
    QPointer<QWidget> page_;
    BuiltFrom built_;
    RefreshCoalescer* refresh_ = nullptr;
};
