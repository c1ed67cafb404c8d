// Applies 10,000 controller changes to the home screen, one per event-loop
// turn, each followed by a repaint, and prints the time per refresh as a
// ratio against a bare QWidget::repaint of the same size in the same run.
#include "support/controller_harness.h"
#include "ui/screens/home_screen.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int kTurns = 10'000;

template <class Step>
double perTurnUs(Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kTurns; ++i) {
        step(i);
        QCoreApplication::processEvents();
    }
    return double(timer.nsecsElapsed()) / 1000.0 / kTurns;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ControllerHarness h;
    h.restoreLocations(LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false));
    HomeScreen screen(h.controller(), {}, nullptr, h.clock.timerFactory());
    screen.resize(1000, 760);
    screen.show();
    QWidget bare;
    bare.resize(screen.size());
    bare.show();
    QCoreApplication::processEvents();

    // Alternate the connect phase so every change has something to redraw.
    const double home = perTurnUs([&](int i) {
        h.session().setPhase(i % 2 ? ConnectPhase::network : ConnectPhase::idle);
        h->notifyListeners();
        screen.repaint();
    });
    const double baseline = perTurnUs([&](int) { bare.repaint(); });
    std::printf("home refresh: %.1f us per change, bare repaint: %.1f us\n", home, baseline);
    std::printf("ratio %.2f\n", home / baseline);
    return 0;
}
