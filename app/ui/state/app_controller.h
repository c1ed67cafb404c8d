// The single state object of App. The program entry builds it once; every
// screen reads its fields and calls its methods, and rebuilds when it
// announces a change (`changed`).
//
// The controller owns every long-lived service of the client and binds each
// service's callbacks to its own methods when it is built; services report
// back only through those callbacks. It keeps the user's settings document,
// writes the app log, raises the navigation signals, and drives the
// connection from the connect button to a verified tunnel and keeps it up.
//
// One class, split by topic: the declarations below are grouped as the
// topics are, each topic's code is in app_controller/<topic>.cpp and its
// fields in the state struct of app_controller/<topic>_state.h. Everything
// runs on the one event loop; staleness is told by counters (the connect
// generation, the session epoch). The one exception is the chain after a
// core's spawn, which the connection session owns and a disconnect cancels.
#pragma once

#include "core/attribution_outbox.h"
#include "core/session_end.h"
#include "core/vless_link.h"
#include "platform/mac/mac_device_info.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/services.h"
#include "ui/state/app_controller/set_once.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ConnectionSession;
class AppLog;
class Lifecycle;
struct LifecycleHost;
class SettingsStore;
struct SettingsStoreHost;
class Preferences;
class TrafficCounters;
class NavigationSignals;
struct AppLogHost;
struct ConnectionSessionHooks;
// Their enumerators are in attempt_state.h and core/core_failure.h.
enum class ConnectPhase;
enum class CoreFailureKind;
struct CoreExitSnapshot;
class SplitTunnelTopic;
struct SplitTunnelHost;
class UpdatesTopic;
class TelemetryTopic;
struct TelemetryHost;
struct UpdatesHost;
class SupportTopic;
struct ChatAction;
struct SupportActionOutcome;
struct SupportGate;
struct SupportHost;
class LocationsTopic;
struct LocationsHost;
class SubscriptionTopic;
struct SubscriptionHost;
struct LocationNotice;
struct LocationSessionFallbackNotice;
class OffersTopic;
struct OffersHost;
class NoticesTopic;
struct NoticesHost;
class QuestsTopic;
struct QuestsHost;
class OfferStore;
class AccountTopic;
struct AccountHost;
struct NodePickerHooks;
struct TunnelWatchHooks;
enum class ReconnectPersistHint;
struct SocksCredentials;
// What the facade's signatures name; the files that call it include the types they use.
class Strings;
class ValueNotifier;
class RequestSignal;
class ConnectionStateMachine;
class UpdateManager;
class BypassListService;
class IpRangesService;
class SupportContactsStore;
class SubscriptionCache;
struct AccountInfo;
struct TunnelCapability;
struct TrialDeps;
struct TrialPaywallRequest;
struct TrialPaywallOutcome;
struct SplitTunnelRules;
struct TelegramProxyAddOutcome;
struct QuestSnapshot;
struct QuestActionResult;
struct ReferralState;
struct ReferralClaimResult;
class SubscriptionAccessApi;
class Sha256Hasher;
class RequestSigner;
class PlansCache;
class MacDeviceIdProvider;
class ComponentInstaller;
class BillingApiClient;
class QuestTextMap;
template <typename T>
class BoundedDiagnosticRead;
struct PollStatus;
struct PendingPayment;
struct NoticeCard;
struct AccountSnapshot;
enum class AppLanguage;
enum class ThemeMode;
enum class LaunchSource;
enum class WakeKind;
enum class UriCommand;
enum class InstallPart;
enum class VpnConnectionState;
enum class RepairPrepareOutcome;
enum class RepeatLogLine;

class AppController : public QObject {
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

    // A table in the current language; a new one on every read.
    Strings strings() const;
    // A session token is held, or the supported profile set is not empty.
    bool autoConnectHasTarget() const;
    // The subscription's current links came from the cache.
    bool profilesFromCache() const;
    // The HTTP port every API client is handed.
    const ApiHttpFunction& apiHttp() const { return services_.apiHttp; }
    const ApiHttpBytesFunction& apiHttpBytes() const { return services_.apiHttpBytes; }
    // The log as a function value: what every service gets as its log.
    LogSink logSink();
    // The hub's own groups, beside the topics: the run's lifecycle flags, the "settings" document's
    // store, the user's preferences and the navigation signals with their payloads.
    Lifecycle& lifecycle() { return *lifecycle_; }
    const Lifecycle& lifecycle() const { return *lifecycle_; }
    SettingsStore& settingsStore() { return *settings_; }
    const SettingsStore& settingsStore() const { return *settings_; }
    Preferences& prefs() { return *prefs_; }
    const Preferences& prefs() const { return *prefs_; }
    NavigationSignals& navSignals() { return *signals_; }
    const NavigationSignals& navSignals() const { return *signals_; }

    SubscriptionService& subscription() { return *subscription_; }
    ConnectionStateMachine& machine() { return *machine_; }
    TelemetryQueue& telemetry() { return *telemetry_; }
    HeartbeatPulse& heartbeat() { return *heartbeat_; }
    DiagService& diag() { return *diag_; }
    PushLink& pushLink() { return *pushLink_; }
    UpdateManager& updateManager() { return *updateManager_; }
    // The topic that owns the update orchestration's state.
    UpdatesTopic& updatesTopic() { return *updatesTopic_; }
    // The topic that owns the support tab's state: the gate, the unread dot and the chat's actions.
    SupportTopic& supportTopic() { return *supportTopic_; }
    // The topic that owns telemetry and diagnostics: the owner and context, the heartbeat's senders, the
    // privacy purge, the environment report and repair.
    TelemetryTopic& telemetryTopic() { return *telemetryTopic_; }
    const TelemetryTopic& telemetryTopic() const { return *telemetryTopic_; }
    // The topic that owns a connect from the press to "connected" or failure, the core's run, the node
    // choice and the tunnel's watch.
    ConnectionSession& connectionSession() { return *session_; }
    const ConnectionSession& connectionSession() const { return *session_; }
    ContentService& content() { return *content_; }
    BypassListService& bypass() { return *bypass_; }
    IpRangesService& ipRanges() { return *ipRanges_; }
    SupportContactsStore& supportContacts() { return *supportContacts_; }
    // Built on first use over the secure store.
    SubscriptionCache& subscriptionCache();

    qint64 trafficUp() const;
    qint64 trafficDown() const;
    qint64 sessionBytesUp() const;
    qint64 sessionBytesDown() const;

    // ==== Settings (the "settings" document) =================================

    AppLanguage language() const;
    ThemeMode themeMode() const;
    bool autoConnect() const;
    bool autostart() const;
    bool autostartFailed() const;
    bool telemetryEnabled() const;
    bool promoNotices() const;

    // Each sets the field, keeps the value over the restore when that has not
    // ended yet, saves the document and notifies.
    void setThemeMode(ThemeMode mode);
    void setLanguage(AppLanguage language);
    void setAutoConnect(bool on);
    void setPromoNoticesEnabled(bool on);
    void setTelemetryEnabled(bool on);
    // The user's reset: deletes and rewrites the document, then reconnects.
    QCoro::Task<bool> resetSettingsFile();

    // ==== Start-up and shutdown ===============================================

    QCoro::Task<> init();
    QCoro::Task<> shutdown();
    bool shuttingDown() const;
    // The sink of the app's error hooks; never throws.
    void reportUncaughtException(const QString& error, std::optional<QString> stack = std::nullopt);
    void reportUncaughtException(const std::exception_ptr& error, std::optional<QString> stack = std::nullopt);
    void logStartupFailure(const QString& text);
    void onWindowFocused();
    void onUriCommand(UriCommand command);
    // The other platform's second-launch path; not called on this one.
    void onRelaunchActivation();
    void onAppResumed();
    // Nothing when the window does not answer within 300 ms.
    QCoro::Task<std::optional<bool>> isWindowVisible();
    QCoro::Task<bool> isWindowFocused();
    QCoro::Task<> setAutostart(bool enabled);
    QCoro::Task<> checkSystemClock();
    const std::optional<ClockCheck>& clockCheck() const;
    qint64 launchCount() const;

    // ==== The app log, telemetry events and navigation signals ===============

    void logUi(const QString& text);
    // The same with `wire` as the telemetry copy's text in place of `text`.
    void logUi(const QString& text, const QString& wire);
    // The tray and window wiring's log: one line per key and minute.
    void logTray(const QString& key, const QString& text);
    const std::deque<QString>& logLines() const;
    void noteUiScreen(const QString& screen, const Json& extra = Json::object());
    void noteUiClick(const QString& button, const std::optional<QString>& screen = std::nullopt,
                     const Json& extra = Json::object());
    // Notifies the screens unless reconnect persistence must stop first (it notifies then).
    void notifyListeners();

    int requestPlansTab(std::optional<QString> planCode = std::nullopt, bool renew = false,
                        std::optional<QString> source = std::nullopt, bool topup = false);
    int requestOfferCheckout(const OfferCheckout& checkout);
    void requestCheckoutSheet();
    int requestSupportTab(const std::optional<QString>& draft = std::nullopt);
    int requestAddDeviceTab();
    int requestMobileTab();
    int requestProfileTab();
    int requestWhitelistTab();
    int requestTgTab();
    int requestQuestTab();
    int requestDevice2Tab();
    void requestSiteTab();
    void requestEmailGate(const QString& source);
    void setInstallPart(InstallPart part);
    // The phone platform the add-device tab hands to the phone wizard (which clears it).
    void setInstallPlatform(std::optional<QString> platform);

    std::optional<EndedSessions> takeEndedSessions();
    std::optional<TrialPaywallRequest> takeTrialPaywallRequest();
    std::optional<BroadcastNotice> takeBroadcastPrompt();
    std::optional<PromoOffer> takeStartupOffer();
    std::optional<QString> takeSupportDraft();
    // The account side's automatic trial paywall: raises the signal and
    // answers what the shell left when it took the request during the raise.
    std::optional<TrialPaywallOutcome> raiseTrialPaywall(TrialPaywallRequest request);

    ValueNotifier& plansTabSignal();
    RequestSignal& checkoutSheetSignal();
    ValueNotifier& supportTabSignal();
    ValueNotifier& installTabSignal();
    ValueNotifier& profileTabSignal();
    ValueNotifier& whitelistTabSignal();
    ValueNotifier& tgTabSignal();
    ValueNotifier& questTabSignal();
    ValueNotifier& device2TabSignal();
    ValueNotifier& siteTabSignal();
    ValueNotifier& emailGateSignal();
    ValueNotifier& endedSessionsSignal();
    ValueNotifier& trialPaywallSignal();
    ValueNotifier& broadcastPromptSignal();
    ValueNotifier& offerPromptSignal();
    ValueNotifier& trayHintBannerSignal();
    ValueNotifier& windowFocusSignal();
    ValueNotifier& paymentReturnSignal();
    ValueNotifier& supportMessageSignal();
    ValueNotifier& offerChangedSignal();

    const std::optional<QString>& plansRequestPlanCode() const;
    bool plansRequestRenew() const;
    const std::optional<QString>& plansRequestSource() const;
    bool plansRequestTopup() const;
    const std::optional<OfferCheckout>& offerCheckout() const;
    // The Plans tab takes each request once: it clears what it took or dropped.
    void clearOfferCheckout();
    void clearPlansRequestPlan();
    void clearPlansRequestTopup();
    void clearPlansRequestRenew();
    InstallPart installPart() const;
    const std::optional<QString>& installPlatform() const;
    const std::optional<QString>& emailGateSource() const;
    // Written by the shell's listener during a trial-paywall raise.
    void setTrialPaywallOutcome(TrialPaywallOutcome outcome);

    // ==== Connect orchestration and failure reports ===========================

    QCoro::Task<> toggleConnection();
    // The gated connect; never throws for a refusal.
    QCoro::Task<> connect(QString source = QStringLiteral("manual"));
    QCoro::Task<> disconnect();
    QCoro::Task<> reconnectToApplyRules();
    QCoro::Task<> connectViaAutoLocation();
    VpnConnectionState connectionState() const;
    std::optional<QString> lastError() const;
    bool hasSession() const;
    bool connectNeedsSignIn() const;
    bool connectNeedsRenewal() const;
    bool connectAccessDenied() const;
    bool connectNeedsEmail() const;
    bool firstConnectInProgress() const;
    ConnectPhase connectPhase() const;
    bool firstConnectDone() const;
    const std::optional<QString>& lastConnectSource() const;
    const std::optional<CoreFailureKind>& lastFailureKind() const;
    int adapterNotReadyStreak() const;
    const std::optional<QDateTime>& connectedAt() const;
    bool reconnectPersistActive() const;
    ReconnectPersistHint reconnectPersistHint() const;
    bool healthReconnectPending() const;

    QString connectFailureText() const;
    QString accessDeniedActionKey() const;
    bool adapterNotReadyNoticeVisible() const;
    void openAccessDeniedAction();

    // ==== Verification and node keys =========================================

    // host ":" port "#" node identity: how every part of the connect side names a node.
    static QString profileKey(const VlessLink& link);

    // ==== Reconnects =========================================================

    bool reconnectPersistWaiting() const;

    // ==== Split tunnel, Telegram proxy, browser check ==========================

    // The topic that owns this state; its narrower reads and signals are for the screens that show it.
    SplitTunnelTopic& splitTunnelTopic() { return *splitTunnelTopic_; }
    AccountTopic& accountTopic() { return *accountTopic_; }
    const AccountTopic& accountTopic() const { return *accountTopic_; }
    SplitTunnelRules effectiveSplitTunnel() const;
    const SplitTunnelRules& splitTunnel() const;
    // A rules change made while connected waits for a reconnect to take effect.
    bool splitTunnelReconnectRequired() const;
    QCoro::Task<> setSplitTunnel(SplitTunnelRules rules);

    QCoro::Task<TelegramProxyAddOutcome> addTelegramProxy();
    int telegramSocksPort() const;
    // The login of the running local proxy, for the Telegram tab's manual line only; never logged.
    std::optional<SocksCredentials> telegramSocksCredentials() const;
    bool telegramProxyNoticeVisible() const;

    bool browserExtNoticeVisible() const;
    void onBrowserExtActionTapped();
    bool browserExtDirectLaunchAvailable() const;
    BrowserExtLaunchPlan browserExtLaunchPlan() const;
    QCoro::Task<BrowserExtLaunch> launchBrowserExtensionSwitch(QString source);
    const BrowserExtensionVerdict& browserVerdict() const;
    bool browserFixedNoticeUp() const;
    bool telegramFixedNoticeUp() const;
    // The Telegram set-up connects the VPN first.
    bool tgProxyConnecting() const;

    // ==== Subscription, access blocks, locations ===============================

    // Throws the SubscriptionException family to its caller.
    QCoro::Task<> refreshSubscription();
    std::optional<QString> subscriptionNotice() const;
    bool subscriptionRefreshFailed() const;
    // Every link of the subscription, in its order.
    const QList<VlessLink>& allProfiles() const;
    // The links the core configuration supports.
    QList<VlessLink> profiles() const;
    std::optional<VlessLink> activeProfile() const;
    bool transportUnsupported() const;
    static QString blockNoticeKey(SubscriptionBlockKind kind);
    static std::optional<bool> serverHealsBlock(std::optional<SubscriptionBlockKind> kind);
    bool subscriptionActivating() const;
    static std::optional<QString> accessDeniedErrorKey(SubscriptionBlockKind kind);
    const std::optional<SubscriptionBlocked>& subscriptionBlock() const;
    int activeProfileIndex() const;
    SubscriptionTopic& subscriptionTopic() { return *subscriptionTopic_; }

    QCoro::Task<> refreshLocations(QString source, bool force = false);
    QCoro::Task<> selectServerLocation(std::optional<QString> code, QString source = QStringLiteral("picker"));
    QCoro::Task<> retryChosenLocation();
    void dismissLocationFallback();
    LocationsTopic& locationsTopic() { return *locationsTopic_; }
    const std::optional<QString>& serverLocation() const;
    const LocationsCatalog& locationsCatalog() const;
    // The chosen location this session had to leave for another one.
    const std::optional<QString>& sessionFallbackLocation() const;
    bool locationsVisible() const;
    std::optional<ServerLocation> serverLocationInfo() const;
    std::optional<ServerLocation> autoLocationInfo() const;
    std::optional<ServerLocation> fallbackLocationInfo() const;
    std::optional<QString> locationOfActiveNode() const;
    bool locationFellBack() const;
    bool locationSwitching() const;
    bool locationSwitchPending() const;
    bool locationSwitchRunning() const;
    std::optional<LocationNotice> locationNotice() const;
    std::optional<LocationSessionFallbackNotice> locationSessionFallbackNotice() const;

    QCoro::Task<> measureLocationPings(QString source, bool force = false);
    std::optional<int> locationPingMs(const std::optional<QString>& code) const;
    const std::optional<PingRound>& locationPings() const;
    bool canRequestLocation() const;
    QCoro::Task<LocationRequestOutcome> requestLocation(LocationRequestInput input);

    // ==== The account side =====================================================

    const std::optional<QString>& clientToken() const;
    int sessionEpoch() const;
    const std::optional<AccountInfo>& account() const;
    const std::optional<QString>& accountEmail() const;
    // The account e-mail is confirmed; this Mac's name and OS as the sign-in calls send them.
    bool accountEmailVerified() const;
    const MacDeviceInfo& macDeviceInfo() const { return deviceInfo_.get(); }
    const std::optional<QString>& subscriptionUrl() const;
    bool sessionEnded() const;
    bool signedOut() const;
    // The sign-in notices shown behind the signed-out barrier.
    std::optional<QString> signInNotice() const;
    std::optional<QString> serverSignInNotice() const;
    std::optional<QString> revokedSignInNotice() const;
    std::optional<std::pair<QString, QString>> revokedSignInParts() const;
    std::optional<QString> supportSignInNotice() const;
    // The heartbeat's trial-offer lever (true until the server says otherwise).
    bool trialOfferAvailable() const;
    bool trialPromiseAllowed() const;
    bool verifyBonusPromiseAllowed() const;
    const std::optional<QString>& trialFailure() const;
    const std::optional<QString>& newAccountError() const;
    bool trialRunning() const;
    bool supportUnread() const;
    bool renewSheetOpen() const;
    // ---- the renew and checkout sheet ----
    // Set by the renew flow for its whole run: a second call does nothing and the shell holds its prompts.
    void setRenewSheetOpen(bool open);
    // The account's policy asks for the payment e-mail only after paying.
    bool paymentEmailAfterPay() const;
    bool familyPlanListed() const;
    const std::optional<QString>& paywallHeldForUpdate() const;
    const std::optional<QString>& trialErrorText() const;
    const TunnelCapability& tunnelCapability() const;
    const std::optional<TrialPaywallOutcome>& trialPaywallOutcome() const;
    bool billingScreenVisible() const;
    bool questTab() const;
    const std::optional<QString>& questTabTitle() const;
    // ---- quests, referrals and polls ----
    const std::optional<QuestSnapshot>& quest() const;
    bool questFetchFailed() const;
    // Reads the campaign again; without `force` not within 30 s of the last good read.
    QCoro::Task<> refreshQuest(QString source = QStringLiteral("таймер"), bool force = false);
    void noteQuestScreenOpened();
    void noteQuestClick(const QString& button, std::optional<int> index = std::nullopt,
                        std::optional<QString> result = std::nullopt);
    void noteQuestStyleIssue(const QString& part);
    QCoro::Task<QuestActionResult> startQuest();
    QCoro::Task<QuestActionResult> submitQuest(QuestTextMap answers);
    // Nothing when the link opened; otherwise the text key to show.
    QCoro::Task<std::optional<QString>> openQuestUrl(QString url);
    bool friendsQuestOpen() const;
    std::optional<QString> friendsTabTitle() const;
    const std::optional<ReferralState>& referral() const;
    bool referralLoading() const;
    bool referralFetchFailed() const;
    QCoro::Task<> refreshReferral(QString source, bool force = false);
    QCoro::Task<ReferralClaimResult> claimReferralCode(QString code);
    QCoro::Task<std::optional<ReferralClaimResult>> claimPendingInvite();
    void noteReferralShared();
    QCoro::Task<bool> copyToClipboard(QString text, QString what);
    QCoro::Task<std::optional<PollStatus>> fetchPoll();
    QCoro::Task<> answerPoll(QString answer);
    const std::optional<QString>& updateNotice() const;
    void setBillingScreenVisible(bool visible);

    // ---- telemetry transport, privacy, diagnostics, repair and attribution ----
    bool supportScreenVisible() const;
    void setSupportScreenVisible(bool visible);
    // The heartbeat runs; the support screen picks its polling pace by it.
    bool supportPulseActive() const;
    bool repairRunning() const;
    const std::optional<RepairPrepareOutcome>& repairOutcome() const;
    const std::optional<QString>& payInstallId() const;
    // The support message text: facts of this machine, then the newest app-log lines that fit.
    QString buildSupportDraft() const;
    QCoro::Task<> openLogs();
    // A new environment report (ignored while one is collected), then the browser re-check when one ran.
    QCoro::Task<> refreshEnvReport();
    bool envReportRunning() const;
    // The last environment report; none before the first collection.
    const std::optional<EnvReport>& envReport() const;
    // The session is kept in the owner-only file because no password store answers.
    bool keychainInFile() const;
    // The window is still to say so; it says it once, then marks it told.
    bool keychainFileNoticeDue() const;
    void markKeychainFileTold();

    QCoro::Task<bool> startTrial(bool newAccount = false);
    QCoro::Task<> refreshAccount();
    QCoro::Task<> refreshAfterPaymentSignal(bool settledByScreen = false);
    QCoro::Task<> checkUpdatesNow(QString source);
    QCoro::Task<> repairInstallation(QString source);
    QCoro::Task<bool> openContentUrl(QString url);
    QCoro::Task<> primePayInstallId();
    bool broadcastButtonUsable(const BroadcastNotice& notice) const;
    void dismissContent(const ContentDoc& doc);
    bool isContentDismissed(const ContentDoc& doc) const;
    bool hasUnreadNotices();
    // ---- the bell list ----
    QList<NoticeCard> notices() const;
    bool isNoticeRead(const QString& id) const;
    void markNoticesSeen();
    bool hasUpdateNotice() const;
    std::optional<BroadcastNotice> homeBroadcast() const;
    std::optional<ServiceNotice> homeSubNotice() const;
    bool installFilesMissing() const;
    void logContentClick(const QString& slot, const QString& blockId);
    void noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain);
    void noteBroadcastModalShown(const BroadcastNotice& notice);
    void noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason);
    void noteBroadcastBannerShown(const BroadcastNotice& notice);
    void hideBroadcastBanner(const BroadcastNotice& notice);
    void notePlansViewed(const QString& source = QStringLiteral("plans"));
    void onPulseUpdateFlag(const HeartbeatUpdateFlag& flag);
    void applySupportGate(const SupportGate& gate);
    void handleServiceNotices(const QList<ServiceNotice>& notices);
    void handleBroadcastNotices(const QList<BroadcastNotice>& list, bool fromBeat, const QString& source);
    void handlePulseNotices(const HeartbeatNotices& notices, const QString& source);
    void handlePulsePush(const std::optional<HeartbeatPush>& push);
    bool paymentOutstanding() const;
    void promptOffer(const PromoOffer& offer);
    bool questBadge() const;
    std::optional<QString> repairProblemText() const;
    void retryTrialPaywallAfterUpdate();
    void runBroadcastAction(const BroadcastNotice& notice, const QString& origin);
    bool shouldAutoOfferUpdate() const;
    std::optional<QString> siteDirectUrl() const;
    void openSiteDirect();
    void startAttribution();
    std::optional<QString> tgTabTitle() const;
    std::optional<QString> siteTitle() const;
    void updateDialogAccepted();
    void updateDialogDismissed();
    bool wasTrialAccount() const;
    // The system's notification permission is known to be denied.
    bool notificationsBlocked() const;
    // Opens the desktop's notification settings; false when none could be opened.
    QCoro::Task<bool> openNotificationSettings();
    void markSupportUnread();
    void clearSupportUnread();
    // The server ended the session; `where` names the reader that saw it.
    // `token` is the one the refused request carried: nothing happens when
    // it is given and is no longer the session's.
    QCoro::Task<> onSessionRevoked(std::optional<QString> where = std::nullopt,
                                   std::optional<SessionRevocation> revocation = std::nullopt,
                                   std::optional<QString> token = std::nullopt);
    QCoro::Task<> signOut();

    // ---- the account flows; they never throw: failures leave one text in authError ----
    const std::optional<QString>& authError() const;
    bool authBusy() const;
    bool authCodeBurned() const;
    const std::optional<int>& verifyBonusDays() const;
    QCoro::Task<bool> loginWithEmail(QString email, QString password);
    QCoro::Task<bool> registerEmail(QString email, QString password, std::optional<QString> inviteCode = std::nullopt);
    QCoro::Task<bool> verifyEmailCode(QString code);
    QCoro::Task<bool> recoverPassword(QString email);
    QCoro::Task<bool> resetPassword(QString code, QString newPassword);
    // Whether the confirmation mail was sent; nothing when the flow failed or did not run.
    QCoro::Task<std::optional<bool>> claimPaymentEmail(QString email);
    QCoro::Task<std::optional<EmailCheckResult>> checkPaymentEmail(QString email);
    // The paid-account switch guard of the sign-in screen.
    std::optional<QDateTime> paidUntilLostBySwitchTo(const QString& email) const;
    void noteLeavePaidAccount(bool switching, const QString& source);
    bool authCreatesNewAccount() const;
    bool newAccountErrorOffersSignIn() const;
    bool newAccountErrorWantsSupport() const;
    static bool emailMatchesMask(const QString& email, const QString& mask);
    // The device profile headers, "X-Tw-App" and "x-hwid" once the device id is known.
    HttpHeaders apiDeviceHeaders() const;

    // ---- promo offers and the start-up offer ----
    // The topic that owns this state.
    OffersTopic& offersTopic() { return *offersTopic_; }
    // The topic that owns the notices' state: trial, subscription and pulse notices, broadcasts.
    NoticesTopic& noticesTopic() { return *noticesTopic_; }
    // The topic that owns the quest, referral and quest tab state.
    QuestsTopic& questsTopic() { return *questsTopic_; }
    const std::optional<PromoOffer>& offer() const;
    bool offerLoaded() const;
    int offerAnswers() const;
    const OfferPolicy& offerPolicy() const;
    // Built on first use over the secure store.
    OfferStore& offerStore();
    // The personal offer with a session, else the public one; null on failure or when the session changed.
    QCoro::Task<std::optional<PromoOffer>> refreshOffer();
    QCoro::Task<OfferClaimOutcome> claimPublicOffer(QString claimToken);
    // The offer that may be shown now (the cached one before /offer answered in this run).
    QCoro::Task<std::optional<PromoOffer>> offerForDisplay();
    std::optional<PromoOffer> liveOfferForDisplayAt(const QDateTime& at) const;
    // The plan list's discount: null unless the policy applies offers to the showcase.
    std::optional<PromoOffer> showcaseOffer() const;
    QCoro::Task<> openOfferFromToast();
    void noteOfferShown(const QString& campaign);
    void noteOfferAccepted(const QString& campaign);
    void noteOfferDismissed(const QString& campaign);
    // The server refused this campaign's price (gone, revoked, not for this
    // account): every entry that offers a discount leaves it out from now on.
    void noteOfferRefused(const QString& campaign);
    bool offerRefused(const QString& campaign) const;
    void markOfferCampaignPaid(const QString& campaign);
    QCoro::Task<> maybeShowStartupOffer();

    // ---- payment signals and the plans anchor ----
    void markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode = std::nullopt,
                            std::optional<QString> planTitle = std::nullopt);
    void markPaymentSettled();
    void notePaySucceeded(const QString& planCode, const QString& planTitle,
                          const std::optional<QDateTime>& paidUntil = std::nullopt);
    std::optional<RecentPay> recentPayment() const;
    const LastPayMemory& lastPay() const;
    const std::optional<PendingPayment>& pendingPayment() const;
    QCoro::Task<> noteEmailAfterPayNeeded();
    void trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId = std::nullopt,
                  TelemetryLevel level = TelemetryLevel::info);
    void notePayClicked(const QString& source);
    void noteCheckoutStarted(const QString& source);
    void noteEmailStep(const QString& result);
    void noteEmailAfterPay(const QString& result);
    void noteEmailSuggestionApplied();
    std::shared_ptr<BillingApiClient> billingClient();
    PlansCache& plansCache();
    QCoro::Task<> refreshPlanAnchor();

    // ---- server content documents ----
    std::optional<ContentDoc> serverDoc(const QString& slot) const;
    std::optional<ContentDoc> tgDoc() const;
    std::optional<ContentDoc> siteDoc() const;
    std::optional<ContentDoc> device2Doc() const;
    bool tgTabVisible() const;
    bool siteVisible() const;
    bool device2Visible() const;
    // The "paywall" document when it has at least one block.
    std::optional<ContentDoc> paywallDoc() const;
    void noteServerDocAction(const QString& slot, ContentAction action);
    void noteServerDocOpened(const QString& slot);
    void noteTgScreenOpened();

    // ==== The support tab ======================================================

    // The API's base address every client starts from (the pipeline moves it to the active host).
    QString apiBase() const;
    bool signedOutBarrier() const;
    // The highest support message id the heartbeat or the push link announced.
    std::optional<qint64> supportLastMessageId() const;
    // A known gate is closed.
    bool supportBlocked() const;
    const std::optional<SupportGate>& supportGate() const;
    int supportGateRev() const;
    bool chatActionRunning() const;
    std::optional<QString> chatActionResult(const QString& id) const;
    // Carries out one of support's action buttons once: nothing when its id already ran, another
    // action runs, the kind is unknown, or the session changed during the offer check.
    QCoro::Task<std::optional<SupportActionOutcome>> runChatAction(ChatAction action);

    // ==== The clocks, timers and browser that screens with timed steps of their own share ====

    MicroTime now() const { return ports_.now(); }
    QDateTime nowUtc() const;
    QTimeZone localZone() const { return ports_.localZone(); }
    Millis uptime() const { return ports_.monotonicNowPort(); }
    TimerFactory timerFactory() const { return ports_.timerFactoryPort; }
    // Hands a page to the system's browser; false when none started.
    QCoro::Task<bool> openUrlInBrowser(QString url);
    // Brings the window to the front (an update that must be installed asks for it).
    QCoro::Task<> restoreWindow();

signals:
    // The change notification the screens rebuild on.
    void changed();
    // The traffic figures (rates and session totals) changed. Only the views
    // that show them listen: a busy tunnel changes them every second, and
    // that must not send every screen over the whole controller again.
    void trafficChanged();

private:
    using QObject::event;

    // ---- the hub ----
    AppLog& appLog() { return *log_; }
    const AppLog& appLog() const { return *log_; }
    AppLogHost appLogHost();
    // What the lifecycle is handed of the controller.
    LifecycleHost lifecycleHost();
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
    QuestsHost questsHost();
    AccountHost accountHost();
    void addAccountSessionHost(AccountHost& hub);
    TelemetryHost telemetryHost();
    NodePickerHooks nodePickerHooks();
    TunnelWatchHooks tunnelWatchHooks();
    // What the connection session's road, attempts, machine reactions,
    // verification and reach probes are handed of the controller.
    void connectRoadHooks(ConnectionSessionHooks& hooks);
    // What the connection session's core start, stop, exit and log are handed of the controller.
    void fillCoreRunHooks(ConnectionSessionHooks& hooks);
    // What its failover is handed of the controller.
    void fillFailoverHooks(ConnectionSessionHooks& hooks);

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
    // Before the state and the services, so it goes last: work that resumes
    // while they are taken down still finds the attempt it counts in. Its
    // chain lets go in the destructor, while everything it reads still exists.
    std::unique_ptr<ConnectionSession> session_;

    std::unique_ptr<TrafficCounters> hub_;
    std::unique_ptr<Preferences> prefs_;
    std::unique_ptr<SettingsStore> settings_;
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
    TelemetryRedactor telemetryRedactor_ = TelemetryRedactor::forApp();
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

};
