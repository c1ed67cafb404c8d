#include "core/core_log_stream.h"

#include "core/backend_endpoints.h"
#include "core/connect_diagnostics.h"
#include "core/wire_redactor.h"
#include "tarnwick/build_settings.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>

QString coreLogModeName(CoreLogMode mode)
{
    switch (mode) {
    case CoreLogMode::full:
        return QStringLiteral("full");
    case CoreLogMode::redacted:
        return QStringLiteral("redacted");
    case CoreLogMode::stats:
        return QStringLiteral("stats");
    case CoreLogMode::off:
        break;
    }
    return QStringLiteral("off");
}

std::optional<CoreLogMode> parseCoreLogMode(const QString& value)
{
    for (const CoreLogMode mode : {CoreLogMode::full, CoreLogMode::redacted, CoreLogMode::stats, CoreLogMode::off})
        if (value == coreLogModeName(mode))
            return mode;
    return std::nullopt;
}

std::optional<CoreLogMode> parseCoreLogMode(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return parseCoreLogMode(QString::fromStdString(value.get<std::string>()));
}

std::optional<int> parseCoreLogRate(const Json& value)
{
    const auto rate =
        json_read::integer(value, CoreLogRateLimiter::kMinPerMinute, CoreLogRateLimiter::kMaxPerMinute);
    if (!rate)
        return std::nullopt;
    return static_cast<int>(*rate);
}

// ---- Core log lines: parsing, masking and forwarding ----

namespace {

constexpr qsizetype kFatalLineChars = 200;
constexpr qsizetype kForwardedTextMax = 480;
constexpr Millis kRateWindow{60'000};

const QRegularExpression& levelWord()
{
    static const QRegularExpression re(QStringLiteral("^(TRACE|DEBUG|INFO|WARN|WARNING|ERROR|FATAL|PANIC)\\b\\s*"));
    return re;
}

const QRegularExpression& ipv4Pattern()
{
    static const QRegularExpression re(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"));
    return re;
}

const QRegularExpression& ipv6Candidate()
{
    static const QRegularExpression re(
        QStringLiteral("(?<![0-9A-Za-z])(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}(?![0-9A-Za-z])"));
    return re;
}

const QRegularExpression& hostCandidate()
{
    static const QRegularExpression re(
        QStringLiteral("(?<![\\p{L}\\p{N}_-])[\\p{L}\\p{N}-]+(?:\\.[\\p{L}\\p{N}-]+)+(?![\\p{L}\\p{N}_-])"));
    return re;
}

const QRegularExpression& topLevelLabel()
{
    static const QRegularExpression re(QStringLiteral("^(?:\\p{L}{2,}|xn--[a-z0-9-]+)$"));
    return re;
}

// File extensions and source names that look like host names in Go's messages.
bool isFileExtension(const QString& label)
{
    static const std::array<const char*, 11> extensions = {"go",  "dll",  "exe", "sys",  "json", "log",
                                                           "txt", "cpp",  "ps1", "yaml", "toml"};
    for (const char* e : extensions)
        if (label == QLatin1String(e))
            return true;
    return false;
}

// Every match of `re` in `text` replaced by `replace(match)`.
template <typename Replace>
QString replaceMatches(const QString& text, const QRegularExpression& re, Replace replace)
{
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        out += replace(m);
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

bool looksLikeHost(const QString& text, const QRegularExpressionMatch& m)
{
    const QString host = m.captured();
    const QString label = host.mid(host.lastIndexOf(u'.') + 1).toLower();
    if (!topLevelLabel().match(label).hasMatch() || isFileExtension(label))
        return false;
    if (host == QLatin1String("ClientConn.Close"))
        return false;
    const qsizetype end = m.capturedEnd();
    if (end < text.size() && text.at(end) == u'(')
        return false;
    if (end + 1 < text.size() && text.at(end) == u'.' && text.at(end + 1) == u'(')
        return false;
    const qsizetype start = m.capturedStart();
    if (start == 0)
        return true;
    const QChar before = text.at(start - 1);
    if (before == u'*')
        return false;
    if (before == u'/')
        return start >= 2 && text.at(start - 2) == u'/';
    return true;
}

bool isTokenChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

bool containsToken(const QString& text, const QString& token)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(token, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        const qsizetype end = at + token.size();
        const bool startsToken = at == 0 || !isTokenChar(text.at(at - 1));
        const bool endsToken = end >= text.size() || !isTokenChar(text.at(end));
        if (startsToken && endsToken)
            return true;
        from = at + 1;
    }
}

// The first `max - 1` characters and "…", never leaving half a surrogate pair.
QString cutForWire(const QString& text)
{
    if (text.size() <= kForwardedTextMax)
        return text;
    qsizetype keep = kForwardedTextMax - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.first(keep) + QChar(0x2026);
}

}  // namespace

bool CoreLine::isWarnOrWorse() const
{
    return level == QLatin1String("WARN") || level == QLatin1String("WARNING") || level == QLatin1String("ERROR")
        || level == QLatin1String("FATAL") || level == QLatin1String("PANIC") || level == QLatin1String("RAW");
}

std::optional<CoreLine> parseCoreLine(const QString& raw)
{
    qsizetype end = raw.size();
    while (end > 0 && raw.at(end - 1).isSpace())
        --end;
    if (end == 0)
        return std::nullopt;
    CoreLine line;
    line.raw = raw.first(end);
    QString rest = line.raw;
    const QRegularExpressionMatch stamp = coreLineStampPattern().match(rest);
    if (stamp.hasMatch())
        rest.remove(stamp.capturedStart(), stamp.capturedLength());
    const QRegularExpressionMatch level = levelWord().match(rest);
    if (level.hasMatch()) {
        line.level = level.captured(1);
        line.text = rest.mid(level.capturedEnd());
    } else {
        qsizetype start = 0;
        while (start < rest.size() && rest.at(start).isSpace())
            ++start;
        line.level = QStringLiteral("RAW");
        line.text = rest.mid(start);
    }
    return line;
}

bool isCoreFatalLine(const QString& raw)
{
    qsizetype start = 0;
    while (start < raw.size() && raw.at(start).isSpace())
        ++start;
    const QStringView rest = QStringView(raw).mid(start);
    return rest.startsWith(QLatin1String("fatal error:")) || rest.startsWith(QLatin1String("panic:"))
        || rest.startsWith(QLatin1String("Exception 0x"));
}

QString coreFatalLogLine(const QString& line)
{
    return QStringLiteral("core_fatal line=") + line.trimmed().left(kFatalLineChars);
}

bool isTarnwickStatText(const QString& text)
{
    return text.contains(QLatin1String("tarnwick_stat "));
}

bool isSourceOnlyConnectionText(const QString& text)
{
    return text.contains(QLatin1String("inbound connection from "))
        || text.contains(QLatin1String("inbound packet connection from "));
}

bool isProcessLookupText(const QString& text)
{
    for (const char* part : {"found process path: ", "failed to search process: ", "found package name: ",
                             "found user: ", "found user id: "})
        if (text.contains(QLatin1String(part)))
            return true;
    return false;
}

CoreDestinationMasker::CoreDestinationMasker(const QStringList& keepHosts, const QStringList& keepIps,
                                             QString probeDomain)
    : keepIps_({QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")}),
      probeDomain_(BackendEndpoints::normalizeHost(probeDomain))
{
    for (const QString& host : keepHosts) {
        const QString normal = BackendEndpoints::normalizeHost(host);
        if (!normal.isEmpty())
            keepHosts_.insert(normal);
    }
    for (const QString& ip : keepIps) {
        const QString normal = ip.trimmed().toLower();
        if (!normal.isEmpty())
            keepIps_.insert(normal);
    }
}

QString CoreDestinationMasker::defaultProbeDomain()
{
    return QString::fromUtf8(build_settings::kProbeHost);
}

bool CoreDestinationMasker::keepsHost(const QString& host) const
{
    const QString normal = BackendEndpoints::normalizeHost(host);
    if (!probeDomain_.isEmpty() && (normal == probeDomain_ || normal.endsWith(u'.' + probeDomain_)))
        return true;
    for (const QStringView label : QStringView(normal).split(u'.'))
        if (label == QLatin1String("tarnwick"))
            return true;
    for (const QString& kept : keepHosts_)
        if (normal == kept || normal.endsWith(u'.' + kept))
            return true;
    return false;
}

QString CoreDestinationMasker::mask(const QString& text) const
{
    static const QString ip = QStringLiteral("<ip>");
    static const QString hostMark = QStringLiteral("<host>");

    QString out = maskProfilePaths(text);
    out = replaceMatches(out, ipv4Pattern(), [this](const QRegularExpressionMatch& m) {
        const QString address = m.captured();
        if (keepIps_.contains(address) || address.startsWith(QLatin1String("127."))
            || address.startsWith(QLatin1String("172.26.214.")))
            return address;
        return ip;
    });
    out = replaceMatches(out, ipv6Candidate(), [this](const QRegularExpressionMatch& m) {
        const QString candidate = m.captured();
        // Clock times such as 12:34:56 have no "::" and at most three colons.
        if (!candidate.contains(QLatin1String("::")) && candidate.count(u':') <= 3)
            return candidate;
        if (candidate == QLatin1String("::1") || keepIps_.contains(candidate.toLower()))
            return candidate;
        return ip;
    });
    const QString afterAddresses = out;
    return replaceMatches(afterAddresses, hostCandidate(), [&](const QRegularExpressionMatch& m) {
        const QString host = m.captured();
        if (!looksLikeHost(afterAddresses, m) || keepsHost(host))
            return host;
        return hostMark;
    });
}

void CoreLogRateLimiter::setPerMinute(int value)
{
    perMinute_ = std::clamp(value, kMinPerMinute, kMaxPerMinute);
}

void CoreLogRateLimiter::roll(Millis now)
{
    if (!windowStart_) {
        windowStart_ = now;
        return;
    }
    if (now - *windowStart_ < kRateWindow)
        return;
    closeCounts();
    admitted_ = 0;
    admittedBelowWarn_ = 0;
    windowStart_ = now;
}

void CoreLogRateLimiter::closeCounts()
{
    if (dropped_ > 0)
        ++pendingWindows_;
    pendingDropped_ += dropped_;
    pendingBacklog_ += heldBack_;
    dropped_ = 0;
    heldBack_ = 0;
}

bool CoreLogRateLimiter::admit(Millis now, bool warnOrWorse)
{
    roll(now);
    // A quarter of every window stays free for WARN and worse.
    const int reserve = std::max(perMinute_ / 4, 1);
    if (admitted_ < perMinute_ && (warnOrWorse || admittedBelowWarn_ < perMinute_ - reserve)) {
        ++admitted_;
        if (!warnOrWorse)
            ++admittedBelowWarn_;
        return true;
    }
    ++dropped_;
    return false;
}

void CoreLogRateLimiter::holdBack(Millis now)
{
    roll(now);
    ++dropped_;
    ++heldBack_;
}

std::optional<QString> CoreLogRateLimiter::takeDropReport(Millis now, bool flush)
{
    roll(now);
    if (flush)
        closeCounts();
    if (pendingDropped_ == 0)
        return std::nullopt;
    QString report = QStringLiteral("core_log_dropped n=%1 win_s=%2")
                         .arg(pendingDropped_)
                         .arg(60 * std::max(pendingWindows_, 1));
    if (pendingBacklog_ >= 1)
        report += QStringLiteral(" backlog=%1").arg(pendingBacklog_);
    pendingDropped_ = 0;
    pendingBacklog_ = 0;
    pendingWindows_ = 0;
    return report;
}

void CoreLogForwarder::setSecrets(const QStringList& values)
{
    secrets_.clear();
    shortSecrets_.clear();
    for (const QString& value : values) {
        const QString secret = value.trimmed().toLower();
        if (secret.isEmpty())
            continue;
        (secret.size() >= 6 ? secrets_ : shortSecrets_) << secret;
    }
}

bool CoreLogForwarder::holdsSecret(const QString& text) const
{
    for (const QString& secret : secrets_)
        if (text.contains(secret, Qt::CaseInsensitive))
            return true;
    for (const QString& secret : shortSecrets_)
        if (containsToken(text, secret))
            return true;
    return false;
}

QStringList CoreLogForwarder::onLine(const CoreLine& line, Millis now, bool muted)
{
    if (mode_ == CoreLogMode::off)
        return {};
    if (isTarnwickStatText(line.text))
        return {};
    const bool warnOrWorse = line.isWarnOrWorse();
    if (mode_ == CoreLogMode::stats && !warnOrWorse)
        return {};
    if (isProcessLookupText(line.text))
        return {};
    if (mode_ != CoreLogMode::full && isSourceOnlyConnectionText(line.text))
        return {};
    if (holdsSecret(line.raw))
        return {};
    if (muted) {
        limiter_.holdBack(now);
        return {};
    }
    const bool admitted = limiter_.admit(now, warnOrWorse);
    QStringList out;
    if (const auto report = limiter_.takeDropReport(now))
        out << *report;
    if (!admitted)
        return out;
    const QString text = cutForWire(mode_ == CoreLogMode::full ? line.text : masker_.mask(line.text));
    out << QStringLiteral("core ") + line.level + u' ' + text;
    return out;
}

std::optional<QString> CoreLogForwarder::redactForWire(const QString& text) const
{
    if (holdsSecret(text))
        return std::nullopt;
    if (mode_ == CoreLogMode::full)
        return text;
    return masker_.mask(text);
}

std::optional<QString> CoreLogForwarder::flush(Millis now, bool muted)
{
    if (mode_ == CoreLogMode::off || muted)
        return std::nullopt;
    return limiter_.takeDropReport(now, true);
}

// ---- end of core log lines ----

// ---- Core statistics windows and failure digests ----

namespace {

const QRegularExpression& statPair()
{
    static const QRegularExpression re(QStringLiteral("\\b([a-z_]+)=(\\d+)\\b"));
    return re;
}

QString countText(qint64 n)
{
    return QString::number(n);
}

}  // namespace

QString CoreStatWindow::toWire(const QString& node, const QString& variant) const
{
    const QString dash = QStringLiteral("-");
    return QStringLiteral("core_stat v=1 win_s=") + countText(windowSeconds)
        + QStringLiteral(" variant=") + (variant.isEmpty() ? dash : variant)
        + QStringLiteral(" node=") + (node.isEmpty() ? dash : node)
        + QStringLiteral(" dns_ok=") + (dnsOk ? countText(*dnsOk) : QStringLiteral("na"))
        + QStringLiteral(" dns_fail=") + countText(dnsFail) + QStringLiteral(" dns_pipe=") + countText(dnsPipe)
        + QStringLiteral(" dns_cancel=") + countText(dnsCancel) + QStringLiteral(" dns_timeout=") + countText(dnsTimeout)
        + QStringLiteral(" dns_other=") + countText(dnsOther) + QStringLiteral(" conn_ok=") + countText(connOk)
        + QStringLiteral(" conn_fail=") + countText(connFail);
}

std::optional<CoreStatWindow> parseTarnwickStat(const QString& text, qint64 windowSeconds)
{
    const qsizetype at = text.indexOf(QLatin1String("tarnwick_stat "));
    if (at < 0)
        return std::nullopt;
    QHash<QString, qint64> pairs;
    QRegularExpressionMatchIterator it = statPair().globalMatch(text, at);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        const qint64 value = m.capturedView(2).toLongLong(&ok);
        if (ok)   // a number too large to hold is no counter
            pairs.insert(m.captured(1), value);
    }
    if (pairs.value(QStringLiteral("v"), -1) != 1)
        return std::nullopt;
    static const std::array<const char*, 8> counters = {"dns_ok",      "dns_fail",  "dns_pipe", "dns_cancel",
                                                        "dns_timeout", "dns_other", "conn_ok",  "conn_fail"};
    for (const char* name : counters)
        if (!pairs.contains(QLatin1String(name)))
            return std::nullopt;
    CoreStatWindow w;
    w.windowSeconds = windowSeconds;
    w.dnsOk = pairs.value(QStringLiteral("dns_ok"));
    w.dnsFail = pairs.value(QStringLiteral("dns_fail"));
    w.dnsPipe = pairs.value(QStringLiteral("dns_pipe"));
    w.dnsCancel = pairs.value(QStringLiteral("dns_cancel"));
    w.dnsTimeout = pairs.value(QStringLiteral("dns_timeout"));
    w.dnsOther = pairs.value(QStringLiteral("dns_other"));
    w.connOk = pairs.value(QStringLiteral("conn_ok"));
    w.connFail = pairs.value(QStringLiteral("conn_fail"));
    return w;
}

void CoreStatAggregator::reset(Millis now)
{
    runStart_ = now;
    windowStart_ = now;
    statLineMode_ = false;
    clearCounters();
}

std::optional<CoreStatWindow> CoreStatAggregator::onLine(const CoreLine& line, Millis now)
{
    if (!runStart_)
        runStart_ = now;
    if (!windowStart_)
        windowStart_ = now;
    if (isTarnwickStatText(line.text)) {
        const std::optional<CoreStatWindow> window = parseTarnwickStat(line.text, kWindowLength.count() / 1000);
        if (window && !statLineMode_) {
            // The core counts for itself from here on; log-line counts would count twice.
            statLineMode_ = true;
            clearCounters();
        }
        return window;
    }
    if (statLineMode_)
        return std::nullopt;
    count(line.text);
    return closeWindow(now, false);
}

std::optional<CoreStatWindow> CoreStatAggregator::flush(Millis now)
{
    if (statLineMode_ || !windowStart_)
        return std::nullopt;
    return closeWindow(now, true);
}

void CoreStatAggregator::count(const QString& text)
{
    if (text.contains(QLatin1String("dns: exchange failed"))) {
        ++dnsFail_;
        const QString lower = text.toLower();
        if (lower.contains(QLatin1String("closed pipe")))
            ++dnsPipe_;
        else if (lower.contains(QLatin1String("context canceled")))
            ++dnsCancel_;
        else if (lower.contains(QLatin1String("deadline exceeded")) || lower.contains(QLatin1String("timeout"))
                 || lower.contains(QLatin1String("timed out")))
            ++dnsTimeout_;
        else
            ++dnsOther_;
    } else if (text.contains(QLatin1String("outbound connection to "))
               || text.contains(QLatin1String("outbound packet connection"))) {
        ++connAttempts_;
    } else if (text.contains(QLatin1String("open connection to "))
               || text.contains(QLatin1String("open packet connection"))) {
        ++connFail_;
    }
}

std::optional<CoreStatWindow> CoreStatAggregator::closeWindow(Millis now, bool force)
{
    if (!runStart_ || !windowStart_ || now - *runStart_ < kWarmUp)
        return std::nullopt;
    if (!force && now - *windowStart_ < kWindowLength)
        return std::nullopt;
    CoreStatWindow w;
    w.windowSeconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(now - *windowStart_).count());
    w.dnsFail = dnsFail_;
    w.dnsPipe = dnsPipe_;
    w.dnsCancel = dnsCancel_;
    w.dnsTimeout = dnsTimeout_;
    w.dnsOther = dnsOther_;
    w.connOk = std::max<qint64>(0, connAttempts_ - connFail_);
    w.connFail = connFail_;
    clearCounters();
    windowStart_ = now;
    return w;
}

void CoreStatAggregator::clearCounters()
{
    dnsFail_ = dnsPipe_ = dnsCancel_ = dnsTimeout_ = dnsOther_ = 0;
    connAttempts_ = connFail_ = 0;
}

bool DnsFailGate::allow(Millis now)
{
    if (last_ && now - *last_ < kInterval)
        return false;
    last_ = now;
    return true;
}

bool CoreTailDedup::isDuplicate(const QString& text, const QDateTime& time)
{
    if (lastText_ && *lastText_ == text && lastTime_ && lastTime_->msecsTo(time) < kWindowSeconds * 1000)
        return true;
    lastText_ = text;
    lastTime_ = time;
    return false;
}

// ---- end of statistics windows ----
