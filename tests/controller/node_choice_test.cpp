// Node choice before a start: the start pause from the entry back-off, the
// start decision over the fast check, moved hosts and dial-address waits.
#include "support/controller_harness.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_node_choice_test {

QCoro::Task<QStringList> hangingLookup(std::shared_ptr<OneShotSignal> hold)
{
    co_await hold->wait();
    co_return QStringList();
}

QCoro::Task<NodeReachResult> reach(std::shared_ptr<OneShotSignal> hold, bool ok)
{
    if (hold)
        co_await hold->wait();
    co_return NodeReachResult(ReachStep::ok, 0, ok ? ReachStep::ok : ReachStep::timeout, 30,
                              ok ? ReachStep::ok : ReachStep::skipped, 30);
}

}  // namespace controller_node_choice_test

TEST(ControllerNodeChoice, StartPauseFollowsTheBackoffByHandAndCircle)
{
    struct Case {
        const char* name;
        int failures;
        bool byHand;
        bool inCircle;
        qint64 pauseMs;
    };
    const Case cases[] = {
        {"by hand outside a circle", 3, true, false, 0},
        {"by hand inside a circle", 3, true, true, 2'000},
        {"automatic, first failure", 1, false, false, 1'000},
        {"automatic, streak 3", 3, false, false, 4'000},
        {"automatic, streak 9", 9, false, false, 60'000},
        {"no failure", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.subscribe({kLinkA});
        if (c.inCircle) {
            // The circle starts with the core start, which is held at its prepare.
            h.core->hangPrepare = true;
            h.beginConnect(c.byHand);
            ASSERT_EQ(h.core->prepares, 1);
        } else {
            h.startAttempt(false, c.byHand ? QStringLiteral("manual") : QStringLiteral("auto"), c.byHand);
        }
        const VlessLink link = h->profiles()[0];
        for (int i = 0; i < c.failures; ++i)
            h.noteEntryFailure(link, QStringLiteral("verify"));
        EXPECT_EQ(h.startPauseFor().count(), c.pauseMs);
        if (c.pauseMs > 0) {
            EXPECT_TRUE(h.logged(QStringLiteral("entry_pause node=a.example.com port=443 streak=%1 wait_ms=%2 by_hand=%3 "
                                                "in_circle=%4")
                                     .arg(c.failures)
                                     .arg(c.pauseMs)
                                     .arg(c.byHand ? 1 : 0)
                                     .arg(c.inCircle ? 1 : 0)));
        }
    }
}

TEST(ControllerNodeChoice, NoSupportedLinkMeansNoPause)
{
    ControllerHarness h;
    h.startAttempt(false, QStringLiteral("auto"));
    EXPECT_EQ(h.startPauseFor(), Millis(0));
}

TEST(ControllerNodeChoice, StartDecisionWaitsAtMostThreeAndAHalfSecondsForAPendingStartNode)
{
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness h;
    h.subscribe({kLinkA, kLinkB});
    h.startAttempt(false, QStringLiteral("manual"), true);
    h.nodeLookups[QStringLiteral("a.example.com")] = {QStringLiteral("203.0.113.1")};
    h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("203.0.113.2")};
    h.cardSources = {QHostAddress(QStringLiteral("192.168.1.20"))};
    h.fastCheckProbe = [hold](QHostAddress address, int, QString, QHostAddress) {
        const bool startNode = address.toString() == QStringLiteral("203.0.113.1");
        return reach(startNode ? hold : nullptr, !startNode);
    };
    const QList<VlessLink> links = h->profiles();
    h.ensureFastCheck(links);
    h.drain();
    const qint64 began = h.clock.uptime()().count();
    h.run(h.decideStartByFastCheck(links));
    EXPECT_EQ(h.clock.uptime()().count() - began, 3'500);
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 1);
    EXPECT_TRUE(h.nodePicker().startDecided());
    const QStringList lines = h.logTexts().filter(QRegularExpression("^fast_check n="));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" wait_ms=3500 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" start_mark=ok reordered=1 ")) << lines[0].toStdString();
    hold->fire();
}

TEST(ControllerNodeChoice, TheWaitForAPendingStartNodeCountsFromItsOwnDnsCheck)
{
    // The round is 3 s old when the start node's check begins: its wait is
    // the full 3.5 s from there, not what is left of the round's.
    const auto hold = std::make_shared<OneShotSignal>();
    ControllerHarness h;
    h.subscribe({kLinkA, kLinkB});
    h.startAttempt(false, QStringLiteral("manual"), true);
    h.nodeLookups[QStringLiteral("a.example.com")] = {QStringLiteral("203.0.113.1")};
    h.nodeLookups[QStringLiteral("b.example.com")] = {QStringLiteral("203.0.113.2")};
    h.cardSources = {QHostAddress(QStringLiteral("192.168.1.20"))};
    h.fastCheckProbe = [hold](QHostAddress address, int, QString, QHostAddress) {
        const bool startNode = address.toString() == QStringLiteral("203.0.113.1");
        return reach(startNode ? hold : nullptr, !startNode);
    };
    const QList<VlessLink> links = h->profiles();
    h.ensureFastCheck({links[1]});
    h.drain();
    h.clock.advanceStepwise(Millis(3'000));
    h.ensureFastCheck(links);
    h.drain();
    const qint64 began = h.clock.uptime()().count();
    h.run(h.decideStartByFastCheck(links));
    EXPECT_EQ(h.clock.uptime()().count() - began, 3'500);
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 1);
    hold->fire();
}

TEST(ControllerNodeChoice, AMovedHostIsDialledOnceByItsHint)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    h.session().leaveMoveHint(MoveHint{QStringLiteral("a.example.com"), QStringLiteral("198.51.100.7")});
    h.nodeLookups[QStringLiteral("a.example.com")] = {QStringLiteral("198.51.100.7"), QStringLiteral("198.51.100.8")};
    h.startAttempt(false, QStringLiteral("manual"), true);
    const QList<VlessLink> links = h->profiles();
    const auto first = h.run(h.nodeDialAddresses(links, links[0]));
    EXPECT_EQ(first.value("a.example.com"), "198.51.100.7");
    const auto second = h.run(h.nodeDialAddresses(links, links[0]));
    EXPECT_EQ(second.value("a.example.com"), "198.51.100.7");
    EXPECT_EQ(h.logTexts().filter("node_dns source=moved node=a.example.com").size(), 1);
    const QStringList dials = h.logTexts().filter(QRegularExpression("event=node_dial "));
    ASSERT_EQ(dials.size(), 2);
    EXPECT_TRUE(dials[0].contains("mode=ip src=moved by_ip=1/1")) << dials[0].toStdString();
    EXPECT_TRUE(dials[1].contains("src=resolved")) << dials[1].toStdString();
}

TEST(ControllerNodeChoice, DialAddressWaitsLongerWithoutAnOlderAddress)
{
    for (const bool olderAddress : {false, true}) {
        SCOPED_TRACE(olderAddress ? "older address known" : "nothing known");
        const auto hold = std::make_shared<OneShotSignal>();
        ControllerHarness::Options options;
        options.ports = [hold](AppControllerPorts& ports) {
            ports.resolveNodeAddressSetPort = [hold](QString) { return hangingLookup(hold); };
        };
        ControllerHarness h(options);
        h.subscribe({kLinkA});
        if (olderAddress) {
            h.nodePicker().nodeAddresses().put(QStringLiteral("a.example.com"), QStringLiteral("198.51.100.9"));
            h.clock.advanceStepwise(Millis(120'000));
        }
        h.startAttempt(false, QStringLiteral("manual"), true);
        const QList<VlessLink> links = h->profiles();
        const qint64 began = h.clock.uptime()().count();
        const auto map = h.run(h.nodeDialAddresses(links, links[0]));
        EXPECT_EQ(h.clock.uptime()().count() - began, olderAddress ? 1'000 : 3'500);
        EXPECT_EQ(map.contains("a.example.com"), olderAddress);
        hold->fire();
    }
}
