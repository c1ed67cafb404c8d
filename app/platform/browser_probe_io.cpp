#include "platform/browser_probe_io.h"

QCoro::Task<BrowserExtensionReport> collectBrowserExtensions(Millis)
{
    BrowserExtensionReport report;
    report.notes = QStringList{QStringLiteral("не Windows: браузеры не опрашиваются")};
    co_return report;
}

QCoro::Task<std::optional<BrowserPolicyReport>> readBrowserProxyPolicies(Millis)
{
    co_return std::nullopt;
}
