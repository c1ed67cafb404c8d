// The browser proxy-extension check, its recheck and its notice.
#include "ui/state/app_controller.h"

void AppController::checkBrowserExtensions() {}

QCoro::Task<> AppController::runBrowserCheck(bool, BrowserCheckSource, std::optional<BrowserRecheckTrigger>)
{
    co_return;
}

void AppController::syncBrowserRecheck(Millis)
{
    hub_.laterTopicCalls << QStringLiteral("syncBrowserRecheck");
}

void AppController::stopBrowserRecheck()
{
    hub_.laterTopicCalls << QStringLiteral("stopBrowserRecheck");
}

void AppController::browserRecheckOnFocus() {}

QCoro::Task<> AppController::reportBrowserExtensions(BrowserExtensionVerdict)
{
    co_return;
}

void AppController::logBrowserVerdict(const BrowserExtensionVerdict&) {}

void AppController::logBrowserUnread(const BrowserExtensionVerdict&) {}

void AppController::finishBrowserCheck(const std::optional<QString>&, bool, Millis,
                                       std::optional<BrowserRecheckTrigger>)
{
}

void AppController::showBrowserFixedNotice() {}

bool AppController::browserExtNoticeVisible() const
{
    return false;
}

void AppController::onBrowserExtActionTapped() {}

bool AppController::browserExtDirectLaunchAvailable() const
{
    return false;
}

BrowserExtLaunchPlan AppController::browserExtLaunchPlan() const
{
    return BrowserExtLaunchPlan{{}, QStringLiteral("chrome://extensions"), {}, false};
}

QCoro::Task<BrowserExtLaunch> AppController::launchBrowserExtensionSwitch(QString)
{
    co_return BrowserExtLaunch::copiedOnly;
}
