#include "Runner/main_window.h"

#include "Runner/frame_pacer.h"
#include "Runner/generated_plugin_registrant.h"
#include "Runner/native_startup_log.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/native_paths.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QAction>
#include <QKeySequence>

namespace tarnwick_macos {

MainWindow::MainWindow(QStringList processArguments, QWidget* parent)
    : QMainWindow(parent), processArguments_(std::move(processArguments))
{
    // A whole argument: "--minimized=1" is not the login item's switch.
    hideOnFirstOrder_ = processArguments_.mid(1).contains(QStringLiteral("--minimized"));
    setWindowTitle(QStringLiteral("Tarnwick"));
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

    // Taking the view must not change the window's size or place.
    const QRect frame = geometry();
    setCentralWidget(viewController_);
    setGeometry(frame);

    RegisterGeneratedPlugins(*viewController_);
    viewController_->run();
}

void MainWindow::setVisible(bool visible)
{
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
