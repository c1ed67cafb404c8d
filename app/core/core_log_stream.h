// The proxy core's output lines as the client reads them: parsed into level
// and text, filtered, masked and rate-limited before any of them leaves the
// machine, and counted into one-minute statistics windows.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The server's core-log lever: how much of the core's log the client keeps.
// In index order; the heartbeat reads the lever, the configuration generator
// picks the core's log level from it.
enum class CoreLogMode { full, redacted, stats, off };

QString coreLogModeName(CoreLogMode mode);
// The mode whose name is exactly `value` ("full", "redacted", "stats",
// "off"); nothing for any other text or a value that is not a text.
std::optional<CoreLogMode> parseCoreLogMode(const QString& value);
std::optional<CoreLogMode> parseCoreLogMode(const Json& value);
// A finite number, truncated and clamped to 10..600 lines per minute;
// nothing for anything else (a number written as text included).
std::optional<int> parseCoreLogRate(const Json& value);

// ---- Core log lines: parsing, masking and forwarding ----

struct CoreLine {
    QString level;   // "TRACE" … "PANIC", or "RAW" for a line without a level word
    QString text;    // without time stamp and level word
    QString raw;     // the line without trailing blanks
    bool isWarnOrWorse() const;
};

// Nothing for a blank line.
std::optional<CoreLine> parseCoreLine(const QString& raw);
// A Go runtime crash line: "fatal error:", "panic:" or "Exception 0x" after leading blanks.
bool isCoreFatalLine(const QString& raw);
// "core_fatal line=" and the trimmed line's first 200 characters.
QString coreFatalLogLine(const QString& line);

bool isTarnwickStatText(const QString& text);
// A line that names only the source of an inbound connection.
bool isSourceOnlyConnectionText(const QString& text);
// The core's per-connection process lookups (paths, package and user names).
bool isProcessLookupText(const QString& text);

// Hides destinations in core lines: user names in profile paths, IP
// addresses and host names, except the ones the client itself dials (its
// nodes, the service's own hosts and the probe domain).
class CoreDestinationMasker {
public:
    // Blank values are skipped; hosts are normalised, addresses trimmed and
    // lower-cased; 1.1.1.1 and 8.8.8.8 are always kept.
    explicit CoreDestinationMasker(const QStringList& keepHosts = {}, const QStringList& keepIps = {},
                                   QString probeDomain = defaultProbeDomain());

    QString mask(const QString& text) const;

private:
    // The service's probe host of this build.
    static QString defaultProbeDomain();
    bool keepsHost(const QString& host) const;

    QSet<QString> keepHosts_;
    QSet<QString> keepIps_;
    QString probeDomain_;
};

// At most `perMinute` lines per 60 s window, a quarter of them kept for WARN
// and worse; refused and held-back lines are reported once, in the next
// window, as "core_log_dropped n=<n> win_s=<s>[ backlog=<b>]".
class CoreLogRateLimiter {
public:
    static constexpr int kMinPerMinute = 10;
    static constexpr int kMaxPerMinute = 600;

    int perMinute() const { return perMinute_; }
    // Clamped to 10..600.
    void setPerMinute(int value);

    bool admit(Millis now, bool warnOrWorse);
    // A line refused because the telemetry queue is backlogged.
    void holdBack(Millis now);
    // With `flush` the current window's refusals count too (the end of a run).
    std::optional<QString> takeDropReport(Millis now, bool flush = false);

private:
    void roll(Millis now);
    void closeCounts();

    int perMinute_ = 120;
    std::optional<Millis> windowStart_;
    int admitted_ = 0;
    int admittedBelowWarn_ = 0;
    int dropped_ = 0;
    int heldBack_ = 0;
    int pendingDropped_ = 0;
    int pendingBacklog_ = 0;
    int pendingWindows_ = 0;
};

// Decides which core lines leave the machine as "appLog" telemetry, and in
// which form. A line that holds a secret is dropped whole, never partly masked.
class CoreLogForwarder {
public:
    CoreLogMode mode() const { return mode_; }
    void setMode(CoreLogMode mode) { mode_ = mode; }
    int ratePerMinute() const { return limiter_.perMinute(); }
    void setRatePerMinute(int value) { limiter_.setPerMinute(value); }
    void setMasker(CoreDestinationMasker masker) { masker_ = std::move(masker); }

    // Replaces the secrets with the given values, trimmed and lower-cased.
    // A value shorter than 6 characters counts only as a whole token (not
    // inside a longer word or number), so a short password or id still never
    // leaves the machine while ordinary lines are not dropped by chance.
    void setSecrets(const QStringList& values);

    // The texts to log and send for one line: possibly a drop report first,
    // then "core <level> <text>"; empty when the line is dropped. `muted`:
    // the telemetry queue is backlogged.
    QStringList onLine(const CoreLine& line, Millis now, bool muted);
    // Nothing when the text holds a secret; as it is in mode full; else masked.
    std::optional<QString> redactForWire(const QString& text) const;
    // The last drop report at the end of a run.
    std::optional<QString> flush(Millis now, bool muted);

    bool holdsSecret(const QString& text) const;

private:
    CoreLogMode mode_ = CoreLogMode::redacted;
    CoreLogRateLimiter limiter_;
    CoreDestinationMasker masker_;
    QStringList secrets_;        // 6 characters or more: anywhere in the text
    QStringList shortSecrets_;   // shorter: only as a whole token
};

// ---- end of core log lines ----

// ---- Core statistics windows and failure digests ----

// One window of the core's DNS and connection counters. `dnsOk` is unknown
// when the window was counted from log lines.
struct CoreStatWindow {
    qint64 windowSeconds = 0;
    std::optional<qint64> dnsOk;
    qint64 dnsFail = 0;
    qint64 dnsPipe = 0;
    qint64 dnsCancel = 0;
    qint64 dnsTimeout = 0;
    qint64 dnsOther = 0;
    qint64 connOk = 0;
    qint64 connFail = 0;

    // "core_stat v=1 win_s=… variant=… node=… dns_ok=…|na dns_fail=… … conn_fail=…".
    QString toWire(const QString& node, const QString& variant) const;

    friend bool operator==(const CoreStatWindow&, const CoreStatWindow&) = default;
};

// The core's own counter line ("tarnwick_stat v=1 dns_ok=… … conn_fail=…");
// nothing unless the version is 1 and all eight counters are there.
std::optional<CoreStatWindow> parseTarnwickStat(const QString& text, qint64 windowSeconds);

// Turns a run's core lines into statistics windows: the core's own counter
// lines when it writes them (counting stops at the first one), otherwise
// windows counted from the log lines, none closed in the first 90 s of a run.
class CoreStatAggregator {
public:
    void reset(Millis now);
    std::optional<CoreStatWindow> onLine(const CoreLine& line, Millis now);
    std::optional<CoreStatWindow> flush(Millis now);

private:
    static constexpr Millis kWindowLength{60'000};
    static constexpr Millis kWarmUp{90'000};

    void count(const QString& text);
    std::optional<CoreStatWindow> closeWindow(Millis now, bool force);
    void clearCounters();

    std::optional<Millis> runStart_;
    std::optional<Millis> windowStart_;
    bool statLineMode_ = false;
    qint64 dnsFail_ = 0;
    qint64 dnsPipe_ = 0;
    qint64 dnsCancel_ = 0;
    qint64 dnsTimeout_ = 0;
    qint64 dnsOther_ = 0;
    qint64 connAttempts_ = 0;
    qint64 connFail_ = 0;
};

// At most one DNS self-heal every 120 s.
class DnsFailGate {
public:
    bool allow(Millis now);

private:
    static constexpr Millis kInterval{120'000};

    std::optional<Millis> last_;
};

// The same exit tail within 900 s of its first showing is a duplicate; a
// duplicate does not move the window.
class CoreTailDedup {
public:
    bool isDuplicate(const QString& text, const QDateTime& time);

private:
    static constexpr qint64 kWindowSeconds = 900;

    std::optional<QString> lastText_;
    std::optional<QDateTime> lastTime_;
};

// ---- end of statistics windows ----
