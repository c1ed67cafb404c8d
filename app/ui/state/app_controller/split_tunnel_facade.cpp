// The controller functions of split tunnel, Telegram and the browser check:
// each forwards to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/split_tunnel_topic.h"

#include "platform/telegram_socks_io.h"

SplitTunnelRules SplitTunnelFacade::effectiveSplitTunnel() const
{
    return self().splitTunnelTopic_->effectiveRules();
}

const SplitTunnelRules& SplitTunnelFacade::splitTunnel() const
{
    return self().splitTunnelTopic_->rules();
}

bool SplitTunnelFacade::splitTunnelReconnectRequired() const
{
    return self().splitTunnelTopic_->reconnectRequired();
}

QCoro::Task<> SplitTunnelFacade::setSplitTunnel(SplitTunnelRules rules)
{
    return self().splitTunnelTopic_->setRules(std::move(rules));
}

void SplitTunnelFacade::connectSplitTunnelFacts(const QObject* context, const std::function<void()>& slot)
{
    SplitTunnelTopic* splitTunnel = self().splitTunnelTopic_.get();
    QObject::connect(splitTunnel, &SplitTunnelTopic::rulesChanged, context, slot);
    QObject::connect(splitTunnel, &SplitTunnelTopic::serverListsChanged, context, slot);
    QObject::connect(splitTunnel, &SplitTunnelTopic::reconnectRequiredChanged, context, [slot](bool) { slot(); });
    QObject::connect(self().session_.get(), &ConnectionSession::connectionStateChanged, context,
                     [slot](VpnConnectionState, std::optional<VpnConnectionState>) { slot(); });
}

void SplitTunnelFacade::connectBrowserVerdictChanged(const QObject* context, const std::function<void()>& slot)
{
    QObject::connect(self().splitTunnelTopic_.get(), &SplitTunnelTopic::browserVerdictChanged, context, slot);
}

QCoro::Task<TelegramProxyAddOutcome> SplitTunnelFacade::addTelegramProxy()
{
    return self().splitTunnelTopic_->addTelegramProxy();
}

int SplitTunnelFacade::telegramSocksPort() const
{
    return self().splitTunnelTopic_->telegramSocksPort();
}

std::optional<SocksCredentials> SplitTunnelFacade::telegramSocksCredentials() const
{
    return self().splitTunnelTopic_->telegramSocksCredentials();
}

bool SplitTunnelFacade::telegramProxyNoticeVisible() const
{
    return self().splitTunnelTopic_->telegramProxyNoticeVisible();
}

bool SplitTunnelFacade::telegramFixedNoticeUp() const
{
    return self().splitTunnelTopic_->telegramFixedNoticeUp();
}

bool SplitTunnelFacade::tgProxyConnecting() const
{
    return self().splitTunnelTopic_->tgProxyConnecting();
}

bool SplitTunnelFacade::browserExtNoticeVisible() const
{
    return self().splitTunnelTopic_->browserExtNoticeVisible();
}

void SplitTunnelFacade::onBrowserExtActionTapped()
{
    self().splitTunnelTopic_->onBrowserExtActionTapped();
}

bool SplitTunnelFacade::browserExtDirectLaunchAvailable() const
{
    return self().splitTunnelTopic_->browserExtDirectLaunchAvailable();
}

BrowserExtLaunchPlan SplitTunnelFacade::browserExtLaunchPlan() const
{
    return self().splitTunnelTopic_->browserExtLaunchPlan();
}

QCoro::Task<BrowserExtLaunch> SplitTunnelFacade::launchBrowserExtensionSwitch(QString source)
{
    return self().splitTunnelTopic_->launchBrowserExtensionSwitch(std::move(source));
}

const BrowserExtensionVerdict& SplitTunnelFacade::browserVerdict() const
{
    return self().splitTunnelTopic_->browserVerdict();
}

bool SplitTunnelFacade::browserFixedNoticeUp() const
{
    return self().splitTunnelTopic_->browserFixedNoticeUp();
}
