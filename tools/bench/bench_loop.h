// What the benchmarks that drive App's coroutines share: running a task to
// its end on a local event loop, the control-API poll every subject is
// timed with, and the median of a series.
#pragma once

#include "core/timers.h"
#include "platform/clash_api_io.h"

#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace bench_loop {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop loop;
};

template <typename T>
QCoro::Task<> drive(std::shared_ptr<Outcome<T>> out, QCoro::Task<T> task)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->loop.quit();
}

// Runs a task to its end on a local event loop.
template <typename T>
T finish(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    auto driver = drive<T>(out, std::move(task));
    if (!out->value && !out->error)
        out->loop.exec();
    if (out->error)
        std::rethrow_exception(out->error);
    return std::move(*out->value);
}

inline QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// The same poll for every subject: "/version" until it answers.
inline QCoro::Task<bool> untilAlive(ClashApiClient& client, Millis probeLimit = Millis(1000))
{
    for (int i = 0; i < 2000; ++i) {
        if (co_await client.probeAlive(probeLimit))
            co_return true;
    }
    co_return false;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench_loop
