#include "ui/state/offer_store.h"

#include "core/iso_time.h"
#include "core/json_read.h"
#include "core/type_name.h"

#include <QList>

#include <functional>
#include <limits>
#include <utility>

using namespace std::chrono_literals;

inline namespace state_offer_store {

// A stored document as an object with "schema" 1, else nothing.
std::optional<Json> usableDocument(const QString& text)
{
    if (text.isEmpty() || text.size() > OfferStore::kMaxText)
        return std::nullopt;
    auto doc = json_read::parse(text.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    const Json* schema = json_read::member(*doc, "schema");
    if (!schema || !schema->is_number_integer() || schema->get<qint64>() != 1)
        return std::nullopt;
    return doc;
}

std::optional<QString> nonEmptyText(const Json& object, std::string_view key)
{
    const Json* v = json_read::member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    QString s = QString::fromStdString(v->get<std::string>());
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

std::optional<qint64> positiveMs(const Json& object, std::string_view key)
{
    const Json* v = json_read::member(object, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned())
        return v->get<uint64_t>() <= uint64_t(std::numeric_limits<qint64>::max())
                   ? std::optional<qint64>(qint64(v->get<uint64_t>()))
                   : std::nullopt;
    const qint64 ms = v->get<qint64>();
    return ms > 0 ? std::optional<qint64>(ms) : std::nullopt;
}

QDateTime localAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// Insertion-ordered map; setting a present key keeps its place.
using OrderedMs = QList<std::pair<QString, qint64>>;

qint64* find(OrderedMs& map, const QString& key)
{
    for (auto& [k, v] : map) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

std::optional<qint64> valueOf(const OrderedMs& map, const QString& key)
{
    for (const auto& [k, v] : map) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

void put(OrderedMs& map, const QString& key, qint64 value)
{
    if (qint64* v = find(map, key))
        *v = value;
    else
        map.append({key, value});
}

void erase(OrderedMs& map, const QString& key)
{
    map.removeIf([&](const std::pair<QString, qint64>& item) { return item.first == key; });
}

// Removes the entry with the smallest value, the first in map order among equals.
QString removeOldest(OrderedMs& map)
{
    qsizetype at = 0;
    for (qsizetype i = 1; i < map.size(); ++i) {
        if (map[i].second < map[at].second)
            at = i;
    }
    const QString key = map[at].first;
    map.removeAt(at);
    return key;
}

OrderedMs readMsMap(const Json& doc, std::string_view key)
{
    OrderedMs out;
    const Json* obj = json_read::object(doc, key);
    if (!obj)
        return out;
    for (auto it = obj->begin(); it != obj->end(); ++it) {
        if (!it.value().is_number_integer())
            continue;
        if (it.value().is_number_unsigned()) {
            if (it.value().get<uint64_t>() > uint64_t(std::numeric_limits<qint64>::max()))
                continue;
        } else if (it.value().get<qint64>() <= 0) {
            continue;
        }
        put(out, QString::fromStdString(it.key()), it.value().get<qint64>());
    }
    return out;
}

Json msMapJson(const OrderedMs& map)
{
    Json out = Json::object();
    for (const auto& [k, v] : map)
        out[k.toStdString()] = v;
    return out;
}

}  // namespace state_offer_store

// --- Codecs ------------------------------------------------------------------

QString encodeOfferCache(const QString& body, const QDateTime& fetchedAt)
{
    Json doc = Json::object();
    doc["schema"] = 1;
    doc["fetchedAtMs"] = epochMs(fetchedAt);
    doc["body"] = jsonText(body);
    return jsonCompact(doc);
}

std::optional<CachedOffer> decodeOfferCache(const QString& text, const QDateTime& now, std::chrono::seconds oldestAge)
{
    const auto doc = usableDocument(text);
    if (!doc)
        return std::nullopt;
    const Json* body = json_read::member(*doc, "body");
    if (!body || !body->is_string())
        return std::nullopt;
    auto offer = parseOfferBody(QString::fromStdString(body->get<std::string>()));
    const auto fetched = positiveMs(*doc, "fetchedAtMs");
    if (!offer || !fetched)
        return std::nullopt;
    const qint64 nowMs = epochMs(now);
    if (*fetched > nowMs || nowMs - *fetched >= std::chrono::duration_cast<Millis>(oldestAge).count())
        return std::nullopt;
    if (offer->expiredAt(now))
        return std::nullopt;
    return CachedOffer{std::move(*offer)};
}

QString encodeOfferPolicy(const OfferPolicy& policy)
{
    Json doc = Json::object();
    doc["schema"] = 1;
    doc["policy"] = policy.toJson();
    return jsonCompact(doc);
}

OfferPolicy decodeOfferPolicy(const QString& text)
{
    const auto doc = usableDocument(text);
    if (!doc)
        return kDefaultOfferPolicy;
    const Json* policy = json_read::member(*doc, "policy");
    return policy ? offerPolicyFromJson(*policy) : kDefaultOfferPolicy;
}

QString encodeOfferClaim(const OfferClaimTicket& ticket)
{
    Json doc = Json::object();
    doc["schema"] = 1;
    doc["campaignId"] = jsonText(ticket.campaignId);
    doc["claimToken"] = jsonText(ticket.claimToken);
    doc["savedAtMs"] = epochMs(ticket.savedAt);
    doc["expiresAtMs"] = epochMs(ticket.expiresAt);
    if (ticket.deniedAccountId)
        doc["deniedAccountId"] = jsonText(*ticket.deniedAccountId);
    return jsonCompact(doc);
}

std::optional<OfferClaimTicket> decodeOfferClaim(const QString& text, const QDateTime& now)
{
    const auto doc = usableDocument(text);
    if (!doc)
        return std::nullopt;
    const auto campaign = nonEmptyText(*doc, "campaignId");
    const auto token = nonEmptyText(*doc, "claimToken");
    const auto saved = positiveMs(*doc, "savedAtMs");
    const auto expires = positiveMs(*doc, "expiresAtMs");
    if (!campaign || !token || !saved || !expires)
        return std::nullopt;
    OfferClaimTicket ticket{*campaign, *token, localAt(*saved), localAt(*expires), nonEmptyText(*doc, "deniedAccountId")};
    if (!ticket.aliveAt(now))
        return std::nullopt;
    return ticket;
}

// --- Start-up decision --------------------------------------------------------

std::optional<int> startupOfferRefusal(bool paid, const std::optional<QDateTime>& lastShownAt, const QDateTime& now,
                                       const PromoOffer& offer, bool plansViewed, const OfferPolicy& policy,
                                       int showCount, bool subscriptionExpired)
{
    const OfferScreenPolicy& screen = policy.screen;
    if (screen.requireExpiredSubscription && !subscriptionExpired)
        return 1;
    if (screen.requirePlansViewed && !plansViewed)
        return 2;
    if (screen.stopAfterPaid && paid)
        return 3;
    if (offer.expiredAt(now))
        return 4;
    if (offer.usesLeft() && *offer.usesLeft() <= 0)
        return 5;
    if (screen.maxShows >= 1 && showCount >= screen.maxShows)
        return 6;
    if (screen.mode == OfferScreenMode::once && (lastShownAt || showCount != 0))
        return 7;
    if (screen.mode == OfferScreenMode::cooldown && lastShownAt) {
        if (*lastShownAt > now)
            return 8;
        const qint64 sinceMs = lastShownAt->msecsTo(now);
        if (screen.cooldown > 0s && sinceMs < std::chrono::duration_cast<Millis>(screen.cooldown).count())
            return 8;
    }
    return std::nullopt;
}

bool shouldShowStartupOffer(bool paid, const std::optional<QDateTime>& lastShownAt, const QDateTime& now,
                            const PromoOffer& offer, bool plansViewed, const OfferPolicy& policy, int showCount,
                            bool subscriptionExpired)
{
    return !startupOfferRefusal(paid, lastShownAt, now, offer, plansViewed, policy, showCount, subscriptionExpired);
}

// --- The store ----------------------------------------------------------------

struct OfferStore::State {
    std::shared_ptr<SecureStorage> storage;
    LogSink log;
    WallClock wall;
    SerialChain stateChain;   // read-change-write of "offerState"
    SerialChain claimChain;   // read-change-write of "offerClaim"

    void note(const QString& line) const { emitLog(log, line); }
    void failed(const QString& what) const { note(what + currentExceptionTypeName()); }
};

// Per-campaign bookkeeping as read from "offerState".
struct OfferStore::Book {
    OrderedMs shown;
    OrderedMs count;
    OrderedMs toast;
    QStringList paid;

    static Book fromText(const std::optional<QString>& text)
    {
        Book book;
        const auto doc = text ? usableDocument(*text) : std::nullopt;
        if (!doc)
            return book;
        book.shown = readMsMap(*doc, "shown");
        book.count = readMsMap(*doc, "count");
        book.toast = readMsMap(*doc, "toast");
        if (const Json* paid = json_read::array(*doc, "paid")) {
            for (const Json& item : *paid) {
                if (!item.is_string())
                    continue;
                const QString id = QString::fromStdString(item.get<std::string>());
                if (!book.paid.contains(id))
                    book.paid.append(id);
            }
        }
        for (const auto& [id, ms] : book.shown) {
            if (!valueOf(book.count, id))
                put(book.count, id, 1);
        }
        return book;
    }

    QString encode() const
    {
        Json doc = Json::object();
        doc["schema"] = 1;
        doc["shown"] = msMapJson(shown);
        doc["count"] = msMapJson(count);
        doc["toast"] = msMapJson(toast);
        doc["paid"] = jsonTextArray(paid);
        return jsonCompact(doc);
    }
};

inline namespace state_offer_store {

using StatePtr = std::shared_ptr<OfferStore::State>;

struct Read {
    bool failed = false;
    std::optional<QString> value;   // absent or empty: nothing
};

QCoro::Task<Read> readKey(StatePtr s, QString key, QString failText)
{
    try {
        std::optional<QString> value = co_await s->storage->read(key);
        if (value && value->isEmpty())
            value.reset();
        co_return Read{false, value};
    } catch (...) {
        s->failed(failText);
        co_return Read{true, std::nullopt};
    }
}

QCoro::Task<bool> writeKey(StatePtr s, QString key, QString value, QString failText)
{
    try {
        co_await s->storage->write(key, value);
        co_return true;
    } catch (...) {
        s->failed(failText);
        co_return false;
    }
}

QCoro::Task<> removeKey(StatePtr s, QString key, QString failText)
{
    try {
        co_await s->storage->remove(key);
    } catch (...) {
        s->failed(failText);
    }
}

const QString kStateReadFailed = QStringLiteral("offer state read failed: ");
const QString kClaimReadFailed = QStringLiteral("offer claim read failed: ");
const QString kClaimWriteFailed = QStringLiteral("offer claim write failed: ");

// The bookkeeping, or nothing when it could not be read.
QCoro::Task<std::optional<OfferStore::Book>> readBook(StatePtr s)
{
    const Read read = co_await readKey(s, OfferStore::kStateKey, kStateReadFailed);
    if (read.failed)
        co_return std::nullopt;
    co_return OfferStore::Book::fromText(read.value);
}

QCoro::Task<> writeBook(StatePtr s, OfferStore::Book book)
{
    (void)co_await writeKey(s, OfferStore::kStateKey, book.encode(), QStringLiteral("offer state write failed: "));
}

struct ClaimRead {
    bool failed = false;
    std::optional<OfferClaimTicket> ticket;
};

// The live ticket, erasing one that cannot be used; a ticket denied for
// `accountId` is kept but not handed out.
QCoro::Task<ClaimRead> readClaim(StatePtr s, std::optional<QString> accountId, QDateTime now)
{
    const Read read = co_await readKey(s, OfferStore::kClaimKey, kClaimReadFailed);
    if (read.failed)
        co_return ClaimRead{true, std::nullopt};
    if (!read.value)
        co_return ClaimRead{};
    auto ticket = decodeOfferClaim(*read.value, now);
    if (!ticket) {
        s->note(QStringLiteral("offer claim is unusable — dropped"));
        co_await removeKey(s, OfferStore::kClaimKey, QStringLiteral("offer claim delete failed: "));
        co_return ClaimRead{};
    }
    if (accountId && !accountId->isEmpty() && ticket->deniedAccountId == *accountId)
        co_return ClaimRead{};
    co_return ClaimRead{false, ticket};
}

QCoro::Task<> saveClaimStep(StatePtr s, QString campaignId, QString claimToken, std::optional<QDateTime> validUntil)
{
    const QDateTime now = s->wall();
    const QDateTime cap = now.addSecs(2'592'000);
    QDateTime expiry = validUntil ? validUntil->addSecs(900) : cap;
    if (expiry > cap)
        expiry = cap;
    if (expiry <= now) {
        s->note(QStringLiteral("offer claim skipped: already expired"));
        co_return;
    }
    const ClaimRead stored = co_await readClaim(s, std::nullopt, now);
    // Writing over a ticket we could not read might drop its denial.
    if (stored.failed)
        co_return;
    std::optional<QString> denied;
    if (stored.ticket && stored.ticket->claimToken == claimToken)
        denied = stored.ticket->deniedAccountId;
    const OfferClaimTicket ticket{campaignId, claimToken, now.toLocalTime(), expiry.toLocalTime(), denied};
    const QString text = encodeOfferClaim(ticket);
    if (text.size() > OfferStore::kMaxText) {
        s->note(QStringLiteral("offer claim skipped: %1 chars").arg(text.size()));
        co_return;
    }
    (void)co_await writeKey(s, OfferStore::kClaimKey, text, kClaimWriteFailed);
}

QCoro::Task<> markClaimDeniedStep(StatePtr s, QString accountId)
{
    const QDateTime now = s->wall();
    const ClaimRead stored = co_await readClaim(s, std::nullopt, now);
    if (!stored.ticket)
        co_return;
    OfferClaimTicket ticket = *stored.ticket;
    ticket.deniedAccountId = accountId;
    (void)co_await writeKey(s, OfferStore::kClaimKey, encodeOfferClaim(ticket), kClaimWriteFailed);
}

QCoro::Task<> markShownStep(StatePtr s, QString campaignId)
{
    auto read = co_await readBook(s);
    if (!read)
        co_return;
    OfferStore::Book book = std::move(*read);
    put(book.shown, campaignId, epochMs(s->wall()));
    const qint64 count = valueOf(book.count, campaignId).value_or(0);
    put(book.count, campaignId, count >= OfferStore::kMaxShowCount ? count : count + 1);
    while (book.shown.size() > OfferStore::kMaxCampaigns)
        erase(book.count, removeOldest(book.shown));
    book.count.removeIf([&](const std::pair<QString, qint64>& item) { return !valueOf(book.shown, item.first); });
    co_await writeBook(s, std::move(book));
}

QCoro::Task<> markToastShownStep(StatePtr s, QString campaignId)
{
    auto read = co_await readBook(s);
    if (!read)
        co_return;
    OfferStore::Book book = std::move(*read);
    put(book.toast, campaignId, epochMs(s->wall()));
    while (book.toast.size() > OfferStore::kMaxCampaigns)
        removeOldest(book.toast);
    co_await writeBook(s, std::move(book));
}

QCoro::Task<> markPaidStep(StatePtr s, QString campaignId)
{
    auto read = co_await readBook(s);
    if (!read || read->paid.contains(campaignId))
        co_return;
    OfferStore::Book book = std::move(*read);
    book.paid.append(campaignId);
    while (book.paid.size() > OfferStore::kMaxCampaigns)
        book.paid.removeFirst();
    co_await writeBook(s, std::move(book));
}

// For the read-only questions a failed read is the empty bookkeeping.
QCoro::Task<OfferStore::Book> bookOrEmpty(StatePtr s)
{
    auto book = co_await readBook(s);
    co_return book ? std::move(*book) : OfferStore::Book{};
}

}  // namespace state_offer_store

OfferStore::OfferStore(std::shared_ptr<SecureStorage> storage, LogSink log, WallClock wall)
    : state_(std::make_shared<State>())
{
    state_->storage = std::move(storage);
    state_->log = std::move(log);
    state_->wall = std::move(wall);
}

QCoro::Task<> OfferStore::saveCache(QString body, QDateTime fetchedAt)
{
    if (body.isEmpty())
        co_return;
    const QString text = encodeOfferCache(body, fetchedAt);
    if (text.size() > kMaxText) {
        state_->note(QStringLiteral("offer cache skipped: %1 chars").arg(text.size()));
        co_return;
    }
    (void)co_await writeKey(state_, kCacheKey, text, QStringLiteral("offer cache write failed: "));
}

QCoro::Task<std::optional<CachedOffer>> OfferStore::loadCache(std::chrono::seconds oldestAge)
{
    StatePtr s = state_;
    const Read read = co_await readKey(s, kCacheKey, QStringLiteral("offer cache read failed: "));
    if (!read.value)
        co_return std::nullopt;
    auto cached = decodeOfferCache(*read.value, s->wall(), oldestAge);
    if (!cached) {
        s->note(QStringLiteral("offer cache is unusable — dropped"));
        co_await removeKey(s, kCacheKey, QStringLiteral("offer cache delete failed: "));
    }
    co_return cached;
}

QCoro::Task<> OfferStore::eraseCache()
{
    co_await removeKey(state_, kCacheKey, QStringLiteral("offer cache delete failed: "));
}

QCoro::Task<> OfferStore::savePolicy(OfferPolicy policy)
{
    (void)co_await writeKey(state_, kPolicyKey, encodeOfferPolicy(policy),
                            QStringLiteral("offer policy write failed: "));
}

QCoro::Task<OfferPolicy> OfferStore::loadPolicy()
{
    const Read read = co_await readKey(state_, kPolicyKey, QStringLiteral("offer policy read failed: "));
    co_return read.value ? decodeOfferPolicy(*read.value) : kDefaultOfferPolicy;
}

QCoro::Task<> OfferStore::erasePolicy()
{
    co_await removeKey(state_, kPolicyKey, QStringLiteral("offer policy delete failed: "));
}

QCoro::Task<> OfferStore::saveClaim(QString campaignId, QString claimToken, std::optional<QDateTime> validUntil)
{
    if (campaignId.isEmpty() || claimToken.isEmpty())
        co_return;
    StatePtr s = state_;
    std::function<QCoro::Task<>()> step = [s, campaignId, claimToken, validUntil]() {
        return saveClaimStep(s, campaignId, claimToken, validUntil);
    };
    co_await s->claimChain.run<void>(std::move(step));
}

QCoro::Task<std::optional<OfferClaimTicket>> OfferStore::loadClaim(std::optional<QString> accountId,
                                                                   std::optional<QDateTime> now)
{
    StatePtr s = state_;
    QDateTime at = s->wall();
    if (now)
        at = *now;
    const ClaimRead read = co_await readClaim(s, accountId, at);
    co_return read.ticket;
}

QCoro::Task<> OfferStore::markClaimDenied(QString accountId)
{
    if (accountId.isEmpty())
        co_return;
    StatePtr s = state_;
    std::function<QCoro::Task<>()> step = [s, accountId]() { return markClaimDeniedStep(s, accountId); };
    co_await s->claimChain.run<void>(std::move(step));
}

QCoro::Task<> OfferStore::eraseClaim()
{
    co_await removeKey(state_, kClaimKey, QStringLiteral("offer claim delete failed: "));
}

QCoro::Task<> OfferStore::markShown(QString campaignId)
{
    StatePtr s = state_;
    std::function<QCoro::Task<>()> step = [s, campaignId]() { return markShownStep(s, campaignId); };
    co_await s->stateChain.run<void>(std::move(step));
}

QCoro::Task<OfferShowMark> OfferStore::showMark(QString campaignId)
{
    const Book book = co_await bookOrEmpty(state_);
    OfferShowMark mark;
    if (const auto ms = valueOf(book.shown, campaignId))
        mark.lastShownAt = localAt(*ms);
    mark.count = static_cast<int>(valueOf(book.count, campaignId).value_or(0));
    co_return mark;
}

QCoro::Task<std::optional<QDateTime>> OfferStore::lastShownAt(QString campaignId)
{
    const OfferShowMark mark = co_await showMark(campaignId);
    co_return mark.lastShownAt;
}

QCoro::Task<> OfferStore::markToastShown(QString campaignId)
{
    StatePtr s = state_;
    std::function<QCoro::Task<>()> step = [s, campaignId]() { return markToastShownStep(s, campaignId); };
    co_await s->stateChain.run<void>(std::move(step));
}

QCoro::Task<std::optional<QDateTime>> OfferStore::toastShownAt(QString campaignId)
{
    const Book book = co_await bookOrEmpty(state_);
    const auto ms = valueOf(book.toast, campaignId);
    co_return ms ? std::optional<QDateTime>(localAt(*ms)) : std::nullopt;
}

QCoro::Task<> OfferStore::markPaid(QString campaignId)
{
    StatePtr s = state_;
    std::function<QCoro::Task<>()> step = [s, campaignId]() { return markPaidStep(s, campaignId); };
    co_await s->stateChain.run<void>(std::move(step));
}

QCoro::Task<bool> OfferStore::isPaid(QString campaignId)
{
    const Book book = co_await bookOrEmpty(state_);
    co_return book.paid.contains(campaignId);
}
