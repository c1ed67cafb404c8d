#include "platform/browser_launch_io.h"

QCoro::Task<bool> startBrowser(QString browser, QString address, QString profile,
                               std::shared_ptr<ProcessRunner> runner)
{
    auto args = macBrowserOpenArguments(browser, address, profile);
    if (!args)
        co_return false;
    const MacOpenResult result = co_await runMacOpen(*args, std::move(runner));
    co_return result.status == MacOpenStatus::opened || result.status == MacOpenStatus::timedOut;
}
