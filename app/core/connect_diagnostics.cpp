#include "core/connect_diagnostics.h"

#include "core/core_failure.h"

#include <QHash>

#include <algorithm>
#include <vector>

// ---- Core log excerpt, connectivity counts and the tunnel cause ----

namespace {

constexpr qsizetype kExcerptInputCap = 2'097'152;
constexpr qsizetype kExcerptInputHalf = 1'048'576;
constexpr int kExcerptMaxLines = 4000;
constexpr qsizetype kPieceMax = 470;
constexpr qsizetype kFollowPieceMax = 468;

const QRegularExpression& coreLineClock()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:[+-]\\d{4}\\s+)?\\d{4}[-/]\\d{2}[-/]\\d{2}[ T](\\d{2}:\\d{2}:\\d{2})"));
    return re;
}

const QRegularExpression& bracketed()
{
    static const QRegularExpression re(
        QStringLiteral("^((?:TRACE|DEBUG|INFO|WARN|WARNING|ERROR|FATAL|PANIC|\\[(?:Debug|Info|Warning|Error)\\])\\s+)"
                       "\\[\\d+(?:\\s+\\d+(?:\\.\\d+)?(?:ns|µs|ms|s|m|h))?\\]\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& eofPattern()
{
    static const QRegularExpression re(QStringLiteral("\\beof\\b"));
    return re;
}

bool isBlank(QStringView line)
{
    return line.trimmed().isEmpty();
}

QString withoutTrailingSpace(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.first(end).toString();
}

// The end of a piece that does not leave a high surrogate without its pair.
qsizetype safeEnd(const QString& line, qsizetype start, qsizetype end)
{
    if (end >= line.size() || end <= start + 1)
        return end;
    if (line.at(end - 1).isHighSurrogate() && line.at(end).isLowSurrogate())
        return end - 1;
    return end;
}

QString repeatKey(const QString& line)
{
    QString key = line;
    const QRegularExpressionMatch stamp = coreLineStampPattern().match(key);
    if (stamp.hasMatch())
        key.remove(stamp.capturedStart(), stamp.capturedLength());
    const QRegularExpressionMatch bracket = bracketed().match(key);
    if (bracket.hasMatch())
        key.replace(bracket.capturedStart(), bracket.capturedLength(), bracket.captured(1) + QStringLiteral("[] "));
    return key.trimmed();
}

}  // namespace

int CoreConnectivitySummary::dnsFast() const
{
    return std::max(0, dnsFail - dnsTimeout - dnsCancel - dnsClosed);
}

std::vector<std::pair<QString, QVariant>> CoreConnectivitySummary::toTraceFields() const
{
    return {{QStringLiteral("fresh_lines"), freshLines}, {QStringLiteral("dns_fail"), dnsFail},
            {QStringLiteral("dns_timeout"), dnsTimeout}, {QStringLiteral("dns_cancel"), dnsCancel},
            {QStringLiteral("dns_closed"), dnsClosed},   {QStringLiteral("dns_fast"), dnsFast()},
            {QStringLiteral("conn_reset"), connReset},   {QStringLiteral("eof"), eof},
            {QStringLiteral("tun_slow"), tunSlow},       {QStringLiteral("adapter_conflict"), adapterConflict}};
}

QString tunnelCauseName(TunnelCause cause)
{
    switch (cause) {
    case TunnelCause::reset:
        return QStringLiteral("reset");
    case TunnelCause::closed:
        return QStringLiteral("closed");
    case TunnelCause::silent:
        return QStringLiteral("silent");
    case TunnelCause::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString tunnelCauseText(TunnelCause cause)
{
    return QStringLiteral("TunnelCause.") + tunnelCauseName(cause);
}

const QRegularExpression& coreLineStampPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:[+-]\\d{4}\\s+)?\\d{4}[-/]\\d{2}[-/]\\d{2}[ T]\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?\\s*"));
    return re;
}

QStringList redactedCoreTail(const std::optional<QString>& coreTail, const QDateTime& since, int maxLines)
{
    if (!coreTail || coreTail->isEmpty())
        return {};
    bool capped = false;
    QString text;
    if (coreTail->size() > kExcerptInputCap) {
        text = coreTail->first(kExcerptInputHalf) + u'\n' + coreTail->last(kExcerptInputHalf);
        capped = true;
    } else {
        text = *coreTail;
    }

    QStringList recent;
    bool isRecent = false;
    for (const QStringView view : QStringView(text).split(u'\n')) {
        const QString line = withoutTrailingSpace(view);
        if (isBlank(line))
            continue;
        if (const auto time = coreLogLineTime(line.toLower()))
            isRecent = *time >= since;
        if (isRecent && !perConnectionInfo().match(line).hasMatch())
            recent << line;
    }
    const QStringList folded = collapseCoreTailRepeats(recent);

    const int n = std::clamp(maxLines, 2, kExcerptMaxLines);
    const int headCount = std::clamp((n - 1) / 2, 1, n - 1);
    QStringList pieces;
    for (const QString& line : folded)
        pieces << splitCoreLine(line);
    const qsizetype total = pieces.size();
    QStringList head = pieces.first(std::min<qsizetype>(headCount, total));
    const qsizetype rest = total - head.size();
    QStringList tail = pieces.last(std::min<qsizetype>(n - headCount, rest));

    if (total > n || capped) {
        if (head.size() + tail.size() >= n && !tail.isEmpty())
            tail.removeFirst();
        QString marker = QStringLiteral("core_tail_truncated kept=%1 of=%2").arg(QString::number(head.size() + tail.size()), QString::number(total));
        if (capped)
            marker += QStringLiteral(" input_cap=1");
        return head << marker << tail;
    }
    return head << tail;
}

QStringList splitCoreLine(const QString& line)
{
    if (line.size() <= kPieceMax)
        return {line};
    QStringList pieces;
    qsizetype start = 0;
    qsizetype end = safeEnd(line, 0, kPieceMax);
    pieces << line.first(end);
    while (end < line.size()) {
        start = end;
        end = safeEnd(line, start, std::min(start + kFollowPieceMax, line.size()));
        pieces << QStringLiteral("+ ") + line.mid(start, end - start);
    }
    return pieces;
}

QStringList collapseCoreTailRepeats(const QStringList& lines)
{
    struct Kept {
        QString line;
        int count = 1;
        QString lastTime;
    };
    std::vector<Kept> kept;
    QHash<QString, size_t> byKey;
    for (const QString& line : lines) {
        const QString key = repeatKey(line);
        const auto found = byKey.constFind(key);
        if (found == byKey.cend()) {
            byKey.insert(key, kept.size());
            kept.push_back({line});
            continue;
        }
        Kept& first = kept[*found];
        ++first.count;
        const QRegularExpressionMatch clock = coreLineClock().match(line);
        if (clock.hasMatch())
            first.lastTime = clock.captured(1);
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(kept.size()));
    for (const Kept& k : kept) {
        if (k.count <= 1) {
            out << k.line;
            continue;
        }
        QString suffix = QStringLiteral(" [ещё ×") + QString::number(k.count - 1);
        if (!k.lastTime.isEmpty())
            suffix += QStringLiteral(" до ") + k.lastTime;
        out << k.line + suffix + u']';
    }
    return out;
}

CoreConnectivitySummary summarizeCoreConnectivityLog(const std::optional<QString>& coreLog, const QDateTime& since)
{
    CoreConnectivitySummary s;
    if (!coreLog || coreLog->isEmpty())
        return s;
    const QString text = coreLog->toLower();
    bool quiet = false;
    bool isRecent = false;
    for (const QStringView view : QStringView(text).split(u'\n')) {
        const QString line = view.toString();
        if (const auto time = coreLogLineTime(line)) {
            isRecent = *time >= since;
            quiet = CoreLogWarnFilter::stampedChatter().match(line).hasMatch();
        } else if (CoreLogWarnFilter::ownRecord().match(line).hasMatch()) {
            quiet = false;
        }
        if (quiet || !isRecent || isBlank(line))
            continue;
        ++s.freshLines;
        if (line.contains(QLatin1String("dns: exchange failed"))) {
            ++s.dnsFail;
            if (line.contains(QLatin1String("context deadline exceeded")))
                ++s.dnsTimeout;
            if (line.contains(QLatin1String("context canceled")))
                ++s.dnsCancel;
            if (line.contains(QLatin1String("read/write on closed pipe")))
                ++s.dnsClosed;
        }
        if (line.contains(QLatin1String("forcibly closed by the remote host"))
            || line.contains(QLatin1String("connection reset by peer")))
            ++s.connReset;
        if (eofPattern().match(line).hasMatch())
            ++s.eof;
        if (line.contains(QLatin1String("open interface take too much time")))
            ++s.tunSlow;
        if (line.contains(QLatin1String("cannot create a file when that file already exists"))
            || line.contains(QLatin1String("adapter already exists")))
            ++s.adapterConflict;
    }
    return s;
}

TunnelCause classifyTunnelCause(const std::optional<CoreConnectivitySummary>& summary, const QString& failureCode)
{
    if (summary) {
        const int fast = summary->dnsFast();
        if (summary->connReset > 0)
            return TunnelCause::reset;
        if (summary->eof > 0)
            return TunnelCause::closed;
        if (fast > 2 && fast >= 2 * summary->dnsTimeout)
            return TunnelCause::closed;
        if (summary->dnsTimeout > 2 && summary->dnsTimeout > fast)
            return TunnelCause::silent;
    }
    if (failureCode == QLatin1String("reset"))
        return TunnelCause::reset;
    if (failureCode == QLatin1String("http_5xx"))
        return TunnelCause::closed;
    if (failureCode != QLatin1String("connect_timeout"))
        return TunnelCause::unknown;
    if (!summary || summary->freshLines == 0)
        return TunnelCause::silent;
    if (summary->dnsFast() > 0 || summary->eof != 0 || summary->dnsTimeout + summary->dnsCancel < 3)
        return TunnelCause::unknown;
    return TunnelCause::silent;
}

QStringList coreExitTail(const std::optional<QString>& coreLog, const std::optional<QDateTime>& time)
{
    if (!coreLog || coreLog->isEmpty() || !time)
        return {};
    const QDateTime second = time->addMSecs(-time->time().msec());
    return redactedCoreTail(coreLog, second, kExcerptMaxLines);
}

// ---- end of the core log excerpt ----

// ---- a key the servers may not know yet ------------------------------------------

bool looksLikeFreshKey(const QStringList& causes, qint64 keyAgeSeconds)
{
    if (keyAgeSeconds < 0 || keyAgeSeconds > 179 || causes.isEmpty())
        return false;
    return std::all_of(causes.begin(), causes.end(), [](const QString& cause) {
        return cause == QLatin1String("tunnel_closed") || cause == QLatin1String("unknown");
    });
}

const QRegularExpression& perConnectionInfo()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:[+-]\\d{4}\\s+)?\\d{4}[-/]\\d{2}[-/]\\d{2}[ T]\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?\\s+"
                       "(?:INFO|DEBUG|TRACE)\\s+\\[\\d+(?:\\s+[^\\]]*)?\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
