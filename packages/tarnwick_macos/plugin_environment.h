// The seams of the window program's plugin: delayed work on the main thread,
// work on a worker thread with its answer handed back to the main thread,
// the two quit hooks and the log. Tests replace them; the defaults are the
// real ones.
#pragma once

#include "tarnwick_macos/native_log.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick_macos {

// Delayed work that has not run yet; destroying it cancels it.
class PendingDelay {
public:
    virtual ~PendingDelay() = default;
    virtual void cancel() = 0;
};

// Runs a callback on the main thread after a delay.
using DelayFunction = std::function<std::unique_ptr<PendingDelay>(std::chrono::milliseconds, std::function<void()>)>;
DelayFunction mainQueueDelay();

// Runs `work` on a worker thread, then `then` on the main thread. `work`
// must not throw and must not touch objects of the main thread.
using BackgroundRunner = std::function<void(std::function<void()> work, std::function<void()> then)>;
BackgroundRunner userInitiatedQueue();

using NativeLog = std::function<void(const QString&)>;

// Ends the event loop with status 0: the pending quit goes ahead.
void exitApplication();
// Asks the application to quit the way the Quit menu item does: a quit event
// to the application object, which the application delegate answers.
void postQuitRequest();

struct PluginEnvironment {
    DelayFunction delay = mainQueueDelay();
    BackgroundRunner background = userInitiatedQueue();
    std::function<void()> terminate = exitApplication;
    std::function<void()> requestQuit = postQuitRequest;
    NativeLog log = [](const QString& line) { writeNativeLogLine(line); };
};

}  // namespace tarnwick_macos
