// Appends one line per event-loop turn to a full 2,000-line app log with
// the log page shown, and prints the time per refresh as a ratio against a
// bare QPlainTextEdit::setPlainText of the same text in the same run.
#include "support/controller_harness.h"
#include "ui/screens/logs_screen.h"
#include "ui/state/app_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <cstdio>

namespace {

constexpr int kTurns = 200;

void turn()
{
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ControllerHarness h;
    h.ensureSettingsRestored();
    for (int i = 0; i < 2'000; ++i)
        h.log(QStringLiteral("filler line %1 of the app log, long enough to look like a real one").arg(i));

    LogsScreen page(h.controller());
    page.resize(900, 700);
    page.show();
    turn();
    auto* view = page.findChild<QPlainTextEdit*>(QStringLiteral("logs_view"));
    if (!view) {
        std::fprintf(stderr, "no log view\n");
        return 1;
    }
    int refreshes = 0;
    QObject::connect(view, &QPlainTextEdit::textChanged, &page, [&] { ++refreshes; });

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kTurns; ++i) {
        h.log(QStringLiteral("bench line %1").arg(i));
        turn();
    }
    const double pageUs = double(timer.nsecsElapsed()) / 1000.0 / kTurns;

    QPlainTextEdit bare;
    bare.resize(900, 700);
    bare.show();
    const QString text = h.logLines().join(QLatin1Char('\n'));
    turn();
    timer.restart();
    for (int i = 0; i < kTurns; ++i) {
        bare.setPlainText(text + QString::number(i));
        turn();
    }
    const double bareUs = double(timer.nsecsElapsed()) / 1000.0 / kTurns;

    std::printf("refreshes: %d of %d turns\n", refreshes, kTurns);
    std::printf("logs page: %.1f us per turn\n", pageUs);
    std::printf("bare setPlainText: %.1f us per turn\n", bareUs);
    std::printf("ratio: %.2f\n", bareUs > 0 ? pageUs / bareUs : 0.0);
    return 0;
}
