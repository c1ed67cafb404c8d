// The support contacts the screens show: restored from the keychain at start,
// refreshed from the server on a timer (6 h after a good reply, backing off
// from 5 min to 2 h after failures), when the support screen opens and when
// the network changes. Nothing of this reaches the user as an error: the last
// good contacts stay, failures are log lines and a later retry.
#pragma once

#include "core/sinks.h"
#include "core/support_contacts.h"
#include "core/timers.h"
#include "core/secure_storage.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class SupportContactsStore : public QObject {
    Q_OBJECT
public:
    using RepeatLog = std::function<void(const QString& text, const QString& key)>;
    // A random whole number; the store takes it modulo its range.
    using RandomSource = std::function<quint32()>;

    SupportContactsStore(SupportContactsApi api, LogSink log, RepeatLog logRepeat, std::shared_ptr<SecureStorage> storage,
                         WallClock clock = defaultWallClock(), TimerFactory timers = defaultTimerFactory(),
                         RandomSource random = systemRandom(), QObject* parent = nullptr);
    ~SupportContactsStore() override;

    // Restores the cache, then fetches at once when it held nothing, else
    // 10-40 s later.
    QCoro::Task<> start();
    // One fetch, unless one runs or the last attempt began less than 5 min ago
    // (then the timer is moved to 5 min from now).
    QCoro::Task<> refresh();
    void onScreenOpened();
    void onNetworkChanged();

    const std::optional<SupportContacts>& contacts() const { return contacts_; }
    const std::optional<QDateTime>& fetchedAt() const { return fetchedAt_; }

signals:
    void changed();

private:
    static inline const QString kCacheKey = QStringLiteral("supportContacts");
    static constexpr Millis kFloor{300'000};
    static constexpr Millis kMaxFailureDelay{7'200'000};
    static constexpr Millis kRefreshAfterGood{21'600'000};
    static constexpr Millis kScreenFreshness{3'600'000};

    static RandomSource systemRandom();
    void notifyListeners() { emit changed(); }
    QCoro::Task<> load();
    QCoro::Task<> refreshOnce();
    QCoro::Task<> persist();
    QCoro::Task<> erase();
    void scheduleFailure();
    void schedule(Millis delay, bool respectFloor = true);
    // A refresh started by a timer or an event; its failure is only logged.
    void refreshDetached();
    void log(const QString& line) const { emitLog(log_, line); }

    SupportContactsApi api_;
    std::shared_ptr<SecureStorage> storage_;
    LogSink log_;
    RepeatLog logRepeat_;
    WallClock clock_;
    TimerFactory timers_;
    RandomSource random_;
    std::optional<SupportContacts> contacts_;
    std::optional<QDateTime> fetchedAt_;
    std::optional<QString> body_;
    std::unique_ptr<OneShotTimer> timer_;
    bool inFlight_ = false;
    bool started_ = false;
    std::optional<QDateTime> lastAttemptAt_;
    Millis failureDelay_ = kFloor;
};
