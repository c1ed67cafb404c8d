// The controller functions of split tunnel, Telegram and the browser check:
// each forwards to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/split_tunnel_topic.h"

#include "platform/telegram_socks_io.h"

SplitTunnelRules AppController::effectiveSplitTunnel() const
{
    return splitTunnelTopic_->effectiveRules();
}

const SplitTunnelRules& AppController::splitTunnel() const
{
    return splitTunnelTopic_->rules();
}

bool AppController::splitTunnelReconnectRequired() const
{
    return splitTunnelTopic_->reconnectRequired();
}

QCoro::Task<> AppController::setSplitTunnel(SplitTunnelRules rules)
{
    return splitTunnelTopic_->setRules(std::move(rules));
}

QCoro::Task<TelegramProxyAddOutcome> AppController::addTelegramProxy()
{
    return splitTunnelTopic_->addTelegramProxy();
}

int AppController::telegramSocksPort() const
{
    return splitTunnelTopic_->telegramSocksPort();
}

std::optional<SocksCredentials> AppController::telegramSocksCredentials() const
{
    return splitTunnelTopic_->telegramSocksCredentials();
}

bool AppController::telegramProxyNoticeVisible() const
{
    return splitTunnelTopic_->telegramProxyNoticeVisible();
}

bool AppController::telegramFixedNoticeUp() const
{
    return splitTunnelTopic_->telegramFixedNoticeUp();
}

bool AppController::tgProxyConnecting() const
{
    return splitTunnelTopic_->tgProxyConnecting();
}

bool AppController::browserExtNoticeVisible() const
{
    return splitTunnelTopic_->browserExtNoticeVisible();
}

void AppController::onBrowserExtActionTapped()
{
    splitTunnelTopic_->onBrowserExtActionTapped();
}

bool AppController::browserExtDirectLaunchAvailable() const
{
    return splitTunnelTopic_->browserExtDirectLaunchAvailable();
}

BrowserExtLaunchPlan AppController::browserExtLaunchPlan() const
{
    return splitTunnelTopic_->browserExtLaunchPlan();
}

QCoro::Task<BrowserExtLaunch> AppController::launchBrowserExtensionSwitch(QString source)
{
    return splitTunnelTopic_->launchBrowserExtensionSwitch(std::move(source));
}

const BrowserExtensionVerdict& AppController::browserVerdict() const
{
    return splitTunnelTopic_->browserVerdict();
}

bool AppController::browserFixedNoticeUp() const
{
    return splitTunnelTopic_->browserFixedNoticeUp();
}
