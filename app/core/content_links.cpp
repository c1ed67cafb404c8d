#include "core/content_links.h"

#include "tarnwick/build_settings.h"

#include <QUrl>

const QStringList& allowedContentHosts()
{
    static const QStringList hosts = [] {
        QStringList out;
        for (const char* host : build_settings::kContentHosts)
            out << QString::fromUtf8(host);
        return out;
    }();
    return hosts;
}

bool isAllowedContentUrl(const QString& text)
{
    return isAllowedContentUrl(text, allowedContentHosts());
}

bool isAllowedContentUrl(const QString& text, const QStringList& hosts)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    if (url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
        return false;
    if (url.port() != -1 && url.port() != 443)
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty() || host.endsWith(QLatin1Char('.')) || host.contains(QLatin1Char(':')))
        return false;
    bool digitsAndDots = true;
    for (const QChar c : host) {
        if (c.unicode() > 0x7f)
            return false;
        if (!c.isDigit() && c != QLatin1Char('.'))
            digitsAndDots = false;
    }
    if (digitsAndDots)
        return false;
    for (const QString& allowed : hosts)
        if (host == allowed || host.endsWith(QLatin1Char('.') + allowed))
            return true;
    return false;
}
