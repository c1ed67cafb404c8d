// How long the helper takes to refuse a "start" whose configuration nests
// objects 10,000 levels deep, against a flat configuration of the same size
// that is refused for a key at its end; and the helper's peak memory.
#include "helper_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <unistd.h>

using namespace helper_bench;

namespace {

constexpr int kLevels = 10'000;
constexpr int kRounds = 5;

// A document the sanitizer accepts up to `rest`, the member added at its end.
QByteArray config(const QByteArray& rest)
{
    return "{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"s\"}},\"a\":" + rest + "}";
}

QByteArray startLine(QByteArray config)
{
    config.replace('"', "\\\"");
    return "{\"cmd\":\"start\",\"runId\":\"bench\",\"config\":\"" + config + "\",\"id\":1}";
}

// Mean milliseconds of a round trip of the line, or -1 when one failed.
double meanMs(int fd, const QByteArray& line)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        const auto reply = roundTrip(fd, line, 60'000);
        if (!reply || !reply->contains("config_rejected"))
            return -1;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / kRounds;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchHelper helper;
    const int fd = helper.listening() ? connectTo(helper.socketPath()) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "helper did not start\n");
        return 1;
    }
    QByteArray nested;
    for (int i = 0; i < kLevels; ++i)
        nested += "{\"a\":";
    const QByteArray deep = config(nested + "{\"x_path\":0}" + QByteArray(kLevels, '}'));
    // Same length, no depth: one object with many members, the forbidden key last.
    QByteArray members = "{";
    for (int i = 0; members.size() < nested.size(); ++i)
        members += "\"k" + QByteArray::number(i) + "\":0,";
    const QByteArray flat = config(members + "\"x_path\":0" + QByteArray(kLevels - 1, ' ') + "}");

    const double baseline = meanMs(fd, startLine(flat));
    const double subject = meanMs(fd, startLine(deep));
    ::close(fd);
    if (baseline < 0 || subject < 0) {
        std::fprintf(stderr, "a request was not refused as expected\n");
        return 1;
    }
    std::printf("config of %d levels: %.3f ms per refusal (mean of %d)\n", kLevels, subject, kRounds);
    std::printf("flat config of %lld bytes (deep: %lld): %.3f ms per refusal\n", static_cast<long long>(flat.size()),
                static_cast<long long>(deep.size()), baseline);
    std::printf("helper peak memory: %lld KiB\n", static_cast<long long>(peakMemoryKb(helper.pid())));
    std::printf("ratio deep/flat: %.2f\n", subject / baseline);
    return 0;
}
