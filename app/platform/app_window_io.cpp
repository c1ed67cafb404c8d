#include "platform/app_window_io.h"

#include "core/shared_task.h"
#include "core/state_error.h"
#include "platform/mac/mac_shell_exit.h"
#include "platform/uri_commands_io.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>

#include <cmath>

// The one listener of window and menu-bar icon events.
class AppWindowIo::Handler final : public QuillmarkListener {
public:
    explicit Handler(AppWindowIo* io) : io_(io) {}

    void onTrayIconMouseDown() override
    {
        if (io_->trayLog_)
            io_->trayLog_(QStringLiteral("icon_clicked"), QStringLiteral("tray: icon clicked"));
        io_->startDetachedWork(io_->show(), QStringLiteral("tray show"));
    }
    void onTrayIconRightMouseDown() override
    {
        io_->startDetachedWork(io_->tray().popUpContextMenu(), QStringLiteral("tray menu"));
    }
    void onTrayMenuItemClick(const QuillmarkMenuItem& item) override
    {
        if (item.key == QStringLiteral("show"))
            io_->startDetachedWork(io_->show(), QStringLiteral("tray show"));
        else if (item.key == QStringLiteral("exit"))
            io_->startDetachedWork(io_->exitApp(), QStringLiteral("tray exit"));
    }
    void onTrayIconStatus(const QVariantMap& status) override
    {
        QPointer<AppWindowIo> io(io_);
        auto visible = [io]() -> QCoro::Task<std::optional<bool>> {
            return io ? io->isVisible() : noAnswer();
        };
        QuillmarkManager* tray = &io_->tray();
        auto minimized = [tray]() { return tray->showWindowMinimized(); };
        TrayLog log = io_->trayLog_ ? io_->trayLog_ : TrayLog([](const QString&, const QString&) {});
        if (const auto& rule = appWindowRules().trayStatus)
            io_->startDetachedWork(rule(visible, log, minimized, status), QStringLiteral("tray status"));
    }

private:
    static QCoro::Task<std::optional<bool>> noAnswer() { co_return std::nullopt; }

    AppWindowIo* io_;
};

AppWindowIo::AppWindowIo(QWidget* host, Hooks hooks)
    : window_(host ? host->window() : nullptr), hooks_(std::move(hooks)), handler_(std::make_unique<Handler>(this))
{
    if (!hooks_.requestProgramQuit)
        hooks_.requestProgramQuit = [] {
            // The window program's delegate turns this into its quit handshake.
            if (QCoreApplication::instance())
                QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        };
    if (window_)
        window_->installEventFilter(this);
}

AppWindowIo::~AppWindowIo()
{
    tray().removeListener(handler_.get());
    if (window_)
        window_->removeEventFilter(this);
}

QuillmarkManager& AppWindowIo::tray() const
{
    return hooks_.tray ? *hooks_.tray : QuillmarkManager::instance();
}

MacShellExit& AppWindowIo::shellExit() const
{
    return hooks_.shellExit ? *hooks_.shellExit : macShellExit();
}

QCoro::Task<> AppWindowIo::init(QString exitLabel, QString openLabel, std::function<QCoro::Task<>()> onQuit,
                                std::function<void()> onFocus, TrayLog trayLog, bool startHidden)
{
    if (!window_)
        throw StateError(QStringLiteral("no window"));
    preventClose_ = true;
    const QSizeF area = co_await workArea();
    if (const auto& fit = appWindowRules().minimumSize; fit && window_) {
        const QSizeF minimum = fit(area);
        window_->setMinimumSize(int(std::ceil(minimum.width())), int(std::ceil(minimum.height())));
    }
    onQuit_ = std::move(onQuit);
    onFocus_ = std::move(onFocus);
    trayLog_ = std::move(trayLog);
    exiting_ = false;
    closing_ = false;
    tray().addListener(handler_.get());
    if (startHidden && window_)
        window_->hide();
    co_await tray().setIcon();
    co_await tray().setToolTip();
    QuillmarkMenu menu;
    QuillmarkMenuItem show;
    show.key = QStringLiteral("show");
    show.label = openLabel;
    QuillmarkMenuItem separator;
    separator.type = QStringLiteral("separator");
    separator.disabled = true;
    QuillmarkMenuItem exit;
    exit.key = QStringLiteral("exit");
    exit.label = exitLabel;
    menu.items = {show, separator, exit};
    co_await tray().setContextMenu(menu);
}

QCoro::Task<> AppWindowIo::show()
{
    if (!window_)
        throw StateError(QStringLiteral("no window"));
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    // Through the window system's activation: on Wayland with the token a
    // second launch handed over (the plugin reads XDG_ACTIVATION_TOKEN).
    window_->activateWindow();
    co_return;
}

QCoro::Task<std::optional<bool>> AppWindowIo::isVisible()
{
    if (!window_)
        co_return std::nullopt;
    if (!window_->isVisible())
        co_return false;
    co_return !window_->isMinimized();
}

QCoro::Task<bool> AppWindowIo::isFocused()
{
    co_return window_ && window_->isActiveWindow();
}

QCoro::Task<QSizeF> AppWindowIo::workArea()
{
    if (!window_)
        co_return QSizeF(0, 0);
    co_return QSizeF(window_->frameGeometry().size());
}

QCoro::Task<> AppWindowIo::quit()
{
    QPointer<AppWindowIo> self(this);
    try {
        co_await tray().destroy();
    } catch (...) {
        // the window still goes
    }
    if (!self)
        co_return;
    co_await destroyWindow();
}

QCoro::Task<> AppWindowIo::destroyWindow()
{
    QPointer<AppWindowIo> self(this);
    // Built outside the wait: a lambda inside a co_await expression is freed twice by this compiler.
    std::function<QCoro::Task<>()> destroyNow = [self]() -> QCoro::Task<> {
        if (!self)
            return noWindowLeft();
        return self->destroyWindowNow();
    };
    co_await shellExit().finish(std::move(destroyNow));
}

QCoro::Task<> AppWindowIo::noWindowLeft()
{
    co_return;
}

QCoro::Task<> AppWindowIo::destroyWindowNow()
{
    preventClose_ = false;
    if (window_)
        window_->close();
    hooks_.requestProgramQuit();
    co_return;
}

QCoro::Task<> AppWindowIo::hideWindow()
{
    if (window_)
        window_->hide();
    co_return;
}

QCoro::Task<> AppWindowIo::minimizeWindow()
{
    if (!window_)
        co_return;
    // Without a tray a minimised window is the user's way back, and a running
    // tunnel must not drop because a window was closed. X11 restores it
    // through the window manager; on Wayland a second launch brings it back
    // (with the launch's activation token, or by mapping the window afresh
    // where the compositor activates nothing).
    window_->showMinimized();
    if (closeNotice_.tunnelUp && closeNotice_.tunnelUp() && !closeNoticeGiven_) {
        closeNoticeGiven_ = true;
        startDetachedWork(tellTunnelStaysUp(), QStringLiteral("close notice"));
    }
}

QCoro::Task<> AppWindowIo::tellTunnelStaysUp()
{
    if (!closeNotice_.tell)
        co_return;
    QPointer<AppWindowIo> self(this);
    const bool told = co_await closeNotice_.tell();
    if (self && self->trayLog_)
        self->trayLog_(QStringLiteral("close_notice"),
                       told ? QStringLiteral("window: minimized with the tunnel up, user told how to quit")
                            : QStringLiteral("window: minimized with the tunnel up, the notification did not go out"));
}

QCoro::Task<TrayIconCheck> AppWindowIo::ensureTrayIcon(QString reason)
{
    return tray().ensureIcon(std::move(reason));
}

QCoro::Task<> AppWindowIo::closeToTray()
{
    if (exiting_ || closing_)
        co_return;
    closing_ = true;
    QPointer<AppWindowIo> self(this);
    std::function check = [self]() { return self->ensureTrayIcon(QStringLiteral("close")); };
    std::function hide = [self]() { return self->hideWindow(); };
    std::function minimize = [self]() { return self->minimizeWindow(); };
    TrayLog log = trayLog_ ? trayLog_ : TrayLog([](const QString&, const QString&) {});
    const auto rule = appWindowRules().windowClose;
    try {
        if (rule)
            co_await rule(check, hide, log, minimize);
    } catch (...) {
        if (self)
            self->closing_ = false;
        throw;
    }
    if (self)
        self->closing_ = false;
}

QCoro::Task<> AppWindowIo::exitApp()
{
    if (exiting_)
        co_return;
    exiting_ = true;   // for good: later closes and exits do nothing
    QPointer<AppWindowIo> self(this);
    std::exception_ptr failure;
    try {
        if (onQuit_)
            co_await onQuit_();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        co_await self->quit();
    if (failure)
        std::rethrow_exception(failure);
}

void AppWindowIo::startDetachedWork(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), hooks_.log, what);
}

bool AppWindowIo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::Close && preventClose_) {
            event->ignore();
            startDetachedWork(closeToTray(), QStringLiteral("window close"));
            return true;
        }
        if (event->type() == QEvent::WindowActivate && onFocus_)
            onFocus_();
    }
    return QObject::eventFilter(watched, event);
}

// ---- the process-wide port ------------------------------------------------------

inline namespace platform_app_window_io {

AppWindowIo*& installed()
{
    static AppWindowIo* io = nullptr;
    return io;
}

AppWindowIo& requireWindow()
{
    if (!installed())
        throw StateError(QStringLiteral("no window"));
    return *installed();
}

}  // namespace platform_app_window_io

void setAppWindowCloseNotice(AppWindowIo::CloseNotice notice)
{
    if (installed())
        installed()->setCloseNotice(std::move(notice));
}

void installAppWindow(QWidget* host, AppWindowIo::Hooks hooks)
{
    delete installed();
    installed() = new AppWindowIo(host, std::move(hooks));
}

AppWindowIo* appWindow()
{
    return installed();
}

QCoro::Task<> initAppWindow(QString exitLabel, QString openLabel, std::function<QCoro::Task<>()> onQuit,
                            std::function<void()> onFocus, TrayLog trayLog, bool startHidden)
{
    co_await requireWindow().init(std::move(exitLabel), std::move(openLabel), std::move(onQuit), std::move(onFocus),
                                  std::move(trayLog), startHidden);
}

QCoro::Task<> showAppWindow()
{
    co_await requireWindow().show();
}

QCoro::Task<std::optional<bool>> isAppWindowVisible()
{
    if (!installed())
        co_return std::nullopt;
    co_return co_await installed()->isVisible();
}

QCoro::Task<bool> isAppWindowFocused()
{
    if (!installed())
        co_return false;
    co_return co_await installed()->isFocused();
}

QCoro::Task<> quitApp()
{
    co_await requireWindow().quit();
}
