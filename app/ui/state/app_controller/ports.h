// Every operating-system service the controller uses, as a replaceable
// function with its default binding. Nothing in the app replaces the
// defaults; tests do, and another platform would. Ports of the other
// platform (the tunnel-adapter lifetime and its signals) have no work here.
//
// Until the main window and the start-at-login entry bind their own
// functions, the window ports answer that there is no
// window and the autostart port reports no login item and fails every switch
// (never a claimed success). The toast ports are the "tarnwick/notify"
// channel's functions, which degrade to "not shown" without the window program.
#pragma once

#include "core/browser_extensions.h"
#include "core/bypass_dns.h"
#include "core/clock_check.h"
#include "core/fast_check.h"
#include "core/http_result.h"
#include "core/location_ping.h"
#include "core/telegram_proxy.h"
#include "core/timers.h"
#include "core/trial_api.h"
#include "core/update_state.h"
#include "platform/core_log_tail_io.h"
#include "platform/net_probes_io.h"
#include "ui/state/app_controller/installer_log_hooks.h"
#include "ui/state/app_controller/log_stamp.h"
#include "core/core_log_stream.h"
#include "core/dns_remote.h"
#include "core/env_report.h"
#include "core/http_result.h"
#include "core/json_read.h"
#include "core/notification_auth.h"
#include "core/offer_api.h"
#include "core/pay_checks.h"
#include "core/push_link.h"
#include "core/sinks.h"
#include "core/system_toasts.h"
#include "core/time_limit.h"
#include "core/wintun_lifetime_owner.h"
#include "platform/diagnostic_http_io.h"
#include "platform/mac/mac_install_token.h"
#include "core/secure_storage.h"
#include "platform/system_toast_io.h"
#include "ui/content/content_store.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The node reach probe's result.
class NodeReachResult;
class DmgUpdatePlatform;

struct AppControllerPorts {
    // ---- time -------------------------------------------------------------
    // Now, to the microsecond, and the zone local times are written in.
    std::function<MicroTime()> now = systemMicroNow;
    std::function<QTimeZone()> localZone = [] { return QTimeZone::systemTimeZone(); };
    TimerFactory timerFactoryPort = defaultTimerFactory();
    UptimeClock coreLogClockPort = defaultUptimeClock();
    UptimeClock monotonicNowPort = defaultUptimeClock();
    std::function<qint64()> networkReadyClockPort = [] { return defaultUptimeClock()().count(); };

    // ---- network and backend ---------------------------------------------
    ApiHttpFunction pulseHttpPort = defaultPulseHttp();
    // Whether the active API host name resolves within the milliseconds.
    std::function<QCoro::Task<bool>(int timeoutMs)> backendHostProbePort;
    std::function<QCoro::Task<bool>()> hasAnyUplinkPort;
    std::function<QCoro::Task<std::optional<QString>>()> describeUplinkPort;
    std::function<QCoro::Task<bool>()> probePrimaryEndpoint;
    std::function<QCoro::Task<QStringList>(QString host)> resolveNodeAddressSetPort;
    std::function<QCoro::Task<QList<QHostAddress>>(Millis limit)> readCardIpv4SourcesPort;
    // The TCP connects and handshakes of the reach probes and the location pings.
    std::shared_ptr<ReachDialer> reachDialerPort;
    // One location ping round (the pinger, built on first use over the ports above).
    std::function<QCoro::Task<std::optional<PingRound>>(QList<ServerLocation> locations, bool vpnOn,
                                                        QString currentHost)>
        measureLocationPingsPort;
    // The fast check's probe of one node address from one card source.
    FastCheckPairProbe fastCheckProbePort;
    std::function<QCoro::Task<std::optional<QString>>(QString host, QStringList sources)> dohResolvePort;
    std::function<QCoro::Task<BypassDnsChoice>()> chooseSystemBypassDnsPort;
    std::function<QCoro::Task<QList<SystemDnsAdapter>>(Millis limit)> readSystemDnsAdaptersPort;
    std::function<QCoro::Task<NodeReachResult>(QString host, quint16 port, QString sni)> nodeReachProbePort;
    std::function<QCoro::Task<NodeReachResult>(QString host, quint16 port, QString sni)> nodeReachProbePrePort;

    // ---- the core ----------------------------------------------------------
    std::function<QCoro::Task<QString>()> allocateClashEndpointPort;
    std::function<QCoro::Task<std::optional<QString>>(CoreLogTailRead request)> readCoreLogTailPort;
    std::function<QCoro::Task<bool>()> isElevatedPort = [] { return answer(true); };
    // The hedged probe through the tunnel, with its time limit in ms.
    std::function<QCoro::Task<ProbeOutcome>(int limitMs)> tunnelProbePort;
    // The service probed outside the tunnel over `http`: the main site and the
    // host of `baseUrl` (the subscription's); nothing when there is no target.
    std::function<QCoro::Task<std::optional<ProbeOutcome>>(QString baseUrl, ApiHttpFunction http)> directProbePort;

    // ---- window, toasts, notifications -----------------------------------
    std::function<QCoro::Task<bool>()> isWindowFocusedPort = [] { return answer(false); };
    std::function<QCoro::Task<bool>()> isWindowVisiblePort = [] { return answer(false); };
    std::function<QCoro::Task<>()> showWindowPort = noWindow;
    std::function<QCoro::Task<SystemToastResult>(QString title, QString body, std::function<void()> onClick)>
        showSystemToastPort;
    std::function<QCoro::Task<TaskbarFlashResult>()> flashTaskbarPort;
    std::function<QCoro::Task<>()> stopTaskbarFlashPort;
    std::function<void(std::function<void()> onClick)> setUnknownBalloonClickHandlerPort;
    NotificationAuthHooks notificationAuthHooks = defaultNotificationAuthHooks();
    PushConnector connectPushSocketPort;

    // ---- start at login ----------------------------------------------------
    std::function<QCoro::Task<bool>()> autostartEnabledPort = [] { return answer(false); };
    std::function<QCoro::Task<bool>()> autostartDecidedPort = [] { return answer(false); };
    std::function<QCoro::Task<bool>(bool enabled)> setAutostartEnabledPort = [](bool) { return answer(false); };
    std::function<QCoro::Task<>()> markAutostartDecidedPort = [] { return done(); };
    std::function<QCoro::Task<bool>()> refreshAutostartTaskPort = [] { return answer(false); };
    // The mechanism's name and the detail of its last failure ("" after success).
    std::function<QString()> autostartMechanismPort = [] { return QString(); };
    std::function<QString()> autostartFailureDetailPort = [] { return QString(); };

    // ---- environment, browsers, Telegram, links ----------------------------
    std::function<QCoro::Task<EnvReport>()> envProbePort = [] { return answer(EnvReport{}); };
    // Whether the session is kept in the owner-only file for lack of a password store.
    std::function<QCoro::Task<bool>()> keychainInFilePort = [] { return answer(false); };
    std::function<QCoro::Task<BrowserExtensionReport>(Millis limit)> collectBrowserExtensionsPort;
    std::function<QCoro::Task<std::optional<BrowserPolicyReport>>(Millis budget)> readBrowserProxyPoliciesPort;
    // Who holds the browsers' proxy, from what the two probes read.
    std::function<BrowserExtensionVerdict(const std::optional<BrowserExtensionReport>& report,
                                          const std::optional<BrowserPolicyReport>& policy)>
        decideBrowserProxyPort = decideBrowserExtensions;
    std::function<QCoro::Task<bool>(QString browser, QString address, QString profile)> startBrowserPort;
    std::function<QCoro::Task<QList<TelegramConnection>>(Millis budget, std::function<void(const QString&)> onIssue)>
        snapshotTelegramConnectionsPort;
    std::function<QCoro::Task<bool>(QString link)> openTelegramLinkPort;
    std::function<QCoro::Task<bool>()> telegramDesktopInstalledPort;
    std::function<QCoro::Task<bool>(QString url)> openUrlPort;
    // Shows the app's log folder in the file manager; false when none did.
    std::function<QCoro::Task<bool>()> openLogsFolderPort;
    // The installer log of the last update (finds none by default).
    InstallerLogHooks installerLog;

    // ---- the other platform's tunnel adapter -------------------------------
    std::function<std::shared_ptr<WintunLifetimeOwner>(WintunTraceHook onTrace, UptimeClock clock, TimerFactory timers)>
        createWintunLifetimeOwnerPort = [](WintunTraceHook onTrace, UptimeClock clock, TimerFactory timers) {
            return std::make_shared<WintunLifetimeOwner>(std::make_shared<NoopWintunLifetimeNativeBackend>(),
                                                         std::move(onTrace), std::move(clock), std::move(timers));
        };
    // What the machine says after an adapter death (a foreign VPN, a reboot
    // owed); nothing to say here, at once.
    std::function<QCoro::Task<AdapterDeathMachineSignals>()> readAdapterDeathSignalsPort = readAdapterDeathMachineSignals;

    // ---- machine facts and the app log file --------------------------------
    std::function<void(const QString& line)> appendAppLog;
    std::function<QCoro::Task<>()> flushAppLog;
    std::function<QCoro::Task<qint64>()> bumpLaunchCount;
    std::function<QCoro::Task<ClockCheck>()> inspectSystemClock;
    std::function<std::optional<int64_t>()> secondsSinceBoot;
    // The "X-Tw-OS" value ("" when unknown), the display name of the OS
    // version and the processor word of this build.
    std::function<QString()> osVersionHeader;
    std::function<QString()> osDisplayName;
    // The system's name and version for the logs ("Debian GNU/Linux 12").
    std::function<QString()> osName;
    std::function<QString()> processArch;
    // The device profile headers of every API client.
    std::function<HttpHeaders()> deviceHeaders;

    // ---- update orchestration ----
    // The install hand-off marker: none when there is none; an unreadable one throws.
    std::function<QCoro::Task<std::optional<StartupUpdateAttempt>>()> readStartupUpdateAttemptPort;
    // None deletes it; false on any error.
    std::function<QCoro::Task<bool>(std::optional<StartupUpdateAttempt>)> writeStartupUpdateAttemptPort;
    // Downloads, inspects and installs the update's disk image; none builds this platform's own.
    std::shared_ptr<DmgUpdatePlatform> dmgUpdatePlatformPort;

    // ---- quests and referrals ----
    // Puts the text on the system clipboard; throws when it cannot.
    std::function<QCoro::Task<>(QString text)> setClipboardPort;

    // Fills every port left empty above with its default binding.
    static AppControllerPorts withDefaults(AppControllerPorts ports);

    template <typename T>
    static QCoro::Task<T> answer(T value)
    {
        co_return value;
    }
    static QCoro::Task<> done() { co_return; }

private:
    // Fails with StateError "no window".
    static QCoro::Task<> noWindow();
    static ApiHttpFunction defaultPulseHttp();
    static NotificationAuthHooks defaultNotificationAuthHooks();
};
