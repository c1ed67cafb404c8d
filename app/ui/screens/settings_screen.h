// The settings tab: start at login, connect at start, the split-tunnel
// link, telemetry consent, theme and language, notification and promo
// settings, links to the log, the system check and the legal documents,
// and the version with the manual update check. It holds no state of its
// own: it shows the controller's values, setting them on the rows it has;
// only a change of language or of the rows shown makes the page again.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

class AppController;
class LifecycleFacade;
class NoticesFacade;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class TelemetryFacade;
class UpdatesFacade;
class KitButton;
class RefreshCoalescer;
class TextLabel;

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(AppController& controller, QWidget* parent = nullptr);
    ~SettingsScreen() override;

private:
    // Pushes the system check page.
    void openSystemCheck();
    // Pushes the logs page.
    void openLogs();
    // The desktop's notification settings, or a word on where to find them.
    QCoro::Task<> openNotificationSettings();
    void openLegal(bool privacy);
    void rebuild();
    QString shownState() const;
    QWidget* aboutRow();
    void applyValues();
    void applyAbout();
    QCoro::Task<> changeAutostart(bool on);

    // Handed on to the pages this one opens.
    AppController& controller_;
    LifecycleFacade& lifecycle_;
    NoticesFacade& notices_;
    ScreenFacade& screen_;
    ServicesFacade& services_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    TelemetryFacade& telemetry_;
    UpdatesFacade& updates_;
    RefreshCoalescer* refresh_ = nullptr;
    QWidget* page_ = nullptr;
    QPointer<TextLabel> aboutSub_;
    QPointer<KitButton> aboutButton_;
    // What the about row shows now: applied again only when it changes, as a
    // restyled button lays its section out anew.
    QString aboutShown_;
    QString builtState_;
    int updateListener_ = -1;
};

// The manual update check: checks when nothing is under way, then opens the
// update dialog (only while `context`'s page is the current route) or says
// in a snack bar that there is nothing new or that the check failed.
QCoro::Task<> runUpdateCheck(QWidget* context, AppController& controller);
