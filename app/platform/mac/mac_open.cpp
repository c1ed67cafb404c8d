#include "platform/mac/mac_open.h"

#include "core/browser_extensions.h"

#include <utility>

namespace {

// An operand the tool can never take for an option or split apart.
bool isSafeOperand(const QString& text)
{
    if (text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text) {
        if (c.unicode() <= 32 || c == QLatin1Char('"') || c == QLatin1Char('\''))
            return false;
    }
    return true;
}

}  // namespace

QCoro::Task<MacOpenResult> runMacOpen(QStringList arguments, std::shared_ptr<ProcessRunner> runner)
{
    ProcessOptions options;
    options.workingDirectory = QStringLiteral("/");
    options.leaveRunningOnTimeout = true;
    options.discardOutput = true;
    const ProcessOutcome outcome = co_await runner->run(kMacOpenTool, std::move(arguments), kMacOpenLimit, options);
    if (!outcome.started && !outcome.timedOut)
        co_return MacOpenResult{MacOpenStatus::notStarted};
    if (outcome.timedOut)
        co_return MacOpenResult{MacOpenStatus::timedOut};
    if (outcome.exitedWith(0))
        co_return MacOpenResult{MacOpenStatus::opened};
    co_return MacOpenResult{MacOpenStatus::failed};
}

QCoro::Task<MacOpenResult> macOpenLink(QString link, std::shared_ptr<ProcessRunner> runner)
{
    if (link.isEmpty() || link.startsWith(QLatin1Char('-')))
        co_return MacOpenResult{MacOpenStatus::notStarted};
    QStringList arguments;
    arguments << link;
    co_return co_await runMacOpen(arguments, std::move(runner));
}

std::optional<QStringList> macPathArguments(const QString& path, bool reveal)
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    if (reveal)
        return QStringList{QStringLiteral("-R"), path};
    return QStringList{path};
}

QCoro::Task<bool> macRevealFile(QString path, std::shared_ptr<ProcessRunner> runner)
{
    auto args = macPathArguments(path, true);
    if (!args)
        co_return false;
    const MacOpenResult result = co_await runMacOpen(*args, std::move(runner));
    co_return result.status == MacOpenStatus::opened;
}

QCoro::Task<bool> macOpenFolder(QString path, std::shared_ptr<ProcessRunner> runner)
{
    auto args = macPathArguments(path);
    if (!args)
        co_return false;
    const MacOpenResult result = co_await runMacOpen(*args, std::move(runner));
    co_return result.status == MacOpenStatus::opened || result.status == MacOpenStatus::timedOut;
}

std::optional<QString> macBrowserBundleId(const QString& browser)
{
    static const std::pair<const char*, const char*> kBundles[] = {
        {"chrome", "com.google.Chrome"},
        {"edge", "com.microsoft.edgemac"},
        {"yandex", "ru.yandex.desktop.yandex-browser"},
        {"firefox", "org.mozilla.firefox"},
        {"opera", "com.operasoftware.Opera"},
        {"operagx", "com.operasoftware.OperaGX"},
        {"brave", "com.brave.Browser"},
        {"vivaldi", "com.vivaldi.Vivaldi"},
        {"safari", "com.apple.Safari"},
    };
    for (const auto& [name, bundle] : kBundles) {
        if (browser == QLatin1String(name))
            return QString::fromLatin1(bundle);
    }
    return std::nullopt;
}

std::optional<QStringList> macBrowserOpenArguments(const QString& browser, const QString& address,
                                                   const QString& profile)
{
    const auto bundle = macBrowserBundleId(browser);
    if (!bundle)
        return std::nullopt;
    QStringList profileArgs;
    if (const auto usable = safeBrowserProfileName(profile)) {
        if (browser == QLatin1String("firefox"))
            profileArgs = {QStringLiteral("-P"), *usable};
        else if (browser != QLatin1String("safari"))
            profileArgs = {QStringLiteral("--profile-directory=") + *usable};
    }
    QStringList args{QStringLiteral("-b"), *bundle};
    if (!address.isEmpty() && isSafeOperand(address))
        args << address;
    if (!profileArgs.isEmpty())
        args << QStringLiteral("--args") << profileArgs;
    return args;
}
