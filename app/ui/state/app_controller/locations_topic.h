// Server locations and their pings: the catalogue, the user's choice, the
// switch between locations, the session fall-back to the automatic one, the
// ping rounds with their report, and the user's request for a new location.
// The topic owns this state alone; what it needs of the rest of the
// controller comes through the Host handed in at construction.
#pragma once

#include "core/connection_state.h"
#include "core/json_read.h"
#include "core/location_ping.h"
#include "core/locations_api.h"
#include "core/singbox_config.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/location_pings_state.h"
#include "ui/state/app_controller/locations_state.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccountTopic;
class ConnectionStateMachine;
class SubscriptionTopic;
class SettingsStore;
struct AppControllerPorts;

// The topics the locations read, each built before them and outliving them;
// a subscription refresh is a road of the subscription they call, and the
// device id a ping names is the account's, made on first use.
struct LocationsReads {
    const ConnectionStateMachine& machine;
    AccountTopic& account;
    SubscriptionTopic& subscription;
    // Where the topic's section of the settings document is handed in.
    SettingsStore& settings;
};

// The chosen location was not served: which one and why.
struct LocationNotice {
    QString code;
    LocationFallback fallback = LocationFallback::unknown;
};

// The session fell back from the chosen location to the one served.
struct LocationSessionFallbackNotice {
    QString chosen;
    QString served;
};

// The rest of the controller as the locations topic sees it.
struct LocationsHost {
    std::function<void(const QString&)> log;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    // Queue a write of the "settings" document.
    std::function<void()> persistSettings;
    std::function<void(const QString& button, const QString& screen, const Json& extra)> noteUiClick;
    // A client of the locations API over the controller's HTTP port and device headers.
    std::function<std::shared_ptr<LocationsApiClient>()> makeApi;
    // The subscription service's refresh that has not been applied yet.
    std::function<void()> dropPendingRefresh;
};

class LocationsTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = LocationsHost;

    // `ports` is the controller's own set and outlives the topic.
    LocationsTopic(Host host, const AppControllerPorts& ports, LocationsReads reads, QObject* parent = nullptr);
    ~LocationsTopic() override;

    // ---- the catalogue and the choice ----
    QCoro::Task<> refreshLocations(QString source, bool force = false);
    // The catalogue may differ per account: the next read is a full one.
    void forgetFetch();
    QCoro::Task<> selectServerLocation(std::optional<QString> code, QString source);
    QCoro::Task<> retryChosenLocation();
    void dismissFallback();
    const std::optional<QString>& serverLocation() const { return locations_.serverLocation; }
    const LocationsCatalog& catalog() const { return locations_.locationsCatalog; }
    const std::optional<QString>& sessionFallbackLocation() const { return locations_.sessionFallbackLocation; }
    // The location the last refresh asked for, and what the panel said it served.
    const std::optional<QString>& lastRefreshLocation() const { return locations_.lastRefreshLocation; }
    const ServedLocation& servedLocation() const { return locations_.servedLocation; }
    // The location asked of the panel: the chosen one, or none (automatic)
    // while this connection falls back from it.
    std::optional<QString> requestedLocation() const;
    bool visible() const;
    std::optional<ServerLocation> serverLocationInfo() const;
    std::optional<ServerLocation> autoLocationInfo() const;
    std::optional<ServerLocation> fallbackLocationInfo() const;
    std::optional<QString> locationOfActiveNode() const;
    bool fellBack() const;
    std::optional<LocationNotice> notice() const;
    std::optional<LocationSessionFallbackNotice> sessionFallbackNotice() const;

    // ---- the switch and the session fall-back ----
    bool switching() const;
    bool switchPending() const;
    bool switchRunning() const { return locations_.locationSwitchRunning; }
    // The running switch was started by the user.
    bool switchByHand() const { return locations_.locationSwitchByHand; }
    QCoro::Task<> runSwitch(QString source, bool byHand = false);
    void noteServedLocation(const ServedLocation& served);
    // From now on this session asks the panel for the automatic location instead of `from`.
    void fallBackForSession(const QString& from);
    bool clearSessionFallback(const QString& reason);

    // ---- pings and requests ----
    QCoro::Task<> measurePings(QString source, bool force = false);
    std::optional<int> pingMs(const std::optional<QString>& code) const;
    const std::optional<PingRound>& pingRound() const { return locationPings_.locationPingRound; }
    // A connect should measure a round: none yet, or the network changed since the last.
    bool pingRoundWanted() const;
    // The network changed: the numbers of the last round may no longer hold,
    // and a new round follows once the new network has settled.
    void onNetworkChange();
    bool canRequestLocation() const;
    QCoro::Task<LocationRequestOutcome> requestLocation(LocationRequestInput input);

    // The connect generation, as the connection session tells it.
    void onConnectGeneration(int generation);

    // ---- the topic's keys of the "settings" document ----
    void restoreSettings(const SettingsReader& stored) override { restoreSettings(stored.document()); }
    void writeSettings(Json& doc) const override;

signals:
    // The catalogue of locations now lists other entries (or none).
    void catalogChanged();
    // The user's choice moved to another location, or to automatic (none).
    void serverLocationChanged(const std::optional<QString>& code);
    // A round of pings gave other figures.
    void pingsChanged();

private:
    void restoreSettings(const Json& doc);
    // The one writer of the choice; tells when it moved.
    void setServerLocation(std::optional<QString> code);
    void applyLocationsCatalog(const LocationsCatalog& catalog);
    void reportLocationPings(const PingRound& round, bool forced);
    std::shared_ptr<LocationsApiClient> api();
    void log(const QString& text) const { host_.log(text); }
    void startDetachedTask(QCoro::Task<> task, const QString& what);
    // A subscription refresh in flight: whether it reads the current URL, and the location it asks for.
    struct RunningRefresh {
        bool currentUrl = false;
        std::optional<QString> location;
    };
    std::optional<RunningRefresh> runningRefresh() const;
    VpnConnectionState connectionState() const;
    bool connected() const { return connectionState() == VpnConnectionState::connected; }
    std::optional<QString> clientToken() const;
    int sessionEpoch() const;
    bool hasSubscription() const;
    bool subscriptionBlocked() const;

    Host host_;
    const AppControllerPorts& ports_;
    LocationsReads reads_;
    // The connect generation as the session last told it (0 before its first connect).
    int connectGeneration_ = 0;
    LocationsState locations_;
    LocationPingsState locationPings_;
};
