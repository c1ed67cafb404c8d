// A thread of its own for a store's blocking file work: writes flushed to
// disk, renames and folder flushes can take tens of milliseconds on a busy
// disk, and the event loop, which the whole app draws and talks on, must never
// wait for them. Jobs run one at a time in the order they were given; each
// result (or failure) is handed back to the event loop of the thread that
// asked for it. The work itself touches only what it was given: the store's
// file state, which nothing on the event loop reads while a job runs.
#pragma once

#include "core/shared_task.h"

#include <QMetaObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

// Where a store's file work runs: on the worker thread, or inline on the
// calling thread (a process without an event loop, such as a test's forked
// writer).
enum class FileWork { worker, inlined };

class FileWorker;

// The one worker thread the app's stores hand their file work to: the stores
// that live at the same time share it, and it ends (its queue written out)
// with the last of them. Inlined work gets a worker of its own, which runs
// every job on the calling thread.
std::shared_ptr<FileWorker> sharedFileWorker(FileWork mode = FileWork::worker);

class FileWorker {
public:
    explicit FileWorker(FileWork mode = FileWork::worker) : mode_(mode) {}
    // Lets the job that runs finish and runs the ones still waiting, so what
    // was handed over reaches the disk; then ends the thread.
    ~FileWorker();
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    // Runs `work` after every job given before it and completes, on the
    // calling thread's event loop, with its result or its failure.
    template <typename T>
    QCoro::Task<T> run(std::function<T()> work);

private:
    template <typename T>
    struct Result {
        using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        std::optional<Stored> value;
        std::exception_ptr error;
        SharedTaskSignal done;   // lives on the asking thread
    };

    void post(std::function<void()> job);
    void loop();

    const FileWork mode_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;   // started with the first job
};

inline FileWorker::~FileWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

inline void FileWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
    }
    wake_.notify_one();
}

inline void FileWorker::loop()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Work handed over before the end still runs: it is data on its way to the disk.
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
    }
}

template <typename T>
QCoro::Task<T> FileWorker::run(std::function<T()> work)
{
    if (mode_ == FileWork::inlined) {
        if constexpr (std::is_void_v<T>) {
            work();
            co_return;
        } else {
            co_return work();
        }
    }
    auto result = std::make_shared<Result<T>>();
    post([work = std::move(work), result]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                result->value.emplace();
            } else {
                result->value.emplace(work());
            }
        } catch (...) {
            result->error = std::current_exception();
        }
        // Queued to the asking thread: it is waiting below by the time its
        // event loop runs this. The result moves along, so its signal object
        // is released on the thread it belongs to.
        SharedTaskSignal* done = &result->done;
        QMetaObject::invokeMethod(
            done, [result = std::move(result)]() { emit result->done.finished(); }, Qt::QueuedConnection);
    });
    co_await qCoro(&result->done, &SharedTaskSignal::finished);
    if (result->error)
        std::rethrow_exception(result->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result->value);
}
