// The part the server's list services share (the bypass list and the IP
// ranges): restore the last answer from the cache at start, fetch with the
// entity tag, re-read when the time to live runs out or the heartbeat
// reports a new revision, back off on failures, and notify the listeners
// when the list changed. A derived service knows its list type: how to read
// a body, its version and time to live, and what to log about it.
#pragma once

#include "core/server_list_fetch.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/secure_storage.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The texts and limits that tell the two services apart.
struct ServerListProfile {
    QString prefix;               // "bypass", "ru_ranges"
    QString revisionWord;         // "bypassRev", "ipRangesRev"
    QString cacheKey;
    QString cacheUndecodableLine;
    QString cacheUnparsableLine;
    bool dropOnStateError = false;   // a read refused by the store itself drops the item
    int cacheMaxChars = 0;
};

class ServerListService : public QObject {
    Q_OBJECT
public:
    ServerListService(ServerListProfile profile, ServerListFetcher fetcher, LogSink log,
                      std::shared_ptr<SecureStorage> storage, WallClock wall, TimerFactory timers,
                      QObject* parent = nullptr);
    ~ServerListService() override;

    // Restores the cache, then refreshes without waiting.
    QCoro::Task<> start();
    QCoro::Task<> load();
    QCoro::Task<> refresh(QString source = QStringLiteral("timer"));
    void noteServerRev(const QString& revision, const QString& source);

    const std::optional<QDateTime>& fetchedAt() const { return fetchedAt_; }
    const std::optional<QString>& etag() const { return etag_; }

signals:
    void changed();

protected:
    // Reads `body`; when it holds a list, keeps it and answers whether it
    // differs from the one held before. Nothing when the body does not read.
    virtual std::optional<bool> adopt(const QString& body) = 0;
    virtual void dropList() = 0;
    virtual bool hasList() const = 0;
    virtual std::optional<QString> listVersion() const = 0;
    virtual std::optional<qint64> listTtlSeconds() const = 0;
    virtual QStringList updatedLines(const QString& source) const = 0;
    virtual QStringList restoredLines(qint64 ageSeconds) const = 0;
    virtual QString noListLine() const { return {}; }

    void log(const QString& line) const { emitLog(log_, line); }

private:
    static constexpr Millis kFirstBackoff{30'000};
    static constexpr Millis kMaxBackoff{1'800'000};
    static constexpr Millis kMinDelay{30'000};
    static constexpr Millis kRevisionSpacing{60'000};
    static constexpr qint64 kDefaultTtlSeconds = 21'600;

    void notifyListeners() { emit changed(); }
    QCoro::Task<> refreshOnce(QString source);
    QCoro::Task<> persist();
    QCoro::Task<> erase();
    void eraseDetached();
    void schedule(Millis delay);
    void scheduleFailure(std::optional<qint64> retryAfterS);
    void takePendingRevision();
    QString revisionLine(const QString& revision, const QString& source, const QString& tail) const;

    ServerListProfile profile_;
    ServerListFetcher fetcher_;
    LogSink log_;
    std::shared_ptr<SecureStorage> storage_;
    WallClock wall_;
    TimerFactory timers_;

    std::optional<QDateTime> fetchedAt_;
    std::optional<QString> body_;
    std::optional<QString> etag_;
    std::unique_ptr<OneShotTimer> timer_;
    bool busy_ = false;
    std::optional<QDateTime> lastRevRead_;
    Millis backoff_ = kFirstBackoff;
    // A revision that arrived while a refresh ran; looked at once it ends.
    std::optional<std::pair<QString, QString>> pendingRevision_;
};
