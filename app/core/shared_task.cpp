#include "core/shared_task.h"

#include "core/detached_errors.h"

namespace {

DetachedErrorHook& detachedErrorHook()
{
    static DetachedErrorHook hook;
    return hook;
}

void report(const std::function<void(const QString&)>& log, const QString& line)
{
    if (log)
        try {
            log(line);
        } catch (...) {
        }
    // A copy: the hook may replace itself while it runs.
    if (DetachedErrorHook hook = detachedErrorHook())
        try {
            hook(line);
        } catch (...) {
        }
}

QCoro::Task<> guarded(QCoro::Task<> task, std::function<void(const QString&)> log, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportDetachedFailure(log, what, std::current_exception());
    }
}

}  // namespace

void reportDetachedFailure(const std::function<void(const QString&)>& log, const QString& what,
                           std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report(log, what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        report(log, what + QStringLiteral(" failed: unknown error"));
    }
}

void setDetachedErrorHook(DetachedErrorHook hook)
{
    detachedErrorHook() = std::move(hook);
}

void startDetached(QCoro::Task<> task, std::function<void(const QString&)> log, QString what)
{
    // The coroutine frame frees itself when it ends: QCoro keeps a detached
    // task alive until its last step.
    (void)guarded(std::move(task), std::move(log), std::move(what));
}
