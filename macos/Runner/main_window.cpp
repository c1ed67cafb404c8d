#include "Runner/main_window.h"

#include "Runner/frame_pacer.h"
#include "Runner/generated_plugin_registrant.h"
#include "Runner/native_startup_log.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/desktop_entry.h"
#include "tarnwick_macos/native_paths.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>

namespace tarnwick_macos {

MainWindow::MainWindow(QStringList processArguments, QWidget* parent)
    : QMainWindow(parent), processArguments_(std::move(processArguments))
{
    // A whole argument: "--minimized=1" is not the login item's switch.
    hideOnFirstOrder_ = processArguments_.mid(1).contains(QStringLiteral("--minimized"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    // Title bars, task switchers and docks show it (_NET_WM_ICON on X11).
    setWindowIcon(programIcon(BundleInfo::mainBundleFolder()));
    resize(1100, 720);
    // No menu strip: a Linux window has none of its own. Quitting stays on
    // the keyboard (Ctrl+Q in the window) and in the tray menu.
    auto* quit = new QAction(QStringLiteral("Quit Tarnwick"), this);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::WindowShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, this, [] { postQuitRequest(); });
    // The window paints at the display's frame rate at most.
    new FramePacer(this);
}

MainWindow::~MainWindow() = default;

QIcon programIcon(const QString& bundleFolder)
{
    QIcon icon;
    const QDir sizes(bundleFolder + QStringLiteral("/icons"));
    const QString file = QStringLiteral("/apps/") + QLatin1String(DesktopEntry::kIconName) + QStringLiteral(".png");
    for (const QString& size : sizes.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(sizes.filePath(size) + file))
            icon.addFile(sizes.filePath(size) + file);
    return icon.isNull() ? QIcon::fromTheme(QLatin1String(DesktopEntry::kIconName)) : icon;
}

MainWindow::StartUpFolders MainWindow::defaultFolders()
{
    return StartUpFolders{NativePaths::logFolder().value_or(QString()), BundleInfo::mainBundleFolder()};
}

void MainWindow::startUp(const StartUpFolders& folders, ChannelBus* bus)
{
    if (startedUp_)
        return;
    startedUp_ = true;
    NativeStartupLog::begin(folders.logFolder, folders.frameworks);

    RuntimeProject project(folders.frameworks.value_or(QString()));
    project.setEntrypointArguments(processArguments_.mid(1));
    viewController_ = new RuntimeViewController(std::move(project), bus);

    // Taking the view must not change the window's size. Its place is left
    // open: setting it here would pin the window's inside to the screen's
    // corner, its title bar above the screen.
    const QSize size = this->size();
    setCentralWidget(viewController_);
    resize(size);

    RegisterGeneratedPlugins(*viewController_);
    viewController_->run();
}

QRect firstWindowFrame(QSize wanted, QRect available)
{
    const QSize size = wanted.boundedTo(available.size());
    return QRect(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                              (available.height() - size.height()) / 2),
                 size);
}

void MainWindow::placeOnPointersScreen()
{
    placed_ = true;
    if (testAttribute(Qt::WA_Moved) || QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame the window manager adds is not known before the first show:
    // a title bar and borders are counted with the window. Under X11 the
    // place given is the frame's corner.
    const QMargins frameAllowance(4, 32, 4, 4);
    const QSize around(frameAllowance.left() + frameAllowance.right(), frameAllowance.top() + frameAllowance.bottom());
    const QRect frame = firstWindowFrame(size() + around, screen->availableGeometry());
    resize(frame.size() - around);
    move(frame.topLeft());
}

void MainWindow::setVisible(bool visible)
{
    if (visible && !placed_)
        placeOnPointersScreen();
    if (visible && hideOnFirstOrder_) {
        // The first show of a "--minimized" start is swallowed; a hide before
        // it does not use up the flag.
        hideOnFirstOrder_ = false;
        QMainWindow::setVisible(false);
        return;
    }
    QMainWindow::setVisible(visible);
}

}  // namespace tarnwick_macos
