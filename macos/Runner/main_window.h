// The program's one window. Its start-up (`startUp`) opens the start-up log,
// creates the runtime's view for the App library inside the bundle, registers
// the plugins and starts App. Started with "--minimized" (the login item
// does), the window's first show is swallowed and the program runs with only
// its tray icon; every later show request shows it.
#pragma once

#include "runtime/runtime_view_controller.h"

#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <QStringList>

#include <optional>

namespace tarnwick_macos {

// A window's first frame: `wanted` cut to `available` (a screen's area
// without its panels) and centred in it.
QRect firstWindowFrame(QSize wanted, QRect available);

// The program's icon at every size rendered into `bundleFolder`
// ("icons/<n>x<n>/apps/ru.tarnwick.mac.png"); the icon theme's
// "ru.tarnwick.mac" when the bundle has none.
QIcon programIcon(const QString& bundleFolder);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `processArguments` with the program path first, as main() received them.
    explicit MainWindow(QStringList processArguments, QWidget* parent = nullptr);
    ~MainWindow() override;

    struct StartUpFolders {
        QString logFolder;                   // empty: standard error stays as it is
        std::optional<QString> frameworks;   // the folder holding libApp.so
    };
    // The folders of a normal start: the log folder App shares and the bundle.
    static StartUpFolders defaultFolders();

    // Runs once, before the window is shown. `bus` is the channel switchboard
    // (the process's own when null).
    void startUp(const StartUpFolders& folders = defaultFolders(), ChannelBus* bus = nullptr);

    void setVisible(bool visible) override;

private:
    // Before the first show: centred on the screen the pointer is on. A
    // Wayland client has no place of its own to give; the compositor places it.
    void placeOnPointersScreen();

    QStringList processArguments_;
    bool hideOnFirstOrder_ = false;
    bool startedUp_ = false;
    bool placed_ = false;
    RuntimeViewController* viewController_ = nullptr;
};

}  // namespace tarnwick_macos
