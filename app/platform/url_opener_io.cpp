#include "platform/url_opener_io.h"

#include <QUrl>

UrlOpenResult urlOpenResultFromMac(const MacOpenResult& result)
{
    switch (result.status) {
    case MacOpenStatus::opened:
        return {UrlOpenOutcome::opened};
    case MacOpenStatus::failed:
        return {UrlOpenOutcome::failed};
    case MacOpenStatus::timedOut:
        return {UrlOpenOutcome::shellOnly};
    case MacOpenStatus::notStarted:
        break;
    }
    return {UrlOpenOutcome::failed};
}

QCoro::Task<UrlOpenResult> openUrlDetailed(QString url, std::shared_ptr<ProcessRunner> runner)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto")))
        co_return UrlOpenResult{UrlOpenOutcome::rejected};
    for (const QChar c : url) {
        if (c.unicode() <= 32 || c == QLatin1Char('"') || c == QLatin1Char('\''))
            co_return UrlOpenResult{UrlOpenOutcome::rejected};
    }
    const MacOpenResult result = co_await macOpenLink(url, std::move(runner));
    co_return urlOpenResultFromMac(result);
}

QCoro::Task<bool> openUrl(QString url, std::shared_ptr<ProcessRunner> runner)
{
    const UrlOpenResult result = co_await openUrlDetailed(std::move(url), std::move(runner));
    co_return result.outcome == UrlOpenOutcome::opened || result.outcome == UrlOpenOutcome::shellOnly;
}
