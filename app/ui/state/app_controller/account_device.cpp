// The device id every account and service request names this computer by:
// loaded once per run, from the storage cache when a usable copy is there,
// otherwise from the hardware, and then cached.
#include "ui/state/app_controller.h"

#include "core/client_caps.h"
#include "core/device_headers.h"
#include "core/error_text.h"
#include "core/platform_ports.h"

inline namespace app_controller_account_device {

// The cache write nobody waits for: a failed one only means the next start
// computes the id again.
QCoro::Task<> writeQuietly(std::shared_ptr<SecureStorage> storage, QString key, QString value)
{
    try {
        co_await storage->write(std::move(key), std::move(value));
    } catch (...) {
    }
}

}  // namespace app_controller_account_device

QCoro::Task<std::optional<QString>> AppController::ensureDeviceId()
{
    if (account_.deviceId) {
        const std::optional<QString> known = account_.deviceId;
        co_return known;
    }
    // Every caller joins the one load; once it has ended (a failed load
    // included) the next caller starts afresh unless the id is known.
    // The joined callers read the field, not the shared result, so each gets its own copy.
    QPointer<AppController> self(this);
    QCoro::Task<std::optional<QString>> load = account_.deviceIdLoad.run([this] { return loadDeviceId(); });
    co_await std::move(load);
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> loaded = account_.deviceId;
    co_return loaded;
}

QCoro::Task<std::optional<QString>> AppController::loadDeviceId()
{
    QPointer<AppController> self(this);
    std::shared_ptr<SecureStorage> store = storage_;
    std::shared_ptr<MacDeviceIdProvider> provider = deviceIdProvider_;
    const Millis started = ports_.monotonicNowPort();
    const std::function elapsedMs = [this, started] { return (ports_.monotonicNowPort() - started).count(); };

    std::exception_ptr failure;
    std::optional<QString> cached;
    try {
        cached = co_await store->read(SessionKeys::deviceId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (!failure && cached && UnusableDeviceIds::isUsable(*cached)) {
        account_.deviceIdFromCache = true;
        account_.deviceIdMs = elapsedMs();
        log(QStringLiteral("hwid from cache in ") + QString::number(*account_.deviceIdMs) + QStringLiteral("ms"));
        attribution_->deviceHwid(cached);
        account_.deviceId = cached;
        refreshTelemetryContext();
        co_return cached;
    }

    QString id;
    if (!failure) {
        try {
            id = co_await provider->deviceId();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
    }
    if (failure) {
        account_.deviceIdMs = elapsedMs();
        log(QStringLiteral("device id init failed after ") + QString::number(*account_.deviceIdMs) +
            QStringLiteral("ms: ") + errorText(failure));
        co_return std::nullopt;
    }

    account_.deviceId = id;
    attribution_->deviceHwid(id);
    // The old key held an id computed another way; it is never read again.
    try {
        co_await store->remove(SessionKeys::legacyDeviceId);
    } catch (...) {
    }
    if (!self)
        co_return id;
    account_.deviceIdMs = elapsedMs();
    const QString sourceNote = provider->lastSourceNote();
    log(QStringLiteral("hwid collected in ") + QString::number(*account_.deviceIdMs) + QStringLiteral("ms") +
        (sourceNote.isEmpty() ? QString() : QStringLiteral(" (") + sourceNote + QStringLiteral(")")));
    startDetachedTask(writeQuietly(store, SessionKeys::deviceId, id), QStringLiteral("device id cache"));
    refreshTelemetryContext();
    co_return id;
}

HttpHeaders AppController::apiDeviceHeaders() const
{
    return RequestHeaders::apiDevice(ports_.deviceHeaders(), ClientIdentity::fromBuild().appTag(),
                                     account_.deviceId.value_or(QString()));
}
