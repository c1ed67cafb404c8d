// Starts the client as the window program does (offscreen) and plays the
// user: presses the dial, opens the location picker, picks "nl", and ends
// with 0 once the controller reports a verified connect to "nl"; with 1
// after 180 s. The product binaries carry no automation: this program finds
// the views by their keys from outside.
#include "Runner/main_window.h"
#include "ui/app.h"
#include "ui/state/app_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kLimitMs = 180'000;
constexpr int kStepMs = 250;

void say(const QString& line)
{
    std::fprintf(stdout, "demo-check: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QWidget* findKey(const QString& key)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key && top->isVisible())
            return top;
        for (QWidget* w : top->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
    }
    return nullptr;
}

AppController* findController()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* app = top->findChild<TarnwickApp*>())
            return &app->controller();
    return nullptr;
}

void press(QWidget* w)
{
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
        return;
    }
    const QPointF centre = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(centre);
    QMouseEvent down(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &up);
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList processArguments;
    for (int i = 0; i < argc; ++i)
        processArguments.append(QString::fromLocal8Bit(argv[i]));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));

    tarnwick_macos::MainWindow window(processArguments);
    auto folders = tarnwick_macos::MainWindow::defaultFolders();
    folders.frameworks = QStringLiteral(TARNWICK_BUNDLE_FOLDER);
    window.startUp(folders);
    window.show();

    enum class Step { dial, chip, tile, verify } step = Step::dial;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (elapsed.elapsed() > kLimitMs) {
            say(QStringLiteral("no verified connect to nl within 180 s"));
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
                press(tile);
                step = Step::verify;
            }
            return;
        case Step::verify:
            if (controller->serverLocation() == QStringLiteral("nl") && controller->connectedAt()) {
                say(QStringLiteral("connect to nl verified"));
                QCoreApplication::exit(0);
            }
            return;
        }
    });
    tick.start(kStepMs);
    return QApplication::exec();
}
