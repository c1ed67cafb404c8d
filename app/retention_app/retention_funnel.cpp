#include "retention_app/retention_funnel.h"

#include "core/json_read.h"

namespace {

const QString kSettingsKey = QStringLiteral("settings");

}  // namespace

QCoro::Task<RetentionSettings> readRetentionSettings(std::shared_ptr<SecureStorage> storage)
{
    if (!storage)
        co_return RetentionSettings{};
    try {
        auto read = storage->read(kSettingsKey);
        // Read into a local first: an aggregate built around a co_await is freed twice by this compiler.
        std::optional<QString> text = co_await std::move(read);
        co_return RetentionSettings{std::move(text), false};
    } catch (...) {
        co_return RetentionSettings{std::nullopt, true};
    }
}

bool reportsEnabledInSettings(const RetentionSettings& settings)
{
    const bool empty = !settings.text || settings.text->isEmpty();
    return retentionTelemetryAllowed(settings.readFailed, empty ? std::nullopt : settings.text);
}

RetentionFunnel::RetentionFunnel(QString baseUrl, Ports ports) : baseUrl_(std::move(baseUrl)), ports_(std::move(ports))
{
}

HttpHeaders RetentionFunnel::apiHeaders() const
{
    HttpHeaders headers;
    headers.set(QStringLiteral("user-agent"), QStringLiteral("Tarnwick/%1 (macOS; modern)").arg(kRetentionVersion));
    if (deviceId_)
        headers.set(QStringLiteral("x-hwid"), *deviceId_);
    headers.set(QStringLiteral("X-Tw-App"), QStringLiteral("modern/") + QString::fromLatin1(kRetentionVersion));
    return headers;
}

QCoro::Task<> RetentionFunnel::send(TelemetryEventType type, Json data)
{
    if (reportsOff_)
        co_return;
    try {
        auto post = postRetentionTelemetry(ports_.http, QUrl(baseUrl_ + QStringLiteral("/app/v1/telemetry")), type,
                                           campaignId_, std::move(data), token_, deviceId_,
                                           ports_.redact ? ports_.redact : TelemetryRedaction([](const QString& t) { return t; }),
                                           ports_.timers, ports_.clock);
        co_await std::move(post);
    } catch (...) {
    }
}

QCoro::Task<> RetentionFunnel::finish(bool offerShown)
{
    auto sent = send(TelemetryEventType::uninstallCompleted, Json{{"offer_shown", offerShown}});
    co_await std::move(sent);
}

QCoro::Task<RetentionSettings> RetentionFunnel::settings()
{
    // One read, shared by every caller.
    if (!settings_) {
        std::shared_ptr<SecureStorage> storage;
        try {
            storage = ports_.storage ? ports_.storage() : nullptr;
        } catch (...) {
            settings_ = RetentionSettings{std::nullopt, true};
            co_return *settings_;
        }
        auto read = readRetentionSettings(storage);
        RetentionSettings value = co_await std::move(read);
        if (!settings_)
            settings_ = value;
    }
    auto copy = *settings_;
    co_return copy;
}

QCoro::Task<> RetentionFunnel::readReportsChoice()
{
    auto read = settings();
    const RetentionSettings value = co_await std::move(read);
    reportsOff_ = !reportsEnabledInSettings(value);
}

QCoro::Task<> RetentionFunnel::resolveDevice()
{
    try {
        if (!ports_.deviceId)
            co_return;
        auto read = ports_.deviceId();
        const QString id = co_await std::move(read);
        if (!id.isEmpty())
            deviceId_ = id;
    } catch (...) {
    }
}

QCoro::Task<std::optional<QString>> RetentionFunnel::readItem(QString key)
{
    try {
        std::shared_ptr<SecureStorage> storage = ports_.storage ? ports_.storage() : nullptr;
        if (!storage)
            co_return std::nullopt;
        auto read = storage->read(std::move(key));
        co_return co_await std::move(read);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> RetentionFunnel::readToken()
{
    auto read = readItem(QStringLiteral("clientToken"));
    token_ = co_await std::move(read);
}

QCoro::Task<std::optional<QString>> RetentionFunnel::readAccountEmail()
{
    auto read = readItem(QStringLiteral("accountEmail"));
    co_return co_await std::move(read);
}

QCoro::Task<std::shared_ptr<LastPayMemory>> RetentionFunnel::readLastPay()
{
    auto read = settings();
    const RetentionSettings value = co_await std::move(read);
    if (!value.text)
        co_return std::shared_ptr<LastPayMemory>();
    try {
        const std::optional<Json> document = json_read::parse(value.text->toUtf8());
        if (!document || !document->is_object() || !document->contains("lastPay"))
            co_return std::shared_ptr<LastPayMemory>();
        auto memory = std::make_shared<LastPayMemory>();
        memory->restore((*document)["lastPay"]);
        if (!memory->at())
            co_return std::shared_ptr<LastPayMemory>();
        co_return memory;
    } catch (...) {
        co_return std::shared_ptr<LastPayMemory>();
    }
}
