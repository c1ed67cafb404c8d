// One worker thread that runs keychain calls one at a time, in the order they
// arrived, and hands each answer back to the thread that owns the queue (the
// main thread). A keychain may block while it asks the user to unlock it;
// that wait must never hold the main thread, which App draws on.
#pragma once

#include "runtime/method_channel.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick_macos {

class KeychainQueue : public QObject {
    Q_OBJECT
public:
    explicit KeychainQueue(QObject* parent = nullptr);
    // Runs the stop hook (to end a call that waits), lets the running call
    // finish and drops the calls that have not started; their callers get
    // "not implemented".
    ~KeychainQueue() override;

    // `work` runs on the worker thread after every call submitted before it;
    // its answer reaches `result` on this object's thread.
    void submit(std::function<ChannelReply()> work, ChannelResult result);
    // Called from the destructor before it waits for the running call.
    void setStopHook(std::function<void()> hook) { stopHook_ = std::move(hook); }

private:
    struct Job {
        std::function<ChannelReply()> work;
        ChannelResult result;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;   // started with the first call
    std::function<void()> stopHook_;
};

}  // namespace tarnwick_macos
