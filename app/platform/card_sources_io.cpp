#include "platform/card_sources_io.h"

#include "core/adapter_inventory.h"
#include "core/one_shot_signal.h"
#include "core/time_limit.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

QList<QHostAddress> physicalIpv4SourcesOf(const QList<InterfaceAddress>& listing)
{
    QList<QHostAddress> sources;
    for (const InterfaceAddress& entry : listing) {
        if (entry.interfaceName.trimmed().toLower().startsWith(QLatin1String(kTarnwickTunName)))
            continue;
        const QHostAddress& a = entry.address;
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal())
            continue;
        // Our own tunnel may sit on an interface of another name (utunN on
        // macOS): probing through it would measure the tunnel, not the node.
        if (isTarnwickTunAddress(a.toString()))
            continue;
        sources << a;
    }
    return sources;
}

inline namespace platform_card_sources_io {

// One dump of the kernel's IPv4 addresses over a routing socket that never
// blocks: the answer is read whenever the event loop reports it readable,
// and the dump gives up at its own deadline, so an abandoned listing holds
// no descriptor for long.
struct AddressDump {
    int fd = -1;
    quint32 seq = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<OneShotTimer> deadline;
    QList<InterfaceAddress> found;
    std::optional<QList<InterfaceAddress>> result;
    bool finished = false;
    std::shared_ptr<OneShotSignal> done = std::make_shared<OneShotSignal>();

    ~AddressDump() { close(); }

    void close()
    {
        // The notifier may be the one whose signal runs right now.
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void finish(std::optional<QList<InterfaceAddress>> answer)
    {
        if (finished)
            return;
        finished = true;
        result = std::move(answer);
        close();
        if (deadline)
            deadline->cancel();
        done->fire();
    }

    bool send()
    {
        struct {
            nlmsghdr header;
            ifaddrmsg body;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        request.header.nlmsg_type = RTM_GETADDR;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = seq;
        request.body.ifa_family = AF_INET;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        const ssize_t sent = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                                      sizeof kernel);
        return sent == static_cast<ssize_t>(request.header.nlmsg_len);
    }

    void readAvailable()
    {
        while (!finished) {
            alignas(nlmsghdr) char buffer[32'768];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                finish(std::nullopt);
                return;
            }
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_seq != seq)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE) {
                    finish(found);
                    return;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    finish(std::nullopt);
                    return;
                }
                if (h->nlmsg_type == RTM_NEWADDR)
                    take(h);
            }
        }
    }

    void take(nlmsghdr* h)
    {
        auto* entry = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
        if (entry->ifa_family != AF_INET)
            return;
        std::optional<quint32> local;
        std::optional<quint32> address;
        QString label;
        int length = static_cast<int>(IFA_PAYLOAD(h));
        for (auto* a = IFA_RTA(entry); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            const auto* data = static_cast<const char*>(RTA_DATA(a));
            const size_t size = RTA_PAYLOAD(a);
            quint32 v4 = 0;
            if ((a->rta_type == IFA_LOCAL || a->rta_type == IFA_ADDRESS) && size >= sizeof v4) {
                std::memcpy(&v4, data, sizeof v4);
                (a->rta_type == IFA_LOCAL ? local : address) = qFromBigEndian(v4);
            } else if (a->rta_type == IFA_LABEL) {
                label = QString::fromUtf8(data, static_cast<qsizetype>(::strnlen(data, size)));
            }
        }
        // On a point-to-point link IFA_ADDRESS is the peer: the own address is IFA_LOCAL.
        const std::optional<quint32> own = local ? local : address;
        if (own)
            found.append({label, QHostAddress(*own)});
    }
};

std::atomic<quint32> nextDumpSeq{1};

}  // namespace platform_card_sources_io

QCoro::Task<std::optional<QList<InterfaceAddress>>> listInterfaceAddresses(Millis limit, TimerFactory timers)
{
    auto dump = std::make_shared<AddressDump>();
    dump->fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (dump->fd < 0)
        co_return std::nullopt;
    dump->seq = nextDumpSeq++;
    if (!dump->send())
        co_return std::nullopt;
    std::weak_ptr<AddressDump> weak = dump;
    dump->notifier = std::make_unique<QSocketNotifier>(dump->fd, QSocketNotifier::Read);
    QObject::connect(dump->notifier.get(), &QSocketNotifier::activated, dump->notifier.get(), [weak] {
        if (const std::shared_ptr<AddressDump> d = weak.lock())
            d->readAvailable();
    });
    dump->deadline = timers(limit, [weak] {
        if (const std::shared_ptr<AddressDump> d = weak.lock())
            d->finish(std::nullopt);
    });
    const std::shared_ptr<OneShotSignal> done = dump->done;
    co_await done->wait();
    co_return dump->result;
}

QCoro::Task<QList<QHostAddress>> readCardIpv4Sources(Millis deadline, InterfaceLister lister, TimerFactory timers)
{
    const Millis limit = std::clamp(deadline, Millis(0), kInterfaceListingLimit);
    try {
        QCoro::Task<std::optional<QList<InterfaceAddress>>> listing = lister(limit);
        QCoro::Task<std::optional<QList<InterfaceAddress>>> limited =
            withTimeLimit(std::move(listing), limit, std::move(timers));
        const std::optional<QList<InterfaceAddress>> found = co_await std::move(limited);
        if (found)
            co_return physicalIpv4SourcesOf(*found);
    } catch (...) {
        // A failed or late listing gives no sources.
    }
    co_return QList<QHostAddress>();
}

QCoro::Task<QList<QHostAddress>> readCardIpv4Sources(Millis deadline)
{
    const TimerFactory timers = defaultTimerFactory();
    InterfaceLister lister = [timers](Millis limit) { return listInterfaceAddresses(limit, timers); };
    QCoro::Task<QList<QHostAddress>> reading = readCardIpv4Sources(deadline, std::move(lister), timers);
    co_return co_await std::move(reading);
}
