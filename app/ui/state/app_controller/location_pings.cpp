// Location pings and location requests: how fast each server location
// answers from this machine, the report of those times to the service, and
// the user's request for a location the catalogue lacks.
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/one_shot_signal.h"
#include "ui/state/app_controller/ports.h"

#include "core/error_text.h"
#include "core/time_limit.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_location_pings {

// A round is not repeated sooner unless it is forced.
constexpr Millis kPingRoundPacing{120'000};
// Reports of unforced rounds are at most this frequent.
constexpr Millis kPingReportPacing{1'800'000};
// How long a refused report mutes the next ones.
constexpr qint64 kMuteRateLimitedDefaultS = 1'800;
constexpr qint64 kMuteMinS = 300;
constexpr qint64 kMuteMaxS = 21'600;
// How long a new network settles before its pings are measured.
constexpr Millis kPingsAfterNetworkChange{5'000};

// Location pings are measured again on the new network once it has settled.
QCoro::Task<> pingsAfterNetworkChange(QPointer<LocationsTopic> self, TimerFactory timers)
{
    co_await waitFor(timers, kPingsAfterNetworkChange);
    if (self) {
        QCoro::Task<> measuring = self->measurePings(QStringLiteral("сеть"), true);
        co_await std::move(measuring);
    }
}

}  // namespace app_controller_location_pings

QCoro::Task<> LocationsTopic::measurePings(QString source, bool force)
{
    QPointer<LocationsTopic> self(this);
    if (const std::shared_ptr<OneShotSignal> running = locationPings_.locationPingRunning) {
        co_await running->wait();
        if (!self)
            co_return;
        // The round we joined may have measured a network that has changed since.
        if (force && locationPings_.locationPingsStale)
            co_await measurePings(source, true);
        co_return;
    }

    const LocationsCatalog catalog = locations_.locationsCatalog;
    if (!catalog.hasNodes())
        co_return;
    using S = VpnConnectionState;
    const S state = connectionState();
    if (state == S::connecting || state == S::disconnecting)
        co_return;
    const bool vpnOn = state == S::connected;
    const Millis startedAt = ports_.monotonicNowPort();
    LocationPingsState& p = locationPings_;
    if (!force && p.locationPingStartedAt && startedAt - *p.locationPingStartedAt < kPingRoundPacing)
        co_return;
    p.locationPingStartedAt = startedAt;
    const int generation = connectGeneration_;
    const auto running = std::make_shared<OneShotSignal>();
    p.locationPingRunning = running;

    const std::optional<VlessLink> link = vpnOn ? reads_.subscription.activeProfile() : std::nullopt;
    const QString currentHost = link ? link->host : QString();
    std::optional<PingRound> round;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<PingRound>> measuring =
            ports_.measureLocationPingsPort(catalog.locations(), vpnOn, currentHost);
        round = co_await std::move(measuring);
    } catch (...) {
        failure = std::current_exception();
    }

    if (self) {
        const QString vpnWord = vpnOn ? QStringLiteral("on") : QStringLiteral("off");
        LocationPingsState& after = locationPings_;
        if (connectionState() != state || connectGeneration_ != generation) {
            // Measured on another path than the one now in use: neither kept nor paced.
            after.locationPingStartedAt.reset();
            log(QStringLiteral("loc_ping skip: состояние сменилось src=") + source);
        } else if (failure) {
            log(QStringLiteral("loc_ping fail ") + errorTypeName(failure) + QStringLiteral(" src=") + source);
        } else if (!round) {
            log(QStringLiteral("loc_ping none vpn=") + vpnWord + QStringLiteral(" src=") + source);
        } else {
            const bool changed = after.locationPingRound != round;
            after.locationPingRound = round;
            after.locationPingsStale = false;
            after.locationPings.clear();
            for (const CountryPing& country : round->countries)
                if (const std::optional<int> ms = country.ms())
                    after.locationPings.insert(country.code, *ms);
            if (changed)
                emit self->pingsChanged();
            QString line = QStringLiteral("loc_ping ") + round->wire() + QStringLiteral(" vpn=") + vpnWord;
            if (const std::optional<QString> path = round->pathWire())
                line += QLatin1Char(' ') + *path;
            if (const std::optional<QString> redns = round->rednsWire())
                line += QLatin1Char(' ') + *redns;
            log(line + QStringLiteral(" src=") + source);
            host_.changed();
            reportLocationPings(*round, force);
        }
        if (locationPings_.locationPingRunning == running)
            locationPings_.locationPingRunning.reset();
    }
    running->fire();
}

void LocationsTopic::reportLocationPings(const PingRound& round, bool forced)
{
    const std::optional<QString> token = clientToken();
    if (!token)
        return;
    Json report = round.toReportJson();
    const Json* results = json_read::member(report, "results");
    if (!results || !results->is_array() || results->empty())
        return;
    LocationPingsState& p = locationPings_;
    const Millis nowMs = ports_.monotonicNowPort();
    if (p.pingReportMutedUntil && nowMs < *p.pingReportMutedUntil)
        return;
    if (!forced && p.pingReportAt && nowMs - *p.pingReportAt < kPingReportPacing)
        return;
    p.pingReportAt = nowMs;

    startDetachedTask(
        [](QPointer<LocationsTopic> self, std::shared_ptr<LocationsApiClient> api, QString token,
           Json body) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> identifying = self->reads_.account.ensureDeviceId();
            const std::optional<QString> hwid = co_await std::move(identifying);
            if (!self)
                co_return;
            try {
                QCoro::Task<> posting = api->reportPings(token, body, hwid.value_or(QString()));
                co_await std::move(posting);
                if (self)
                    self->log(QStringLiteral("loc_ping report ok"));
            } catch (const LocationsApiError& e) {
                if (!self)
                    co_return;
                const qint64 muteS =
                    e.status() == 429
                        ? std::clamp<qint64>(e.retryAfterS().value_or(kMuteRateLimitedDefaultS), kMuteMinS, kMuteMaxS)
                        : kMuteMaxS;
                self->locationPings_.pingReportMutedUntil = self->ports_.monotonicNowPort() + Millis(muteS * 1'000);
                self->log(QStringLiteral("loc_ping report ") + QString::number(e.status()) + QStringLiteral(" mute=") +
                          QString::number(muteS / 60) + QStringLiteral("m"));
            } catch (...) {
                if (self)
                    self->log(QStringLiteral("loc_ping report fail ") + errorTypeName(std::current_exception()));
            }
        }(QPointer<LocationsTopic>(this), api(), *token, std::move(report)),
        QStringLiteral("location ping report"));
}

std::optional<int> LocationsTopic::pingMs(const std::optional<QString>& code) const
{
    if (!code || !locationPings_.locationPings.contains(*code))
        return std::nullopt;
    return locationPings_.locationPings.value(*code);
}

bool LocationsTopic::pingRoundWanted() const
{
    return (!locationPings_.locationPingRound || locationPings_.locationPingsStale) &&
           locations_.locationsCatalog.hasNodes();
}

void LocationsTopic::onNetworkChange()
{
    if (locations_.locationsCatalog.hasNodes())
        locationPings_.locationPingsStale = true;
    startDetachedTask(pingsAfterNetworkChange(QPointer<LocationsTopic>(this), ports_.timerFactoryPort),
                      QStringLiteral("location pings after a network change"));
}

bool LocationsTopic::canRequestLocation() const
{
    return locations_.locationsCatalog.requestEnabled() && clientToken().has_value();
}

QCoro::Task<LocationRequestOutcome> LocationsTopic::requestLocation(LocationRequestInput input)
{
    if (input.problem())
        co_return LocationRequestOutcome::rejected;
    QPointer<LocationsTopic> self(this);
    const std::optional<QString> code = input.code ? normalizeLocationCode(*input.code) : std::nullopt;
    const std::optional<QString> token = clientToken();
    LocationRequestOutcome outcome = LocationRequestOutcome::unavailable;
    if (token) {
        const std::shared_ptr<LocationsApiClient> api = this->api();
        QString failureLine;
        try {
            QCoro::Task<std::optional<QString>> identifying = reads_.account.ensureDeviceId();
            const std::optional<QString> hwid = co_await std::move(identifying);
            if (!self)
                co_return LocationRequestOutcome::unavailable;
            QCoro::Task<> sending = api->request(*token, input, hwid.value_or(QString()));
            co_await std::move(sending);
            outcome = LocationRequestOutcome::ok;
        } catch (const LocationsApiError& e) {
            failureLine = QStringLiteral("location_request ") + e.code();
            outcome = e.status() == 429 ? LocationRequestOutcome::rateLimited : LocationRequestOutcome::rejected;
        } catch (...) {
            failureLine = QStringLiteral("location_request unavailable (") +
                          errorTypeName(std::current_exception()) + QStringLiteral(")");
            outcome = LocationRequestOutcome::unavailable;
        }
        if (!self)
            co_return outcome;
        if (!failureLine.isEmpty())
            log(failureLine);
    }
    if (outcome == LocationRequestOutcome::ok)
        log(QStringLiteral("location_request ok code=") + code.value_or(QStringLiteral("-")) + QStringLiteral(" kind=") +
            (input.reasonKind ? wireWord(*input.reasonKind) : QStringLiteral("-")));
    Json extra = Json::object();
    extra["result"] = telemetryWord(outcome).toStdString();
    if (code)
        extra["code"] = code->toStdString();
    if (input.reasonKind)
        extra["kind"] = wireWord(*input.reasonKind).toStdString();
    host_.noteUiClick(QStringLiteral("location_request"), QStringLiteral("home"), extra);
    co_return outcome;
}
