// How long a connect takes from the core manager's preparation until the
// core's control API first answers, through the real TarnwickHelper with the
// core double as its core: once with a fresh manager (socket, "hello",
// "status", "start") and once over a warm link, against the bare cost of
// starting the core double directly with the same configuration and the same
// "/version" poll. Prints the medians and each as a ratio to the bare figure.
#include "bench_core_config.h"
#include "bench_loop.h"
#include "helper_bench_support.h"

#include "core/proxy_links.h"
#include "core/singbox_config.h"
#include "platform/clash_api_io.h"
#include "platform/mac/mac_core_config.h"
#include "platform/mac/mac_core_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace bench_loop;
using namespace helper_bench;
using namespace std::chrono_literals;

namespace {

const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr Millis kProbeLimit{1000};

QCoro::Task<QString> freshConfig()
{
    return bench_core_config::freshConfig(kSecret, QStringLiteral("probe.bench.example"),
                                          QStringLiteral("captive.bench.example"), QStringLiteral("198.51.100.7"));
}

using bench_core_config::controllerOf;

QCoro::Task<MacPreflightVerdict> clear() { co_return MacPreflightVerdict::go(); }
QCoro::Task<QVariant> nothing() { co_return QVariant(); }

std::unique_ptr<MacCoreProcessManager> managerFor(const QString& socketPath)
{
    MacCoreProcessSetup setup;
    setup.socketPath = socketPath;
    setup.preflight = clear;
    setup.tunnelActivity = [](bool) { return nothing(); };
    return std::make_unique<MacCoreProcessManager>(std::move(setup));
}

// Milliseconds from prepareStart until the core answers; the run is stopped
// afterwards, outside the measurement. -1 when the core never answered.
double throughHelper(MacCoreProcessManager& manager, int run)
{
    const QString config = finish(freshConfig());
    ClashApiClient client(kSecret);
    client.configureController(controllerOf(config));
    QElapsedTimer timer;
    timer.start();
    finish(finished(manager.prepareStart()));
    finish(finished(manager.start(config, CoreRunId(run))));
    const bool alive = finish(untilAlive(client, kProbeLimit));
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    finish(finished(manager.stop()));
    return alive ? ms : -1;
}

// The core double started directly, as the helper starts it.
double bare(const QString& core, const QTemporaryDir& folder)
{
    const QString config = finish(freshConfig());
    const QString path = folder.filePath(QStringLiteral("config.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    file.write(macCoreConfig(config).toUtf8());
    file.close();
    ClashApiClient client(kSecret);
    client.configureController(controllerOf(config));
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(core, {QStringLiteral("run"), QStringLiteral("-c"), path, QStringLiteral("-D"), folder.path(),
                         QStringLiteral("--disable-color")});
    const bool alive = process.waitForStarted(5000) && finish(untilAlive(client, kProbeLimit));
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
    return alive ? ms : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir home;
    qputenv("TARNWICK_HOME", QFile::encodeName(home.path()));
    const QString core = QStringLiteral(TARNWICK_CORE_DOUBLE_PATH);

    BenchHelper helper(0, core);
    if (!helper.listening()) {
        std::fprintf(stderr, "helper did not start\n");
        return 1;
    }
    QTemporaryDir bareFolder;
    std::vector<double> bareMs;
    std::vector<double> freshMs;
    std::vector<double> warmMs;
    auto warm = managerFor(helper.socketPath());
    try {
        throughHelper(*warm, 1);   // opens and checks the warm link
        for (int i = 0; i < rounds; ++i) {
            bareMs.push_back(bare(core, bareFolder));
            auto fresh = managerFor(helper.socketPath());
            freshMs.push_back(throughHelper(*fresh, 1));
            warmMs.push_back(throughHelper(*warm, i + 2));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connect failed: %s\n", e.what());
        return 1;
    }
    for (const auto* series : {&bareMs, &freshMs, &warmMs}) {
        if (std::find(series->begin(), series->end(), -1.0) != series->end()) {
            std::fprintf(stderr, "a core never answered its control API\n");
            return 1;
        }
    }
    const double base = median(bareMs);
    const double cold = median(freshMs);
    const double hot = median(warmMs);
    std::printf("connect to core ready, median of %d\n", rounds);
    std::printf("bare core double:       %8.2f ms\n", base);
    std::printf("fresh manager (helper): %8.2f ms\n", cold);
    std::printf("warm link (helper):     %8.2f ms\n", hot);
    std::printf("ratio fresh/bare: %.2f\n", cold / base);
    std::printf("ratio warm/bare: %.2f\n", hot / base);
    return 0;
}
