// The account's subscription: one refresh of the panel URL with its headers
// read and its body parsed into links, and what a refresh changed in the
// link list (for the "profiles updated" log lines).
#pragma once

#include "core/locations_api.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/vless_link.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct LinkListDiff {
    int before = 0;
    int after = 0;
    int added = 0;
    int removed = 0;
    QSet<QString> fields;
    bool orderChanged = false;

    static LinkListDiff of(const QList<VlessLink>& previous, const QList<VlessLink>& current);
    // "nodes 3→4 added=1 removed=0 fields=remark order=same"
    QString summary() const;
};

// --- The subscription service ---------------------------------------------
//
// One refresh of the account's subscription ("panel") URL: fetched through
// the controller's fetcher, the panel's headers read, the body parsed into
// links. A refresh overtaken by a newer one (or by a list change) ends as
// superseded, never overwriting the newer state.

enum class SubscriptionBlockKind { deviceLimit, expired, trialEnded, trialDisabled, suspended, unsupportedClient, denied, unknown };
QString blockKindName(SubscriptionBlockKind kind);

enum class SubscriptionSource { none, server, cache };

enum class StaleReason { swr, upstream, unknown };
// "swr", "upstream"; nothing for unknown.
std::optional<QString> wireWord(StaleReason reason);

struct FetchResult {
    QString body;
    QMap<QString, QString> headers;   // lower-case name -> value (repeats joined with ",")
};

class SubscriptionException : public std::exception {
public:
    explicit SubscriptionException(QString message);
    const QString& message() const { return message_; }
    QString toString() const { return QStringLiteral("SubscriptionException: ") + message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::string what_;
};

class SubscriptionBlocked : public SubscriptionException {
public:
    SubscriptionBlocked(SubscriptionBlockKind kind, QString message, std::optional<QString> announce);
    SubscriptionBlockKind kind() const { return kind_; }
    const std::optional<QString>& announce() const { return announce_; }

private:
    SubscriptionBlockKind kind_;
    std::optional<QString> announce_;
};

class SubscriptionActivating : public SubscriptionException {
public:
    SubscriptionActivating(int statusCode, std::optional<Millis> retryAfter);
    int statusCode() const { return statusCode_; }
    const std::optional<Millis>& retryAfter() const { return retryAfter_; }

private:
    int statusCode_;
    std::optional<Millis> retryAfter_;
};

class SubscriptionSuperseded : public SubscriptionException {
public:
    SubscriptionSuperseded();
};

class SubscriptionUnsupported : public SubscriptionException {
public:
    SubscriptionUnsupported(QStringList schemes, QStringList transports, QString message);
    const QStringList& schemes() const { return schemes_; }
    const QStringList& transports() const { return transports_; }
    // "ssr://,wireguard://" (no blank).
    QString summary() const;

private:
    QStringList schemes_;
    QStringList transports_;
};

// The most share links a panel answer may carry. Real panels serve tens to a
// few hundred; a list past this is refused whole, before any link of it is
// parsed, and the links held so far stay in use.
inline constexpr int kMaxSubscriptionLinks = 2'000;

struct ParsedBody {
    QList<VlessLink> links;
    QStringList unsupportedSchemes;      // insertion-ordered, no repeats
    QStringList unsupportedTransports;   // insertion-ordered, no repeats
    QStringList brokenSchemes;           // insertion-ordered, no repeats
    int stubLinks = 0;
    // Lines that look like share links ("scheme://"), counted before parsing.
    int linkLines = 0;
    // More than kMaxSubscriptionLinks: nothing of the body was parsed.
    bool tooManyLinks() const { return linkLines > kMaxSubscriptionLinks; }

    bool anyUnsupported() const { return !unsupportedSchemes.isEmpty() || !unsupportedTransports.isEmpty(); }
    QString unsupportedSummary() const;
    SubscriptionUnsupported toException() const;
};

struct HwidFeedback {
    bool active = false;
    bool notSupported = false;
    bool maxDevicesReached = false;
    bool limit = false;

    static HwidFeedback parse(const QMap<QString, QString>& headers);
    bool any() const { return active || notSupported || maxDevicesReached || limit; }
    QString toString() const;
};

struct SubscriptionResult {
    QList<VlessLink> links;
    QList<VlessLink> previous;
    ServedLocation servedLocation;
    QString body;
    bool changed = false;
    Millis updateInterval{0};
    bool stale = false;
    StaleReason staleReason = StaleReason::unknown;
    std::optional<qint64> staleAgeS;
};

inline constexpr Millis kDefaultUpdateInterval{10'800'000};
inline constexpr qint64 kMaxStaleAgeS = 10'000'000;

class SubscriptionService {
public:
    using Fetcher = std::function<QCoro::Task<FetchResult>(QUrl url)>;

    SubscriptionService(Fetcher fetcher, LogSink log);

    QCoro::Task<SubscriptionResult> refresh(QUrl url);
    void restoreFromCache(const QList<VlessLink>& links);
    void setManual();
    int invalidatePending();

    const QList<VlessLink>& links() const { return state_->links; }
    SubscriptionSource source() const { return state_->source; }

    static ParsedBody parseBodyDetailed(const QString& body);
    static QList<VlessLink> parseBody(const QString& body);
    static bool isLocalHost(const QString& host);

    // Panel headers (names lower-case, values trimmed before reading).
    static std::optional<SubscriptionBlocked> blockFrom(const QMap<QString, QString>& headers);
    static std::optional<SubscriptionBlocked> blockForStatus(int status, const QMap<QString, QString>& headers,
                                                             const LogSink& log);
    static std::optional<SubscriptionActivating> activatingForStatus(int status, const QMap<QString, QString>& headers);
    static std::optional<SubscriptionBlockKind> parseSubState(const QMap<QString, QString>& headers);
    static std::optional<Millis> parseRetryAfter(const QMap<QString, QString>& headers);
    static Millis parseUpdateInterval(const QMap<QString, QString>& headers);
    static bool isStaleBody(const QMap<QString, QString>& headers);
    static StaleReason parseStaleReason(const QMap<QString, QString>& headers);
    static std::optional<qint64> parseStaleAge(const QMap<QString, QString>& headers);
    static std::optional<QString> decodeAnnounce(const std::optional<QString>& value);

    struct State {
        int generation = 0;
        QList<VlessLink> links;
        SubscriptionSource source = SubscriptionSource::none;
    };

private:
    static void reportHwidFeedback(const HwidFeedback& feedback, const LogSink& log);
    // Strict base64 of either alphabet, padding optional, blanks ignored.
    static std::optional<QString> tryBase64(const QString& text);
    // The URL as fetched: the server's query kept exactly, "format=plain"
    // added when no "format" parameter is there.
    static QUrl withPlainFormat(const QUrl& url);
    static QCoro::Task<SubscriptionResult> run(std::shared_ptr<State> state, Fetcher fetcher, LogSink log, QUrl url);
    static bool sameLinks(const QList<VlessLink>& a, const QList<VlessLink>& b);

    Fetcher fetcher_;
    LogSink log_;
    std::shared_ptr<State> state_;
};

// The code of a failure message, for pacing and reports: "fetch_activating",
// "fetch_timeout", "fetch_transport", "fetch_http", "bad_link",
// "empty_or_expired" or "fetch_unknown".
QString subscriptionFailureCode(const QString& message);
