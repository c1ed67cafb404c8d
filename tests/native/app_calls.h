// App's end of a channel for tests that play App: calls whose answer may
// come later (the test moves fake time in between), and a record of the
// events the native side sends with their arguments.
#pragma once

#include "runtime/method_channel.h"
#include "support/run_task.h"

#include <QList>
#include <QPair>

#include <memory>
#include <optional>

namespace native_test {

struct PendingCall {
    std::optional<ChannelReply> reply;
    bool answered() const { return reply.has_value(); }
    QVariant value() const { return reply ? reply->value() : QVariant(); }
    QVariantMap map() const { return value().toMap(); }
};

class AppCaller {
public:
    AppCaller(const QString& channel, ChannelBus* bus) : channel_(channel, ChannelSide::app, bus)
    {
        channel_.setMethodCallHandler([this](const MethodCall& call, ChannelResult result) {
            events.append({call.method, call.arguments});
            result.success();
        });
    }
    ~AppCaller() { channel_.setMethodCallHandler({}); }

    // Sends a call; its answer lands in the returned record when it comes.
    std::shared_ptr<PendingCall> send(const QString& method, const QVariant& arguments = {})
    {
        auto pending = std::make_shared<PendingCall>();
        channel_.invokeMethod(method, arguments, [pending](ChannelReply reply) { pending->reply = std::move(reply); });
        return pending;
    }
    // Sends a call and waits for its answer (which must not need fake time).
    ChannelReply call(const QString& method, const QVariant& arguments = {})
    {
        auto pending = send(method, arguments);
        if (!processEventsUntil([&] { return pending->answered(); }))
            return ChannelReply::error(QStringLiteral("test_timeout"), method);
        return *pending->reply;
    }
    QVariantMap callMap(const QString& method, const QVariant& arguments = {}) { return call(method, arguments).value().toMap(); }
    // Whether App's awaited call fails as "not implemented" (ChannelNotImplemented).
    bool notImplemented(const QString& method)
    {
        try {
            runTask(channel_.invokeMethod(method));
        } catch (const ChannelNotImplemented&) {
            return true;
        } catch (...) {
        }
        return false;
    }

    // The names of the events received so far.
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& e : events)
            names.append(e.first);
        return names;
    }

    QList<QPair<QString, QVariant>> events;

private:
    MethodChannel channel_;
};

}  // namespace native_test
