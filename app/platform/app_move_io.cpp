#include "platform/app_move_io.h"

#include "platform/mac/mac_app_mover.h"

AppMoveHooks createAppMoveHooks(std::function<void(const QString&)> log, std::function<QCoro::Task<>()> exit,
                                std::function<QString(const QString&)> text)
{
    // The hooks own the one mover of the process.
    auto mover = std::make_shared<MacAppMover>(std::move(log), std::move(exit), std::move(text), MacAppMover::Options{});
    AppMoveHooks hooks;
    hooks.connectGate = [mover](QString source) { return mover->connectGate(std::move(source)); };
    hooks.offerAtStartup = [mover] { return mover->offerAtStartup(); };
    return hooks;
}
