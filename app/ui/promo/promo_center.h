// The one object behind the sidebar's promo tiles. It reads the feed and the
// hidden slides the previous run stored, decides when to fetch the feed again
// (at start, when its time to live runs out, after failures, when the window
// comes back, when the promo offer or the account changes), filters what may
// be shown now, keeps the slides the user hid and the slides' art, and queues
// and uploads promo events.
//
// The app has one center, which the app controller builds at its first use
// and every promo view of the app shares (`instance`). It reaches the backend
// only through the app-wide `promoApi` and persists only through the
// app-wide `promoStorage`; while the first is unset nothing is fetched, no
// timer runs and no event is reported, while the second is unset nothing is
// read or written.
#pragma once

#include "core/http_result.h"
#include "core/offer_api.h"
#include "core/serial_chain.h"
#include "core/timers.h"
#include "core/secure_storage.h"
#include "ui/promo/promo_api.h"
#include "ui/promo/sidebar_promo.h"
#include "ui/promo/promo_host.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AppController;

// What the slot may show as a system tile instead of the feed's slides.
struct PromoSystemOffer {
    PromoSystemOfferKind kind = PromoSystemOfferKind::any;
    PromoOffer offer;
};

// The live offer of the app controller behind `host` (the controller's
// offer on display whose discount is live at `at`); none for other hosts.
std::optional<PromoOffer> controllerLiveOffer(const PromoHost& host, const QDateTime& at);

class SidebarPromoCenter : public PromoCenterNotifier {
public:
    struct Options {
        TimerFactory timers = defaultTimerFactory();
        // The time source of every "now" (by default the local wall clock).
        WallClock clock = defaultWallClock();
        std::function<std::shared_ptr<PromoApi>()> api = [] { return promoApi(); };
        std::function<std::shared_ptr<SecureStorage>()> storage = [] { return promoStorage(); };
        std::function<QString()> newUuid;   // random UUID v4 when unset
        // The offer whose discount is live at the time and whose campaign is not
        // paid yet; by default the controller's (controllerLiveOffer).
        std::function<std::optional<PromoOffer>(const PromoHost&, const QDateTime&)> liveOffer;
        // Follow the application's life cycle (resumed, inactive).
        bool followApplicationState = true;
    };

    explicit SidebarPromoCenter(Options options, QObject* parent = nullptr);
    ~SidebarPromoCenter() override;

    // The app's center: the one `controller` built at its first use.
    static SidebarPromoCenter& instance(AppController& controller);

    void attach(std::shared_ptr<PromoHost> host);
    void detach(const std::shared_ptr<PromoHost>& host);

    QList<SidebarPromoSlide> slidesFor(const PromoHost& host, const QDateTime& now) const;
    int autoplayS() const { return feed_ ? feed_->autoplayS : 0; }
    bool eventsEnabled() const;

    std::optional<QByteArray> imageOf(const SidebarPromoSlide& slide);
    void hide(const SidebarPromoSlide& slide, bool forGood);

    void noteShown(const SidebarPromoSlide& slide, bool autoShown, int pos);
    void noteClick(const SidebarPromoSlide& slide);
    void noteButton(const SidebarPromoSlide& slide, int index);
    void noteLink(const SidebarPromoSlide& slide, int n);

    // The center's clock: the "now" of the slot too.
    QDateTime now() const { return options_.clock(); }

    static QString keyOf(const SidebarPromoSlide& slide);
    static QString bucketOf(const PromoHost& host);
    static bool screenAvailable(const PromoHost& host, PromoScreen screen);
    std::optional<PromoSystemOffer> systemOfferOf(const PromoHost& host, const QDateTime& now) const;

private:
    static constexpr Millis kFlushDelay{20'000};
    static constexpr Millis kSettleDelay{2'000};
    static constexpr Millis kRetryFlushDelay{120'000};
    static constexpr int kMaxEvents = 200;
    static constexpr int kBatchSize = 50;
    static constexpr int kMaxHidden = 200;
    static constexpr int kMaxImages = 20;
    static constexpr int kMaxSlidesShown = 3;

    static bool offerCoversPlan(const PromoOffer& offer, const std::optional<QString>& planCode);
    static QString capsOf(const PromoHost& host);
    // The slide as it may be shown now with `live` the live offer; none when it may not be shown.
    static std::optional<SidebarPromoSlide> resolve(const SidebarPromoSlide& slide, const PromoHost& host,
                                                    const QDateTime& now, const std::optional<PromoOffer>& live);
    QCoro::Task<> refresh(QString reason, bool force = false);
    std::optional<PromoOffer> liveOffer(const PromoHost& host, const QDateTime& at) const;
    void notifyListeners() { emit changed(); }
    void log(const QString& line);
    void dropHost();
    QCoro::Task<> load();
    QCoro::Task<> loadStored();
    void scheduleSettle(const QString& reason, bool force);
    void refreshIfStale(const QString& reason);
    bool stale(const QDateTime& at) const;
    Millis ttl() const;
    bool retryHolds(const QDateTime& at) const;
    void handleFetch(const PromoFetch& result, const QString& bucket, const QString& reason);
    void logFailure(const QString& text);
    void armNext();
    void onNextTimer();
    QCoro::Task<> onNextTimerAsync();
    void onWindowShown();
    QCoro::Task<> onOfferId();
    void onController();
    QString triggerOf(const PromoHost& host) const;
    std::optional<QString> offerKeyOf(const PromoHost& host) const;
    void prefetchImages();
    QCoro::Task<> loadImage(QString url);
    void save(const QString& body);
    void eraseCache();
    void persistHidden();
    void queueStep(std::function<QCoro::Task<>()> step);
    void note(const SidebarPromoSlide& slide, const QString& type, std::optional<bool> autoShown = std::nullopt,
              std::optional<int> button = std::nullopt, std::optional<int> link = std::nullopt,
              std::optional<int> pos = std::nullopt);
    void armFlush(Millis delay);
    QCoro::Task<> flush(std::shared_ptr<PromoHost> host = nullptr);
    void startDetached(QCoro::Task<> task);

    Options options_;
    std::shared_ptr<PromoHost> host_;
    QList<QMetaObject::Connection> listeners_;
    bool loaded_ = false;
    std::optional<QCoro::Task<>> loading_;
    bool loadRunning_ = false;
    std::optional<PromoFeed> feed_;
    std::optional<QString> bucket_;
    std::optional<QString> etag_;
    std::optional<QDateTime> fetchedAt_;
    std::optional<QString> body_;
    bool noEndpointLogged_ = false;
    std::optional<QString> lastFailure_;
    std::optional<QDateTime> retryAt_;
    std::optional<QDateTime> lastAttemptAt_;
    bool fetching_ = false;
    bool again_ = false;
    bool againForce_ = false;
    bool offerChangedWhileHidden_ = false;
    std::unique_ptr<OneShotTimer> settleTimer_;
    bool settleForce_ = false;
    QString settleReason_;
    std::unique_ptr<OneShotTimer> nextTimer_;
    std::optional<QString> trigger_;
    std::optional<QString> offerKey_;
    QHash<QString, QDateTime> hiddenOnce_;
    PromoHiddenIds hiddenIds_;
    QHash<QString, QDateTime> shownAt_;
    QList<PromoEvent> events_;
    std::unique_ptr<OneShotTimer> flushTimer_;
    bool eventsOff_ = false;
    bool sending_ = false;
    std::vector<std::pair<QString, QByteArray>> images_;
    QSet<QString> imagesLoading_;
    QSet<QString> imagesFailed_;
    SerialChain diskChain_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
