#include "tarnwick_macos/keychain_queue.h"

#include <QMetaObject>

#include <exception>

namespace tarnwick_macos {

KeychainQueue::KeychainQueue(QObject* parent) : QObject(parent) {}

KeychainQueue::~KeychainQueue()
{
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    if (stopHook_)
        stopHook_();
    if (worker_.joinable())
        worker_.join();
    // `dropped` goes here, on this thread: each result answers "not implemented".
}

void KeychainQueue::submit(std::function<ChannelReply()> work, ChannelResult result)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(work), std::move(result)});
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void KeychainQueue::run()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();

        ChannelReply reply;
        try {
            reply = job.work();
        } catch (const std::exception& e) {
            reply = ChannelReply::error(QStringLiteral("handler_failed"), QString::fromUtf8(e.what()));
        } catch (...) {
            reply = ChannelReply::error(QStringLiteral("handler_failed"), QStringLiteral("unknown failure"));
        }
        // Queued events to one object arrive in the order they were posted,
        // so answers leave in the order the calls came.
        QMetaObject::invokeMethod(
            this, [result = job.result, reply = std::move(reply)] { result.reply(reply); }, Qt::QueuedConnection);
    }
}

}  // namespace tarnwick_macos
