#include "platform/boot_clocks_io.h"

#include <QFile>
#include <QtGlobal>

#include <time.h>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_MACOS
#include "platform/mac/mac_os_facts.h"

#include <dlfcn.h>
#endif

namespace {

#ifdef Q_OS_MACOS
// The raw uptime clock stops during sleep; the raw monotonic clock does not.
constexpr int kUptimeRawClock = 8;
constexpr int kMonotonicRawClock = 4;

using ClockNsFunction = uint64_t (*)(int);

// Looked up once: the answer, found or not, holds for the life of the process.
ClockNsFunction clockNsFunction()
{
    static const ClockNsFunction fn =
        reinterpret_cast<ClockNsFunction>(dlsym(RTLD_DEFAULT, "clock_gettime_nsec_np"));
    return fn;
}

std::optional<int64_t> readNs(int clock)
{
    const ClockNsFunction fn = clockNsFunction();
    if (!fn)
        return std::nullopt;
    return static_cast<int64_t>(fn(clock));
}

std::optional<int64_t> sleepingClockNs() { return readNs(kUptimeRawClock); }
std::optional<int64_t> wakingClockNs() { return readNs(kMonotonicRawClock); }
#else
std::optional<int64_t> readNs(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return std::nullopt;
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// On this kernel the monotonic clock stops during suspend and the boot-time
// clock keeps counting.
std::optional<int64_t> sleepingClockNs() { return readNs(CLOCK_MONOTONIC); }
std::optional<int64_t> wakingClockNs() { return readNs(CLOCK_BOOTTIME); }
#endif

}  // namespace

std::optional<std::chrono::microseconds> timeAsleepSinceBoot()
{
    const std::optional<int64_t> awake = sleepingClockNs();
    const std::optional<int64_t> total = wakingClockNs();
    if (!awake || !total || *awake <= 0 || *total <= 0)
        return std::nullopt;
    const int64_t asleepNs = std::max<int64_t>(*total - *awake, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(asleepNs));
}

std::optional<int64_t> parseProcUptimeSeconds(const QByteArray& text)
{
    const QByteArray first = text.trimmed().split(' ').value(0);
    bool ok = false;
    const double seconds = first.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 1e15)
        return std::nullopt;
    return static_cast<int64_t>(seconds);
}

std::optional<int64_t> secondsSinceBoot()
{
#ifdef Q_OS_MACOS
    return macSecondsSinceBoot();
#else
    QFile file(QStringLiteral("/proc/uptime"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseProcUptimeSeconds(file.read(128));
#endif
}
