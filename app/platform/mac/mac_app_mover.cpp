#include "platform/mac/mac_app_mover.h"

#include "core/one_shot_signal.h"

namespace {

QString textAt(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool flagAt(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// The first read of the process, shared by every caller; never freed.
struct LocationOnce {
    bool started = false;
    std::optional<MacAppLocation> location;
    OneShotSignal* read = new OneShotSignal;
};

LocationOnce* locationOnce()
{
    static LocationOnce* once = new LocationOnce;
    return once;
}

QCoro::Task<> readInto(LocationOnce* once)
{
    std::optional<MacAppLocation> location = co_await readMacAppLocation();
    once->location = std::move(location);
    once->read->fire();
}

}  // namespace

MacAppLocation MacAppLocation::fromMap(const QVariantMap& reply)
{
    MacAppLocation l;
    l.path = textAt(reply, "path");
    l.originalPath = textAt(reply, "originalPath");
    if (l.originalPath.isEmpty())
        l.originalPath = l.path;
    l.translocated = flagAt(reply, "translocated");
    l.inApplications = flagAt(reply, "inApplications");
    l.volume = textAt(reply, "volume");
    l.readOnlyVolume = flagAt(reply, "readOnlyVolume");
    l.diskImage = flagAt(reply, "diskImage");
    l.destination = textAt(reply, "destination");
    l.needsAuthorization = flagAt(reply, "needsAuthorization");
    return l;
}

bool MacAppLocation::needsMove() const { return !inApplications && !path.isEmpty() && !destination.isEmpty(); }

QCoro::Task<std::optional<MacAppLocation>> readMacAppLocation(MacInvoke invoke)
{
    try {
        const QVariant reply = co_await invoke(QStringLiteral("appLocation"), QVariant());
        if (reply.typeId() != QMetaType::QVariantMap)
            co_return std::nullopt;
        co_return MacAppLocation::fromMap(reply.toMap());
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<MacAppLocation>> readMacAppLocationOnce()
{
    LocationOnce* once = locationOnce();
    if (!once->started) {
        once->started = true;
        (void)readInto(once);
    }
    co_await once->read->wait();
    // A copy: GCC 12 moves from a co_return operand even when it is not a local.
    std::optional<MacAppLocation> location = once->location;
    co_return location;
}
