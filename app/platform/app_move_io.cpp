#include "platform/app_move_io.h"

namespace {

QCoro::Task<bool> letThrough(QString)
{
    co_return true;
}

QCoro::Task<> nothingToOffer()
{
    co_return;
}

}  // namespace

AppMoveHooks createAppMoveHooks(std::function<void(const QString&)>, std::function<QCoro::Task<>()>,
                                std::function<QString(const QString&)>)
{
    return AppMoveHooks{letThrough, nothingToOffer};
}
