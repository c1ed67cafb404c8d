// Server locations: the catalogue, the user's choice, the switch between
// locations and the session fall-back to the automatic one.
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/shared_task.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/settings_values.h"

#include "core/error_text.h"
#include "core/subscription.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

inline namespace app_controller_locations {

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

}  // namespace app_controller_locations

LocationsTopic::LocationsTopic(Host host, const AppControllerPorts& ports, LocationsReads reads, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), reads_(reads)
{
    // The catalogue may differ per account: the next read is a full one.
    connect(&reads_.account, &AccountTopic::credentialScopeEnded, this, [this] {
        forgetFetch();
        startDetachedTask(refreshLocations(QStringLiteral("сессия"), false), QStringLiteral("locations refresh"));
    });
    connect(&reads_.subscription, &SubscriptionTopic::refreshStarting, this, [this] {
        startDetachedTask(refreshLocations(QStringLiteral("подписка")), QStringLiteral("locations refresh"));
    });
    connect(&reads_.subscription, &SubscriptionTopic::servedLocationReported, this, &LocationsTopic::noteServedLocation);
}

VpnConnectionState LocationsTopic::connectionState() const
{
    return reads_.machine.state();
}

std::optional<QString> LocationsTopic::clientToken() const
{
    return reads_.account.captureSessionOperation().clientToken;
}

int LocationsTopic::sessionEpoch() const
{
    return reads_.account.session().sessionEpoch;
}

bool LocationsTopic::hasSubscription() const
{
    return reads_.account.session().subscriptionUrl.has_value();
}

bool LocationsTopic::subscriptionBlocked() const
{
    return reads_.subscription.block().has_value();
}

std::optional<LocationsTopic::RunningRefresh> LocationsTopic::runningRefresh() const
{
    const std::optional<SubscriptionTopic::RefreshKey> running = reads_.subscription.runningRefresh();
    if (!running)
        return std::nullopt;
    return RunningRefresh{running->url == reads_.account.session().subscriptionUrl, running->location};
}

void LocationsTopic::onConnectGeneration(int generation)
{
    connectGeneration_ = generation;
}

LocationsTopic::~LocationsTopic() = default;

void LocationsTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

std::shared_ptr<LocationsApiClient> LocationsTopic::api()
{
    if (!locations_.locationsApi)
        locations_.locationsApi = host_.makeApi();
    return locations_.locationsApi;
}

// ---- the catalogue ------------------------------------------------------------------------

QCoro::Task<> LocationsTopic::refreshLocations(QString source, bool force)
{
    LocationsState& l = locations_;
    const Millis nowMs = ports_.monotonicNowPort();
    if (l.locationsRefreshing ||
        (l.locationsFetchedAt && nowMs - *l.locationsFetchedAt < (force ? kCatalogueFreshForced : kCatalogueFresh)))
        co_return;
    QPointer<LocationsTopic> self(this);
    l.locationsRefreshing = true;
    const int epoch = sessionEpoch();
    bool again = false;
    try {
        const std::shared_ptr<LocationsApiClient> api = this->api();
        const std::optional<QString> etag = l.locationsEtag;
        QCoro::Task<std::optional<QString>> identifying = reads_.account.ensureDeviceId();
        const std::optional<QString> hwid = co_await std::move(identifying);
        if (!self)
            co_return;
        QCoro::Task<LocationsFetch> fetching =
            api->fetch(etag, hwid.value_or(QString()), clientToken().value_or(QString()));
        const LocationsFetch fetched = co_await std::move(fetching);
        if (!self)
            co_return;
        if (epoch != sessionEpoch()) {
            again = true;
        } else {
            locations_.locationsFetchedAt = ports_.monotonicNowPort();
            if (fetched.notModified) {
                startDetachedTask(measurePings(source, false), QStringLiteral("location pings"));
            } else {
                const LocationsCatalog catalog = fetched.catalog.value_or(LocationsCatalog());
                applyLocationsCatalog(catalog);
                if (catalog.locations().isEmpty())
                    locations_.locationsBody.reset();
                else if (fetched.body)
                    locations_.locationsBody = fetched.body;
                startDetachedTask(measurePings(source, false), QStringLiteral("location pings"));
                locations_.locationsEtag = fetched.etag;
                log(QStringLiteral("locations ok n=") + QString::number(catalog.locations().size()) +
                    QStringLiteral(" request=") + (catalog.requestEnabled() ? "1" : "0") + QStringLiteral(" src=") +
                    source);
                host_.persistSettings();
                host_.changed();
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

void LocationsTopic::forgetFetch()
{
    locations_.locationsEtag.reset();
    locations_.locationsFetchedAt.reset();
}

void LocationsTopic::setServerLocation(std::optional<QString> code)
{
    if (code == locations_.serverLocation)
        return;
    locations_.serverLocation = std::move(code);
    emit serverLocationChanged(locations_.serverLocation);
}

void LocationsTopic::applyLocationsCatalog(const LocationsCatalog& catalog)
{
    LocationsState& l = locations_;
    const LocationsCatalog old = l.locationsCatalog;
    l.locationsCatalog = catalog;
    if (!(catalog == old))
        emit catalogChanged();
    if (catalog.locations().isEmpty())
        l.locationsBody.reset();
    if (!l.serverLocation || catalog.locations().isEmpty())
        return;
    const QString code = *l.serverLocation;
    const std::optional<ServerLocation> now = catalog.byCode(code);
    if (!now) {
        log(QStringLiteral("location ") + code + QStringLiteral(" нет в каталоге — выбор сброшен на auto"));
        setServerLocation(std::nullopt);
        clearSessionFallback(QStringLiteral("catalog"));
        l.servedLocation = ServedLocation{};
        l.droppedLocation = code;
        l.locationNoticeDismissed = false;
        host_.persistSettings();
        startDetachedTask(runSwitch(QStringLiteral("каталог")), QStringLiteral("location switch"));
        return;
    }
    const std::optional<ServerLocation> before = old.byCode(code);
    if (before && before->status == LocationStatus::down && now->status != LocationStatus::down &&
        l.servedLocation.fallback && hasSubscription()) {
        log(QStringLiteral("location ") + code + QStringLiteral(" снова доступна — перечитываю подписку"));
        startDetachedTask(runSwitch(QStringLiteral("вернулась")), QStringLiteral("location switch"));
    }
}

// ---- the user's choice ----------------------------------------------------------------------

QCoro::Task<> LocationsTopic::selectServerLocation(std::optional<QString> code, QString source)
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
    clearSessionFallback(QStringLiteral("select"));
    if (wanted == l.serverLocation) {
        const bool worth = (wanted && (l.servedLocation.fallback || wasBypassed)) || switchPending();
        if (!worth || l.locationSwitchRunning)
            co_return;
    } else {
        const std::optional<QString> old = l.serverLocation;
        setServerLocation(wanted);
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
        host_.noteUiClick(QStringLiteral("location_select"), QStringLiteral("home"), extra);
        host_.persistSettings();
    }
    co_await runSwitch(source, true);
}

QCoro::Task<> LocationsTopic::retryChosenLocation()
{
    const std::optional<QString> code = locations_.serverLocation;
    if (!code)
        co_return;
    Json extra = Json::object();
    extra["loc"] = code->toStdString();
    host_.noteUiClick(QStringLiteral("location_retry_choice"), QStringLiteral("home"), extra);
    clearSessionFallback(QStringLiteral("retry_choice"));
    host_.changed();
    co_await runSwitch(QStringLiteral("попробовать выбор"), true);
}

void LocationsTopic::dismissFallback()
{
    if (locations_.locationNoticeDismissed)
        return;
    locations_.locationNoticeDismissed = true;
    locations_.droppedLocation.reset();
    host_.changed();
}

// ---- getters ------------------------------------------------------------------------------

bool LocationsTopic::visible() const
{
    return !locations_.locationsCatalog.locations().isEmpty();
}

std::optional<ServerLocation> LocationsTopic::serverLocationInfo() const
{
    return locations_.locationsCatalog.byCode(locations_.serverLocation);
}

std::optional<ServerLocation> LocationsTopic::autoLocationInfo() const
{
    if (locations_.serverLocation)
        return std::nullopt;
    return locations_.locationsCatalog.byCode(locationOfActiveNode());
}

std::optional<ServerLocation> LocationsTopic::fallbackLocationInfo() const
{
    if (!fellBack())
        return std::nullopt;
    return locations_.locationsCatalog.byCode(locationOfActiveNode());
}

std::optional<QString> LocationsTopic::locationOfActiveNode() const
{
    const std::optional<VlessLink> active = reads_.subscription.activeProfile();
    if (!active)
        return std::nullopt;
    return locations_.locationsCatalog.countryOfHost(active->host);
}

bool LocationsTopic::fellBack() const
{
    const LocationsState& l = locations_;
    if (!l.serverLocation || !connected())
        return false;
    return fallbackOtherThanUnknown(l.servedLocation) || l.sessionFallbackLocation == l.serverLocation;
}

bool LocationsTopic::switching() const
{
    return locations_.locationSwitchRunning || (switchPending() && !subscriptionBlocked());
}

bool LocationsTopic::switchPending() const
{
    return hasSubscription() && locations_.lastRefreshLocation != requestedLocation();
}

std::optional<LocationNotice> LocationsTopic::notice() const
{
    const LocationsState& l = locations_;
    if (l.locationNoticeDismissed)
        return std::nullopt;
    if (l.droppedLocation)
        return LocationNotice{*l.droppedLocation, LocationFallback::unknown};
    if (connected() && l.serverLocation &&
        fallbackOtherThanUnknown(l.servedLocation))
        return LocationNotice{*l.serverLocation, *l.servedLocation.fallback};
    return std::nullopt;
}

std::optional<LocationSessionFallbackNotice> LocationsTopic::sessionFallbackNotice() const
{
    const LocationsState& l = locations_;
    if (!connected() || !l.serverLocation ||
        l.sessionFallbackLocation != l.serverLocation)
        return std::nullopt;
    std::optional<QString> served = l.servedLocation.locServed;
    if (!served || *served == QLatin1String("auto"))
        served = locationOfActiveNode();
    if (served == l.serverLocation)
        return std::nullopt;
    return LocationSessionFallbackNotice{*l.serverLocation, served.value_or(QString())};
}

std::optional<QString> LocationsTopic::requestedLocation() const
{
    if (locations_.sessionFallbackLocation)
        return std::nullopt;
    return locations_.serverLocation;
}

// ---- the switch ---------------------------------------------------------------------------

QCoro::Task<> LocationsTopic::runSwitch(QString source, bool byHand)
{
    LocationsState& l = locations_;
    if (auto timer = std::exchange(l.locationSwitchRetryTimer, nullptr))
        timer->cancel();
    if (!hasSubscription()) {
        host_.changed();
        co_return;
    }
    QPointer<LocationsTopic> self(this);
    const int seq = ++l.locationSwitchSeq;
    l.locationSwitchRunning = true;
    l.locationSwitchByHand = byHand;
    host_.changed();

    std::optional<qint64> retryAfterS;
    try {
        const std::optional<RunningRefresh> running = runningRefresh();
        const bool joining = running && running->currentUrl && running->location == requestedLocation();
        if (!joining)
            host_.dropPendingRefresh();
        QCoro::Task<> refreshing = reads_.subscription.refreshSubscription();
        co_await std::move(refreshing);
    } catch (const SubscriptionActivating& activating) {
        if (activating.retryAfter())
            retryAfterS = activating.retryAfter()->count() / 1'000;
    } catch (...) {
    }
    if (!self || seq != locations_.locationSwitchSeq)
        co_return;
    locations_.locationSwitchRunning = false;
    locations_.locationSwitchByHand = false;
    if (!switchPending()) {
        l.locationSwitchRetries = 0;
    } else if (!subscriptionBlocked()) {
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
            if (self->switchPending())
                self->startDetachedTask(self->runSwitch(QStringLiteral("повтор")),
                                        QStringLiteral("location switch"));
        });
    }
    host_.changed();
}

// ---- what the panel served ----------------------------------------------------------------------

void LocationsTopic::noteServedLocation(const ServedLocation& served)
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
        setServerLocation(std::nullopt);
        l.droppedLocation = requested;
        l.locationNoticeDismissed = false;
        host_.persistSettings();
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
        QPointer<LocationsTopic> self(this);
        l.locationFallbackRetryTimer = ports_.timerFactoryPort(delay, [self, code] {
            if (!self)
                return;
            LocationsState& now = self->locations_;
            now.locationFallbackRetryTimer.reset();
            if (now.locationSwitchRunning || self->subscriptionBlocked())
                return;
            if (now.serverLocation == code && fallbackOtherThanUnknown(now.servedLocation))
                self->startDetachedTask(self->runSwitch(QStringLiteral("подмена")),
                                        QStringLiteral("location switch"));
        });
    } else {
        if (auto timer = std::exchange(l.locationFallbackRetryTimer, nullptr))
            timer->cancel();
        l.locationFallbackRetries = 0;
    }
}

void LocationsTopic::fallBackForSession(const QString& from)
{
    locations_.sessionFallbackLocation = from;
}

bool LocationsTopic::clearSessionFallback(const QString& reason)
{
    LocationsState& l = locations_;
    if (!l.sessionFallbackLocation)
        return false;
    const QString from = *std::exchange(l.sessionFallbackLocation, std::nullopt);
    log(QStringLiteral("location_fallback cleared from=") + from + QStringLiteral(" why=") + reason);
    if (const std::optional<RunningRefresh> running = runningRefresh();
        running && running->location != requestedLocation()) {
        host_.dropPendingRefresh();
        log(QStringLiteral("location_fallback: поход под «Авто» в полёте отброшен"));
    }
    return true;
}

// ---- the "settings" document ------------------------------------------------------------------

void LocationsTopic::restoreSettings(const Json& doc)
{
    using json_read::member;
    using settings_values::textOf;
    LocationsState& l = locations_;
    if (const auto body = textOf(member(doc, "locationsBody"))) {
        if (auto catalog = parseLocationsBody(*body); catalog && !catalog->locations().isEmpty()) {
            l.locationsCatalog = *catalog;
            l.locationsBody = *body;
            emit catalogChanged();
        }
    }
    std::optional<QString> chosen;
    if (const auto code = textOf(member(doc, "serverLocation"))) {
        static const QRegularExpression kCode(QStringLiteral("^[a-z]{2}$"));
        const QString normal = code->trimmed().toLower();
        if (kCode.match(normal).hasMatch() &&
            (l.locationsCatalog.locations().isEmpty() || l.locationsCatalog.byCode(normal)))
            chosen = normal;
    }
    setServerLocation(chosen);
    l.lastRefreshLocation = chosen;
}

void LocationsTopic::writeSettings(Json& doc) const
{
    if (locations_.serverLocation)
        doc["serverLocation"] = locations_.serverLocation->toStdString();
    if (locations_.locationsBody)
        doc["locationsBody"] = locations_.locationsBody->toStdString();
}
