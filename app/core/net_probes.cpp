#include "core/net_probes_io.h"

#include <QStringList>

#include <algorithm>

int probeOutcomeRank(const QString& code)
{
    using namespace probe_code;
    if (code == kNo204 || code == kHttp5xx || code == kProbe5xx)
        return 4;
    if (code == kTls)
        return 3;
    if (code == kRefused || code == kReset)
        return 2;
    if (code == kDns)
        return 1;
    return 0;
}

ProbeOutcome ProbeOutcome::success(qint64 ms, SuccessDetails details)
{
    ProbeOutcome o;
    o.ok_ = true;
    o.durationMs_ = std::max<qint64>(ms, 0);
    o.fallbackUsed_ = details.fallbackUsed;
    o.p2Primary_ = std::move(details.p2Primary);
    o.p2Fallback_ = std::move(details.p2Fallback);
    return o;
}

ProbeOutcome ProbeOutcome::failure(std::optional<QString> code, qint64 ms, FailureDetails details)
{
    ProbeOutcome o;
    o.ok_ = false;
    o.outcome_ = code.value_or(probe_code::kOther);
    o.durationMs_ = std::max<qint64>(ms, 0);
    o.statusCode_ = details.statusCode;
    o.respServer_ = std::move(details.respServer);
    o.respHead_ = std::move(details.respHead);
    o.p2Primary_ = std::move(details.p2Primary);
    o.p2Fallback_ = std::move(details.p2Fallback);
    return o;
}

ProbeOutcome ProbeOutcome::withElapsed(qint64 ms, std::optional<QString> p2Primary,
                                       std::optional<QString> p2Fallback) const
{
    ProbeOutcome o = *this;
    o.durationMs_ = std::max<qint64>(ms, 0);
    if (p2Primary)
        o.p2Primary_ = std::move(p2Primary);
    if (p2Fallback)
        o.p2Fallback_ = std::move(p2Fallback);
    return o;
}

int HttpHead::statusOf(const QString& head)
{
    const QStringList parts = head.section(QLatin1Char('\n'), 0, 0).trimmed().split(QLatin1Char(' '));
    if (parts.size() < 2 || !parts[0].startsWith(QLatin1String("HTTP/")))
        return 0;
    bool ok = false;
    const int status = parts[1].toInt(&ok);
    return ok ? status : 0;
}

std::optional<QString> HttpHead::headerOf(const QString& head, const QString& name)
{
    const QString wanted = name.toLower();
    const QStringList lines = head.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(QLatin1Char(':'));
        if (colon < 1)
            continue;
        if (lines[i].left(colon).trimmed().toLower() == wanted)
            return lines[i].mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

ProbeStopwatch ProbeStopwatch::startNow(UptimeClock clock)
{
    ProbeStopwatch w;
    w.start_ = clock();
    w.clock_ = std::move(clock);
    return w;
}

qint64 ProbeStopwatch::elapsedMs() const
{
    return clock_ ? (clock_() - start_).count() : 0;
}

qint64 pinnedConnectBudgetMs(qint64 budgetMs)
{
    const qint64 share = qRound64(0.6 * static_cast<double>(budgetMs));
    if (share >= 1500)
        return share;
    return budgetMs >= 1500 ? 1500 : budgetMs;
}
