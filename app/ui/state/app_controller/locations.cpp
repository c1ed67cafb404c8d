// Server locations: the catalogue, the user's choice, the switch between
// locations and the session fall-back to the automatic one.
#include "ui/state/app_controller.h"

#include "core/error_text.h"
#include "core/subscription.h"

#include <QPointer>

#include <algorithm>

namespace {

constexpr Millis kCatalogueFresh{300'000};
constexpr Millis kCatalogueFreshForced{20'000};
constexpr qint64 kSwitchRetryMinS = 5;
constexpr qint64 kSwitchRetryMaxS = 180;
constexpr qint64 kSwitchRetryS[] = {5, 10, 20, 40, 90, 180};
constexpr qint64 kFallbackRetryS[] = {90, 180, 600, 1'800};

QString orAuto(const std::optional<QString>& code)
{
    return code.value_or(QStringLiteral("auto"));
}

QString fallbackWord(LocationFallback fallback)
{
    switch (fallback) {
    case LocationFallback::down: return QStringLiteral("down");
    case LocationFallback::unknown: return QStringLiteral("unknown");
    case LocationFallback::empty: return QStringLiteral("empty");
    case LocationFallback::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

bool fallbackOtherThanUnknown(const ServedLocation& served)
{
    return served.fallback && *served.fallback != LocationFallback::unknown;
}

// The delay of the switch retry after `retries` earlier ones, or the server's retry-after.
Millis locationSwitchRetryDelay(int retries, std::optional<qint64> retryAfterS)
{
    const qint64 table = kSwitchRetryS[std::clamp(retries, 0, static_cast<int>(std::size(kSwitchRetryS)) - 1)];
    return Millis(std::clamp(retryAfterS.value_or(table), kSwitchRetryMinS, kSwitchRetryMaxS) * 1'000);
}

// The delay of the retry of a choice the panel replaced, after `retries` earlier ones.
Millis locationFallbackRetryDelay(int retries)
{
    return Millis(kFallbackRetryS[std::clamp(retries, 0, static_cast<int>(std::size(kFallbackRetryS)) - 1)] * 1'000);
}

}  // namespace

// ---- the catalogue ------------------------------------------------------------------------

QCoro::Task<> AppController::refreshLocations(QString source, bool force)
{
    LocationsState& l = locations_;
    const Millis nowMs = ports_.monotonicNowPort();
    if (l.locationsRefreshing ||
        (l.locationsFetchedAt && nowMs - *l.locationsFetchedAt < (force ? kCatalogueFreshForced : kCatalogueFresh)))
        co_return;
    QPointer<AppController> self(this);
    l.locationsRefreshing = true;
    const int epoch = account_.sessionEpoch;
    bool again = false;
    try {
        if (!l.locationsApi)
            l.locationsApi = std::make_shared<LocationsApiClient>(apiBase(), services_.apiHttp, appTag(),
                                                                  ports_.timerFactoryPort);
        const std::shared_ptr<LocationsApiClient> api = l.locationsApi;
        const std::optional<QString> etag = l.locationsEtag;
        QCoro::Task<std::optional<QString>> identifying = ensureDeviceId();
        const std::optional<QString> hwid = co_await std::move(identifying);
        if (!self)
            co_return;
        const SessionOperationContext session = captureSessionOperation();
        QCoro::Task<LocationsFetch> fetching =
            api->fetch(etag, hwid.value_or(QString()), session.clientToken.value_or(QString()));
        const LocationsFetch fetched = co_await std::move(fetching);
        if (!self)
            co_return;
        if (epoch != account_.sessionEpoch) {
            again = true;
        } else {
            locations_.locationsFetchedAt = ports_.monotonicNowPort();
            if (fetched.notModified) {
                startDetachedTask(measureLocationPings(source, false), QStringLiteral("location pings"));
            } else {
                const LocationsCatalog catalog = fetched.catalog.value_or(LocationsCatalog());
                applyLocationsCatalog(catalog);
                if (catalog.locations().isEmpty())
                    locations_.locationsBody.reset();
                else if (fetched.body)
                    locations_.locationsBody = fetched.body;
                startDetachedTask(measureLocationPings(source, false), QStringLiteral("location pings"));
                locations_.locationsEtag = fetched.etag;
                log(QStringLiteral("locations ok n=") + QString::number(catalog.locations().size()) +
                    QStringLiteral(" request=") + (catalog.requestEnabled() ? "1" : "0") + QStringLiteral(" src=") +
                    source);
                persistSettings();
                notifyListeners();
            }
        }
    } catch (...) {
        if (self)
            log(QStringLiteral("locations fail ") + errorTypeName(std::current_exception()) + QStringLiteral(" src=") +
                source);
    }
    if (!self)
        co_return;
    locations_.locationsRefreshing = false;
    if (again)
        co_await refreshLocations(QStringLiteral("сессия"));
}

void AppController::applyLocationsCatalog(const LocationsCatalog& catalog)
{
    LocationsState& l = locations_;
    const LocationsCatalog old = l.locationsCatalog;
    l.locationsCatalog = catalog;
    if (catalog.locations().isEmpty())
        l.locationsBody.reset();
    if (!l.serverLocation || catalog.locations().isEmpty())
        return;
    const QString code = *l.serverLocation;
    const std::optional<ServerLocation> now = catalog.byCode(code);
    if (!now) {
        log(QStringLiteral("location ") + code + QStringLiteral(" нет в каталоге — выбор сброшен на auto"));
        l.serverLocation.reset();
        clearLocationSessionFallback(QStringLiteral("catalog"));
        l.servedLocation = ServedLocation{};
        l.droppedLocation = code;
        l.locationNoticeDismissed = false;
        persistSettings();
        startDetachedTask(runLocationSwitch(QStringLiteral("каталог")), QStringLiteral("location switch"));
        return;
    }
    const std::optional<ServerLocation> before = old.byCode(code);
    if (before && before->status == LocationStatus::down && now->status != LocationStatus::down &&
        l.servedLocation.fallback && account_.subscriptionUrl) {
        log(QStringLiteral("location ") + code + QStringLiteral(" снова доступна — перечитываю подписку"));
        startDetachedTask(runLocationSwitch(QStringLiteral("вернулась")), QStringLiteral("location switch"));
    }
}

// ---- the user's choice ----------------------------------------------------------------------

QCoro::Task<> AppController::selectServerLocation(std::optional<QString> code, QString source)
{
    LocationsState& l = locations_;
    std::optional<QString> wanted;
    if (code && *code != QLatin1String("auto")) {
        wanted = normalizeLocationCode(*code);
        if (!wanted)
            co_return;
        const std::optional<ServerLocation> entry = l.locationsCatalog.byCode(wanted);
        if (!entry || entry->status == LocationStatus::down)
            co_return;
    }
    const bool wasBypassed = wanted && l.sessionFallbackLocation == wanted;
    clearLocationSessionFallback(QStringLiteral("select"));
    if (wanted == l.serverLocation) {
        const bool worth = (wanted && (l.servedLocation.fallback || wasBypassed)) || locationSwitchPending();
        if (!worth || networkEvents_.locationSwitchRunning)
            co_return;
    } else {
        const std::optional<QString> old = l.serverLocation;
        l.serverLocation = wanted;
        l.servedLocation = ServedLocation{};
        l.locationNoticeDismissed = false;
        l.droppedLocation.reset();
        l.locationSwitchRetries = 0;
        if (auto timer = std::exchange(l.locationFallbackRetryTimer, nullptr))
            timer->cancel();
        log(QStringLiteral("location select ") + orAuto(wanted) + QStringLiteral(" (было ") + orAuto(old) +
            QStringLiteral(") src=") + source);
        Json extra = Json::object();
        extra["loc"] = orAuto(wanted).toStdString();
        noteUiClick(QStringLiteral("location_select"), QStringLiteral("home"), extra);
        persistSettings();
    }
    co_await runLocationSwitch(source, true);
}

QCoro::Task<> AppController::retryChosenLocation()
{
    const std::optional<QString> code = locations_.serverLocation;
    if (!code)
        co_return;
    Json extra = Json::object();
    extra["loc"] = code->toStdString();
    noteUiClick(QStringLiteral("location_retry_choice"), QStringLiteral("home"), extra);
    clearLocationSessionFallback(QStringLiteral("retry_choice"));
    notifyListeners();
    co_await runLocationSwitch(QStringLiteral("попробовать выбор"), true);
}

void AppController::dismissLocationFallback()
{
    if (locations_.locationNoticeDismissed)
        return;
    locations_.locationNoticeDismissed = true;
    locations_.droppedLocation.reset();
    notifyListeners();
}

// ---- getters ------------------------------------------------------------------------------

bool AppController::locationsVisible() const
{
    return !locations_.locationsCatalog.locations().isEmpty();
}

std::optional<ServerLocation> AppController::serverLocationInfo() const
{
    return locations_.locationsCatalog.byCode(locations_.serverLocation);
}

std::optional<ServerLocation> AppController::autoLocationInfo() const
{
    if (locations_.serverLocation)
        return std::nullopt;
    return locations_.locationsCatalog.byCode(locationOfActiveNode());
}

std::optional<ServerLocation> AppController::fallbackLocationInfo() const
{
    if (!locationFellBack())
        return std::nullopt;
    return locations_.locationsCatalog.byCode(locationOfActiveNode());
}

std::optional<QString> AppController::locationOfActiveNode() const
{
    const std::optional<VlessLink> active = activeProfile();
    if (!active)
        return std::nullopt;
    return locations_.locationsCatalog.countryOfHost(active->host);
}

bool AppController::locationFellBack() const
{
    const LocationsState& l = locations_;
    if (!l.serverLocation || machine_->state() != VpnConnectionState::connected)
        return false;
    return fallbackOtherThanUnknown(l.servedLocation) || l.sessionFallbackLocation == l.serverLocation;
}

bool AppController::locationSwitching() const
{
    return networkEvents_.locationSwitchRunning ||
           (locationSwitchPending() && !subscriptionState_.subscriptionBlock);
}

bool AppController::locationSwitchPending() const
{
    return account_.subscriptionUrl.has_value() && locations_.lastRefreshLocation != requestedLocation();
}

std::optional<LocationNotice> AppController::locationNotice() const
{
    const LocationsState& l = locations_;
    if (l.locationNoticeDismissed)
        return std::nullopt;
    if (l.droppedLocation)
        return LocationNotice{*l.droppedLocation, LocationFallback::unknown};
    if (machine_->state() == VpnConnectionState::connected && l.serverLocation &&
        fallbackOtherThanUnknown(l.servedLocation))
        return LocationNotice{*l.serverLocation, *l.servedLocation.fallback};
    return std::nullopt;
}

std::optional<LocationSessionFallbackNotice> AppController::locationSessionFallbackNotice() const
{
    const LocationsState& l = locations_;
    if (machine_->state() != VpnConnectionState::connected || !l.serverLocation ||
        l.sessionFallbackLocation != l.serverLocation)
        return std::nullopt;
    std::optional<QString> served = l.servedLocation.locServed;
    if (!served || *served == QLatin1String("auto"))
        served = locationOfActiveNode();
    if (served == l.serverLocation)
        return std::nullopt;
    return LocationSessionFallbackNotice{*l.serverLocation, served.value_or(QString())};
}

// ---- the switch ---------------------------------------------------------------------------

QCoro::Task<> AppController::runLocationSwitch(QString source, bool byHand)
{
    LocationsState& l = locations_;
    if (auto timer = std::exchange(l.locationSwitchRetryTimer, nullptr))
        timer->cancel();
    if (!account_.subscriptionUrl) {
        notifyListeners();
        co_return;
    }
    QPointer<AppController> self(this);
    const int seq = ++l.locationSwitchSeq;
    networkEvents_.locationSwitchRunning = true;
    l.locationSwitchByHand = byHand;
    notifyListeners();

    std::optional<qint64> retryAfterS;
    try {
        const SubscriptionState& s = subscriptionState_;
        const bool joining = s.refreshFlight && s.refreshFlight->isRunning() && s.refreshUrl == account_.subscriptionUrl &&
                             s.refreshLocation == requestedLocation();
        if (!joining)
            subscription_->invalidatePending();
        QCoro::Task<> refreshing = refreshSubscription();
        co_await std::move(refreshing);
    } catch (const SubscriptionActivating& activating) {
        if (activating.retryAfter())
            retryAfterS = activating.retryAfter()->count() / 1'000;
    } catch (...) {
    }
    if (!self || seq != locations_.locationSwitchSeq)
        co_return;
    networkEvents_.locationSwitchRunning = false;
    locations_.locationSwitchByHand = false;
    if (!locationSwitchPending()) {
        l.locationSwitchRetries = 0;
    } else if (!subscriptionState_.subscriptionBlock) {
        // A block stops the retries: the panel will not serve any location.
        const Millis delay = locationSwitchRetryDelay(l.locationSwitchRetries, retryAfterS);
        ++l.locationSwitchRetries;
        log(QStringLiteral("location switch не доехал (") + orAuto(l.serverLocation) +
            QStringLiteral(") — повтор через ") + QString::number(delay.count() / 1'000) + QStringLiteral(" с src=") +
            source);
        l.locationSwitchRetryTimer = ports_.timerFactoryPort(delay, [self] {
            if (!self)
                return;
            self->locations_.locationSwitchRetryTimer.reset();
            if (self->locationSwitchPending())
                self->startDetachedTask(self->runLocationSwitch(QStringLiteral("повтор")),
                                        QStringLiteral("location switch"));
        });
    }
    notifyListeners();
}

// ---- what the panel served ----------------------------------------------------------------------

void AppController::noteServedLocation(const ServedLocation& served)
{
    LocationsState& l = locations_;
    const ServedLocation old = l.servedLocation;
    l.servedLocation = served;
    const std::optional<QString> requested = requestedLocation();
    if (served.fallback && (served.fallback != old.fallback || served.locServed != old.locServed))
        log(QStringLiteral("location fallback ") + fallbackWord(*served.fallback) + QStringLiteral(" requested=") +
            orAuto(requested) + QStringLiteral(" served=") + served.locServed.value_or(QStringLiteral("?")));
    if (served.fallback && !old.fallback)
        l.locationNoticeDismissed = false;
    if (served.fallback == LocationFallback::unknown && requested) {
        l.serverLocation.reset();
        l.droppedLocation = requested;
        l.locationNoticeDismissed = false;
        persistSettings();
    }
    l.lastRefreshLocation = requestedLocation();
    const std::optional<QString> nowRequested = requestedLocation();
    if (nowRequested && fallbackOtherThanUnknown(served)) {
        // The panel replaced the choice: ask for it again later.
        const QString code = *nowRequested;
        const Millis delay = locationFallbackRetryDelay(l.locationFallbackRetries);
        ++l.locationFallbackRetries;
        log(QStringLiteral("location ") + code + QStringLiteral(" выдан через auto — повтор через ") +
            QString::number(delay.count() / 1'000) + QStringLiteral(" с"));
        QPointer<AppController> self(this);
        l.locationFallbackRetryTimer = ports_.timerFactoryPort(delay, [self, code] {
            if (!self)
                return;
            LocationsState& now = self->locations_;
            now.locationFallbackRetryTimer.reset();
            if (self->networkEvents_.locationSwitchRunning || self->subscriptionState_.subscriptionBlock)
                return;
            if (now.serverLocation == code && fallbackOtherThanUnknown(now.servedLocation))
                self->startDetachedTask(self->runLocationSwitch(QStringLiteral("подмена")),
                                        QStringLiteral("location switch"));
        });
    } else {
        if (auto timer = std::exchange(l.locationFallbackRetryTimer, nullptr))
            timer->cancel();
        l.locationFallbackRetries = 0;
    }
}

bool AppController::clearLocationSessionFallback(const QString& reason)
{
    LocationsState& l = locations_;
    if (!l.sessionFallbackLocation)
        return false;
    const QString from = *std::exchange(l.sessionFallbackLocation, std::nullopt);
    log(QStringLiteral("location_fallback cleared from=") + from + QStringLiteral(" why=") + reason);
    const SubscriptionState& s = subscriptionState_;
    if (s.refreshFlight && s.refreshFlight->isRunning() && s.refreshLocation != requestedLocation()) {
        subscription_->invalidatePending();
        log(QStringLiteral("location_fallback: поход под «Авто» в полёте отброшен"));
    }
    return true;
}
