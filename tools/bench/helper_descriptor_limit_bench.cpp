// The helper's CPU time while clients keep arriving at its descriptor limit,
// against a helper below its limit that sees the same arrivals.
#include "helper_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace helper_bench;

namespace {

constexpr int kSpanMs = 3000;
constexpr int kDescriptorLimit = 32;

// The helper's CPU milliseconds over the span while `during` runs every 100 ms.
template <typename F>
qint64 cpuOverSpan(qint64 pid, F during)
{
    const qint64 before = cpuMs(pid);
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < kSpanMs) {
        during();
        QThread::msleep(100);
    }
    return cpuMs(pid) - before;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchHelper freeHelper;
    BenchHelper fullHelper(kDescriptorLimit);
    if (!freeHelper.listening() || !fullHelper.listening()) {
        std::fprintf(stderr, "helper did not start\n");
        return 1;
    }
    std::vector<int> arriving;
    auto arrive = [&arriving](const BenchHelper& helper) {
        return [&arriving, &helper] {
            const int fd = connectTo(helper.socketPath(), true);
            if (fd >= 0)
                arriving.push_back(fd);
        };
    };
    const qint64 belowLimit = cpuOverSpan(freeHelper.pid(), arrive(freeHelper));
    const size_t arrivedBelow = arriving.size();
    for (int fd : arriving)
        ::close(fd);
    arriving.clear();

    // Clients take the helper's descriptors until none is left.
    std::vector<int> admitted;
    for (int i = 0; i < kDescriptorLimit; ++i) {
        const int fd = connectTo(fullHelper.socketPath());
        if (fd < 0)
            break;
        const auto reply = roundTrip(fd, "{\"cmd\":\"status\",\"id\":1}", 1000);
        if (!reply || !reply->contains("\"ok\":true")) {
            ::close(fd);
            break;
        }
        admitted.push_back(fd);
    }
    const qint64 atLimit = cpuOverSpan(fullHelper.pid(), arrive(fullHelper));
    const bool stillServing = !admitted.empty() && roundTrip(admitted.front(), "{\"cmd\":\"status\",\"id\":2}", 5000).has_value();
    for (int fd : arriving)
        ::close(fd);
    for (int fd : admitted)
        ::close(fd);

    std::printf("helper below its limit, %zu clients arriving, CPU over %d ms: %lld ms\n", arrivedBelow, kSpanMs,
                static_cast<long long>(belowLimit));
    std::printf("helper at its descriptor limit (%zu clients admitted, %zu arriving) CPU over %d ms: %lld ms\n", admitted.size(),
                arriving.size(), kSpanMs, static_cast<long long>(atLimit));
    std::printf("admitted client still answered: %s\n", stillServing ? "yes" : "no");
    std::printf("ratio at-limit/below-limit CPU: %.2f\n", static_cast<double>(atLimit) / static_cast<double>(std::max<qint64>(1, belowLimit)));
    return 0;
}
