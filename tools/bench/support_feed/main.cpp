// Shows the support tab on a feed of 1,000 messages and applies 1,000
// controller changes to it, one per event-loop turn, each followed by a
// repaint; prints the time per refresh as a ratio against a bare
// QWidget::repaint of the same size measured in the same run.
#include "support/controller_harness.h"
#include "ui/screens/support_screen.h"
#include "ui/state/app_controller.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

constexpr int kMessages = 1'000;
constexpr int kTurns = 1'000;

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

// The server's answer: both sides in turn, a few minutes apart over several days.
QString feedBody()
{
    Json list = Json::array();
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-01-01T08:00:00Z"), Qt::ISODate);
    for (int i = 1; i <= kMessages; ++i) {
        const QDateTime ts = start.addSecs(qint64(i) * 420);
        list.push_back(Json{{"id", i},
                            {"author", i % 3 ? "support" : "user"},
                            {"text", "Сообщение номер " + std::to_string(i) + ": проверьте подключение, пожалуйста."},
                            {"ts", ts.toString(Qt::ISODate).toStdString()}});
    }
    return QString::fromStdString(Json{{"messages", list}}.dump());
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString body = feedBody();
    ControllerHarness::Options options;
    options.apiHttp = [body](QString method, QUrl url, HttpHeaders, std::optional<QString>) {
        // Every fetch after the first brings nothing new.
        const bool first = QUrlQuery(url).queryItemValue(QStringLiteral("afterId")) == QLatin1String("0");
        if (method == QLatin1String("GET") && url.path() == QLatin1String("/app/v1/chat/messages"))
            return AppControllerPorts::answer(HttpResult{200, first ? body : QStringLiteral("{\"messages\":[]}"), {}});
        return AppControllerPorts::answer(HttpResult{503, QString(), {}});
    };
    options.ports = [](AppControllerPorts& p) {
        p.isWindowVisiblePort = [] { return AppControllerPorts::answer(true); };
        p.isWindowFocusedPort = [] { return AppControllerPorts::answer(false); };
    };
    ControllerHarness h(std::move(options));
    h.seedSession(QStringLiteral("session-1"), std::nullopt);

    SupportScreenEnv env;
    env.timers = h.clock.timerFactory();
    env.uptime = h.clock.uptime();
    env.lifecycle = [] { return std::optional<AppLifecycleState>(AppLifecycleState::resumed); };
    SupportScreen screen(h.controller(), SupportFileSaver{}, env);
    screen.resize(1000, 760);
    screen.show();
    screen.setTabVisible(true);
    QElapsedTimer wait;
    wait.start();
    while (screen.state().messages().size() < kMessages && wait.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (screen.state().messages().size() < kMessages) {
        std::fprintf(stderr, "the feed did not load\n");
        return 1;
    }
    QWidget bare;
    bare.resize(screen.size());
    bare.show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    const double tab = perTurnUs([&](int) {
        h->notifyListeners();
        screen.repaint();
    });
    const double baseline = perTurnUs([&](int) { bare.repaint(); });
    std::printf("support feed refresh (%d messages): %.1f us per change, bare repaint: %.1f us\n", kMessages, tab,
                baseline);
    std::printf("ratio %.2f\n", tab / baseline);
    return 0;
}
