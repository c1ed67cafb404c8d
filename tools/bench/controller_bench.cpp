// The controller's connect and its self-heal after a core crash, end to end on
// the set-up of the end-to-end test (the real helper running the core double,
// the backend double in process, the app's own core process manager and
// control-API client): the time from the connect until the tunnel is
// verified, and from the SIGKILL of the core until the connection is verified
// again on the other node. The bare baseline, measured in the same run: the
// helper starting the core double over its socket, until the core's control
// API answers "/version". Prints the medians and each as a ratio to the bare
// figure.
#include "bench_loop.h"
#include "live_controller.h"

#include "platform/clash_api_io.h"
#include "platform/mac/mac_core_config.h"
#include "support/core_config_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace bench_loop;
using namespace std::chrono_literals;

namespace {

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

int runningPid(const nlohmann::json& status)
{
    if (!status.is_object() || status.value("running", false) != true || !status.contains("pid"))
        return -1;
    return status["pid"].get<int>();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The helper starts the core double for a client of its own; -1 when the
// core never answered.
double bare(const QString& socketPath, int run)
{
    const QString controller = QStringLiteral("127.0.0.1:%1").arg(freePort());
    const QString config = macCoreConfig(generatedCoreConfig(controller));
    const nlohmann::json doc = nlohmann::json::parse(config.toStdString());
    ClashApiClient client(QString::fromStdString(doc["experimental"]["clash_api"].value("secret", "")));
    client.configureController(controller);
    helper_test::Client link(socketPath);
    if (!link.connected())
        return -1;
    QElapsedTimer timer;
    timer.start();
    const nlohmann::json started = link.request(nlohmann::json{
        {"cmd", "start"}, {"runId", "bench-" + std::to_string(run)}, {"config", config.toStdString()}});
    const bool alive = started.value("ok", false) && finish(untilAlive(client));
    const double ms = elapsedMs(timer);
    link.request(nlohmann::json{{"cmd", "stop"}});
    return alive ? ms : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    LiveController::prepareProcess();
    LiveController live;
    if (!live.start()) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(live.failure));
        return 1;
    }
    const QString socketPath = QString::fromUtf8(qgetenv("TARNWICK_HELPER_SOCKET"));

    std::vector<double> bareMs;
    std::vector<double> connectMs;
    std::vector<double> healMs;
    QString active = LiveController::kFirstNode;
    for (int i = 0; i < rounds; ++i) {
        bareMs.push_back(bare(socketPath, i + 1));

        live.behave(nlohmann::json::object());
        QElapsedTimer timer;
        timer.start();
        live.connect();
        if (!LiveController::waitUntil([&] { return live.connectedOn(active); }, 60s)) {
            std::fprintf(stderr, "no verified connect on %s\n", qPrintable(active));
            return 1;
        }
        connectMs.push_back(elapsedMs(timer));

        // The active node's outbound starts failing and its core dies: the
        // other node takes over.
        const bool first = active == LiveController::kFirstNode;
        const QString other = first ? LiveController::kSecondNode : LiveController::kFirstNode;
        live.behave({{"outbounds", {{first ? "proxy-1" : "proxy-2", {{"fail", true}}}}}});
        const int pid = runningPid(live.helperStatus());
        if (pid <= 0)
            return 1;
        timer.restart();
        ::kill(pid, SIGKILL);
        if (!LiveController::waitUntil([&] { return live.connectedOn(other); }, 60s)) {
            std::fprintf(stderr, "no self-heal onto %s\n", qPrintable(other));
            return 1;
        }
        healMs.push_back(elapsedMs(timer));
        active = other;
        if (!live.disconnect()) {
            std::fprintf(stderr, "disconnect did not finish\n");
            return 1;
        }
    }
    if (std::find(bareMs.begin(), bareMs.end(), -1.0) != bareMs.end()) {
        std::fprintf(stderr, "a bare core never answered its control API\n");
        return 1;
    }
    const double base = median(bareMs);
    const double connect = median(connectMs);
    const double heal = median(healMs);
    std::printf("controller end to end, median of %d\n", rounds);
    std::printf("bare helper start to /version: %9.2f ms\n", base);
    std::printf("connect to verified:           %9.2f ms\n", connect);
    std::printf("core kill to verified again:   %9.2f ms\n", heal);
    std::printf("ratio connect/bare: %.2f\n", connect / base);
    std::printf("ratio failover/bare: %.2f\n", heal / base);
    return 0;
}
