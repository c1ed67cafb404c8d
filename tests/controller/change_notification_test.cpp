// The controller's change notification: one `changed()` per event-loop turn
// at most, emitted after the turn's work, never from inside a log line; and
// while connected, the traffic snapshots go only to the listeners of the
// traffic figures, and only when one of them moved.
#include "support/controller_harness.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Counted {
    explicit Counted(AppController& c)
    {
        QObject::connect(&c, &AppController::changed, &c, [this] { ++changes; });
    }
    int changes = 0;
};

}  // namespace

TEST(ChangeNotification, ManyChangesInOneTurnComeOutAsOneAfterTheTurn)
{
    ControllerHarness h;
    h.drain();
    Counted counted(h.controller());
    for (int i = 0; i < 50; ++i) {
        h.log(QStringLiteral("line %1").arg(i));
        h->notifyListeners();
    }
    // Nothing runs inside the controller's own call.
    EXPECT_EQ(counted.changes, 0);
    h.drain();
    EXPECT_EQ(counted.changes, 1);
    // A later turn's change is a notification of its own.
    h.log(QStringLiteral("next turn"));
    h.drain();
    EXPECT_EQ(counted.changes, 2);
}

TEST(ChangeNotification, AListenerSeesTheWholeTurnsWork)
{
    ControllerHarness h;
    h.drain();
    QStringList seen;
    QObject::connect(&h.controller(), &AppController::changed, &h.controller(),
                     [&] { seen << h.logTexts().mid(h.logTexts().size() - 2).join(QLatin1Char('+')); });
    h.log(QStringLiteral("first"));
    h.log(QStringLiteral("second"));
    h.drain();
    EXPECT_EQ(seen, QStringList{QStringLiteral("first+second")});
}

// Connected and left alone for a minute: the traffic snapshots reach only
// the listeners of the traffic figures, and only when a figure moved; the
// change notification every screen answers stays quiet.
TEST(ChangeNotification, ConnectedTrafficReachesOnlyTheTrafficListenersAndOnlyWhenItMoves)
{
    struct Case {
        const char* name;
        // The snapshot of second `s` (1..60).
        TrafficSnapshot (*at)(int s);
        int trafficChanges;
    };
    const Case cases[] = {
        {"busy tunnel", [](int s) { return TrafficSnapshot{1000 + s, 5000 + s, 1000 * s, 5000 * s}; }, 60},
        {"idle tunnel", [](int) { return TrafficSnapshot{0, 0, 4096, 65536}; }, 1},
        {"busy first second, then idle",
         [](int s) { return s == 1 ? TrafficSnapshot{300, 700, 300, 700} : TrafficSnapshot{0, 0, 300, 700}; }, 2},
    };
    for (const Case& k : cases) {
        ControllerHarness h;
        h.markConnected();
        h.drain();
        Counted counted(h.controller());
        int trafficChanges = 0;
        QObject::connect(&h.controller(), &AppController::trafficChanged, &h.controller(), [&] { ++trafficChanges; });
        ASSERT_TRUE(h.clash && h.clash->snapshots) << k.name;
        for (int second = 1; second <= 60; ++second) {
            h.clock.advanceStepwise(1s);
            h.clash->snapshots(k.at(second));
            h.drain();
        }
        ASSERT_EQ(h->connectionState(), VpnConnectionState::connected) << k.name;
        EXPECT_EQ(trafficChanges, k.trafficChanges) << k.name;
        const TrafficSnapshot last = k.at(60);
        EXPECT_EQ(h->trafficUp(), last.up) << k.name;
        EXPECT_EQ(h->trafficDown(), last.down) << k.name;
        EXPECT_EQ(h->sessionBytesUp(), last.uploadTotal) << k.name;
        EXPECT_EQ(h->sessionBytesDown(), last.downloadTotal) << k.name;
        // The 30 s health probe's own lines may add one turn each.
        EXPECT_LE(counted.changes, 2) << k.name;
    }
}
