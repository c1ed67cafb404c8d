// Starts the client as the window program does (offscreen, with the
// program's own delegate for quit requests) and plays the user: presses the
// dial, opens the location picker, picks "nl", and ends with 0 once the
// node in use is in "nl", the machine is connected and the tunnel was
// verified after the pick; with 1 after 180 s. With "--quit" it then
// triggers the window's "Quit Tarnwick" action (its Ctrl+Q), prints the moment it did
// ("quit at_ms=<epoch ms>") and lets the program's quit road end the
// process. With "--keys" it plays the same user with the keyboard alone:
// Tab to the dial and Return (the trial and the connect), Tab to the
// location plate and Return, the arrows to "nl" in the picker and Return,
// then Tab to Settings, Return, Tab to the theme and an arrow; it ends with
// 0 once the theme changed after the verified connect to "nl". The product
// binaries carry no automation: this program finds the views by their keys
// from outside.
#include "Runner/app_delegate.h"
#include "Runner/main_window.h"
#include "demo_rule.h"
#include "window_driver.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/state/app_controller.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

inline namespace demo_check_main {

constexpr int kLimitMs = 180'000;
constexpr int kStepMs = 250;

void say(const QString& line)
{
    std::fprintf(stdout, "demo-check: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

using window_driver::findController;
using window_driver::findKey;
using window_driver::press;

// One key, pressed and released on the view that has the keyboard focus.
void sendKey(int key)
{
    QWidget* to = QApplication::focusWidget();
    if (!to)
        to = QApplication::activeWindow();
    if (!to)
        return;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(to, &up);
}

// Tab until the focus is on `key` (at most one round of the window).
bool tabTo(const QString& key)
{
    for (int i = 0; i < 200; ++i) {
        if (QWidget* at = QApplication::focusWidget(); at && at->objectName() == key)
            return true;
        sendKey(Qt::Key_Tab);
    }
    return false;
}

// The arrows of the picker's grid from the automatic choice to `key`:
// down to the first row, then right along it and down the rows.
bool arrowTo(const QString& key)
{
    for (int down = 0; down < 40; ++down) {
        for (int right = 0; right < 4; ++right) {
            if (QWidget* at = QApplication::focusWidget(); at && at->objectName() == key)
                return true;
            sendKey(Qt::Key_Right);
        }
        for (int left = 0; left < 4; ++left)
            sendKey(Qt::Key_Left);
        sendKey(Qt::Key_Down);
    }
    return false;
}

}  // namespace demo_check_main

int main(int argc, char** argv)
{
    QStringList processArguments;
    for (int i = 0; i < argc; ++i)
        processArguments.append(QString::fromLocal8Bit(argv[i]));
    const bool quitAfterwards = processArguments.contains(QStringLiteral("--quit"));
    processArguments.removeAll(QStringLiteral("--quit"));
    const bool keys = processArguments.contains(QStringLiteral("--keys"));
    processArguments.removeAll(QStringLiteral("--keys"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));

    tarnwick_macos::AppDelegate delegate;
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    tarnwick_macos::MainWindow window(processArguments);
    auto folders = tarnwick_macos::MainWindow::defaultFolders();
    folders.frameworks = QStringLiteral(TARNWICK_BUNDLE_FOLDER);
    window.startUp(folders);
    window.show();

    enum class Step { dial, chip, tile, verify, settings, theme, themed, quitting } step = Step::dial;
    std::optional<ThemeMode> themeBefore;
    QDateTime chosenAt;
    QString lastShortfall;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (step == Step::quitting)
            return;
        if (elapsed.elapsed() > kLimitMs) {
            say(QStringLiteral("no verified connect to nl within 180 s (") + lastShortfall + QLatin1Char(')'));
            QCoreApplication::exit(1);
            return;
        }
        AppController* controller = findController();
        if (!controller)
            return;
        switch (step) {
        case Step::dial:
            if (QWidget* dial = findKey(QStringLiteral("home_dial"))) {
                if (keys) {
                    QApplication::setActiveWindow(dial->window());
                    if (!tabTo(QStringLiteral("home_dial")))
                        return;
                    say(QStringLiteral("Tab to home_dial, Return"));
                    sendKey(Qt::Key_Return);
                } else {
                    say(QStringLiteral("press home_dial"));
                    press(dial);
                }
                step = Step::chip;
            }
            return;
        case Step::chip:
            if (controller->locationsCatalog().locations().isEmpty())
                return;
            if (QWidget* chip = findKey(QStringLiteral("home_location_chip"))) {
                if (keys) {
                    if (!tabTo(QStringLiteral("home_location_chip")))
                        return;
                    say(QStringLiteral("Tab to home_location_chip, Return"));
                    sendKey(Qt::Key_Return);
                } else {
                    say(QStringLiteral("press home_location_chip"));
                    press(chip);
                }
                step = Step::tile;
            }
            return;
        case Step::tile:
            if (QWidget* tile = findKey(QStringLiteral("loc_tile_nl"))) {
                // A start over an earlier run's home may find nl chosen already:
                // the pick then changes nothing, and the connect made for that
                // choice is the one to verify.
                const bool alreadyChosen = controller->serverLocation() == QStringLiteral("nl");
                const auto pickedAt = [alreadyChosen] {
                    return alreadyChosen ? QDateTime::fromMSecsSinceEpoch(0, Qt::UTC) : QDateTime::currentDateTimeUtc();
                };
                if (keys) {
                    QApplication::setActiveWindow(tile->window());
                    if (!tabTo(QStringLiteral("loc_auto_tile")) || !arrowTo(QStringLiteral("loc_tile_nl")))
                        return;
                    say(QStringLiteral("Tab to loc_auto_tile, arrows to loc_tile_nl, Return"));
                    chosenAt = pickedAt();
                    sendKey(Qt::Key_Return);
                } else {
                    say(QStringLiteral("press loc_tile_nl"));
                    chosenAt = pickedAt();
                    press(tile);
                }
                step = Step::verify;
            }
            return;
        case Step::verify: {
            DemoConnectFacts facts;
            facts.state = controller->connectionState();
            if (const std::optional<VlessLink> active = controller->activeProfile())
                facts.activeNode = DemoNode{active->host, active->port};
            facts.locations = controller->locationsCatalog().locations();
            facts.verifiedAt = controller->connectedAt();
            facts.chosenAt = chosenAt;
            const std::optional<QString> shortfall = demoConnectShortfall(facts, QStringLiteral("nl"));
            if (shortfall) {
                lastShortfall = *shortfall;
                return;
            }
            say(QStringLiteral("connect to nl verified"));
            if (keys) {
                step = Step::settings;
                return;
            }
            if (!quitAfterwards) {
                QCoreApplication::exit(0);
                return;
            }
            // The window program's own quit action, as its Ctrl+Q triggers it.
            for (QAction* action : window.findChildren<QAction*>()) {
                if (action->text() == QStringLiteral("Quit Tarnwick")) {
                    step = Step::quitting;
                    say(QStringLiteral("quit at_ms=") + QString::number(QDateTime::currentMSecsSinceEpoch()));
                    action->trigger();
                    return;
                }
            }
            say(QStringLiteral("no Quit Tarnwick action"));
            QCoreApplication::exit(1);
            return;
        }
        case Step::settings: {
            MainShell* shell = MainShell::registeredShell();
            if (!shell)
                return;
            int settingsTab = -1;
            for (int tab = 0; tab < MainShell::kTabCount; ++tab)
                if (shell->tabSlug(tab) == QStringLiteral("settings"))
                    settingsTab = tab;
            const QString row = QStringLiteral("nav_item_") + QString::number(settingsTab);
            QApplication::setActiveWindow(shell->window());
            if (settingsTab < 0 || !tabTo(row))
                return;
            say(QStringLiteral("Tab to ") + row + QStringLiteral(", Return"));
            sendKey(Qt::Key_Return);
            step = Step::theme;
            return;
        }
        case Step::theme:
            if (!findKey(QStringLiteral("settings_theme")) || !tabTo(QStringLiteral("settings_theme")))
                return;
            themeBefore = controller->themeMode();
            say(QStringLiteral("Tab to settings_theme, Down"));
            sendKey(Qt::Key_Down);
            step = Step::themed;
            return;
        case Step::themed:
            if (controller->themeMode() == themeBefore)
                return;
            say(QStringLiteral("theme switched by keyboard"));
            QCoreApplication::exit(0);
            return;
        case Step::quitting:
            return;
        }
    });
    tick.start(kStepMs);
    return QApplication::exec();
}
