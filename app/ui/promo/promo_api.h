// The three backend calls of the sidebar promo feed: the feed itself (a
// conditional GET that carries the build, version, language and what this
// client can show), a slide's art, and the batch upload of promo events.
// Every outcome is a small result value; nothing here throws or logs, the
// promo center decides what a failure means. Beside the client live the
// documents the center keeps in secure storage ("promos", "promoHidden")
// and the wire form of one promo event.
#pragma once

#include "core/api_http_bytes.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/timers.h"
#include "core/trial_api.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>
#include <vector>

enum class PromoFetchKind { ok, notModified, noEndpoint, failed };

struct PromoFetch {
    PromoFetchKind kind = PromoFetchKind::failed;
    std::optional<QString> body;         // ok only
    std::optional<QString> etag;         // ok only
    std::optional<int> status;           // none when no answer arrived
    std::optional<qint64> retryAfterS;   // 429 only
    QString error;                       // "" when none

    bool operator==(const PromoFetch&) const = default;
};

enum class PromoSendResult { sent, noEndpoint, retryLater, rejected };

// One event about one slide.
struct PromoEvent {
    QString id;      // random UUID v4
    QString slide;
    QString type;    // shown, click, button, link, hide_forever, hide_once
    QDateTime at;
    int ver = 0;
    qint64 rev = 0;
    std::optional<int> button;
    std::optional<int> link;
    std::optional<int> pos;
    std::optional<bool> autoShown;   // "auto" on the wire
    std::optional<QString> campaign;

    // Keys in wire order; the optional ones only when set; "at" last.
    Json toJson() const;

    bool operator==(const PromoEvent&) const = default;
};

// The cached feed under the secure-storage key "promos".
struct PromoCache {
    QString body;     // exactly as received
    QString bucket;   // the audience it was fetched for
    QDateTime at;     // when the server last delivered or confirmed it (UTC)
    std::optional<QString> etag;

    static inline const QString kStorageKey = QStringLiteral("promos");

    QString encode() const;
    static std::optional<PromoCache> decode(const QString& text);

    bool operator==(const PromoCache&) const = default;

private:
    static constexpr qsizetype kTextLimit = 262'144;   // UTF-16 units
};

// The slides hidden for good under "promoHidden": slide key -> UTC time of
// hiding, oldest first.
using PromoHiddenIds = std::vector<std::pair<QString, QString>>;
inline const QString kPromoHiddenStorageKey = QStringLiteral("promoHidden");
QString encodePromoHidden(const PromoHiddenIds& ids);
PromoHiddenIds decodePromoHidden(const std::optional<QString>& text);

// What this client can show, as the feed request announces it.
QString promoCaps(bool questTab, bool tgDocument);

class PromoApi {
public:
    struct Options {
        ApiHttpFunction http;
        ApiHttpBytesFunction bytes;
        QString baseUrl;   // the backend's primary base; the pipeline moves the host
        TimerFactory timers = defaultTimerFactory();
        QString version;   // the build's version when empty
    };

    explicit PromoApi(Options options);

    QCoro::Task<PromoFetch> fetch(QString caps, HttpHeaders deviceHeaders, std::optional<QString> etag,
                                  QString language, std::optional<QString> token);
    // WebP art of at most 256 KiB from the service's own domains; none otherwise.
    QCoro::Task<std::optional<QByteArray>> image(QString url);
    QCoro::Task<PromoSendResult> sendEvents(HttpHeaders deviceHeaders, QList<PromoEvent> events,
                                            std::optional<QString> token);

private:
    static constexpr Millis kTimeLimit{15'000};
    static constexpr qsizetype kImageLimit = 262'144;   // bytes
    static inline const QString kFeedPath = QStringLiteral("/app/v1/promos");
    static inline const QString kEventsPath = QStringLiteral("/app/v1/promos/events");

    QUrl feedUri(const QString& caps, const QString& language) const;
    // The feed reply read into its outcome.
    static PromoFetch fetchOf(const HttpResult& result);
    static HttpHeaders headers(const HttpHeaders& deviceHeaders, const std::optional<QString>& token);
    static std::optional<qint64> retryAfter(const HttpResult& result);

    Options options_;
};
