#include "platform/mac/mac_shell_exit.h"

#include "core/shared_task.h"

MacShellExit::MacShellExit(ChannelBus* bus)
    : channel_(QStringLiteral("tarnwick/uri"), ChannelSide::app, bus)
{
}

bool MacShellExit::shellAsksToQuit()
{
    shellAsked_ = true;
    if (!finishing_)
        return true;
    startDetached(reply(), {}, QStringLiteral("shutdownComplete"));
    return false;
}

QCoro::Task<> MacShellExit::finish(std::function<QCoro::Task<>()> destroyWindow)
{
    finishing_ = true;
    if (replied_ || destroying_)
        co_return;
    if (shellAsked_) {
        const bool sent = co_await reply();
        if (sent)
            co_return;   // the window program ends the process now
    }
    destroying_ = true;
    try {
        co_await destroyWindow();
    } catch (...) {
        destroying_ = false;   // a later finish may try again
        throw;
    }
}

QCoro::Task<bool> MacShellExit::reply()
{
    if (replied_)
        co_return true;
    replied_ = true;
    try {
        co_await channel_.invokeMethod(QStringLiteral("shutdownComplete"));
    } catch (const ChannelException&) {
        co_return false;
    }
    co_return true;
}

MacShellExit& macShellExit()
{
    static MacShellExit* instance = new MacShellExit();
    return *instance;
}
