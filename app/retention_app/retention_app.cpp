#include "retention_app/retention_app.h"

#include "platform/app_paths.h"
#include "core/backend_endpoints.h"
#include "core/dev_overrides.h"
#include "core/json_read.h"
#include "core/server_time.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "platform/api_http_io.h"
#include "platform/trial_deps_io.h"
#include "platform/trusted_roots_io.h"
#include "platform/url_opener_io.h"
#include "retention_app/retention_sheet.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

inline namespace retention_app_retention_app {

// The one window of the app, shown by the real services.
struct RetentionRun {
    std::unique_ptr<OneShotTimer> lifetime;
    std::shared_ptr<RetentionFunnel> funnel;
    std::shared_ptr<BillingApiClient> billing;
};

HttpHeaders jsonHeaders(const RetentionFunnel& funnel, bool withToken)
{
    HttpHeaders headers;
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (withToken && funnel.token() && !funnel.token()->isEmpty())
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *funnel.token());
    const HttpHeaders own = funnel.apiHeaders();
    for (const auto& [name, value] : own.items())
        if (name.compare(QLatin1String("X-Tw-App"), Qt::CaseInsensitive) != 0)
            headers.set(name, value);
    return headers;
}

QCoro::Task<> runSteps(RetentionPorts ports, std::shared_ptr<RetentionRun> run)
{
    auto funnel = run->funnel;
    if (ports.installTrustedRoots)
        (void)ports.installTrustedRoots();
    auto choice = funnel->readReportsChoice();
    co_await std::move(choice);
    auto device = funnel->resolveDevice();
    co_await std::move(device);
    auto started = funnel->send(TelemetryEventType::uninstallStarted);
    co_await std::move(started);
    auto token = funnel->readToken();
    co_await std::move(token);
    auto emailRead = funnel->readAccountEmail();
    const std::optional<QString> email = co_await std::move(emailRead);
    auto fetch = fetchRetentionOffer(funnel);
    const RetentionOffer offer = co_await std::move(fetch);

    if (!offer.available) {
        auto skipped = funnel->send(TelemetryEventType::uninstallOfferSkipped,
                                    Json{{"reason", offer.reason.value_or(QStringLiteral("server_error")).toStdString()}});
        co_await std::move(skipped);
        auto finished = funnel->finish(false);
        co_await std::move(finished);
        ports.exit(0);
        co_return;
    }
    funnel->setCampaignId(offer.campaignId);
    auto shown = funnel->send(TelemetryEventType::uninstallOfferShown);
    co_await std::move(shown);
    auto lastPayRead = funnel->readLastPay();
    std::shared_ptr<LastPayMemory> lastPay = co_await std::move(lastPayRead);

    BillingLimits limits;
    limits.planChangeTimeout = kRetentionAskLimit;
    run->billing = std::make_shared<BillingApiClient>(
        funnel->http(), funnel->baseUrl(), [funnel] { return funnel->apiHeaders(); }, ports.retryDelay, limits,
        funnel->timers(), retentionPayAttempts(ports.funnel));
    RetentionSheetInputs inputs;
    inputs.offer = offer;
    inputs.billing = run->billing;
    inputs.token = funnel->token();
    inputs.accountEmail = email;
    inputs.bindEmail = serverEmailBinder(funnel, ports.retryDelay);
    inputs.funnel = funnel;
    inputs.lastPay = lastPay;
    if (funnel->token() && !funnel->token()->isEmpty())
        inputs.planChangeOf = [billing = run->billing, token = *funnel->token()](QString family) {
            return billing->planChange(token, std::move(family));
        };
    inputs.exit = ports.exit;
    inputs.openUrl = ports.openUrl;
    // The sheet keeps the run, and with it the 30-minute end, while it is shown.
    inputs.keepAlive = run;
    auto* sheet = new RetentionSheet(std::move(inputs));
    if (ports.showWindow) {
        auto showing = ports.showWindow(sheet);
        co_await std::move(showing);
    }
}

}  // namespace retention_app_retention_app

QCoro::Task<RetentionOffer> fetchRetentionOffer(std::shared_ptr<RetentionFunnel> funnel)
{
    try {
        const std::string body =
            RetentionOffer::buildBody(QString::fromLatin1(kRetentionVersion)).dump();
        auto call = funnel->http()(QStringLiteral("POST"), QUrl(funnel->baseUrl() + QStringLiteral("/app/v1/offer/retention")),
                                   jsonHeaders(*funnel, true), QString::fromStdString(body));
        auto limited = withTimeLimit(std::move(call), kRetentionAskLimit, funnel->timers());
        const HttpResult answer = co_await std::move(limited);
        if (answer.status >= 400)
            co_return RetentionOffer::declined(QStringLiteral("server_error"));
        const std::optional<Json> reply = json_read::parse(answer.body.toUtf8());
        if (!reply)
            co_return RetentionOffer::declined(QStringLiteral("no_network"));
        co_return RetentionOffer::parse(*reply);
    } catch (...) {
        co_return RetentionOffer::declined(QStringLiteral("no_network"));
    }
}

inline namespace retention_app_retention_app {

QCoro::Task<std::optional<QString>> bindOnServer(std::shared_ptr<TrialApiClient> api, QString token, QString email)
{
    auto checking = api->emailCheck(token, email);
    const EmailCheckResult check = co_await std::move(checking);
    if (!check.deliverable)
        co_return QStringLiteral("pay_email_undeliverable");
    if (check.mine)
        co_return std::nullopt;
    if (check.exists)
        co_return QStringLiteral("retention_email_taken");
    try {
        auto claiming = api->emailClaim(token, email);
        co_await std::move(claiming);
    } catch (const ApiError& e) {
        if (e.code() == QLatin1String("email_taken"))
            co_return QStringLiteral("retention_email_taken");
        if (e.code() == QLatin1String("bad_email_domain"))
            co_return QStringLiteral("pay_email_undeliverable");
        throw;
    }
    co_return std::nullopt;
}

}  // namespace retention_app_retention_app

RetentionEmailBinder serverEmailBinder(std::shared_ptr<RetentionFunnel> funnel, RetryDelay retryDelay)
{
    return [funnel, retryDelay](QString token, QString email) {
        TrialApiClient::Config config{funnel->baseUrl(), funnel->apiHeaders(), ClientIdentity::fromBuild()};
        auto api = std::make_shared<TrialApiClient>(funnel->http(), std::move(config), &ServerClock::instance(),
                                                    retryDelay, funnel->timers());
        return bindOnServer(std::move(api), std::move(token), std::move(email));
    };
}

QCoro::Task<> runRetentionApp(RetentionPorts ports)
{
    auto run = std::make_shared<RetentionRun>();
    // Whatever the app is doing then, it ends 30 minutes after start.
    run->lifetime = ports.funnel.timers(kRetentionLifetime, [exit = ports.exit] { exit(0); });
    run->funnel = std::make_shared<RetentionFunnel>(ports.baseUrl, ports.funnel);
    bool failed = false;
    try {
        auto steps = runSteps(ports, run);
        co_await std::move(steps);
    } catch (...) {
        failed = true;
    }
    if (!failed)
        co_return;
    try {
        auto finished = run->funnel->finish(false);
        co_await std::move(finished);
    } catch (...) {
    }
    ports.exit(0);
}

inline namespace retention_app_retention_app {

// The sheet goes into the window program's host widget; its window gets the
// mini app's fixed size in the middle of the screen under the pointer.
QCoro::Task<> prepareWindow(QPointer<QWidget> host, QWidget* sheet)
{
    try {
        QWidget* window = host ? host->window() : sheet;
        if (host) {
            auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(sheet);
        }
        window->setWindowTitle(QStringLiteral("Tarnwick"));
        window->setWindowFlags((window->windowFlags() | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                                Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                               ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
        window->setFixedSize(460, 560);
        if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()) ? QGuiApplication::screenAt(QCursor::pos())
                                                                         : QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - QPoint(230, 280));
        window->show();
        window->raise();
        window->activateWindow();
    } catch (...) {
    }
    co_return;
}

}  // namespace retention_app_retention_app

std::shared_ptr<PayAttemptKeys> retentionPayAttempts(const RetentionFunnel::Ports& ports)
{
    std::shared_ptr<SecureStorage> storage;
    try {
        storage = ports.storage ? ports.storage() : nullptr;
    } catch (...) {
        // No keychain: the keys last as long as this run.
    }
    if (!storage)
        return std::make_shared<PayAttemptKeys>();
    return std::make_shared<PayAttemptKeys>(std::move(storage), ports.clock);
}

RetentionPorts retentionEntryPorts(QWidget* host)
{
    RetentionPorts ports;
    ports.baseUrl = BackendEndpoints::instance().apiBase();
    ports.funnel.http = ApiHttpIo::instance().httpFunction();
    ports.funnel.storage = [] { return buildTrialDeps().storage; };
    ports.funnel.deviceId = [] { return buildTrialDeps().deviceIds->deviceId(); };
    ports.funnel.redact = TelemetryRedactor::forApp(AppPaths::home()).function();
    ports.exit = [](int status) { QCoreApplication::exit(status); };
    ports.openUrl = [](QString url) { return openUrl(std::move(url)); };
    QPointer<QWidget> guard(host);
    ports.showWindow = [guard](QWidget* sheet) { return prepareWindow(guard, sheet); };
    ports.installTrustedRoots = [] {
        auto failure = installTrustedRoots();
        if (const auto& file = devOverrides().extraCaFile)
            (void)trustExtraCa(*file);
        return failure;
    };
    return ports;
}

QCoro::Task<> runRetentionApp(QWidget* host)
{
    auto running = runRetentionApp(retentionEntryPorts(host));
    co_await std::move(running);
}
