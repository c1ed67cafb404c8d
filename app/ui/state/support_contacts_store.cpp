#include "ui/state/support_contacts_store.h"

#include "core/error_text.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "ui/state/offer_store.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <exception>

namespace {

constexpr int kStartSpreadSeconds = 30;
constexpr Millis kStartBase{10'000};

}  // namespace

SupportContactsStore::SupportContactsStore(SupportContactsApi api, LogSink log, RepeatLog logRepeat,
                                           std::shared_ptr<SecureStorage> storage, WallClock clock,
                                           TimerFactory timers, RandomSource random, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      storage_(std::move(storage)),
      log_(std::move(log)),
      logRepeat_(std::move(logRepeat)),
      clock_(std::move(clock)),
      timers_(std::move(timers)),
      random_(std::move(random))
{
}

SupportContactsStore::~SupportContactsStore() = default;

SupportContactsStore::RandomSource SupportContactsStore::systemRandom()
{
    return [] { return QRandomGenerator::global()->generate(); };
}

QCoro::Task<> SupportContactsStore::start()
{
    started_ = true;
    QPointer<SupportContactsStore> self(this);
    co_await load();
    if (!self)
        co_return;
    if (!contacts_) {
        co_await refresh();
        co_return;
    }
    // Spread over 10-40 s so that many clients started together do not ask at once.
    const int spread = random_ ? static_cast<int>(random_() % (kStartSpreadSeconds + 1)) : 0;
    schedule(kStartBase + std::chrono::seconds(spread), false);
}

QCoro::Task<> SupportContactsStore::load()
{
    if (!storage_)
        co_return;
    QPointer<SupportContactsStore> self(this);
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        text = co_await storage_->read(kCacheKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        bool stateError = false;
        try {
            std::rethrow_exception(failure);
        } catch (const StateError&) {
            stateError = true;
        } catch (...) {
        }
        const QString line = QStringLiteral("support contacts cache read failed: ") + errorText(failure);
        if (stateError) {
            // The keychain itself refused the item: drop it so the next start reads cleanly.
            log(line + QStringLiteral(" — dropped"));
            co_await erase();
        } else {
            log(line);
        }
        co_return;
    }
    if (!text || text->isEmpty())
        co_return;
    auto entry = decodeSupportContactsCache(*text);
    if (!entry) {
        log(QStringLiteral("support contacts cache is unusable — dropped"));
        co_await erase();
        co_return;
    }
    contacts_ = std::move(entry->contacts);
    fetchedAt_ = entry->fetchedAt;
    body_ = entry->body;
    log(QStringLiteral("support contacts restored from cache (fetched ") +
        fetchedAt_->toLocalTime().toString(Qt::ISODateWithMs) + QLatin1Char(')'));
    notifyListeners();
}

QCoro::Task<> SupportContactsStore::erase()
{
    if (!storage_)
        co_return;
    const LogSink log = log_;   // the store may be gone after the wait
    try {
        co_await storage_->remove(kCacheKey);
    } catch (...) {
        emitLog(log, QStringLiteral("support contacts cache delete failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> SupportContactsStore::refresh()
{
    if (!started_ || inFlight_)
        co_return;
    const QDateTime now = clock_();
    if (lastAttemptAt_) {
        const qint64 sinceMs = lastAttemptAt_->msecsTo(now);
        // A clock set back makes the span negative: that is no recent attempt,
        // or the refresh would wait until the clock caught up.
        if (sinceMs >= 0 && sinceMs < kFloor.count()) {
            schedule(kFloor);
            co_return;
        }
    }
    inFlight_ = true;
    lastAttemptAt_ = now;
    QPointer<SupportContactsStore> self(this);
    std::exception_ptr error;
    try {
        co_await refreshOnce();
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        inFlight_ = false;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> SupportContactsStore::refreshOnce()
{
    QPointer<SupportContactsStore> self(this);
    const SupportContactsFetchResult fetched = co_await api_.fetch();
    if (!self)
        co_return;
    if (fetched.kind != SupportContactsFetchKind::ok) {
        log(QStringLiteral("support contacts fetch failed: ") + fetched.detail);
        scheduleFailure();
        co_return;
    }
    auto parsed = parseSupportContactsBody(fetched.body);
    if (!parsed) {
        log(QStringLiteral("support contacts response ignored (unparsable), cache kept"));
        scheduleFailure();
        co_return;
    }
    contacts_ = std::move(parsed);
    fetchedAt_ = clock_();
    body_ = fetched.body;
    failureDelay_ = kFloor;
    if (logRepeat_) {
        const QString line = QStringLiteral("support contacts updated (telegram=%1, email=%2)")
                                 .arg(contacts_->telegram ? QStringLiteral("true") : QStringLiteral("false"),
                                      contacts_->email ? QStringLiteral("true") : QStringLiteral("false"));
        try {
            logRepeat_(line, fetched.body);
        } catch (...) {
        }
    }
    co_await persist();
    if (!self)
        co_return;
    schedule(kRefreshAfterGood);
    notifyListeners();
}

QCoro::Task<> SupportContactsStore::persist()
{
    if (!storage_ || !fetchedAt_ || !body_)
        co_return;
    const QString value = encodeOfferCache(*body_, *fetchedAt_);
    if (value.size() > kSupportContactsCacheLimit) {
        log(QStringLiteral("support contacts cache skipped: ") + QString::number(value.size()) + QStringLiteral(" chars"));
        co_return;
    }
    const LogSink log = log_;
    try {
        co_await storage_->write(kCacheKey, value);
    } catch (...) {
        emitLog(log, QStringLiteral("support contacts cache write failed: ") + errorText(std::current_exception()));
    }
}

void SupportContactsStore::scheduleFailure()
{
    schedule(std::max(failureDelay_, kFloor));
    failureDelay_ = std::min(failureDelay_ * 2, kMaxFailureDelay);
}

void SupportContactsStore::schedule(Millis delay, bool respectFloor)
{
    timer_.reset();
    if (respectFloor && delay < kFloor)
        delay = kFloor;
    timer_ = timers_(delay, [this] { refreshDetached(); });
}

void SupportContactsStore::refreshDetached()
{
    startDetached(refresh(), log_, QStringLiteral("support contacts refresh"));
}

void SupportContactsStore::onScreenOpened()
{
    if (fetchedAt_ && fetchedAt_->msecsTo(clock_()) < kScreenFreshness.count())
        return;
    refreshDetached();
}

void SupportContactsStore::onNetworkChanged()
{
    if (contacts_ && fetchedAt_ && fetchedAt_->msecsTo(clock_()) < kRefreshAfterGood.count())
        return;
    refreshDetached();
}
