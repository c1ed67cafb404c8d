#include "core/browser_extensions.h"

std::optional<QString> safeBrowserProfileName(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || name.size() > 64 || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' '
                        || u == '-' || u == '.' || u == '_';
        if (!ok)
            return std::nullopt;
    }
    return name;
}

QString wire(BrowserProxyHolder holder)
{
    switch (holder) {
    case BrowserProxyHolder::none:
        return QStringLiteral("none");
    case BrowserProxyHolder::extension:
        return QStringLiteral("extension");
    case BrowserProxyHolder::policy:
        return QStringLiteral("policy");
    case BrowserProxyHolder::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString wire(BrowserCheckSource source)
{
    switch (source) {
    case BrowserCheckSource::startup:
        return QStringLiteral("startup");
    case BrowserCheckSource::recheck:
        return QStringLiteral("recheck");
    case BrowserCheckSource::session:
        break;
    }
    return QStringLiteral("session");
}

QString wire(BrowserCheckWhy why)
{
    switch (why) {
    case BrowserCheckWhy::noBrowsers:
        return QStringLiteral("no_browsers");
    case BrowserCheckWhy::noProfiles:
        return QStringLiteral("no_profiles");
    case BrowserCheckWhy::readFailed:
        return QStringLiteral("read_failed");
    case BrowserCheckWhy::crashed:
        return QStringLiteral("crashed");
    case BrowserCheckWhy::ok:
        break;
    }
    return QStringLiteral("ok");
}

QString BrowserExtensionReport::toString() const
{
    return QStringLiteral("BrowserExtensionReport(findings=%1 seen=%2 failed=%3 browsers=%4 ms=%5)")
        .arg(findings)
        .arg(profilesSeen)
        .arg(profilesFailed)
        .arg(browsers)
        .arg(ms);
}

BrowserExtensionVerdict BrowserExtensionVerdict::from(const BrowserExtensionVerdict& verdict,
                                                      BrowserCheckSource source)
{
    BrowserExtensionVerdict copy = verdict;
    copy.source = source;
    return copy;
}

BrowserExtensionVerdict decideBrowserExtensions(const std::optional<BrowserExtensionReport>& report,
                                                const std::optional<BrowserPolicyReport>& policy)
{
    BrowserExtensionVerdict verdict;
    verdict.source = BrowserCheckSource::session;
    verdict.policyRead = policy.has_value();
    if (policy && policy->any()) {
        verdict.holder = BrowserProxyHolder::policy;
        verdict.why = BrowserCheckWhy::ok;
        return verdict;
    }
    verdict.holder = BrowserProxyHolder::unknown;
    if (!report)
        verdict.why = BrowserCheckWhy::crashed;
    else if (report->browsers == 0)
        verdict.why = BrowserCheckWhy::noBrowsers;
    else if (report->profilesSeen == 0)
        verdict.why = BrowserCheckWhy::noProfiles;
    else
        verdict.why = BrowserCheckWhy::readFailed;
    return verdict;
}

QList<std::pair<QString, QString>> browserExtEventData(const BrowserExtensionVerdict& v)
{
    return {{QStringLiteral("holder"), wire(v.holder)},
            {QStringLiteral("ext"), QStringLiteral("none")},
            {QStringLiteral("why"), wire(v.why)},
            {QStringLiteral("src"), wire(v.source)},
            {QStringLiteral("browsers"), QString::number(v.browsers)},
            {QStringLiteral("cand"), QString::number(v.candidates)},
            {QStringLiteral("profiles"), QString::number(v.profiles)},
            {QStringLiteral("failed"), QString::number(v.failed)},
            {QStringLiteral("ms"), QString::number(v.ms)}};
}

QString wireLine(const BrowserExtensionVerdict& verdict)
{
    QStringList words{QStringLiteral("browser_ext")};
    for (const auto& [key, value] : browserExtEventData(verdict))
        words << key + QLatin1Char('=') + value;
    return words.join(QLatin1Char(' '));
}

QString wireLineRepeatKey(const BrowserExtensionVerdict& verdict)
{
    QStringList words{QStringLiteral("browser_ext")};
    for (const auto& [key, value] : browserExtEventData(verdict))
        if (key != QLatin1String("ms"))
            words << key + QLatin1Char('=') + value;
    return words.join(QLatin1Char(' '));
}

bool browserExtEventDue(const QString& holder, const std::optional<QString>& lastHolder,
                        const std::optional<QDateTime>& lastAt, const QDateTime& now, bool sentThisRun)
{
    if (!sentThisRun || !lastHolder || !lastAt)
        return true;
    if (holder != *lastHolder)
        return true;
    const bool withinDay = now >= *lastAt && now < lastAt->addSecs(86'400);
    return !withinDay;
}

QStringList browserUnreadLines(const BrowserExtensionVerdict&)
{
    return {};
}

QString stringsKey(BrowserExtLaunch launch)
{
    switch (launch) {
    case BrowserExtLaunch::opened:
        return QStringLiteral("browser_ext_opened");
    case BrowserExtLaunch::copied:
        return QStringLiteral("browser_ext_copied");
    case BrowserExtLaunch::copiedOnly:
        break;
    }
    return QStringLiteral("browser_ext_copied_only");
}

std::optional<QString> browserExtensionOwnPage(const BrowserExtensionVerdict&)
{
    return std::nullopt;
}

QString browserExtensionsPageAddress()
{
    return QStringLiteral("chrome://extensions");
}

bool browserExtensionsPageOpensDirectly(const QString& address)
{
    return address.startsWith(QLatin1String("chrome-extension://"));
}

BrowserExtLaunchPlan browserExtLaunchPlanFor(const BrowserExtensionVerdict& verdict)
{
    BrowserExtLaunchPlan plan;
    plan.address = browserExtensionOwnPage(verdict).value_or(browserExtensionsPageAddress());
    plan.opensDirectly = browserExtensionsPageOpensDirectly(plan.address);
    return plan;
}

QString browserDisplayName(const QString& browserKey)
{
    static const QMap<QString, QString> kNames{
        {QStringLiteral("chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("edge"), QStringLiteral("Edge")},
        {QStringLiteral("yandex"), QStringLiteral("Яндекс Браузере")},
        {QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("opera"), QStringLiteral("Opera")},
        {QStringLiteral("operagx"), QStringLiteral("Opera GX")},
        {QStringLiteral("brave"), QStringLiteral("Brave")},
        {QStringLiteral("vivaldi"), QStringLiteral("Vivaldi")},
    };
    return kNames.value(browserKey, QStringLiteral("браузере"));
}
