// The client's durable memory of promo offers, kept in the keychain: the
// last personal offer reply, the last display policy, the claim ticket of a
// public offer, and per-campaign bookkeeping of shows, toasts and payments.
// It also holds the start-up decision of the offer screen.
//
// Storage failures never reach the caller: they are logged and the
// operation answers as for an absent document. The read-change-write
// operations of "offerState" and "offerClaim" run one at a time, and a
// change whose read failed is dropped rather than written over whatever is
// stored (a lost "paid" entry would show a paid campaign's offer again).
#pragma once

#include "core/offer_api.h"
#include "core/serial_chain.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/secure_storage.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

struct CachedOffer {
    PromoOffer offer;
};

struct OfferShowMark {
    std::optional<QDateTime> lastShownAt;   // local time
    int count = 0;
};

struct OfferClaimTicket {
    QString campaignId;
    QString claimToken;
    QDateTime savedAt;
    QDateTime expiresAt;
    std::optional<QString> deniedAccountId;

    bool aliveAt(const QDateTime& t) const { return t < expiresAt; }
};

// {"schema":1,"fetchedAtMs":<whole ms since the epoch>,"body":<text>}, keys in that order.
QString encodeOfferCache(const QString& body, const QDateTime& fetchedAt);
// The cached personal offer when the entry is usable at `now` and younger than `oldestAge`.
std::optional<CachedOffer> decodeOfferCache(const QString& text, const QDateTime& now,
                                            std::chrono::seconds oldestAge);
QString encodeOfferPolicy(const OfferPolicy& policy);
// The default policy for anything unusable.
OfferPolicy decodeOfferPolicy(const QString& text);
QString encodeOfferClaim(const OfferClaimTicket& ticket);
// A well-formed ticket alive at `now` (times handed out in local time).
std::optional<OfferClaimTicket> decodeOfferClaim(const QString& text, const QDateTime& now);

// The first rule (1 to 8) that keeps the offer screen from opening by itself
// at start-up, or nothing when it may open.
std::optional<int> startupOfferRefusal(bool paid, const std::optional<QDateTime>& lastShownAt, const QDateTime& now,
                                       const PromoOffer& offer, bool plansViewed, const OfferPolicy& policy,
                                       int showCount, bool subscriptionExpired);
bool shouldShowStartupOffer(bool paid, const std::optional<QDateTime>& lastShownAt, const QDateTime& now,
                            const PromoOffer& offer, bool plansViewed, const OfferPolicy& policy, int showCount,
                            bool subscriptionExpired);

class OfferStore {
public:
    static inline const QString kClaimKey = QStringLiteral("offerClaim");
    static inline const QString kStateKey = QStringLiteral("offerState");
    static constexpr qsizetype kMaxText = 32'768;
    static constexpr qsizetype kMaxCampaigns = 16;
    static constexpr int kMaxShowCount = 1'000;

    OfferStore(std::shared_ptr<SecureStorage> storage, LogSink log, WallClock wall = defaultWallClock());

    QCoro::Task<> saveCache(QString body, QDateTime fetchedAt);
    QCoro::Task<std::optional<CachedOffer>> loadCache(std::chrono::seconds oldestAge);
    QCoro::Task<> eraseCache();
    QCoro::Task<> savePolicy(OfferPolicy policy);
    QCoro::Task<OfferPolicy> loadPolicy();
    QCoro::Task<> erasePolicy();

    QCoro::Task<> saveClaim(QString campaignId, QString claimToken, std::optional<QDateTime> validUntil);
    QCoro::Task<std::optional<OfferClaimTicket>> loadClaim(std::optional<QString> accountId = std::nullopt,
                                                           std::optional<QDateTime> now = std::nullopt);
    QCoro::Task<> markClaimDenied(QString accountId);
    QCoro::Task<> eraseClaim();

    QCoro::Task<> markShown(QString campaignId);
    QCoro::Task<OfferShowMark> showMark(QString campaignId);
    QCoro::Task<std::optional<QDateTime>> lastShownAt(QString campaignId);
    QCoro::Task<> markToastShown(QString campaignId);
    QCoro::Task<std::optional<QDateTime>> toastShownAt(QString campaignId);
    QCoro::Task<> markPaid(QString campaignId);
    QCoro::Task<bool> isPaid(QString campaignId);

    struct State;
    struct Book;

private:
    static inline const QString kCacheKey = QStringLiteral("offer");
    static inline const QString kPolicyKey = QStringLiteral("offerPolicy");

    std::shared_ptr<State> state_;
};
