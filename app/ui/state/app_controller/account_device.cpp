// The device id every account and service request names this computer by:
// loaded once per run, from the storage cache when a usable copy is there,
// otherwise from the hardware, and then cached.
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/ports.h"

#include "core/attribution_outbox.h"
#include "core/client_caps.h"
#include "core/device_headers.h"
#include "core/error_text.h"
#include "core/platform_ports.h"
#include "core/secure_storage.h"
#include "core/shared_task.h"
#include "platform/mac/mac_device_id.h"

#include <QPointer>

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

QCoro::Task<std::optional<QString>> AccountTopic::ensureDeviceId()
{
    if (device_.deviceId) {
        const std::optional<QString> known = device_.deviceId;
        co_return known;
    }
    // Every caller joins the one load; once it has ended (a failed load
    // included) the next caller starts afresh unless the id is known.
    // The joined callers read the field, not the shared result, so each gets its own copy.
    QPointer<AccountTopic> self(this);
    QCoro::Task<std::optional<QString>> load = device_.deviceIdLoad.run([this] { return loadDeviceId(); });
    co_await std::move(load);
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> loaded = device_.deviceId;
    co_return loaded;
}

QCoro::Task<std::optional<QString>> AccountTopic::loadDeviceId()
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<SecureStorage> store = host_.storage();
    std::shared_ptr<MacDeviceIdProvider> provider = host_.deviceIdProvider();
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
        device_.deviceIdFromCache = true;
        device_.deviceIdMs = elapsedMs();
        log(QStringLiteral("hwid from cache in ") + QString::number(*device_.deviceIdMs) + QStringLiteral("ms"));
        host_.attribution().deviceHwid(cached);
        device_.deviceId = cached;
        emit deviceIdKnown(*cached);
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
        device_.deviceIdMs = elapsedMs();
        log(QStringLiteral("device id init failed after ") + QString::number(*device_.deviceIdMs) +
            QStringLiteral("ms: ") + errorText(failure));
        co_return std::nullopt;
    }

    device_.deviceId = id;
    host_.attribution().deviceHwid(id);
    // The old key held an id computed another way; it is never read again.
    try {
        co_await store->remove(SessionKeys::legacyDeviceId);
    } catch (...) {
    }
    if (!self)
        co_return id;
    device_.deviceIdMs = elapsedMs();
    const QString sourceNote = provider->lastSourceNote();
    log(QStringLiteral("hwid collected in ") + QString::number(*device_.deviceIdMs) + QStringLiteral("ms") +
        (sourceNote.isEmpty() ? QString() : QStringLiteral(" (") + sourceNote + QStringLiteral(")")));
    startDetachedTask(writeQuietly(store, SessionKeys::deviceId, id), QStringLiteral("device id cache"));
    emit deviceIdKnown(id);
    co_return id;
}

QCoro::Task<QString> AccountTopic::deviceIdFromProvider()
{
    QPointer<AccountTopic> self(this);
    std::shared_ptr<MacDeviceIdProvider> provider = host_.deviceIdProvider();
    const QString id = co_await provider->deviceId();
    if (self)
        device_.deviceId = id;
    co_return id;
}

HttpHeaders AccountTopic::apiDeviceHeaders() const
{
    return RequestHeaders::apiDevice(ports_.deviceHeaders(), ClientIdentity::fromBuild().appTag(),
                                     device_.deviceId.value_or(QString()));
}
