#include "platform/channel_call.h"

#include "core/time_limit.h"

QCoro::Task<QVariant> invokeChannelWithin(QString channel, QString method, QVariant arguments, Millis limit,
                                          TimerFactory timers, ChannelBus* bus)
{
    MethodChannel side(std::move(channel), ChannelSide::app, bus);
    // The channel's own call keeps only copies, so it may outlive this frame.
    QCoro::Task<QVariant> call = side.invokeMethod(std::move(method), std::move(arguments));
    QVariant reply = co_await withTimeLimit(std::move(call), limit, std::move(timers));
    co_return reply;
}
