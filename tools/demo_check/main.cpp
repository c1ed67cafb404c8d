// Starts the client as the window program does (offscreen, with the
// program's own delegate for quit requests) and plays the user: presses the
// dial, opens the location picker, picks "nl", and ends with 0 once the
// node in use is in "nl", the machine is connected and the tunnel was
// verified after the pick; with 1 after 180 s. With "--quit" it then
// triggers the window's "Quit Tarnwick" action (its Ctrl+Q), prints the moment it did
// ("quit at_ms=<epoch ms>") and lets the program's quit road end the
// process. The product binaries carry no automation: this program finds
// the views by their keys from outside.
#include "Runner/app_delegate.h"
#include "Runner/main_window.h"
#include "demo_rule.h"
#include "window_driver.h"
#include "ui/app.h"
#include "ui/state/app_controller.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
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

}  // namespace demo_check_main

int main(int argc, char** argv)
{
    QStringList processArguments;
    for (int i = 0; i < argc; ++i)
        processArguments.append(QString::fromLocal8Bit(argv[i]));
    const bool quitAfterwards = processArguments.contains(QStringLiteral("--quit"));
    processArguments.removeAll(QStringLiteral("--quit"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));

    tarnwick_macos::AppDelegate delegate;
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    tarnwick_macos::MainWindow window(processArguments);
    auto folders = tarnwick_macos::MainWindow::defaultFolders();
    folders.frameworks = QStringLiteral(TARNWICK_BUNDLE_FOLDER);
    window.startUp(folders);
    window.show();

    enum class Step { dial, chip, tile, verify, quitting } step = Step::dial;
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
                say(QStringLiteral("press home_dial"));
                press(dial);
                step = Step::chip;
            }
            return;
        case Step::chip:
            if (controller->locationsCatalog().locations().isEmpty())
                return;
            if (QWidget* chip = findKey(QStringLiteral("home_location_chip"))) {
                say(QStringLiteral("press home_location_chip"));
                press(chip);
                step = Step::tile;
            }
            return;
        case Step::tile:
            if (QWidget* tile = findKey(QStringLiteral("loc_tile_nl"))) {
                say(QStringLiteral("press loc_tile_nl"));
                chosenAt = QDateTime::currentDateTimeUtc();
                press(tile);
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
        case Step::quitting:   // left above, before the controller is looked up
            return;
        }
    });
    tick.start(kStepMs);
    return QApplication::exec();
}
