// The add-device tab: a small wizard of four views (choose a device, the
// phone wizard, the TV page, a second computer). Which view shows is the
// controller's install part, so other parts of the program can open the tab
// on a view; the screen switches views, records telemetry and decides where
// going back leads.
#pragma once

#include "ui/main_shell.h"
#include "ui/widgets/keyed_list.h"
#include "ui/screens/install_part.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AccountFacade;
class AppController;
class PhoneScreen;
class QStackedWidget;
class RefreshCoalescer;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class Strings;
class TvScreen;

class InstallScreen : public QWidget, public ShellTab {
    Q_OBJECT
public:
    explicit InstallScreen(AppController& controller, bool active = false, QWidget* parent = nullptr);

    void setTabVisible(bool visible) override;
    bool active() const { return active_; }

    // A Russian interface with a "tv" document.
    static bool tvDocShown(AppController& controller);

private:
    void open(InstallPart part, std::optional<QString> platform = std::nullopt);
    void back();
    void tap(const QString& button, InstallPart part, std::optional<QString> platform = std::nullopt);
    void applyModel();
    void rebuildViews();
    QWidget* pickGrid(const Strings& s, const QString& prefix, std::function<void()> iphone,
                      std::function<void()> android, std::function<void()> tv, std::function<void()> pc);
    QWidget* chooseView(const Strings& s);
    QWidget* secondPcView(const Strings& s);

    ScreenFacade& screen_;
    SettingsFacade& settings_;
    ServicesFacade& services_;
    AccountFacade& account_;
    SignalsFacade& signals_;
    bool active_ = false;
    // The active flag as it stood when the views were last laid out.
    bool builtActive_ = false;
    bool backToChoose_ = false;
    QStackedWidget* stack_ = nullptr;
    QWidget* chooseHolder_ = nullptr;
    QWidget* pcHolder_ = nullptr;
    QPointer<QWidget> chooseView_;
    QPointer<QWidget> pcView_;
    BuiltFrom built_;
    PhoneScreen* phone_ = nullptr;
    TvScreen* tv_ = nullptr;
    RefreshCoalescer* refresh_ = nullptr;
};
