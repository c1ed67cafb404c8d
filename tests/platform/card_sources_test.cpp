#include "platform/card_sources_io.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

QCoro::Task<std::optional<QList<InterfaceAddress>>> never(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    co_return QList<InterfaceAddress>{{"en0", QHostAddress("192.168.1.20")}};
}

QCoro::Task<> keep(QCoro::Task<QList<QHostAddress>> task, std::shared_ptr<std::optional<QList<QHostAddress>>> out)
{
    *out = co_await std::move(task);
}

QStringList sortedTexts(const QList<QHostAddress>& addresses)
{
    QStringList out;
    for (const QHostAddress& a : addresses)
        out << a.toString();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(CardSources, KeepsPhysicalIpv4AddressesInListingOrder)
{
    const QList<InterfaceAddress> listing = {
        {"en0", QHostAddress("192.168.1.20")},
        {"lo0", QHostAddress("127.0.0.1")},
        {" Tarnwick-TUN0 ", QHostAddress("172.19.0.1")},
        {"en0", QHostAddress("fe80::1")},
        {"en1", QHostAddress("169.254.3.4")},
        {"en0", QHostAddress("2001:db8::5")},
        {"utun3", QHostAddress("10.8.0.2")},
        // The app's own tunnel under the system's name for it, and its peer.
        {"utun7", QHostAddress("172.26.214.1")},
        {"utun7", QHostAddress("172.26.214.2")},
        {"en2", QHostAddress("172.26.214.5")},
    };
    EXPECT_EQ(physicalIpv4SourcesOf(listing),
              QList<QHostAddress>({QHostAddress("192.168.1.20"), QHostAddress("10.8.0.2"), QHostAddress("172.26.214.5")}));
}

TEST(CardSources, AListingThatDoesNotAnswerWithinTheDeadlineGivesNoSources)
{
    struct Case {
        Millis deadline;
        Millis endsAfter;
    };
    // The caller's deadline counts, but never more than two seconds.
    for (const Case c : {Case{1000ms, 1000ms}, Case{250ms, 250ms}, Case{60'000ms, 2000ms}}) {
        SCOPED_TRACE(c.deadline.count());
        FakeClock clock;
        auto hold = std::make_shared<OneShotSignal>();
        Millis asked{-1};
        InterfaceLister lister = [hold, &asked](Millis limit) {
            asked = limit;
            return never(hold);
        };
        auto out = std::make_shared<std::optional<QList<QHostAddress>>>();
        startDetached(keep(readCardIpv4Sources(c.deadline, lister, clock.timerFactory()), out), {},
                      QStringLiteral("card listing"));
        EXPECT_EQ(asked, c.endsAfter);
        clock.advanceStepwise(c.endsAfter - 1ms);
        EXPECT_FALSE(out->has_value());
        clock.advanceStepwise(1ms);
        ASSERT_TRUE(out->has_value());
        EXPECT_TRUE((*out)->isEmpty());
        hold->fire();   // the late answer changes nothing
        QCoreApplication::processEvents();
        EXPECT_TRUE((*out)->isEmpty());
    }
}

TEST(CardSources, TheSystemListingIsReadWithoutBlockingTheEventLoop)
{
    // The kernel answers on a socket the event loop watches: nothing is
    // known before the loop has run.
    QCoro::Task<std::optional<QList<InterfaceAddress>>> listing = listInterfaceAddresses(2000ms);
    EXPECT_FALSE(listing.isReady());
    const std::optional<QList<InterfaceAddress>> found = runTask(std::move(listing), 5s);
    ASSERT_TRUE(found.has_value());
    // The same addresses the system lists by its own means.
    QList<InterfaceAddress> reference;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& entry : nic.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                reference.append({nic.name(), entry.ip()});
    QList<QHostAddress> listed;
    for (const InterfaceAddress& a : *found)
        listed << a.address;
    QList<QHostAddress> expected;
    for (const InterfaceAddress& a : reference)
        expected << a.address;
    EXPECT_EQ(sortedTexts(listed), sortedTexts(expected));
    EXPECT_EQ(sortedTexts(physicalIpv4SourcesOf(*found)), sortedTexts(physicalIpv4SourcesOf(reference)));
    for (const QHostAddress& a : runTask(readCardIpv4Sources(), 5s))
        EXPECT_FALSE(a.isLoopback());
}
