// The client's current server content documents, kept fresh and carried
// over restarts. One conditional GET at a time and no two attempts within
// 300 s; the next fetch comes at the reply's time-to-live, at a revision
// the heartbeat announces, when a content screen opens on content older
// than 15 minutes, or after a failure on a doubling back-off. The reply
// text, its entity tag and the audience it was fetched for ("bucket") are
// kept in the keychain under "content".
#pragma once

#include "core/json_read.h"
#include "core/one_shot_signal.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/secure_storage.h"
#include "ui/content/content_api.h"
#include "ui/content/content_model.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What a content request carries about the user.
struct ContentEnv {
    QString lang = QStringLiteral("ru");
    QString ver;   // the app version
    QString sub = QStringLiteral("none");   // trial, active, expired, disabled or none
    std::optional<QString> token;
    std::optional<QString> hwid;

    // {"build", "ver", "lang", "sub"}, in this order.
    Json bucket(const QString& platformTag) const;
};

// The persisted form under the keychain key "content".
struct ContentCacheEntry {
    std::optional<QString> etag;
    qint64 rev = 0;
    QDateTime fetchedAt;
    Json bucket = Json::object();
    QString body;   // the reply text exactly as received
};

inline constexpr qsizetype kContentCacheLimit = 262'144;   // UTF-16 units

QString encodeContentCache(const ContentCacheEntry& entry);
std::optional<ContentCacheEntry> decodeContentCache(const QString& text);

class ContentService {
public:
    struct Options {
        std::shared_ptr<ContentApi> api;
        std::function<ContentEnv()> env;
        LogSink log;
        std::shared_ptr<SecureStorage> storage;
        WallClock clock = defaultWallClock();
        // A whole number from 0 to `n` - 1.
        std::function<int(int n)> random;
        TimerFactory timers = defaultTimerFactory();
        QString platformTag;   // the build's tag when empty
    };

    explicit ContentService(Options options);
    ~ContentService();
    ContentService(const ContentService&) = delete;
    ContentService& operator=(const ContentService&) = delete;

    // Reads the last run's documents back from the keychain without arming
    // any fetch, so that screens built before the first reply already show
    // what the last run had. The next `start` uses this read.
    QCoro::Task<> restore();
    // Loads the cache (or takes an earlier `restore`), then arms the first
    // refresh: at once when nothing is held, so a first run does not go
    // without its documents for a minute.
    QCoro::Task<> start();
    // One guarded fetch.
    QCoro::Task<> refresh();
    // A content screen opened: refreshes content never confirmed or 900 s old.
    void onSlotOpened();
    // The request environment changed (the user switched the language): the
    // held documents belong to another audience, so they are fetched again
    // at once rather than at the next time-to-live.
    void onEnvironmentChanged();

    std::optional<ContentDoc> doc(const QString& slot) const;
    const ContentBundle& bundle() const { return bundle_; }
    const std::optional<QString>& body() const { return body_; }

    // Whether this run knows its documents: a cache was read back or a
    // fetch has ended, with documents or without. Until then a place that
    // shows a document holds its room rather than close it.
    bool settled() const { return settled_; }

    // Listeners are told after a cache load, after each accepted reply, and
    // when the first fetch of a run without documents ends without any.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

private:
    static inline const QString kStorageKey = QStringLiteral("content");
    static constexpr Millis kMinGap{300'000};
    static constexpr Millis kStaleOnOpen{900'000};
    static constexpr Millis kFirstBackoff{900'000};
    static constexpr Millis kMaxBackoff{21'600'000};

    QCoro::Task<> load();
    QCoro::Task<> persist(qint64 revision);
    QCoro::Task<> erase();
    void schedule(Millis delay, bool floored = true);
    void scheduleFailure(std::optional<qint64> serverDelayS);
    bool bucketMismatch(const Json& current) const;
    void notifyListeners() const;
    // The run's documents are known now; tells the listeners when that is news.
    void settle();
    void log(const QString& line) const;
    QString docsLine() const;

    Options options_;
    ContentBundle bundle_;
    std::optional<QDateTime> fetchedAt_;
    std::optional<QString> body_;
    std::optional<QString> etag_;
    Json bucket_ = Json::object();
    std::unique_ptr<OneShotTimer> timer_;
    bool inFlight_ = false;
    bool settled_ = false;
    // A refresh was asked while a fetch ran: the fetch's end brings it closer.
    bool askedInFlight_ = false;
    Millis backoff_ = kFirstBackoff;
    std::optional<QDateTime> lastAttempt_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int lastListenerId_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Up once the read that `restore` began has ended; `start` takes it.
    std::shared_ptr<OneShotSignal> restored_;
};

// The request environment from its JSON form ({"lang", "ver", "sub",
// "token", "hwid"}); what is missing takes the defaults and the build's version.
ContentEnv contentEnvOf(const Json& env);
