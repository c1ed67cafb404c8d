// The window port of App: the main window the window program made (found
// as the top-level window of the host widget App was started in), its
// menu-bar icon and menu, and the one listener that answers window and icon
// events. Closing the window hides the program to the menu bar; the menu's
// exit shuts the controller down once and then ends the program.
#pragma once

#include "core/sinks.h"
#include "platform/window_rules.h"
#include "third_party/quillmark/quillmark_manager.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class MacShellExit;

class AppWindowIo : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Asks the window program to quit, as its own Quit action does.
        std::function<void()> requestProgramQuit;
        MacShellExit* shellExit = nullptr;         // the process-wide one when null
        QuillmarkManager* tray = nullptr;          // the shared one when null
        // Where failures of work nobody awaits are written.
        LogSink log;
    };

    AppWindowIo(QWidget* host, Hooks hooks);
    ~AppWindowIo() override;

    QCoro::Task<> init(QString exitLabel, QString openLabel, std::function<QCoro::Task<>()> onQuit,
                       std::function<void()> onFocus, TrayLog trayLog, bool startHidden);
    QCoro::Task<> show();
    // Nothing when there is no window to ask.
    QCoro::Task<std::optional<bool>> isVisible();
    QCoro::Task<bool> isFocused();
    QCoro::Task<> quit();

    QWidget* window() const { return window_; }

    // What a close without a tray tells the user: while a tunnel is up the
    // window is minimised, not closed, and the first such close of the run
    // says so in a system notification (the VPN stays on, how to quit).
    struct CloseNotice {
        std::function<bool()> tunnelUp;
        std::function<QCoro::Task<bool>()> tell;   // true: the notification went out
    };
    void setCloseNotice(CloseNotice notice) { closeNotice_ = std::move(notice); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's current frame size; the zero size when unknown.
    QCoro::Task<QSizeF> workArea();
    class Handler;

    QuillmarkManager& tray() const;
    MacShellExit& shellExit() const;
    static QCoro::Task<> noWindowLeft();

    QCoro::Task<> closeToTray();
    QCoro::Task<> exitApp();
    QCoro::Task<> destroyWindow();
    QCoro::Task<> destroyWindowNow();
    QCoro::Task<TrayIconCheck> ensureTrayIcon(QString reason);
    QCoro::Task<> hideWindow();
    QCoro::Task<> minimizeWindow();
    QCoro::Task<> tellTunnelStaysUp();
    void startDetachedWork(QCoro::Task<> task, const QString& what);

    QPointer<QWidget> window_;
    Hooks hooks_;
    std::unique_ptr<Handler> handler_;
    std::function<QCoro::Task<>()> onQuit_;
    std::function<void()> onFocus_;
    TrayLog trayLog_;
    bool exiting_ = false;
    bool closing_ = false;
    bool preventClose_ = false;
    CloseNotice closeNotice_;
    bool closeNoticeGiven_ = false;
};

// Sets the installed window's close notice; nothing without a window.
void setAppWindowCloseNotice(AppWindowIo::CloseNotice notice);

// The process-wide window port, made once by the program entry with the host widget.
void installAppWindow(QWidget* host, AppWindowIo::Hooks hooks = {});
AppWindowIo* appWindow();

// Each acts on the installed window; without one they fail with StateError
// "no window" (visibility answers nothing, focus false).
QCoro::Task<> initAppWindow(QString exitLabel, QString openLabel, std::function<QCoro::Task<>()> onQuit,
                            std::function<void()> onFocus, TrayLog trayLog, bool startHidden);
QCoro::Task<> showAppWindow();
QCoro::Task<std::optional<bool>> isAppWindowVisible();
QCoro::Task<bool> isAppWindowFocused();
QCoro::Task<> quitApp();
