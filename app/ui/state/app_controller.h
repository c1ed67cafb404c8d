// The single state object of App. The program entry builds it once; every
// screen reads it and calls its methods, and rebuilds when it announces a
// change (`changed`). It owns every long-lived service of the client and
// binds their callbacks to itself when it is built (services report back only
// through those), keeps the user's settings document, writes the app log,
// raises the navigation signals and drives the connection from the connect
// button to a verified tunnel and keeps it up.
//
// A facade over topic objects that own their state (account_topic.h,
// connection_session.h, ...): its public functions forward to them and are
// declared by topic in the facade bases, app_controller/<topic>_facade.h.
// Everything runs on the one event loop; staleness is told by counters (the
// connect generation, the session epoch). The one exception is the chain after
// a core's spawn, which the connection session owns and a disconnect cancels.
#pragma once

#include "core/attribution_outbox.h"
#include "platform/mac/mac_device_info.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/lifecycle_facade.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/quests_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/set_once.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/split_tunnel_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/state/app_controller/support_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"
#include "ui/state/app_controller/tunnel_watch_facade.h"
#include "ui/state/app_controller/updates_facade.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The topics and the hub's own groups; what each is handed of the controller.
class ConnectionSession;
class AccessGate;
struct ConnectionSessionHooks;
class AppLog;
struct AppLogHost;
class Lifecycle;
struct LifecycleHost;
class ServiceSettings;
class ShutdownSequence;
class StartupSequence;
class SettingsStore;
struct SettingsStoreHost;
class Preferences;
class TrafficCounters;
class NavigationSignals;
class SplitTunnelTopic;
struct SplitTunnelHost;
class UpdatesTopic;
struct UpdatesHost;
class TelemetryTopic;
struct TelemetryHost;
class SupportTopic;
struct SupportHost;
class LocationsTopic;
struct LocationsHost;
class SubscriptionTopic;
struct SubscriptionHost;
class OffersTopic;
struct OffersHost;
class NoticesTopic;
struct NoticesHost;
class QuestsTopic;
struct QuestsHost;
class AccountTopic;
struct AccountHost;
class AccountPeers;
struct NodePickerHooks;
struct TunnelWatchHooks;
// What the hub's accessors and the fields name.
class Strings;
class ConnectionStateMachine;
class UpdateManager;
class BypassListService;
class IpRangesService;
class SupportContactsStore;
class SubscriptionCache;
class SidebarPromoCenter;
struct TrialDeps;
class SubscriptionAccessApi;
class Sha256Hasher;
class RequestSigner;
class MacDeviceIdProvider;
class ComponentInstaller;
template <typename T>
class BoundedDiagnosticRead;
enum class LaunchSource;
enum class WakeKind;
enum class RepeatLogLine;

// QObject first, as moc requires. A name QObject also has (connect,
// disconnect, event) is declared here, not in a base, so that a call to it is
// not ambiguous between the two.
class AppController : public QObject,
                      public ConnectionFacade,
                      public TunnelWatchFacade,
                      public AccountFacade,
                      public ContentFacade,
                      public LifecycleFacade,
                      public LocationsFacade,
                      public NoticesFacade,
                      public OffersFacade,
                      public QuestsFacade,
                      public SettingsFacade,
                      public SplitTunnelFacade,
                      public SubscriptionFacade,
                      public SupportFacade,
                      public TelemetryFacade,
                      public UpdatesFacade,
                      public SignalsFacade,
                      public ScreenFacade,
                      public ServicesFacade {
    Q_OBJECT
public:
    // The app-location gate that connect asks first (source word -> go on).
    using ConnectGate = std::function<QCoro::Task<bool>(QString source)>;
    // The install-source probe; when given, the first-touch capture starts at once.
    using InstallSourceProbe = AttributionOutbox::InstallSourceProbe;
    // Reads the kind of the last wake; nothing when unknown.
    using WakeKindReader = std::function<QCoro::Task<std::optional<WakeKind>>()>;

    // Builds and wires everything; starts no timer and no periodic work (that is init).
    AppController(ConnectGate connectGate, InstallSourceProbe installSourceProbe, LaunchSource launchSource,
                  std::shared_ptr<TrialApiClient> trialApi, TrialDeps deps, WakeKindReader readWakeKind,
                  AppControllerPorts ports = {}, AppControllerServices services = {}, QObject* parent = nullptr);
    ~AppController() override;

    // ==== The hub ============================================================

    // A session token is held, or the supported profile set is not empty.
    bool autoConnectHasTarget() const;
    // The navigation signals with their payloads.
    NavigationSignals& navSignals() { return *signals_; }
    const NavigationSignals& navSignals() const { return *signals_; }

    // The services the hub builds and hands around are ServicesFacade.

    // The topics; their narrower reads and signals are for the screens that show them.
    // The connect from the press to "connected" or failure, the core's run, the node choice and the
    // tunnel's watch.
    ConnectionSession& connectionSession() { return *session_; }
    const ConnectionSession& connectionSession() const { return *session_; }
    AccountTopic& accountTopic() { return *accountTopic_; }
    const AccountTopic& accountTopic() const { return *accountTopic_; }
    SubscriptionTopic& subscriptionTopic() { return *subscriptionTopic_; }
    LocationsTopic& locationsTopic() { return *locationsTopic_; }
    SplitTunnelTopic& splitTunnelTopic() { return *splitTunnelTopic_; }
    OffersTopic& offersTopic() { return *offersTopic_; }
    // Trial, subscription and pulse notices, broadcasts.
    NoticesTopic& noticesTopic() { return *noticesTopic_; }
    // The quest, referral and quest tab state.
    QuestsTopic& questsTopic() { return *questsTopic_; }
    // The update orchestration's state.
    UpdatesTopic& updatesTopic() { return *updatesTopic_; }
    // The support tab's state: the gate, the unread dot and the chat's actions.
    SupportTopic& supportTopic() { return *supportTopic_; }
    // Telemetry and diagnostics: the owner and context, the heartbeat's senders, the privacy purge,
    // the environment report and repair.
    TelemetryTopic& telemetryTopic() { return *telemetryTopic_; }
    const TelemetryTopic& telemetryTopic() const { return *telemetryTopic_; }

    // ==== The app log and the change notification (the screens' own log calls are ScreenFacade) ====

    // Notifies the screens unless reconnect persistence must stop first (it notifies then).
    void notifyListeners();

    // ==== Connect and disconnect (the rest of the connection side is ConnectionFacade) ====

    // The gated connect; never throws for a refusal.
    QCoro::Task<> connect(QString source = QStringLiteral("manual"));
    QCoro::Task<> disconnect();

protected:
    // The hub's own groups beside the topics: the run's lifecycle flags, the
    // "settings" document's store and the user's preferences.
    Lifecycle& lifecycle() { return *lifecycle_; }
    const Lifecycle& lifecycle() const { return *lifecycle_; }
    SettingsStore& settingsStore() { return *settings_; }
    const SettingsStore& settingsStore() const { return *settings_; }
    Preferences& prefs() { return *prefs_; }
    const Preferences& prefs() const { return *prefs_; }

signals:
    // The change notification the screens rebuild on.
    void changed();
    // The traffic figures (rates and session totals) changed. Only the views
    // that show them listen: a busy tunnel changes them every second, and
    // that must not send every screen over the whole controller again.
    void trafficChanged();

private:
    using QObject::event;

    // The facade bases define the controller's public functions and reach its parts.
    friend class ConnectionFacade;
    friend class TunnelWatchFacade;
    friend class AccountFacade;
    friend class ContentFacade;
    friend class LifecycleFacade;
    friend class LocationsFacade;
    friend class NoticesFacade;
    friend class OffersFacade;
    friend class QuestsFacade;
    friend class SettingsFacade;
    friend class SplitTunnelFacade;
    friend class SubscriptionFacade;
    friend class SupportFacade;
    friend class TelemetryFacade;
    friend class UpdatesFacade;
    friend class SignalsFacade;
    friend class ScreenFacade;
    friend class ServicesFacade;

    // ---- the hub ----
    AppLog& appLog() { return *log_; }
    const AppLog& appLog() const { return *log_; }
    AppLogHost appLogHost();
    // What the lifecycle is handed of the controller.
    LifecycleHost lifecycleHost();
    // ---- the start and the stop (lifecycle_wiring.cpp) ----
    // The start-up and shutdown sequences over everything built before them,
    // and the followers of what the lifecycle tells.
    void buildLifecycleSequences();
    void wireLifecycleReactions();
    // What the settings store is handed of the controller.
    SettingsStoreHost settingsStoreHost();
    TrafficCounters& traffic() { return *hub_; }
    const TrafficCounters& traffic() const { return *hub_; }
    void attachBackendEndpoints();
    void detachBackendEndpoints();
    static QString generateClashApiSecret();
    // "<platform>/<version>", the app header of the backend clients.
    static QString appTag();
    WallClock wallClock() const;
    // Starts a task nobody awaits; its failure is logged.
    void startDetachedTask(QCoro::Task<> task, const QString& what);
    // What the split-tunnel topic is handed of the controller.
    SplitTunnelHost splitTunnelHost();
    // What the update topic is handed of the controller.
    UpdatesHost updatesHost();
    // What the support topic is handed of the controller.
    SupportHost supportHost();
    LocationsHost locationsHost();
    // What the subscription topic is handed of the controller.
    SubscriptionHost subscriptionHost();
    // What the offers topic is handed of the controller.
    OffersHost offersHost();
    // What the notices topic is handed of the controller.
    NoticesHost noticesHost();
    // The account side's reactions to the facts of its topics that reach past them (the shell's
    // signals, the telemetry owner and context, the pulse's wait, a stale block, the focus
    // re-read of a payment, the connection side): connected once every topic exists.
    void wireAccountTopics();
    // The reactions that must run before the topics built after the account follow the same
    // facts (the redactor, the heartbeat, the subscription service, the traffic figures).
    void wireAccountFirstReactions();
    // What the account reads of the topics built after it and the steps of theirs it waits for.
    class AccountPeersOf;
    std::unique_ptr<AccountPeers> accountPeers();
    // ---- the settings document (settings_wiring.cpp) ----
    // The services' section and the telemetry's following of the consent; after the heartbeat.
    void wireSettings();
    // The user's reset: the document written again, then the tunnel started again from scratch.
    QCoro::Task<bool> resetSettings();
    QuestsHost questsHost();
    AccountHost accountHost();
    void addAccountSessionHost(AccountHost& hub);
    TelemetryHost telemetryHost();
    // ---- the connection side (connection_wiring.cpp) ----
    // The machine, and the locations and split tunnel that read it, with the topics;
    // the session from the topics it reads, then the reactions to what it tells.
    void buildConnectionMachine();
    void buildLocations();
    void buildSplitTunnel();
    void buildConnectionSession();
    void wireConnectionReactions();
    NodePickerHooks nodePickerHooks();
    TunnelWatchHooks tunnelWatchHooks();
    // What the connection session's road, attempts, machine reactions,
    // verification and reach probes are handed of the controller.
    void connectRoadHooks(ConnectionSessionHooks& hooks);
    // What the connection session's core start, stop, exit and log are handed of the controller.
    void fillCoreRunHooks(ConnectionSessionHooks& hooks);

    // ---- the log and events ----
    void log(const QString& text, LogOptions options = {});
    void logRepeat(RepeatLogLine line, const QString& text, const std::optional<QString>& key = std::nullopt);
    void event(TelemetryEventType type, EventOptions options = {});
    void noteEndedSessions(EndedSessions sessions, const QString& source);
    void noteSupportLastMessageId(qint64 id);

    // ---- server locations ----
    QCoro::Task<> runLocationSwitch(QString source, bool byHand = false);
    void noteServedLocation(const ServedLocation& served);
    bool clearLocationSessionFallback(const QString& reason);

    // ---- the account side ----
    QCoro::Task<std::optional<QString>> ensureDeviceId();
    QCoro::Task<> restoreSession();

    // ==== fields ===============================================================

    AppControllerPorts ports_;
    AppControllerServices services_;
    ConnectGate connectGate_;
    std::shared_ptr<TrialApiClient> trialApi_;
    std::shared_ptr<MacDeviceIdProvider> deviceIdProvider_;
    std::shared_ptr<SecureStorage> storage_;
    WakeKindReader readWakeKind_;
    // Outlives the account topic that reads through it.
    std::unique_ptr<AccountPeers> accountPeers_;
    // Before the state and the services, so it goes last: work that resumes
    // while they are taken down still finds the attempt it counts in. Its
    // chain lets go in the destructor, while everything it reads still exists.
    // Reads the account and subscription topics; it outlives the session that reads it.
    std::unique_ptr<AccessGate> accessGate_;
    std::unique_ptr<ConnectionSession> session_;

    std::unique_ptr<TrafficCounters> hub_;
    std::unique_ptr<Preferences> prefs_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<ServiceSettings> serviceSettings_;
    std::unique_ptr<Lifecycle> lifecycle_;
    std::unique_ptr<AppLog> log_;
    std::unique_ptr<NavigationSignals> signals_;
    std::unique_ptr<SupportTopic> supportTopic_;
    std::unique_ptr<NoticesTopic> noticesTopic_;
    std::unique_ptr<OffersTopic> offersTopic_;
    std::unique_ptr<UpdatesTopic> updatesTopic_;
    std::unique_ptr<QuestsTopic> questsTopic_;
    std::unique_ptr<SplitTunnelTopic> splitTunnelTopic_;
    std::unique_ptr<AccountTopic> accountTopic_;
    std::unique_ptr<SubscriptionTopic> subscriptionTopic_;
    std::unique_ptr<LocationsTopic> locationsTopic_;
    std::unique_ptr<TelemetryTopic> telemetryTopic_;

    std::unique_ptr<DiagnosticHttpTransport> telemetryHttp_;
    std::unique_ptr<DiagnosticHttpTransport> diagHttp_;
    // What every telemetry text passes before it leaves; the live secrets
    // are handed to it as they change.
    TelemetryRedactor telemetryRedactor_;
    std::unique_ptr<SubscriptionCache> subscriptionCache_;

    // Set once, in the order of construction.
    SetOnce<std::unique_ptr<CoreProcessPort>> coreProcess_{"coreProcess"};
    SetOnce<std::unique_ptr<SubscriptionAccessApi>> accessApi_{"accessApi"};
    SetOnce<MacDeviceInfo> deviceInfo_{"deviceInfo"};
    SetOnce<const Sha256Hasher*> hasher_{"hasher"};
    SetOnce<std::unique_ptr<RequestSigner>> signer_{"signer"};
    SetOnce<std::unique_ptr<SubscriptionService>> subscription_{"subscription"};
    SetOnce<QString> clashApiSecret_{"clashApiSecret"};
    SetOnce<std::unique_ptr<ClashApiPort>> clashApi_{"clashApi"};
    SetOnce<std::unique_ptr<ConnectionStateMachine>> machine_{"machine"};
    SetOnce<std::function<QCoro::Task<ProbeOutcome>(int)>> p2Probe_{"p2Probe"};
    SetOnce<std::function<QCoro::Task<std::optional<ProbeOutcome>>()>> p3Probe_{"p3Probe"};
    SetOnce<std::unique_ptr<BoundedDiagnosticRead<std::optional<QString>>>> boundedCoreLogRead_{
        "boundedCoreLogRead"};
    SetOnce<std::function<QCoro::Task<bool>()>> nodeUnreachableProbe_{"nodeUnreachableProbe"};
    SetOnce<std::unique_ptr<TelemetryQueue>> telemetry_{"telemetry"};
    SetOnce<bool> durableTelemetry_{"durableTelemetry"};
    SetOnce<std::unique_ptr<AttributionOutbox>> attribution_{"attribution"};
    SetOnce<std::unique_ptr<HeartbeatPulse>> heartbeat_{"heartbeat"};
    SetOnce<std::unique_ptr<DiagService>> diag_{"diag"};
    SetOnce<std::unique_ptr<PushLink>> pushLink_{"pushLink"};
    SetOnce<std::unique_ptr<UpdateManager>> updateManager_{"updateManager"};
    SetOnce<std::unique_ptr<ComponentInstaller>> componentInstaller_{"componentInstaller"};
    SetOnce<std::unique_ptr<ContentService>> content_{"content"};
    SetOnce<std::unique_ptr<BypassListService>> bypass_{"bypass"};
    SetOnce<std::unique_ptr<IpRangesService>> ipRanges_{"ipRanges"};
    SetOnce<std::unique_ptr<SupportContactsStore>> supportContacts_{"supportContacts"};
    SetOnce<QMetaObject::Connection> machineStateSub_{"machineStateSub"};
    SetOnce<bool> coreExitSub_{"coreExitSub"};
    SetOnce<bool> trafficSub_{"trafficSub"};
    SetOnce<std::unique_ptr<ResumePort>> resumeDetector_{"resumeDetector"};
    SetOnce<std::unique_ptr<NetworkChangePort>> networkChangeMonitor_{"networkChangeMonitor"};
    // Built at its first use; taken down before the services it reads.
    std::unique_ptr<SidebarPromoCenter> promoCenter_;
    // Built last and taken down first: a step that resumes while the rest is
    // taken down finds its sequence gone and ends.
    std::unique_ptr<StartupSequence> startup_;
    std::unique_ptr<ShutdownSequence> shutdown_;

};
