#include "platform/relaunch_wait_io.h"

#include "platform/app_paths.h"
#include "platform/mac/mac_relaunch_wait.h"

QCoro::Task<> awaitPredecessorAfterUpdate(QStringList arguments)
{
    try {
        auto waiting = awaitMacPredecessor(std::move(arguments), AppPaths::updateDir() + QStringLiteral("/setup.log"));
        co_await std::move(waiting);
    } catch (...) {
    }
}
