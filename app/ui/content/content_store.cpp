#include "ui/content/content_store.h"

#include "core/error_text.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "tarnwick/build_settings.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

constexpr Millis kFirstFetchBase{30'000};
constexpr int kFirstFetchSpreadS = 60;

}  // namespace

Json ContentEnv::bucket(const QString& platformTag) const
{
    Json out = Json::object();
    out["build"] = platformTag.toStdString();
    out["ver"] = ver.toStdString();
    out["lang"] = lang.toStdString();
    out["sub"] = sub.toStdString();
    return out;
}

// ---- the cache codec ----------------------------------------------------------------

QString encodeContentCache(const ContentCacheEntry& entry)
{
    Json out = Json::object();
    out["schema"] = 1;
    if (entry.etag)
        out["etag"] = entry.etag->toStdString();
    out["rev"] = entry.rev;
    out["fetchedAtMs"] = entry.fetchedAt.toMSecsSinceEpoch();
    out["bucket"] = entry.bucket.is_object() ? entry.bucket : Json::object();
    out["body"] = entry.body.toStdString();
    return QString::fromStdString(out.dump());
}

std::optional<ContentCacheEntry> decodeContentCache(const QString& text)
{
    if (text.isEmpty() || text.size() > kContentCacheLimit)
        return std::nullopt;
    const std::optional<Json> parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& stored = *parsed;
    const Json* schema = json_read::member(stored, "schema");
    if (!schema || !schema->is_number_integer() || schema->get<qint64>() != 1)
        return std::nullopt;
    const Json* body = json_read::member(stored, "body");
    if (!body || !body->is_string())
        return std::nullopt;

    ContentCacheEntry entry;
    entry.body = QString::fromStdString(body->get<std::string>());
    const Json* rev = json_read::member(stored, "rev");
    entry.rev = rev && rev->is_number_integer() ? json_read::integer(*rev).value_or(0) : 0;
    const Json* at = json_read::member(stored, "fetchedAtMs");
    const qint64 ms = at && at->is_number_integer() ? json_read::integer(*at).value_or(0) : 0;
    entry.fetchedAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!entry.fetchedAt.isValid())
        return std::nullopt;
    if (const Json* etag = json_read::member(stored, "etag")) {
        if (!etag->is_string())
            return std::nullopt;
        entry.etag = QString::fromStdString(etag->get<std::string>());
    }
    if (const Json* bucket = json_read::object(stored, "bucket"))
        entry.bucket = *bucket;
    return entry;
}

// ---- the service --------------------------------------------------------------------

ContentService::ContentService(Options options) : options_(std::move(options))
{
    if (!options_.random)
        options_.random = [](int n) { return static_cast<int>(QRandomGenerator::global()->bounded(n)); };
    if (!options_.clock)
        options_.clock = defaultWallClock();
    if (!options_.timers)
        options_.timers = defaultTimerFactory();
    if (options_.platformTag.isEmpty())
        options_.platformTag = QString::fromLatin1(build_settings::kPlatformTag);
}

ContentService::~ContentService()
{
    *alive_ = false;
}

void ContentService::log(const QString& line) const
{
    if (!options_.log)
        return;
    try {
        options_.log(line);
    } catch (...) {
        // A log sink that throws never breaks the service.
    }
}

int ContentService::addListener(std::function<void()> listener)
{
    listeners_.emplace_back(++lastListenerId_, std::move(listener));
    return lastListenerId_;
}

void ContentService::removeListener(int id)
{
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ContentService::settle()
{
    if (settled_)
        return;
    settled_ = true;
    notifyListeners();
}

void ContentService::notifyListeners() const
{
    const auto listeners = listeners_;   // a listener may remove itself
    for (const auto& entry : listeners)
        entry.second();
}

std::optional<ContentDoc> ContentService::doc(const QString& slot) const
{
    const ContentDoc* found = bundle_.doc(slot);
    return found ? std::optional<ContentDoc>(*found) : std::nullopt;
}

QString ContentService::docsLine() const
{
    return QStringLiteral("rev=") + QString::number(bundle_.rev) + QStringLiteral(", docs=") +
           bundle_.slotNames().join(QLatin1Char(',')) + QStringLiteral(", feed=") +
           QString::number(bundle_.feed.size());
}

bool ContentService::bucketMismatch(const Json& current) const
{
    if (!bucket_.is_object() || bucket_.empty())
        return false;
    for (auto it = current.begin(); it != current.end(); ++it) {
        const Json* held = json_read::member(bucket_, it.key());
        if (!held || *held != it.value())
            return true;
    }
    return false;
}

void ContentService::schedule(Millis delay, bool floored)
{
    timer_.reset();
    if (floored)
        delay = std::max(delay, kMinGap);
    const std::shared_ptr<bool> alive = alive_;
    timer_ = options_.timers(delay, [this, alive] {
        if (*alive)
            startDetached(refresh(), options_.log, QStringLiteral("content refresh"));
    });
}

void ContentService::scheduleFailure(std::optional<qint64> serverDelayS)
{
    if (serverDelayS && *serverDelayS > 0) {
        // A week at most keeps the delay inside what a timer can hold.
        schedule(Millis(std::min<qint64>(*serverDelayS, 604'800) * 1000));
        return;
    }
    schedule(backoff_);
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
}

QCoro::Task<> ContentService::restore()
{
    if (std::shared_ptr<OneShotSignal> reading = restored_) {
        co_await reading->wait();
        co_return;
    }
    auto reading = std::make_shared<OneShotSignal>();
    restored_ = reading;
    co_await load();
    reading->fire();
}

QCoro::Task<> ContentService::start()
{
    const std::shared_ptr<bool> alive = alive_;
    if (std::shared_ptr<OneShotSignal> reading = std::exchange(restored_, nullptr))
        co_await reading->wait();
    else
        co_await load();
    if (!*alive)
        co_return;
    const ContentEnv env = options_.env ? options_.env() : ContentEnv{};
    // The spread of the first fetch keeps restarts of a fleet apart; with
    // nothing held there is nothing to show until a reply comes.
    if (!body_ || bucketMismatch(env.bucket(options_.platformTag)))
        schedule(Millis(0), false);
    else
        schedule(kFirstFetchBase + Millis(qint64(options_.random(kFirstFetchSpreadS + 1)) * 1000), false);
}

QCoro::Task<> ContentService::load()
{
    const std::shared_ptr<bool> alive = alive_;
    std::optional<QString> stored;
    bool keychainFailed = false;
    try {
        QCoro::Task<std::optional<QString>> read = options_.storage->read(kStorageKey);
        stored = co_await std::move(read);
    } catch (const StateError&) {
        // The keychain call itself failed: whatever is stored there cannot be trusted.
        keychainFailed = true;
        if (*alive)
            log(QStringLiteral("content cache read failed: ") + errorText(std::current_exception()) +
                QStringLiteral(" — dropped"));
    } catch (...) {
        if (*alive)
            log(QStringLiteral("content cache read failed: ") + errorText(std::current_exception()));
        co_return;
    }
    if (!*alive)
        co_return;
    if (keychainFailed) {
        co_await erase();
        co_return;
    }
    if (!stored)
        co_return;

    std::optional<ContentCacheEntry> entry = decodeContentCache(*stored);
    if (!entry) {
        log(QStringLiteral("content cache is unusable — dropped"));
        co_await erase();
        co_return;
    }
    std::optional<ContentBundle> parsed = parseContentBody(entry->body);
    if (!parsed) {
        log(QStringLiteral("content cache did not parse — dropped"));
        co_await erase();
        co_return;
    }
    bundle_ = std::move(*parsed);
    fetchedAt_ = entry->fetchedAt;
    body_ = entry->body;
    etag_ = entry->etag;
    bucket_ = entry->bucket;
    log(QStringLiteral("content restored from cache: ") + docsLine());
    settled_ = true;
    notifyListeners();
}

QCoro::Task<> ContentService::persist(qint64 revision)
{
    if (!fetchedAt_)
        co_return;
    ContentCacheEntry entry;
    entry.etag = etag_;
    entry.rev = revision;
    entry.fetchedAt = *fetchedAt_;
    entry.bucket = bucket_;
    entry.body = body_.value_or(QStringLiteral("{}"));
    const QString text = encodeContentCache(entry);
    const std::shared_ptr<bool> alive = alive_;
    try {
        QCoro::Task<> write = options_.storage->write(kStorageKey, text);
        co_await std::move(write);
    } catch (...) {
        if (*alive)
            log(QStringLiteral("content cache write failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> ContentService::erase()
{
    const std::shared_ptr<bool> alive = alive_;
    try {
        QCoro::Task<> removal = options_.storage->remove(kStorageKey);
        co_await std::move(removal);
    } catch (...) {
        if (*alive)
            log(QStringLiteral("content cache delete failed: ") + errorText(std::current_exception()));
    }
}

void ContentService::onSlotOpened()
{
    if (fetchedAt_ && fetchedAt_->msecsTo(options_.clock()) < kStaleOnOpen.count())
        return;
    startDetached(refresh(), options_.log, QStringLiteral("content refresh"));
}

void ContentService::onEnvironmentChanged()
{
    const ContentEnv env = options_.env ? options_.env() : ContentEnv{};
    if (!bucketMismatch(env.bucket(options_.platformTag)))
        return;
    if (inFlight_) {
        askedInFlight_ = true;
        return;
    }
    // The gap between fetches guards the server against a loop, not against
    // a user's choice; a fetch for the new audience is due now.
    lastAttempt_.reset();
    schedule(Millis(0), false);
}

QCoro::Task<> ContentService::refresh()
{
    if (inFlight_) {
        askedInFlight_ = true;
        co_return;
    }
    const QDateTime now = options_.clock();
    if (lastAttempt_ && lastAttempt_->msecsTo(now) < kMinGap.count()) {
        schedule(kMinGap);
        co_return;
    }
    inFlight_ = true;
    askedInFlight_ = false;
    lastAttempt_ = now;
    const std::shared_ptr<bool> alive = alive_;

    try {
        const ContentEnv env = options_.env ? options_.env() : ContentEnv{};
        QCoro::Task<ContentFetchResult> fetch = options_.api->fetch(etag_, env.hwid, env.lang, env.token);
        ContentFetchResult result = co_await std::move(fetch);
        if (!*alive)
            co_return;
        const QDateTime done = options_.clock();

        if (result.kind == ContentFetchKind::notModified && !body_) {
            // Nothing held to confirm: storing an empty document would pass
            // for confirmed content and break the cache at the next start.
            result.kind = ContentFetchKind::failed;
            result.error = QStringLiteral("http 304");
        }

        if (result.kind == ContentFetchKind::failed) {
            log(QStringLiteral("content fetch failed: ") + result.error);
            scheduleFailure(result.retryAfterS);
        } else if (result.kind == ContentFetchKind::notModified) {
            fetchedAt_ = done;
            bucket_ = env.bucket(options_.platformTag);
            backoff_ = kFirstBackoff;
            co_await persist(bundle_.rev);
            if (!*alive)
                co_return;
            schedule(Millis(qint64(bundle_.ttlS) * 1000));
        } else {
            std::optional<ContentBundle> parsed = parseContentBody(result.body);
            if (!parsed) {
                log(QStringLiteral("content response ignored (unparsable), cache kept"));
                scheduleFailure(std::nullopt);
            } else {
                bundle_ = std::move(*parsed);
                fetchedAt_ = done;
                body_ = result.body;
                etag_ = result.etag;
                bucket_ = env.bucket(options_.platformTag);
                backoff_ = kFirstBackoff;
                if (!bundle_.unknownKinds.isEmpty())
                    log(QStringLiteral("content has unknown block kinds: ") +
                        bundle_.unknownKinds.join(QLatin1Char(',')));
                log(QStringLiteral("content updated: ") + docsLine());
                co_await persist(bundle_.rev);
                if (!*alive)
                    co_return;
                schedule(Millis(qint64(bundle_.ttlS) * 1000));
                settled_ = true;
                notifyListeners();
            }
        }
    } catch (...) {
        if (*alive) {
            inFlight_ = false;
            settle();
        }
        throw;
    }
    inFlight_ = false;
    settle();
    if (askedInFlight_) {
        // A revision announced during the fetch may be newer than what it brought.
        askedInFlight_ = false;
        schedule(kMinGap);
    }
}

ContentEnv contentEnvOf(const Json& env)
{
    ContentEnv out;
    out.ver = QString::fromLatin1(build_settings::kAppVersion);
    const auto text = [&env](std::string_view key) -> std::optional<QString> {
        std::optional<QString> value = json_read::text(env, key);
        if (value && value->isEmpty())
            value.reset();
        return value;
    };
    if (const auto lang = text("lang"))
        out.lang = *lang;
    if (const auto ver = text("ver"))
        out.ver = *ver;
    if (const auto sub = text("sub"))
        out.sub = *sub;
    out.token = text("token");
    out.hwid = text("hwid");
    return out;
}
