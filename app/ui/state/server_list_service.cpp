#include "ui/state/server_list_service.h"

#include "core/bypass_list_cache.h"
#include "core/shared_task.h"
#include "core/state_error.h"

#include <QPointer>

ServerListService::ServerListService(ServerListProfile profile, ServerListFetcher fetcher, LogSink log,
                                     std::shared_ptr<SecureStorage> storage, WallClock wall, TimerFactory timers,
                                     QObject* parent)
    : QObject(parent),
      profile_(std::move(profile)),
      fetcher_(std::move(fetcher)),
      log_(std::move(log)),
      storage_(std::move(storage)),
      wall_(std::move(wall)),
      timers_(std::move(timers))
{
}

ServerListService::~ServerListService() = default;

QCoro::Task<> ServerListService::start()
{
    QPointer<ServerListService> self(this);
    co_await load();
    if (!self)
        co_return;
    startDetached(refresh(QStringLiteral("start")), log_, profile_.prefix + QStringLiteral(" refresh"));
}

QCoro::Task<> ServerListService::load()
{
    if (!storage_)
        co_return;
    QPointer<ServerListService> self(this);
    std::optional<QString> text;
    QString failure;
    bool stateError = false;
    bool failed = false;
    try {
        text = co_await storage_->read(profile_.cacheKey);
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
        stateError = dynamic_cast<const StateError*>(&e) != nullptr;
    } catch (...) {
        failed = true;
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (failed) {
        if (stateError && profile_.dropOnStateError) {
            log(profile_.prefix + QStringLiteral(" cache read failed: ") + failure + QStringLiteral(" — dropped"));
            eraseDetached();
        } else {
            log(profile_.prefix + QStringLiteral(" cache read failed: ") + failure);
        }
        co_return;
    }
    if (!text)
        co_return;
    const auto entry = decodeBypassCache(*text, profile_.cacheMaxChars);
    if (!entry) {
        log(profile_.cacheUndecodableLine);
        eraseDetached();
        co_return;
    }
    if (!adopt(entry->body)) {
        log(profile_.cacheUnparsableLine);
        eraseDetached();
        co_return;
    }
    fetchedAt_ = entry->fetchedAt;
    body_ = entry->body;
    etag_ = entry->etag;
    const qint64 age = entry->fetchedAt.msecsTo(wall_()) / 1000;
    for (const QString& line : restoredLines(age))
        log(line);
    notifyListeners();
}

QCoro::Task<> ServerListService::refresh(QString source)
{
    if (busy_)
        co_return;
    busy_ = true;
    QPointer<ServerListService> self(this);
    std::exception_ptr error;
    try {
        co_await refreshOnce(source);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        busy_ = false;
        takePendingRevision();
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> ServerListService::refreshOnce(QString source)
{
    QPointer<ServerListService> self(this);
    ServerListFetch fetched;
    try {
        fetched = co_await fetcher_(etag_);
    } catch (const std::exception& e) {
        fetched = ServerListFetch{ServerListFetch::Kind::failed, {}, {}, {}, QString::fromUtf8(e.what())};
    }
    if (!self)
        co_return;
    switch (fetched.kind) {
    case ServerListFetch::Kind::failed:
        log(profile_.prefix + QStringLiteral(" fetch failed: ") + fetched.detail);
        scheduleFailure(fetched.retryAfterS);
        co_return;
    case ServerListFetch::Kind::noList: {
        const bool had = hasList();
        dropList();
        body_.reset();
        etag_.reset();
        fetchedAt_ = wall_();
        backoff_ = kFirstBackoff;
        log(noListLine());
        co_await erase();
        if (!self)
            co_return;
        schedule(std::chrono::seconds(kDefaultTtlSeconds));
        if (had)
            notifyListeners();
        co_return;
    }
    case ServerListFetch::Kind::notModified:
        fetchedAt_ = wall_();
        backoff_ = kFirstBackoff;
        log(profile_.prefix + QStringLiteral(" not modified: version=") + listVersion().value_or(QStringLiteral("none")));
        co_await persist();
        if (!self)
            co_return;
        schedule(std::chrono::seconds(listTtlSeconds().value_or(kDefaultTtlSeconds)));
        co_return;
    case ServerListFetch::Kind::ok:
        break;
    }
    const QString body = fetched.body.value_or(QString());
    const auto changed = adopt(body);
    if (!changed) {
        log(profile_.prefix + QStringLiteral(" response ignored (unparsable), cache kept"));
        scheduleFailure(std::nullopt);
        co_return;
    }
    fetchedAt_ = wall_();
    body_ = body;
    etag_ = fetched.etag;
    backoff_ = kFirstBackoff;
    for (const QString& line : updatedLines(source))
        log(line);
    co_await persist();
    if (!self)
        co_return;
    schedule(std::chrono::seconds(listTtlSeconds().value_or(kDefaultTtlSeconds)));
    if (*changed)
        notifyListeners();
}

void ServerListService::noteServerRev(const QString& revision, const QString& source)
{
    if (listVersion() && revision == *listVersion())
        return;
    if (busy_) {
        // The running refresh may already hold an older list: look again
        // when it ends instead of losing the revision until the next expiry.
        pendingRevision_ = {revision, source};
        return;
    }
    const QDateTime now = wall_();
    const qint64 since = lastRevRead_ ? lastRevRead_->msecsTo(now) : kRevisionSpacing.count();
    // A clock set back counts as long ago: it must not hold re-reads back.
    if (since >= kRevisionSpacing.count() || since < 0) {
        lastRevRead_ = now;
        log(revisionLine(revision, source, QStringLiteral("перечитываю список")));
        startDetached(refresh(source), log_, profile_.prefix + QStringLiteral(" refresh"));
        return;
    }
    const qint64 leftMs = kRevisionSpacing.count() - since;
    log(revisionLine(revision, source, QStringLiteral("перечитаю через %1 с").arg(leftMs / 1000)));
    schedule(Millis(leftMs));
}

void ServerListService::takePendingRevision()
{
    if (!pendingRevision_)
        return;
    const auto [revision, source] = *std::exchange(pendingRevision_, std::nullopt);
    noteServerRev(revision, source);
}

QString ServerListService::revisionLine(const QString& revision, const QString& source, const QString& tail) const
{
    return profile_.prefix + QStringLiteral(": ") + profile_.revisionWord + u' ' + revision + QStringLiteral(" ≠ ")
           + listVersion().value_or(QStringLiteral("none")) + QStringLiteral(" (") + source + QStringLiteral(") — ")
           + tail;
}

QCoro::Task<> ServerListService::persist()
{
    if (!storage_ || !fetchedAt_ || !body_)
        co_return;
    QPointer<ServerListService> self(this);
    const QString doc = encodeBypassCache(BypassCacheEntry{*body_, *fetchedAt_, etag_});
    QString failure;
    try {
        co_await storage_->write(profile_.cacheKey, doc);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && !failure.isNull())
        log(profile_.prefix + QStringLiteral(" cache write failed: ") + failure);
}

QCoro::Task<> ServerListService::erase()
{
    if (!storage_)
        co_return;
    QPointer<ServerListService> self(this);
    QString failure;
    try {
        co_await storage_->remove(profile_.cacheKey);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && !failure.isNull())
        log(profile_.prefix + QStringLiteral(" cache delete failed: ") + failure);
}

void ServerListService::eraseDetached()
{
    startDetached(erase(), log_, profile_.prefix + QStringLiteral(" cache delete"));
}

void ServerListService::schedule(Millis delay)
{
    timer_.reset();
    timer_ = timers_(std::max(delay, kMinDelay), [this] {
        startDetached(refresh(QStringLiteral("timer")), log_, profile_.prefix + QStringLiteral(" refresh"));
    });
}

void ServerListService::scheduleFailure(std::optional<qint64> retryAfterS)
{
    if (retryAfterS && *retryAfterS > 0) {
        schedule(std::chrono::seconds(std::min<qint64>(*retryAfterS, 86'400 * 365)));
        return;
    }
    schedule(backoff_);
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
}
