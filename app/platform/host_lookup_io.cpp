#include "platform/host_lookup_io.h"

#include "core/one_shot_signal.h"
#include "core/transport_error.h"

#include <QHostInfo>

#include <memory>

inline namespace platform_host_lookup_io {

struct Lookup {
    OneShotSignal done;
    QHostInfo info;
};

}  // namespace platform_host_lookup_io

QCoro::Task<QList<QHostAddress>> systemHostLookup(QString host)
{
    // The answer may come after the caller gave up; the shared state keeps
    // the callback's target alive until then.
    auto lookup = std::make_shared<Lookup>();
    QHostInfo::lookupHost(host, &lookup->done, [lookup](const QHostInfo& info) {
        lookup->info = info;
        lookup->done.fire();
    });
    co_await lookup->done.wait();
    if (lookup->info.error() != QHostInfo::NoError)
        throw TransportError(TransportFailure::hostNotFound,
                             QStringLiteral("host lookup failed for %1: %2").arg(host, lookup->info.errorString()));
    co_return lookup->info.addresses();
}

QCoro::Task<QList<QHostAddress>> resolveWithSystem(QString host)
{
    try {
        co_return co_await systemHostLookup(std::move(host));
    } catch (...) {
        co_return QList<QHostAddress>{};
    }
}
