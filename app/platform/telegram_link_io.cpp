#include "platform/telegram_link_io.h"

#include "platform/mac/mac_places.h"

#include <QUrl>

bool isOpenableTelegramLink(const QString& link)
{
    for (QChar c : link)
        if (c.unicode() <= 0x20 || c == u'"' || c == u'\'')
            return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QStringLiteral("tg");
}

QCoro::Task<bool> openTelegramLink(QString link, std::shared_ptr<ProcessRunner> runner)
{
    if (!isOpenableTelegramLink(link))
        co_return false;
    const MacOpenResult result = co_await macOpenLink(link, std::move(runner));
    co_return result.status == MacOpenStatus::opened || result.status == MacOpenStatus::timedOut;
}

bool telegramDesktopInstalled()
{
    return macTelegramInstalled();
}

QString telegramProxyAddResultWire(TelegramProxyAddResult result)
{
    switch (result) {
    case TelegramProxyAddResult::opened: return QStringLiteral("opened");
    case TelegramProxyAddResult::noTelegram: return QStringLiteral("no_telegram");
    case TelegramProxyAddResult::openFailed: return QStringLiteral("open_failed");
    case TelegramProxyAddResult::listenerDown: return QStringLiteral("listener_down");
    }
    return QStringLiteral("open_failed");
}
