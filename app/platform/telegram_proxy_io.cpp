#include "platform/telegram_proxy_io.h"

QCoro::Task<QList<TelegramConnection>> snapshotTelegramConnections(Millis budget,
                                                                     std::function<void(const QString&)> onIssue)
{
    Q_UNUSED(budget);
    Q_UNUSED(onIssue);
    co_return QList<TelegramConnection>{};
}
