#include "platform/system_dns_io.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QPointer>
#include <QUdpSocket>

#include <QCoro/QCoroSignal>

#include <memory>

QCoro::Task<QList<SystemDnsAdapter>> readSystemDnsAdapters(Millis deadline)
{
    Q_UNUSED(deadline);
    throw UnsupportedOperation(QStringLiteral("system DNS list is Windows-only"));
    co_return {};
}

namespace {

QCoro::Task<QStringList> adapterCandidates()
{
    co_return systemDnsCandidates(co_await readSystemDnsAdapters(kSystemDnsReadDeadline));
}

// One probe's socket and timers; settles exactly once.
class DnsProbeRun : public QObject {
    Q_OBJECT
public:
    DnsProbeRun(QHostAddress server, quint16 port, quint16 id, QByteArray query)
        : server_(std::move(server)), port_(port), id_(id), query_(std::move(query))
    {
        connect(&socket_, &QUdpSocket::readyRead, this, &DnsProbeRun::readAnswers);
        connect(&socket_, &QUdpSocket::errorOccurred, this, [this] { settle(false); });
    }

    bool isSettled() const { return settled_; }
    bool result() const { return result_; }

    bool start() { return socket_.bind(QHostAddress::AnyIPv4, 0) && send(); }
    bool send() { return socket_.writeDatagram(query_, server_, port_) == query_.size(); }

    void settle(bool answered)
    {
        if (settled_)
            return;
        settled_ = true;
        result_ = answered;
        emit settledSignal();
    }

    void close()
    {
        disconnect(&socket_, nullptr, this, nullptr);
        socket_.close();
    }

signals:
    void settledSignal();

private:
    void readAnswers()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            const bool fromServer = d.senderAddress().isEqual(server_, QHostAddress::ConvertV4MappedToIPv4)
                                    && d.senderPort() == port_;
            if (fromServer && isDnsProbeAnswer(d.data(), id_)) {
                settle(true);
                return;
            }
        }
    }

    QUdpSocket socket_;
    QHostAddress server_;
    quint16 port_;
    quint16 id_;
    QByteArray query_;
    bool settled_ = false;
    bool result_ = false;
};

}  // namespace

QCoro::Task<BypassDnsChoice> chooseBypassDnsOnAdapters(TimerFactory timers, UptimeClock uptime)
{
    DnsProber prober = [timers](QString server) { return probeDnsServer(std::move(server), kDnsProbeTimeout, 53, timers); };
    const BypassDnsChoice c = co_await chooseBypassDns(&adapterCandidates, prober, uptime);
    if (c.mode == BypassDnsMode::system && c.server)
        co_return BypassDnsChoice{BypassDnsMode::system, c.server, QStringLiteral("ok"), c.cand, c.probeMs};
    co_return c;
}

QCoro::Task<BypassDnsChoice> chooseSystemBypassDns(TimerFactory timers, UptimeClock uptime)
{
    co_return co_await chooseBypassDnsOnAdapters(std::move(timers), std::move(uptime));
}

QCoro::Task<bool> probeDnsServer(QString server, Millis timeout, quint16 port, TimerFactory timers)
{
    try {
        QHostAddress address;
        if (!address.setAddress(server))
            co_return false;
        const quint16 id = static_cast<quint16>(QRandomGenerator::global()->bounded(65536));
        const QByteArray query = buildDnsProbeQuery(id, freshBypassDnsProbeName(*QRandomGenerator::global()));
        auto run = std::make_unique<DnsProbeRun>(address, port, id, query);
        if (!run->start())
            co_return false;
        DnsProbeRun* raw = run.get();
        std::unique_ptr<OneShotTimer> resend = timers(timeout / 2, [raw] {
            if (!raw->isSettled())
                raw->send();
        });
        std::unique_ptr<OneShotTimer> deadline = timers(timeout, [raw] { raw->settle(false); });
        if (!run->isSettled())
            co_await qCoro(raw, &DnsProbeRun::settledSignal);
        resend->cancel();
        deadline->cancel();
        run->close();
        co_return run->result();
    } catch (...) {
        co_return false;
    }
}

#include "system_dns_io.moc"
