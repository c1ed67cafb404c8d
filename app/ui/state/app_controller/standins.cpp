#include "ui/state/app_controller/standins.h"

inline namespace controller_standin {

QCoro::Task<> DiagService::maybeSend(QStringList, QString id, std::optional<QString>, Json env, QString kind,
                                     QString summary)
{
    if (!closed)
        requests.append(Request{std::move(kind), std::move(id), std::move(summary), std::move(env)});
    co_return;
}

QCoro::Task<> DiagService::shutdown()
{
    closed = true;
    co_return;
}

QCoro::Task<bool> DiagService::invalidatePending()
{
    ++invalidations;
    if (invalidateAnswer)
        requests.clear();
    co_return invalidateAnswer;
}

QCoro::Task<> DiagService::retryPending()
{
    ++retries;
    co_return;
}

}  // namespace controller_standin
