#include "ui/promo/promo_center.h"

#include "core/attribution.h"
#include "core/iso_time.h"
#include "core/shared_task.h"
#include "core/type_name.h"
#include "tarnwick/build_settings.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace std::chrono_literals;

inline namespace promo_promo_center {

constexpr std::chrono::seconds kUnparsedRetry{900};
constexpr std::chrono::seconds kNoEndpointRetry{21'600};
constexpr std::chrono::seconds kDefaultFailureRetry{300};
constexpr std::chrono::seconds kMinFailureRetry{30};
constexpr std::chrono::seconds kMaxFailureRetry{3'600};
constexpr std::chrono::seconds kRetryHorizon{21'600};
constexpr std::chrono::seconds kDefaultTtl{3'600};
constexpr std::chrono::seconds kMinNextDelay{5};
constexpr std::chrono::seconds kOfferSettleGap{15};
constexpr std::chrono::seconds kDayHide{86'400};
constexpr std::chrono::seconds kShownGap{1'800};

Millis between(const QDateTime& from, const QDateTime& to)
{
    return Millis(from.msecsTo(to));
}

bool armed(const std::unique_ptr<OneShotTimer>& timer)
{
    return timer && timer->isActive();
}

// Every run of white space as one blank, trimmed; empty gives none.
std::optional<QString> oneLine(const QString& text)
{
    const QString out = text.simplified();
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString hostOf(const QString& url)
{
    const QString host = QUrl(url).host();
    return host.isEmpty() ? QStringLiteral("?") : host;
}

using FailureReport = std::function<void(const QString& typeName)>;

QCoro::Task<> writeStep(std::shared_ptr<SecureStorage> storage, QString key, QString value, FailureReport failed)
{
    try {
        co_await storage->write(key, value);
    } catch (...) {
        if (failed)
            failed(currentExceptionTypeName());
    }
}

QCoro::Task<> removeStep(std::shared_ptr<SecureStorage> storage, QString key)
{
    try {
        co_await storage->remove(key);
    } catch (...) {
        // An erase that fails leaves a copy the next load ignores once the bucket moves on.
    }
}

}  // namespace promo_promo_center

std::shared_ptr<PromoApi>& promoApi()
{
    static std::shared_ptr<PromoApi> slot;
    return slot;
}

std::shared_ptr<SecureStorage>& promoStorage()
{
    static std::shared_ptr<SecureStorage> slot;
    return slot;
}

// ---- construction ------------------------------------------------------------------

SidebarPromoCenter::SidebarPromoCenter(Options options, QObject* parent)
    : PromoCenterNotifier(parent), options_(std::move(options))
{
    if (!options_.newUuid)
        options_.newUuid = [] { return newAttributionUuidV4(); };
    if (!options_.liveOffer)
        options_.liveOffer = controllerLiveOffer;
}

SidebarPromoCenter::~SidebarPromoCenter()
{
    *alive_ = false;
    for (const QMetaObject::Connection& c : listeners_)
        QObject::disconnect(c);
}

void SidebarPromoCenter::log(const QString& line)
{
    if (host_)
        host_->log(line);
}

void SidebarPromoCenter::startDetached(QCoro::Task<> task)
{
    QPointer<SidebarPromoCenter> self(this);
    ::startDetached(
        std::move(task),
        [self](const QString& line) {
            if (self)
                self->log(line);
        },
        QStringLiteral("promo"));
}

// ---- attach and detach -------------------------------------------------------------

void SidebarPromoCenter::attach(std::shared_ptr<PromoHost> host)
{
    if (!host || host == host_)
        return;
    if (host_)
        dropHost();
    host_ = std::move(host);
    trigger_ = triggerOf(*host_);
    offerKey_ = offerKeyOf(*host_);
    listeners_ << connect(host_.get(), &PromoHost::changed, this, [this] { onController(); });
    listeners_ << connect(host_.get(), &PromoHost::offerChanged, this, [this] { startDetached(onOfferId()); });
    listeners_ << connect(host_.get(), &PromoHost::windowShown, this, [this] { onWindowShown(); });
    if (options_.api() && options_.followApplicationState && qGuiApp) {
        listeners_ << connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                              [this](Qt::ApplicationState state) {
                                  if (state == Qt::ApplicationActive)
                                      onWindowShown();
                                  else if (state == Qt::ApplicationInactive)
                                      startDetached(flush());
                              });
    }
    startDetached(load());
}

void SidebarPromoCenter::detach(const std::shared_ptr<PromoHost>& host)
{
    if (!host || host != host_)
        return;
    const bool queued = !events_.isEmpty();
    std::shared_ptr<PromoHost> last = host_;
    dropHost();
    // A last upload after unbinding; no timer follows it.
    if (queued)
        startDetached(flush(std::move(last)));
}

void SidebarPromoCenter::dropHost()
{
    for (const QMetaObject::Connection& c : listeners_)
        QObject::disconnect(c);
    listeners_.clear();
    host_.reset();
    again_ = false;
    againForce_ = false;
    settleTimer_.reset();
    nextTimer_.reset();
    flushTimer_.reset();
}

// ---- load --------------------------------------------------------------------------

QCoro::Task<> SidebarPromoCenter::load()
{
    if (loaded_) {
        scheduleSettle(QStringLiteral("окно с плиткой"), false);
        co_return;
    }
    if (loadRunning_)
        co_return;   // the running load settles for whoever is attached when it ends
    loadRunning_ = true;
    std::shared_ptr<bool> alive = alive_;
    QCoro::Task<> stored = loadStored();
    co_await std::move(stored);
    if (!*alive)
        co_return;
    loadRunning_ = false;
    loaded_ = true;
    notifyListeners();
    prefetchImages();
    scheduleSettle(QStringLiteral("запуск"), false);
}

QCoro::Task<> SidebarPromoCenter::loadStored()
{
    std::shared_ptr<bool> alive = alive_;
    co_await nextEventLoopTurn();
    if (!*alive)
        co_return;
    const std::shared_ptr<SecureStorage> storage = options_.storage();
    if (!storage)
        co_return;
    try {
        QCoro::Task<std::optional<QString>> reading = storage->read(PromoCache::kStorageKey);
        const std::optional<QString> text = co_await std::move(reading);
        if (!*alive)
            co_return;
        const std::optional<PromoCache> cache = text ? PromoCache::decode(*text) : std::nullopt;
        std::optional<PromoFeed> feed = cache ? parsePromoFeed(cache->body) : std::nullopt;
        if (cache && feed && !feed_) {
            feed_ = std::move(feed);
            bucket_ = cache->bucket;
            etag_ = cache->etag;
            fetchedAt_ = cache->at;
            body_ = cache->body;
        }
    } catch (...) {
        if (!*alive)
            co_return;
        log(QStringLiteral("promo: кэш рекламы не прочитался (") + currentExceptionTypeName() + QLatin1Char(')'));
    }
    try {
        QCoro::Task<std::optional<QString>> reading = storage->read(kPromoHiddenStorageKey);
        const std::optional<QString> text = co_await std::move(reading);
        if (!*alive)
            co_return;
        for (const auto& [key, at] : decodePromoHidden(text)) {
            const bool known = std::any_of(hiddenIds_.begin(), hiddenIds_.end(),
                                           [&key](const auto& entry) { return entry.first == key; });
            if (!known)
                hiddenIds_.emplace_back(key, at);
        }
    } catch (...) {
        if (!*alive)
            co_return;
        log(QStringLiteral("promo: память скрытых не прочиталась (") + currentExceptionTypeName() + QLatin1Char(')'));
    }
}

// ---- when to fetch -------------------------------------------------------------------

void SidebarPromoCenter::scheduleSettle(const QString& reason, bool force)
{
    if (!options_.api() || !host_)
        return;
    settleForce_ = armed(settleTimer_) ? (settleForce_ || force) : force;
    settleReason_ = reason;
    std::shared_ptr<bool> alive = alive_;
    settleTimer_ = options_.timers(kSettleDelay, [this, alive] {
        if (!*alive)
            return;
        const bool forced = std::exchange(settleForce_, false);
        const QString why = settleReason_;
        if (forced)
            startDetached(refresh(why, true));
        else
            refreshIfStale(why);
    });
}

void SidebarPromoCenter::refreshIfStale(const QString& reason)
{
    if (!host_ || fetching_)
        return;
    if (stale(now()))
        startDetached(refresh(reason));
}

Millis SidebarPromoCenter::ttl() const
{
    return feed_ ? Millis(std::chrono::seconds(feed_->ttlS)) : Millis(kDefaultTtl);
}

bool SidebarPromoCenter::stale(const QDateTime& at) const
{
    if (!host_ || bucket_ != bucketOf(*host_) || !fetchedAt_)
        return true;
    const Millis age = between(*fetchedAt_, at);
    return age < 0ms || age >= ttl();
}

bool SidebarPromoCenter::retryHolds(const QDateTime& at) const
{
    if (!retryAt_)
        return false;
    const Millis ahead = between(at, *retryAt_);
    return ahead > 0ms && ahead <= Millis(kRetryHorizon);
}

QCoro::Task<> SidebarPromoCenter::refresh(QString reason, bool force)
{
    const std::shared_ptr<PromoApi> api = options_.api();
    if (!host_ || !api || !loaded_)
        co_return;
    if (fetching_) {
        again_ = true;
        againForce_ = againForce_ || force;
        co_return;
    }
    if (!force && retryHolds(now()))
        co_return;
    fetching_ = true;
    lastAttemptAt_ = now();
    const std::shared_ptr<PromoHost> host = host_;
    const QString bucket = bucketOf(*host);
    const QString caps = capsOf(*host);
    const QString language = host->languageName();
    const std::optional<QString> etag = bucket_ == bucket ? etag_ : std::nullopt;
    const std::optional<QString> token = host->clientToken();
    const HttpHeaders headers = host->apiDeviceHeaders();
    std::shared_ptr<bool> alive = alive_;
    PromoFetch result;
    try {
        QCoro::Task<PromoFetch> fetching = api->fetch(caps, headers, etag, language, token);
        result = co_await std::move(fetching);
    } catch (...) {
        result = PromoFetch{};
        result.error = currentExceptionTypeName();
    }
    if (!*alive)
        co_return;
    fetching_ = false;
    if (host_ != host)
        co_return;
    if (bucketOf(*host) != bucket || capsOf(*host) != caps) {
        again_ = false;
        againForce_ = false;
        QCoro::Task<> again = refresh(QStringLiteral("сменилось положение"), true);
        co_await std::move(again);
        co_return;
    }
    handleFetch(result, bucket, reason);
    armNext();
    if (again_) {
        const bool forced = againForce_;
        again_ = false;
        againForce_ = false;
        QCoro::Task<> again = refresh(reason, forced);
        co_await std::move(again);
    }
}

void SidebarPromoCenter::handleFetch(const PromoFetch& result, const QString& bucket, const QString& reason)
{
    const QDateTime at = now();
    switch (result.kind) {
    case PromoFetchKind::ok: {
        std::optional<PromoFeed> feed = parsePromoFeed(result.body.value_or(QString()));
        if (!feed) {
            retryAt_ = at.addSecs(kUnparsedRetry.count());
            logFailure(QStringLiteral("ответ /promos не разобран"));
            return;
        }
        const int slides = int(feed->slides.size());
        const qint64 rev = feed->rev;
        const int rejected = feed->rejected;
        feed_ = std::move(feed);
        bucket_ = bucket;
        etag_ = result.etag;
        fetchedAt_ = at;
        retryAt_.reset();
        lastFailure_.reset();
        noEndpointLogged_ = false;
        QString line = QStringLiteral("promo: с сервера %1 плит. (rev %2, %3)").arg(slides).arg(rev).arg(reason);
        if (rejected >= 1)
            line += QStringLiteral(", непонятных %1").arg(rejected);
        log(line);
        save(result.body.value_or(QString()));
        prefetchImages();
        notifyListeners();
        return;
    }
    case PromoFetchKind::notModified:
        fetchedAt_ = at;
        retryAt_.reset();
        lastFailure_.reset();
        if (body_)
            save(*body_);
        return;
    case PromoFetchKind::noEndpoint: {
        const bool held = feed_.has_value();
        feed_.reset();
        bucket_.reset();
        etag_.reset();
        fetchedAt_.reset();
        body_.reset();
        retryAt_ = at.addSecs(kNoEndpointRetry.count());
        if (!noEndpointLogged_) {
            noEndpointLogged_ = true;
            log(QStringLiteral("promo: ручки /promos для боковой панели нет (") +
                (result.status ? QString::number(*result.status) : QStringLiteral("?")) +
                QStringLiteral(") — плитки нет"));
        }
        eraseCache();
        if (held)
            notifyListeners();
        return;
    }
    case PromoFetchKind::failed: {
        const qint64 wait = std::clamp<qint64>(result.retryAfterS.value_or(kDefaultFailureRetry.count()),
                                               kMinFailureRetry.count(), kMaxFailureRetry.count());
        retryAt_ = at.addSecs(wait);
        logFailure(QStringLiteral("сервер не ответил (") + result.error + QLatin1Char(')'));
        return;
    }
    }
}

void SidebarPromoCenter::logFailure(const QString& text)
{
    if (lastFailure_ == text)
        return;
    lastFailure_ = text;
    log(QStringLiteral("promo: ") + text + QStringLiteral(" — показываю, что было"));
}

void SidebarPromoCenter::armNext()
{
    nextTimer_.reset();
    if (!host_ || !options_.api())
        return;
    QDateTime due;
    Millis cap{0};
    if (retryAt_) {
        due = *retryAt_;
        cap = kRetryHorizon;
    } else if (fetchedAt_) {
        due = fetchedAt_->addMSecs(ttl().count());
        cap = ttl();
    } else {
        return;
    }
    const Millis delay = std::max<Millis>(between(now(), due), kMinNextDelay);
    std::shared_ptr<bool> alive = alive_;
    nextTimer_ = options_.timers(std::min(delay, cap), [this, alive] {
        if (*alive)
            startDetached(onNextTimerAsync());
    });
}

QCoro::Task<> SidebarPromoCenter::onNextTimerAsync()
{
    nextTimer_.reset();
    const std::shared_ptr<PromoHost> host = host_;
    if (!host)
        co_return;
    std::shared_ptr<bool> alive = alive_;
    QCoro::Task<std::optional<bool>> asking = host->isWindowVisible();
    const std::optional<bool> visible = co_await std::move(asking);
    if (!*alive || host_ != host || visible == false)
        co_return;   // hidden: the next window-shown event takes over
    refreshIfStale(QStringLiteral("срок ответа"));
    if (!fetching_ && !armed(nextTimer_) && host_ == host)
        armNext();
}

void SidebarPromoCenter::onWindowShown()
{
    if (!host_ || !options_.api())
        return;
    if (offerChangedWhileHidden_) {
        offerChangedWhileHidden_ = false;
        startDetached(refresh(QStringLiteral("окно показали, акция сменилась"), true));
    } else {
        refreshIfStale(QStringLiteral("окно показали"));
    }
}

QCoro::Task<> SidebarPromoCenter::onOfferId()
{
    const std::shared_ptr<PromoHost> host = host_;
    if (!host || !options_.api())
        co_return;
    std::shared_ptr<bool> alive = alive_;
    QCoro::Task<std::optional<bool>> asking = host->isWindowVisible();
    const std::optional<bool> visible = co_await std::move(asking);
    if (!*alive || host_ != host)
        co_return;
    if (visible == false) {
        offerChangedWhileHidden_ = true;
        co_return;
    }
    QCoro::Task<> fetching = refresh(QStringLiteral("сменилась акция"), true);
    co_await std::move(fetching);
}

void SidebarPromoCenter::onController()
{
    if (!host_)
        return;
    const QString trigger = triggerOf(*host_);
    const bool triggerChanged = trigger != trigger_;
    if (triggerChanged)
        trigger_ = trigger;
    const std::optional<QString> offerKey = offerKeyOf(*host_);
    if (offerKey != offerKey_) {
        const std::optional<QString> before = std::exchange(offerKey_, offerKey);
        const bool recentFetch =
            lastAttemptAt_ && between(*lastAttemptAt_, now()) >= 0ms && between(*lastAttemptAt_, now()) < Millis(kOfferSettleGap);
        if (before && offerKey && !recentFetch) {
            scheduleSettle(QStringLiteral("сменилось положение"), true);
            return;
        }
    }
    if (triggerChanged)
        scheduleSettle(QStringLiteral("сменилось положение"), true);
}

// ---- keys ----------------------------------------------------------------------------

QString SidebarPromoCenter::keyOf(const SidebarPromoSlide& slide)
{
    if (slide.kind == PromoKind::card)
        return slide.id;
    return slide.id + QLatin1Char(':') + slide.campaignId.value_or(slide.offerCampaign.value_or(QString()));
}

QString SidebarPromoCenter::bucketOf(const PromoHost& host)
{
    const std::optional<QString> token = host.clientToken();
    const std::optional<PromoAccountFacts> account = host.account();
    return QStringList{host.languageName(), QString::fromLatin1(build_settings::kAppVersion),
                       token && !token->isEmpty() ? QStringLiteral("acct") : QStringLiteral("anon"),
                       account ? account->id : QStringLiteral("-"),
                       account ? accountStatusName(account->status) : QStringLiteral("none")}
        .join(QLatin1Char('|'));
}

QString SidebarPromoCenter::capsOf(const PromoHost& host)
{
    return promoCaps(host.questTab(), host.hasTgDocument());
}

QString SidebarPromoCenter::triggerOf(const PromoHost& host) const
{
    const std::optional<PromoAccountFacts> account = host.account();
    const bool hasExpiry = account && account->expiry && account->expiry->isValid();
    return QStringList{host.clientToken().value_or(QString()), bucketOf(host),
                       hasExpiry ? QString::number(account->expiry->toMSecsSinceEpoch()) : QString(),
                       account ? account->planCode.value_or(QString()) : QString(), capsOf(host)}
        .join(QLatin1Char('|'));
}

std::optional<QString> SidebarPromoCenter::offerKeyOf(const PromoHost& host) const
{
    if (!host.offerLoaded())
        return std::nullopt;
    const std::optional<QString> campaign = host.offerCampaign();
    return campaign && !campaign->isEmpty() ? *campaign : QStringLiteral("-");
}

// ---- what to show ----------------------------------------------------------------------

std::optional<PromoOffer> SidebarPromoCenter::liveOffer(const PromoHost& host, const QDateTime& at) const
{
    return options_.liveOffer ? options_.liveOffer(host, at) : std::nullopt;
}

bool SidebarPromoCenter::screenAvailable(const PromoHost& host, PromoScreen screen)
{
    switch (screen) {
    case PromoScreen::referral:
        return host.questTab();
    case PromoScreen::tg:
        return host.hasTgDocument();
    default:
        return true;
    }
}

std::optional<SidebarPromoSlide> SidebarPromoCenter::resolve(const SidebarPromoSlide& slide, const PromoHost& host,
                                                             const QDateTime& now,
                                                             const std::optional<PromoOffer>& live)
{
    if (slide.endedAt(now))
        return std::nullopt;
    if (const auto* go = std::get_if<PromoGo>(&slide.action); go && go->link.screen) {
        if (!screenAvailable(host, *go->link.screen))
            return std::nullopt;
    }
    if (slide.kind == PromoKind::card)
        return slide;
    if (!live)
        return std::nullopt;
    if (slide.offerCampaign && *slide.offerCampaign != live->campaignId())
        return std::nullopt;
    const std::optional<QString> title = slide.title ? slide.title : oneLine(live->title());
    if (!title)
        return std::nullopt;
    const std::optional<QString> text = slide.text ? slide.text : oneLine(live->text());
    std::optional<QString> badge;
    if (live->discountPercent())
        badge = QString(QChar(0x2212)) + QString::number(*live->discountPercent()) + QLatin1Char('%');
    return slide.copyWith(title, live->campaignId(), text, badge, live->validUntil());
}

QList<SidebarPromoSlide> SidebarPromoCenter::slidesFor(const PromoHost& host, const QDateTime& now) const
{
    QList<SidebarPromoSlide> out;
    if (!loaded_ || !host.promoNotices() || !feed_ || bucket_ != bucketOf(host))
        return out;
    const std::optional<PromoOffer> live = liveOffer(host, now);
    for (const SidebarPromoSlide& slide : feed_->slides) {
        if (out.size() == kMaxSlidesShown)
            break;
        std::optional<SidebarPromoSlide> resolved = resolve(slide, host, now, live);
        if (!resolved)
            continue;
        const QString key = keyOf(*resolved);
        const bool hiddenForGood = std::any_of(hiddenIds_.begin(), hiddenIds_.end(),
                                               [&key](const auto& entry) { return entry.first == key; });
        if (hiddenForGood)
            continue;
        // A clock set back behind the hiding time keeps the slide hidden.
        if (const auto it = hiddenOnce_.constFind(key);
            it != hiddenOnce_.cend() && between(*it, now) < Millis(kDayHide))
            continue;
        out.append(std::move(*resolved));
    }
    return out;
}

std::optional<PromoSystemOffer> SidebarPromoCenter::systemOfferOf(const PromoHost& host, const QDateTime& now) const
{
    std::optional<PromoOffer> live = liveOffer(host, now);
    if (!live)
        return std::nullopt;
    if (!live->discountPercent())
        return PromoSystemOffer{PromoSystemOfferKind::any, std::move(*live)};
    const std::optional<PromoAccountFacts> account = host.account();
    const bool renew = offerCoversPlan(*live, account ? account->planCode : std::nullopt);
    return PromoSystemOffer{renew ? PromoSystemOfferKind::renew : PromoSystemOfferKind::discount, std::move(*live)};
}

bool SidebarPromoCenter::offerCoversPlan(const PromoOffer& offer, const std::optional<QString>& planCode)
{
    if (!planCode || planCode->isEmpty())
        return false;
    if (offer.periodForPayCode(*planCode))
        return true;
    if (offerPlanFamily(*planCode) != *planCode)
        return false;
    return std::any_of(offer.periods().begin(), offer.periods().end(),
                       [&](const OfferPeriod& period) { return offer.familyOf(period) == *planCode; });
}

// ---- images ------------------------------------------------------------------------------

std::optional<QByteArray> SidebarPromoCenter::imageOf(const SidebarPromoSlide& slide)
{
    if (!slide.imageUrl)
        return std::nullopt;
    for (const auto& [url, bytes] : images_) {
        if (url == *slide.imageUrl)
            return bytes;
    }
    startDetached(loadImage(*slide.imageUrl));
    return std::nullopt;
}

QCoro::Task<> SidebarPromoCenter::loadImage(QString url)
{
    const std::shared_ptr<PromoApi> api = options_.api();
    if (!api || imagesFailed_.contains(url) || imagesLoading_.contains(url))
        co_return;
    imagesLoading_.insert(url);
    std::shared_ptr<bool> alive = alive_;
    std::optional<QByteArray> bytes;
    try {
        QCoro::Task<std::optional<QByteArray>> loading = api->image(url);
        bytes = co_await std::move(loading);
    } catch (...) {
        bytes.reset();
    }
    if (!*alive)
        co_return;
    imagesLoading_.remove(url);
    if (!bytes) {
        imagesFailed_.insert(url);
        log(QStringLiteral("promo: картинка с ") + hostOf(url) + QStringLiteral(" не загрузилась — плитка без неё"));
        co_return;
    }
    images_.emplace_back(url, *bytes);
    while (images_.size() > std::size_t(kMaxImages))
        images_.erase(images_.begin());
    notifyListeners();
}

void SidebarPromoCenter::prefetchImages()
{
    if (!feed_)
        return;
    const QList<SidebarPromoSlide> slides = feed_->slides.mid(0, kMaxSlidesShown);
    for (const SidebarPromoSlide& slide : slides) {
        if (!slide.imageUrl)
            continue;
        const bool held = std::any_of(images_.begin(), images_.end(),
                                      [&](const auto& entry) { return entry.first == *slide.imageUrl; });
        if (!held)
            startDetached(loadImage(*slide.imageUrl));
    }
}

// ---- hiding ----------------------------------------------------------------------------

void SidebarPromoCenter::hide(const SidebarPromoSlide& slide, bool forGood)
{
    const QString key = keyOf(slide);
    const QDateTime at = now();
    if (forGood) {
        hiddenIds_.erase(std::remove_if(hiddenIds_.begin(), hiddenIds_.end(),
                                        [&key](const auto& entry) { return entry.first == key; }),
                         hiddenIds_.end());
        hiddenIds_.emplace_back(key, isoUtcText(at.toUTC()));
        while (hiddenIds_.size() > std::size_t(kMaxHidden))
            hiddenIds_.erase(hiddenIds_.begin());
        note(slide, QStringLiteral("hide_forever"));
        log(QStringLiteral("promo: «") + slide.id + QStringLiteral("» скрыт навсегда"));
        persistHidden();
    } else {
        hiddenOnce_.insert(key, at);
        note(slide, QStringLiteral("hide_once"));
        log(QStringLiteral("promo: «") + slide.id + QStringLiteral("» скрыт на сутки"));
    }
    notifyListeners();
}

// ---- persistence --------------------------------------------------------------------------

void SidebarPromoCenter::queueStep(std::function<QCoro::Task<>()> step)
{
    startDetached(diskChain_.run<void>(std::move(step)));
}

void SidebarPromoCenter::save(const QString& body)
{
    body_ = body;
    const std::shared_ptr<SecureStorage> storage = options_.storage();
    if (!storage || !fetchedAt_ || !bucket_)
        return;
    const QString text = PromoCache{body, *bucket_, *fetchedAt_, etag_}.encode();
    QPointer<SidebarPromoCenter> self(this);
    FailureReport failed = [self](const QString& type) {
        if (self)
            self->log(QStringLiteral("promo: кэш рекламы не записался (") + type + QLatin1Char(')'));
    };
    queueStep([storage, text, failed] { return writeStep(storage, PromoCache::kStorageKey, text, failed); });
}

void SidebarPromoCenter::eraseCache()
{
    const std::shared_ptr<SecureStorage> storage = options_.storage();
    if (!storage)
        return;
    queueStep([storage] { return removeStep(storage, PromoCache::kStorageKey); });
}

void SidebarPromoCenter::persistHidden()
{
    const std::shared_ptr<SecureStorage> storage = options_.storage();
    if (!storage)
        return;
    // Encoded now: a later hide must not change what this step writes.
    const QString text = encodePromoHidden(hiddenIds_);
    QPointer<SidebarPromoCenter> self(this);
    FailureReport failed = [self](const QString& type) {
        if (self)
            self->log(QStringLiteral("promo: память скрытых не записалась (") + type + QLatin1Char(')'));
    };
    queueStep([storage, text, failed] { return writeStep(storage, kPromoHiddenStorageKey, text, failed); });
}

// ---- events ------------------------------------------------------------------------------

bool SidebarPromoCenter::eventsEnabled() const
{
    return options_.api() && !eventsOff_;
}

void SidebarPromoCenter::noteShown(const SidebarPromoSlide& slide, bool autoShown, int pos)
{
    if (!eventsEnabled())
        return;
    const QString key = keyOf(slide);
    const QDateTime at = now();
    if (const auto it = shownAt_.constFind(key); it != shownAt_.cend() && between(*it, at) < Millis(kShownGap))
        return;
    shownAt_.insert(key, at);
    note(slide, QStringLiteral("shown"), autoShown, std::nullopt, std::nullopt, pos);
}

void SidebarPromoCenter::noteClick(const SidebarPromoSlide& slide)
{
    note(slide, QStringLiteral("click"));
}

void SidebarPromoCenter::noteButton(const SidebarPromoSlide& slide, int index)
{
    note(slide, QStringLiteral("button"), std::nullopt, index);
}

void SidebarPromoCenter::noteLink(const SidebarPromoSlide& slide, int n)
{
    note(slide, QStringLiteral("link"), std::nullopt, std::nullopt, n);
}

void SidebarPromoCenter::note(const SidebarPromoSlide& slide, const QString& type, std::optional<bool> autoShown,
                              std::optional<int> button, std::optional<int> link, std::optional<int> pos)
{
    if (!eventsEnabled() || !host_)
        return;
    PromoEvent event;
    event.id = options_.newUuid();
    event.slide = slide.id;
    event.type = type;
    event.at = now();
    event.ver = slide.ver;
    event.rev = feed_ ? feed_->rev : 0;
    event.button = button;
    event.link = link;
    event.pos = pos;
    event.autoShown = autoShown;
    if (slide.kind == PromoKind::offer)
        event.campaign = slide.campaignId;
    events_.append(std::move(event));
    while (events_.size() > kMaxEvents)
        events_.removeFirst();
    if (!armed(flushTimer_))
        armFlush(kFlushDelay);
}

void SidebarPromoCenter::armFlush(Millis delay)
{
    std::shared_ptr<bool> alive = alive_;
    flushTimer_ = options_.timers(delay, [this, alive] {
        if (*alive)
            startDetached(flush());
    });
}

QCoro::Task<> SidebarPromoCenter::flush(std::shared_ptr<PromoHost> given)
{
    const std::shared_ptr<PromoHost> host = given ? given : host_;
    const std::shared_ptr<PromoApi> api = options_.api();
    if (!host || !api || sending_ || events_.isEmpty() || eventsOff_)
        co_return;
    const QList<PromoEvent> batch = events_.mid(0, kBatchSize);
    const HttpHeaders headers = host->apiDeviceHeaders();
    const std::optional<QString> token = host->clientToken();
    sending_ = true;
    std::shared_ptr<bool> alive = alive_;
    PromoSendResult result = PromoSendResult::retryLater;
    try {
        QCoro::Task<PromoSendResult> sending = api->sendEvents(headers, batch, token);
        result = co_await std::move(sending);
    } catch (...) {
        result = PromoSendResult::retryLater;
    }
    if (!*alive)
        co_return;
    sending_ = false;
    const std::function dropBatch = [&] {
        QSet<QString> ids;
        for (const PromoEvent& e : batch)
            ids.insert(e.id);
        events_.removeIf([&ids](const PromoEvent& e) { return ids.contains(e.id); });
    };
    switch (result) {
    case PromoSendResult::sent:
    case PromoSendResult::rejected:
        dropBatch();
        host->log(result == PromoSendResult::sent
                      ? QStringLiteral("promo: события доставлены (%1)").arg(batch.size())
                      : QStringLiteral("promo: сервер отверг пакет событий — выброшен"));
        if (!events_.isEmpty() && host == host_ && !armed(flushTimer_))
            armFlush(kFlushDelay);
        break;
    case PromoSendResult::noEndpoint:
        eventsOff_ = true;
        events_.clear();
        host->log(QStringLiteral("promo: ручки событий нет — до перезапуска не шлю"));
        break;
    case PromoSendResult::retryLater:
        if (host == host_ && !armed(flushTimer_))
            armFlush(kRetryFlushDelay);
        break;
    }
}
