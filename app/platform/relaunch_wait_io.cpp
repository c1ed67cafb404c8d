#include "platform/relaunch_wait_io.h"

QCoro::Task<> awaitPredecessorAfterUpdate(QStringList)
{
    co_return;
}
