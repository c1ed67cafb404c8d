// Split tunnel, the Telegram proxy and the browser proxy-extension check: the
// user's rules and the server lists applied to a running core, the local SOCKS
// proxy with its watch while connected, and the browser check with its
// recheck. The topic owns this state alone and tells by signals when the
// rules, the server lists or the need of a reconnect move; it reads the topics
// built before it through SplitTunnelReads, learns the running core's lists
// and the health reconnect from the connection session's signals, and
// reaches the rest of the controller through the Host handed in at
// construction.
#pragma once

#include "core/browser_extensions.h"
#include "core/browser_recheck.h"
#include "core/connection_state.h"
#include "core/json_read.h"
#include "core/pulse_notice_gate.h"
#include "core/split_tunnel.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "platform/telegram_link_io.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/browser_state.h"
#include "ui/state/app_controller/split_tunnel_state.h"
#include "ui/state/app_controller/telegram_state.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccessGate;
class AccountTopic;
class BypassListService;
class ConnectionStateMachine;
class IpRangesService;
class Lifecycle;
class LocationsTopic;
class Preferences;
class SettingsStore;
class UpdatesTopic;
enum class ConnectPhase;
class SecureStorage;
struct AppControllerPorts;
struct HeartbeatBypassRevChange;
struct HeartbeatIpRangesRevChange;
struct SocksCredentials;

// The topics the split tunnel reads, each built before it and outliving it.
struct SplitTunnelReads {
    const ConnectionStateMachine& machine;
    const AccessGate& access;
    const AccountTopic& account;
    const LocationsTopic& locations;
    const UpdatesTopic& updates;
    // Read, and asked for the login item the Telegram set-up switches on.
    Lifecycle& lifecycle;
    const Preferences& prefs;
    // Where the topic's section of the settings document is handed in and
    // written, and where the Telegram set-up switches the auto-connect on.
    SettingsStore& settings;
};

// What the running core was started with, as the connection session tells it.
struct SplitTunnelCoreLists {
    std::optional<QString> bypassListVersion;
    std::optional<QString> ruRangesVersion;
    std::optional<QString> bypassDnsServer;
};

// The rest of the controller as the split-tunnel topic sees it.
struct SplitTunnelHost {
    // The app log, its repeating lines and telemetry events.
    std::function<void(const QString&)> log;
    std::function<void(RepeatLogLine, const QString&, const std::optional<QString>&)> logRepeat;
    std::function<void(TelemetryEventType, Json data, QString message)> event;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    std::function<std::shared_ptr<SecureStorage>()> storage;
    std::function<BypassListService&()> bypass;
    std::function<IpRangesService&()> ipRanges;
    // The connection session's roads, awaited by the caller: the session is
    // built after this topic (it reads the rules), so they reach it late.
    std::function<QCoro::Task<>(QString why)> plannedCoreRestart;
    std::function<QCoro::Task<>(QString source)> connect;
    std::function<QCoro::Task<>()> disconnect;
    std::function<void(const QString& button, const QString& screen)> noteUiClick;
    WallClock nowUtc;
};

class SplitTunnelTopic : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = SplitTunnelHost;
    using CoreLists = SplitTunnelCoreLists;

    // `ports` is the controller's own set and outlives the topic.
    SplitTunnelTopic(Host host, const AppControllerPorts& ports, SplitTunnelReads reads, QObject* parent = nullptr);
    ~SplitTunnelTopic() override;

    // ---- split tunnel and the server lists ----
    const SplitTunnelRules& rules() const { return splitTunnel_.splitTunnel; }
    // The user's rules with the server lists of this moment.
    SplitTunnelRules effectiveRules() const;
    bool reconnectRequired() const { return splitTunnel_.splitTunnelReconnectRequired; }
    QCoro::Task<> setRules(SplitTunnelRules rules);
    QCoro::Task<> restoreSplitTunnel();
    QCoro::Task<> reconnectToApplyRules();
    QString ruRangesVersion() const;
    void onBypassListChanged();
    void onIpRangesChanged();
    void onBypassRevChanged(const HeartbeatBypassRevChange& change);
    void onIpRangesRevChanged(const HeartbeatIpRangesRevChange& change);
    // A verified connect: the rules in force are the current ones, and newer
    // server lists are applied.
    void onTunnelVerified();
    QCoro::Task<> recheckBypassDnsAfterNetworkChange();

    // ---- the Telegram proxy ----
    QCoro::Task<TelegramProxyAddOutcome> addTelegramProxy();
    int telegramSocksPort() const;
    std::optional<SocksCredentials> telegramSocksCredentials() const;
    // The port Telegram was last set up with, 0 when none.
    int rememberedTelegramPort() const { return telegram_.tgProxyPort; }
    bool telegramProxyNoticeVisible() const;
    bool telegramFixedNoticeUp() const { return telegram_.telegramFixedNoticeUp; }
    bool tgProxyConnecting() const { return telegram_.tgProxyConnecting; }
    QCoro::Task<> startRememberedTelegramSocks();
    QCoro::Task<> armTelegramRestoreWindow();
    void resetTelegramSessions(const QString& reason);

    // ---- the browser check ----
    const BrowserExtensionVerdict& browserVerdict() const { return browser_.browserVerdict; }
    bool browserFixedNoticeUp() const { return browser_.browserFixedNoticeUp; }
    bool browserExtNoticeVisible() const;
    // A browser verdict was ever sent or taken: an environment report then checks again.
    bool browserCheckedBefore() const;
    void checkBrowserExtensions();
    QCoro::Task<> runBrowserCheck(bool recheck = false, BrowserCheckSource source = BrowserCheckSource::session,
                                  std::optional<BrowserRecheckTrigger> trigger = std::nullopt);
    void browserRecheckOnFocus();
    void onBrowserExtActionTapped();
    bool browserExtDirectLaunchAvailable() const;
    BrowserExtLaunchPlan browserExtLaunchPlan() const;
    QCoro::Task<BrowserExtLaunch> launchBrowserExtensionSwitch(QString source);

    // ---- entering and leaving connected ----
    void startConnectedWatches();
    void stopConnectedWatches();
    // The connection's state as the session took it in: the Telegram
    // sessions start over and the watches that run while connected follow it.
    void onConnectionState(VpnConnectionState state, std::optional<VpnConnectionState> previous);
    // What the connection session tells of the connect road.
    void onConnectPhase(ConnectPhase phase);
    void onConnectGeneration(int generation);
    // The configuration of a core start carries these lists and this bypass
    // DNS server: when the lists differ from the last start's, their state is told.
    void onCoreListsRecorded(const std::optional<QString>& bypassListVersion, const QString& ruRangesVersion,
                             const std::optional<QString>& bypassDnsServer);
    void onHealthReconnectPending(bool pending);

    // ---- the topic's keys of the "settings" document ----
    // The topic's section: the remembered Telegram port and the browser memories.
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

signals:
    // The user's rules moved: a save that changed them, or the restore.
    void rulesChanged();
    // The server's bypass list or its IP-range list moved.
    void serverListsChanged();
    // The rules and lists in force wait for a reconnect, or no longer do.
    void reconnectRequiredChanged(bool required);
    // A browser check found another answer on who holds the browsers' proxy.
    void browserVerdictChanged();

private:
    void setReconnectRequired(bool required);
    // Logs and sends the lists' state ("toggle" from a save, "core_start" from a start).
    void emitBypassState(const QString& trigger, bool onlyIfChanged = false);
    // The keys of the topic's section.
    void restoreTelegramSettings(const Json& doc);
    void restoreBrowserSettings(const Json& doc);
    void writeBrowserSettings(Json& doc) const;
    bool ruRangesNewerThanCore() const;
    void maybeApplyBypassOnConnected();
    void scheduleBypassApply(std::optional<Millis> delay = std::nullopt);
    QCoro::Task<> applyBypassListNow();
    void noteBypassApplyDeferred(const QString& reason, const QString& text);

    QCoro::Task<int> ensureTelegramSocks(QString reason, std::optional<int> exactPort = std::nullopt);
    QCoro::Task<int> startTelegramSocks(std::optional<int> exactPort, QString reason);
    void rememberTelegramProxy(int port);
    void setTgProxyConnecting(bool connecting);
    QCoro::Task<bool> connectForTelegramProxy();
    void armTelegramWatch();
    void stopTelegramWatch();
    void telegramTick();
    QCoro::Task<> runTelegramCheck();
    void reportTelegramProxy(const TelegramProxySnapshot& snapshot, bool forced);
    void showTelegramFixedNotice();
    void maybeRestoreTelegramSocks(const QList<TelegramConnection>& connections);
    QCoro::Task<> runTelegramRestoreCheck();
    void scheduleTelegramRestoreTick();
    void noteTelegramSnapshotIssue(const QString& text);
    bool telegramRestoreSettled() const;

    void syncBrowserRecheck(Millis lastProbe = Millis(0));
    void stopBrowserRecheck();
    QCoro::Task<> reportBrowserExtensions(BrowserExtensionVerdict verdict);
    void logBrowserVerdict(const BrowserExtensionVerdict& verdict);
    void logBrowserUnread(const BrowserExtensionVerdict& verdict);
    void finishBrowserCheck(const std::optional<QString>& hold, bool noticeVisibleBefore, Millis elapsed,
                            std::optional<BrowserRecheckTrigger> trigger);
    void showBrowserFixedNotice();

    void log(const QString& text) const { host_.log(text); }
    void event(TelemetryEventType type, Json data, QString message = {}) const
    {
        host_.event(type, std::move(data), std::move(message));
    }
    void startDetachedTask(QCoro::Task<> task, const QString& what);
    VpnConnectionState connectionState() const;
    bool connected() const { return connectionState() == VpnConnectionState::connected; }
    bool shuttingDown() const;
    bool updateInstalling() const;
    // Signed out with no session: a sign-in comes first.
    bool signInNeeded() const;
    bool trialDisabledBlock() const;

    Host host_;
    const AppControllerPorts& ports_;
    SplitTunnelReads reads_;
    // The connect road as the session last told it (it starts idle at generation 0).
    bool connectIdle_ = true;
    int connectGeneration_ = 0;
    // The running core's lists and the health reconnect, as the session last told them.
    CoreLists coreLists_;
    bool healthReconnectPending_ = false;
    SplitTunnelState splitTunnel_;
    TelegramState telegram_;
    BrowserState browser_;
};
