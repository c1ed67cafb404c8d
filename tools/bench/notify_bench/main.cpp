// The cost of one controller change notification as the user's window pays
// it: the root view with the main shell and every tab built, the home tab
// current, the connection up. Each turn changes one shown fact, notifies,
// and lets the event loop run what the notification queued. The baseline is
// a bare signal connected to an empty slot, emitted once per turn with the
// same event-loop run after it, measured in the same process.
#include "support/controller_harness.h"
#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/screens/home_screen.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTurns = 2'000;
constexpr int kRounds = 5;

class Bare : public QObject {
    Q_OBJECT
signals:
    void changed();
};

template <class Step>
double perTurnUs(Step step)
{
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kTurns; ++i) {
            step(i);
            QCoreApplication::processEvents();
        }
        rounds.push_back(double(timer.nsecsElapsed()) / 1000.0 / kTurns);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ControllerHarness h;
    h.restoreLocations(LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false));
    TarnwickApp root(h.controller());
    root.resize(1100, 720);
    root.show();
    // Visit every tab once so each is built and laid out, then go home.
    for (int tab = MainShell::kTabCount - 1; tab >= 0; --tab) {
        shellIn(root).selectTab(tab, false);
        QCoreApplication::processEvents();
    }
    h.markConnected();
    QCoreApplication::processEvents();

    const double notify = perTurnUs([&](int i) {
        // A log line is the commonest change: it notifies by itself.
        h.log(QStringLiteral("bench line %1").arg(i));
    });
    Bare bare;
    int calls = 0;
    QObject::connect(&bare, &Bare::changed, &bare, [&calls] { ++calls; });
    const double baseline = perTurnUs([&](int) { emit bare.changed(); });
    std::printf("notification with every tab built, connected: %.2f us per turn; bare slot call: %.3f us\n", notify,
                baseline);
    std::printf("ratio %.1f\n", notify / baseline);
    return calls > 0 ? 0 : 1;
}

#include "main.moc"
