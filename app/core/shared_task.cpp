#include "core/shared_task.h"

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, std::function<void(const QString&)> log, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        if (log)
            try {
                log(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
            } catch (...) {
            }
    } catch (...) {
        if (log)
            try {
                log(what + QStringLiteral(" failed: unknown error"));
            } catch (...) {
            }
    }
}

}  // namespace

void startDetached(QCoro::Task<> task, std::function<void(const QString&)> log, QString what)
{
    // The coroutine frame frees itself when it ends: QCoro keeps a detached
    // task alive until its last step.
    (void)guarded(std::move(task), std::move(log), std::move(what));
}
