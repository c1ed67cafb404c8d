// The controller's change notification: one `changed()` per event-loop turn
// at most, emitted after the turn's work, never from inside a log line; and
// while connected and idle, no more often than the traffic snapshots that
// really change what is shown.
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

TEST(ChangeNotification, ConnectedAndIdleNotifiesNoMoreThanTheTrafficSnapshots)
{
    ControllerHarness h;
    h.markConnected();
    h.drain();
    Counted counted(h.controller());
    int snapshots = 0;
    for (int second = 1; second <= 60; ++second) {
        h.clock.advanceStepwise(1s);
        if (h.clash && h.clash->snapshots) {
            TrafficSnapshot snapshot;
            snapshot.up = 1000 + second;
            snapshot.down = 5000 + second;
            snapshot.uploadTotal = 1000 * second;
            snapshot.downloadTotal = 5000 * second;
            h.clash->snapshots(snapshot);
            ++snapshots;
        }
        h.drain();
    }
    ASSERT_EQ(h->connectionState(), VpnConnectionState::connected);
    ASSERT_EQ(snapshots, 60);
    // One snapshot a second; the 30 s health probe's own lines may add one turn each.
    EXPECT_LE(counted.changes, snapshots + 2);
    EXPECT_GE(counted.changes, snapshots);
}
