#include "ui/state/app_controller/ports.h"

#include "core/backend_endpoints.h"
#include "core/state_error.h"
#include "platform/api_http_io.h"
#include "platform/app_log_file_io.h"
#include "platform/app_paths.h"
#include "platform/browser_launch_io.h"
#include "platform/browser_probe_io.h"
#include "platform/card_sources_io.h"
#include "platform/clash_api_io.h"
#include "platform/clock_store_io.h"
#include "platform/device_profile_io.h"
#include "platform/doh_resolve_io.h"
#include "core/host_resolve_io.h"
#include "platform/host_lookup_io.h"
#include "platform/launch_counter_io.h"
#include "platform/mac/mac_network.h"
#include "platform/mac/mac_os_facts.h"
#include "platform/network_change_io.h"
#include "platform/os_version_io.h"
#include "platform/push_socket_io.h"
#include "platform/reach_dialer_io.h"
#include "platform/system_dns_io.h"
#include "platform/system_toast_io.h"
#include "platform/telegram_link_io.h"
#include "platform/telegram_proxy_io.h"
#include "platform/update_state_io.h"
#include "platform/url_opener_io.h"
#include "core/node_reach_probe.h"
#include "core/platform_ports.h"

#include "tarnwick/build_settings.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

template <typename F, typename D>
void bind(F& port, D binding)
{
    if (!port)
        port = std::move(binding);
}

// The first address of a node host, as the pinger asks for one.
QCoro::Task<std::optional<QString>> firstAddressOf(std::function<QCoro::Task<QStringList>(QString)> lookup,
                                                   QString host)
{
    const QStringList addresses = co_await lookup(std::move(host));
    if (addresses.isEmpty())
        co_return std::nullopt;
    co_return addresses.first();
}

// The system clipboard of the running application (an offscreen one in tests).
QCoro::Task<> setClipboardText(QString text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw StateError(QStringLiteral("no clipboard without a display"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw StateError(QStringLiteral("no clipboard"));
    clipboard->setText(text);
    co_return;
}

QCoro::Task<QStringList> resolveIpv4Set(QString host)
{
    QStringList out;
    const QList<QHostAddress> addresses = co_await resolveWithSystem(host);
    for (const QHostAddress& address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            out << address.toString();
    co_return out;
}

QString userAgent()
{
    return QStringLiteral("Tarnwick/") + QString::fromLatin1(build_settings::kAppVersion) + QStringLiteral(" (macOS; ") +
           QString::fromLatin1(build_settings::kPlatformTag) + QLatin1Char(')');
}

}  // namespace

QCoro::Task<> AppControllerPorts::noWindow()
{
    throw StateError(QStringLiteral("no window"));
    co_return;
}

ApiHttpFunction AppControllerPorts::defaultPulseHttp()
{
    return [](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
        return ::pulseHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
    };
}

NotificationAuthHooks AppControllerPorts::defaultNotificationAuthHooks()
{
    return ::notificationAuthHooks();
}

AppControllerPorts AppControllerPorts::withDefaults(AppControllerPorts p)
{
    bind(p.backendHostProbePort, [](int timeoutMs) {
        return hostResolves(BackendEndpoints::instance().activeHost(), Millis(timeoutMs), resolveWithSystem);
    });
    bind(p.hasAnyUplinkPort, [] { return hasAnyUplink(); });
    bind(p.describeUplinkPort, [] { return describeUplink(); });
    bind(p.probePrimaryEndpoint, [] { return ::probePrimaryEndpoint(); });
    bind(p.resolveNodeAddressSetPort, resolveIpv4Set);
    bind(p.readCardIpv4SourcesPort, [](Millis limit) { return readCardIpv4Sources(limit); });
    bind(p.reachDialerPort, systemReachDialer());
    bind(p.fastCheckProbePort, [dialer = p.reachDialerPort, timers = p.timerFactoryPort](
                                   QHostAddress address, int port, QString sni, QHostAddress source) {
        return probeFastCheckPair(std::move(address), port, std::move(sni), std::move(source), dialer, timers);
    });
    bind(p.dohResolvePort, [](QString host, QStringList sources) {
        return resolveIpv4ViaDoh(std::move(host), std::move(sources));
    });
    {
        // Two tries per node, 2 s per connect, 8 at a time: the pinger's own defaults.
        LocationPingTools tools;
        tools.dialer = p.reachDialerPort;
        tools.timers = p.timerFactoryPort;
        tools.resolve = [lookup = p.resolveNodeAddressSetPort](QString host) {
            return firstAddressOf(lookup, std::move(host));
        };
        tools.readCards = [cards = p.readCardIpv4SourcesPort] { return cards(kCardListingLimit); };
        tools.doh = p.dohResolvePort;
        bind(p.measureLocationPingsPort, [tools, pinger = std::make_shared<std::unique_ptr<LocationPinger>>()](
                                             QList<ServerLocation> locations, bool vpnOn, QString currentHost) {
            if (!*pinger)
                *pinger = std::make_unique<LocationPinger>(tools);
            return (*pinger)->measure(std::move(locations), vpnOn, std::move(currentHost));
        });
    }
    bind(p.chooseSystemBypassDnsPort, [] { return chooseSystemBypassDns(); });
    bind(p.readSystemDnsAdaptersPort, [](Millis limit) { return readSystemDnsAdapters(limit); });
    bind(p.allocateClashEndpointPort, [] { return allocateClashApiEndpoint(); });
    bind(p.readCoreLogTailPort, [](CoreLogTailRead request) { return readCoreLogTail(std::move(request)); });
    bind(p.tunnelProbePort, [timers = p.timerFactoryPort](int limitMs) {
        TunnelProbeSettings settings = TunnelProbeSettings::fromBuild();
        settings.timers = timers;
        return timedTunnelProbe(limitMs, std::move(settings));
    });
    bind(p.directProbePort, [timers = p.timerFactoryPort, uptime = p.monotonicNowPort](QString baseUrl,
                                                                                      ApiHttpFunction http) {
        DirectProbeOptions options;
        options.http = std::move(http);
        options.timers = timers;
        options.stopwatch = uptime;
        return directApiProbe(std::move(baseUrl), std::move(options));
    });
    bind(p.nodeReachProbePort, [dialer = p.reachDialerPort, timers = p.timerFactoryPort,
                                uptime = p.monotonicNowPort](QString host, quint16 port, QString sni) {
        NodeReachOptions options;
        options.lookup = systemHostLookup;
        options.dialer = dialer;
        options.timers = timers;
        options.uptime = uptime;
        return probeNodeReach(std::move(host), port, std::move(sni), std::move(options));
    });
    // Before a start only the TCP port is asked: no handshake with a node that may not be used.
    bind(p.nodeReachProbePrePort, [dialer = p.reachDialerPort, timers = p.timerFactoryPort,
                                   uptime = p.monotonicNowPort](QString host, quint16 port, QString sni) {
        NodeReachOptions options;
        options.tls = false;
        options.lookup = systemHostLookup;
        options.dialer = dialer;
        options.timers = timers;
        options.uptime = uptime;
        return probeNodeReach(std::move(host), port, std::move(sni), std::move(options));
    });
    bind(p.showSystemToastPort, [](QString title, QString body, std::function<void()> onClick) {
        return showSystemToast(std::move(title), std::move(body), std::move(onClick));
    });
    bind(p.flashTaskbarPort, [] { return flashTaskbar(); });
    bind(p.stopTaskbarFlashPort, [] { return stopTaskbarFlash(); });
    bind(p.setUnknownBalloonClickHandlerPort, [](std::function<void()> onClick) {
        setUnknownBalloonClickHandler(std::move(onClick));
    });
    // The handshake limit and the ping run on the controller's timers.
    bind(p.connectPushSocketPort, [timers = p.timerFactoryPort](QUrl url, QString token) {
        return connectPushSocket(std::move(url), std::move(token), timers);
    });
    bind(p.collectBrowserExtensionsPort, [](Millis limit) { return collectBrowserExtensions(limit); });
    bind(p.readBrowserProxyPoliciesPort, [](Millis budget) { return readBrowserProxyPolicies(budget); });
    bind(p.startBrowserPort, [](QString browser, QString address, QString profile) {
        return startBrowser(std::move(browser), std::move(address), std::move(profile));
    });
    bind(p.snapshotTelegramConnectionsPort, [](Millis budget, std::function<void(const QString&)> onIssue) {
        return snapshotTelegramConnections(budget, std::move(onIssue));
    });
    bind(p.openTelegramLinkPort, [](QString link) { return openTelegramLink(std::move(link)); });
    bind(p.telegramDesktopInstalledPort, [] { return answer(telegramDesktopInstalled()); });
    bind(p.openUrlPort, [](QString url) { return openUrl(std::move(url)); });
    bind(p.openLogsFolderPort, [] { return openLogsFolder(); });
    bind(p.appendAppLog, [](const QString& line) { ::appendAppLog(line); });
    bind(p.flushAppLog, [] { return ::flushAppLog(); });
    bind(p.bumpLaunchCount, [] {
        return answer(LaunchCounter(AppPaths::resolve().value_or(QString())).bumpLaunchCount());
    });
    bind(p.inspectSystemClock,
         [] { return answer(ClockStore(AppPaths::resolve().value_or(QString())).inspectSystemClock()); });
    bind(p.secondsSinceBoot, [] { return macSecondsSinceBoot(); });
    bind(p.osVersionHeader, [] { return ::osVersionHeader(); });
    bind(p.osDisplayName, [] { return platformOsDisplayName(); });
    bind(p.osName, [] { return platformOsName(); });
    bind(p.processArch, [] { return ::processArch(); });
    bind(p.readStartupUpdateAttemptPort, [] { return readStartupUpdateAttempt(); });
    bind(p.writeStartupUpdateAttemptPort,
         [](std::optional<StartupUpdateAttempt> marker) { return writeStartupUpdateAttempt(std::move(marker)); });
    bind(p.setClipboardPort, [](QString text) { return setClipboardText(std::move(text)); });
    bind(p.deviceHeaders, [] {
        // Built once per process and shared by every client.
        static const HttpHeaders headers = deviceProfileHeaders(userAgent());
        return headers;
    });
    return p;
}
