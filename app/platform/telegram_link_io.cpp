#include "platform/telegram_link_io.h"

#include <QUrl>

bool isOpenableTelegramLink(const QString& link)
{
    for (QChar c : link)
        if (c.unicode() <= 0x20 || c == u'"' || c == u'\'')
            return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QStringLiteral("tg");
}
