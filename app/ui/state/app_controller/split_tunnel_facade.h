// The controller's functions of split tunnel, Telegram and the browser check.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;
struct SocksCredentials;
struct SplitTunnelRules;
struct TelegramProxyAddOutcome;
struct BrowserExtLaunchPlan;
enum class BrowserExtLaunch;
struct BrowserExtensionVerdict;

class SplitTunnelFacade : public FacadeBase<SplitTunnelFacade> {
public:
    SplitTunnelRules effectiveSplitTunnel() const;
    const SplitTunnelRules& splitTunnel() const;

    // A rules change made while connected waits for a reconnect to take effect.
    bool splitTunnelReconnectRequired() const;
    QCoro::Task<> setSplitTunnel(SplitTunnelRules rules);
    // Calls `slot` while `context` lives when what the split-tunnel tab shows
    // moves: the user's rules, the server lists, the need of a reconnect or
    // the connection's state.
    void connectSplitTunnelFacts(const QObject* context, const std::function<void()>& slot);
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
    // Calls `slot` while `context` lives when a browser check took another `browserVerdict`.
    void connectBrowserVerdictChanged(const QObject* context, const std::function<void()>& slot);
    bool browserFixedNoticeUp() const;
    bool telegramFixedNoticeUp() const;

    // The Telegram set-up connects the VPN first.
    bool tgProxyConnecting() const;

protected:
    SplitTunnelFacade() = default;
    ~SplitTunnelFacade() = default;
    SplitTunnelFacade(const SplitTunnelFacade&) = delete;
    SplitTunnelFacade& operator=(const SplitTunnelFacade&) = delete;
};
