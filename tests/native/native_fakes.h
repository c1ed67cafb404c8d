// Test seams for the window program's plugin: its delay function driven by
// the shared FakeClock, background work run on a real worker thread, and an
// App side of a channel that records what the native side sends.
#pragma once

#include "runtime/method_channel.h"
#include "support/fake_clock.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QStringList>

namespace native_test {

inline tarnwick_macos::DelayFunction delayOn(FakeClock& clock)
{
    struct Pending final : tarnwick_macos::PendingDelay {
        std::unique_ptr<OneShotTimer> timer;
        void cancel() override
        {
            if (timer)
                timer->cancel();
        }
    };
    TimerFactory factory = clock.timerFactory();
    return [factory](std::chrono::milliseconds delay, std::function<void()> callback) {
        auto pending = std::make_unique<Pending>();
        pending->timer = factory(delay, std::move(callback));
        return std::unique_ptr<tarnwick_macos::PendingDelay>(std::move(pending));
    };
}

// App's end of a channel: answers every call with null and keeps the method names.
class AppSideRecorder {
public:
    AppSideRecorder(const QString& channel, ChannelBus* bus) : channel_(channel, ChannelSide::app, bus)
    {
        channel_.setMethodCallHandler([this](const MethodCall& call, ChannelResult result) {
            received.append(call.method);
            result.success();
        });
    }
    ~AppSideRecorder() { channel_.setMethodCallHandler({}); }

    MethodChannel& channel() { return channel_; }
    QStringList received;

private:
    MethodChannel channel_;
};

}  // namespace native_test
