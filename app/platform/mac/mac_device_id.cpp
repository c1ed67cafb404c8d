#include "platform/mac/mac_device_id.h"

#include "core/platform_ports.h"
#include "runtime/method_channel.h"

#include <QRandomGenerator>

namespace {
QString normalized(const QString& s) { return s.trimmed().toLower(); }
}  // namespace

DeviceIdException::DeviceIdException(const QString& message)
    : std::runtime_error(("DeviceIdException: " + message).toStdString()), message_(message)
{
}

MacHwidSources MacHwidSources::of(const QString& uuid, const QString& serial, const QString& seed)
{
    MacHwidSources s;
    s.uuid = normalized(uuid);
    if (s.uuid.isEmpty())
        s.serial = normalized(serial);
    if (s.uuid.isEmpty() && s.serial.isEmpty())
        s.seed = normalized(seed);
    return s;
}

QString MacHwidSources::raw() const
{
    return QStringLiteral("macos|") + uuid + QLatin1Char('|') + serial + QLatin1Char('|') + seed;
}

QString MacHwidSources::rung() const
{
    if (!uuid.isEmpty())
        return QStringLiteral("uuid");
    if (!serial.isEmpty())
        return QStringLiteral("serial");
    if (!seed.isEmpty())
        return QStringLiteral("seed");
    return QStringLiteral("none");
}

MacDeviceIdProvider::MacDeviceIdProvider(std::shared_ptr<SecureStorage> storage, HardwareInfoReader readHardwareInfo,
                                         const Sha256Hasher& hasher)
    : state_(std::make_shared<State>(State{std::move(storage), std::move(readHardwareInfo), &hasher, {}}))
{
}

MacDeviceIdProvider::HardwareInfoReader MacDeviceIdProvider::defaultHardwareInfoReader()
{
    return [] { return readMacHardwareInfo(); };
}

QCoro::Task<QString> MacDeviceIdProvider::deviceId()
{
    return deviceIdOf(state_);
}

QCoro::Task<QString> MacDeviceIdProvider::deviceIdOf(std::shared_ptr<State> state)
{
    MacHardwareInfo info;
    try {
        info = co_await state->readHardwareInfo();
    } catch (const ChannelCallError& e) {
        state->lastSourceNote = QStringLiteral("failed: ") + e.error.code;
        throw DeviceIdException(QStringLiteral("hardwareInfo failed: %1 %2").arg(e.error.code, e.error.message));
    }
    MacHwidSources sources = MacHwidSources::of(info.platformUUID, info.serial, QString());
    if (sources.isEmpty())
        sources = MacHwidSources::of(QString(), QString(), co_await seed(state));
    state->lastSourceNote = QStringLiteral("rung=") + sources.rung();
    if (sources.isEmpty())
        throw DeviceIdException(QStringLiteral("HWID: no IOPlatformUUID, serial or keychain seed"));
    const QString id = computeFromSources(*state->hasher, sources);
    if (!UnusableDeviceIds::isUsable(id))
        throw DeviceIdException(QStringLiteral("HWID: unusable constant"));
    co_return id;
}

QString MacDeviceIdProvider::computeFromSources(const Sha256Hasher& hasher, const MacHwidSources& sources)
{
    return hasher.sha256Hex(sources.raw().toUtf8());
}

QCoro::Task<QString> MacDeviceIdProvider::seed(std::shared_ptr<State> state)
{
    const std::optional<QString> stored = co_await state->storage->read(kSeedKey);
    if (stored && !stored->trimmed().isEmpty())
        co_return *stored;
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QString fresh = QString::fromLatin1(bytes.toHex());
    co_await state->storage->write(kSeedKey, fresh);
    co_return fresh;
}
