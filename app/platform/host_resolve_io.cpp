#include "platform/host_resolve_io.h"

#include "core/time_limit.h"

#include <QHostInfo>
#include <QObject>

#include <QCoro/QCoroSignal>

#include <memory>

namespace {

class LookupWait : public QObject {
    Q_OBJECT
public:
    bool done = false;
    QList<QHostAddress> addresses;

    void finish(const QHostInfo& info)
    {
        if (done)
            return;
        done = true;
        if (info.error() == QHostInfo::NoError)
            addresses = info.addresses();
        emit finished();
    }

signals:
    void finished();
};

QString withoutBrackets(const QString& host)
{
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

}  // namespace

QCoro::Task<QList<QHostAddress>> resolveWithSystem(QString host)
{
    // Released through the loop: the coroutine ends inside the finished()
    // emission, and a sender must not be deleted in the middle of it.
    std::shared_ptr<LookupWait> wait(new LookupWait, [](LookupWait* p) { p->deleteLater(); });
    LookupWait* w = wait.get();
    QHostInfo::lookupHost(host, w, [w](const QHostInfo& info) { w->finish(info); });
    if (!wait->done)
        co_await qCoro(w, &LookupWait::finished);
    co_return wait->addresses;
}

bool isIpLiteral(const QString& host)
{
    QHostAddress address;
    return address.setAddress(withoutBrackets(host.trimmed()));
}

QCoro::Task<bool> hostResolves(QString host, Millis budget, HostResolver resolver, TimerFactory timers)
{
    if (host.trimmed().isEmpty() || budget < Millis(1))
        co_return false;
    if (isIpLiteral(host))
        co_return true;
    if (!resolver)
        co_return false;
    try {
        const QList<QHostAddress> addresses = co_await withTimeLimit(resolver(host), budget, std::move(timers));
        co_return !addresses.isEmpty();
    } catch (...) {
    }
    co_return false;
}

#include "host_resolve_io.moc"
