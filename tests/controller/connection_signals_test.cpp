// What the connection session tells the other topics, as the controller wires
// them: its phase, its generation, the machine's state as it took it in and a
// passed verification, each once per change, and the split tunnel and the
// controller's own services that follow them. (The locations' answer to a network change is with the
// location pings.)
#include "support/controller_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QString word(VpnConnectionState state)
{
    return toString(state).section(QLatin1Char('.'), 1);
}

// Everything the session told, in order, one word per signal.
struct Told {
    QStringList words;
    explicit Told(ConnectionSession& session)
    {
        QObject::connect(&session, &ConnectionSession::connectPhaseChanged,
                         [this](ConnectPhase phase) { words << QStringLiteral("phase:") + connectPhaseName(phase); });
        QObject::connect(&session, &ConnectionSession::connectGenerationChanged,
                         [this](int) { words << QStringLiteral("generation"); });
        QObject::connect(&session, &ConnectionSession::connectionStateChanged,
                         [this](VpnConnectionState state, std::optional<VpnConnectionState> previous) {
                             words << QStringLiteral("state:") + word(state) + QStringLiteral("<") +
                                          (previous ? word(*previous) : QStringLiteral("none"));
                         });
        QObject::connect(&session, &ConnectionSession::tunnelVerified, [this] { words << QStringLiteral("verified"); });
        QObject::connect(&session, &ConnectionSession::networkChanged, [this] { words << QStringLiteral("network"); });
    }
    int count(const QString& word) const { return static_cast<int>(words.count(word)); }
    int countStarting(const QString& prefix) const
    {
        return static_cast<int>(std::count_if(words.begin(), words.end(),
                                              [&prefix](const QString& w) { return w.startsWith(prefix); }));
    }
};

}  // namespace

TEST(ConnectionSignals, AVerifiedConnectAndItsDisconnectAreToldOncePerChange)
{
    ControllerHarness h;
    Told told(h.session());
    h.connectVerified();
    ASSERT_EQ(h->connectionState(), VpnConnectionState::connected);
    // Each state the machine went through is told once, with the one before it.
    EXPECT_EQ(told.count(QStringLiteral("state:connecting<none")), 1) << told.words.join(' ').toStdString();
    EXPECT_EQ(told.count(QStringLiteral("state:connected<connecting")), 1) << told.words.join(' ').toStdString();
    EXPECT_EQ(told.count(QStringLiteral("verified")), 1);
    // The phase came back to idle with the connected state; a new generation opened the connect.
    EXPECT_EQ(told.words.filter(QStringLiteral("phase:")).last(), QStringLiteral("phase:idle"));
    EXPECT_GE(told.count(QStringLiteral("generation")), 1);
    // Consecutive phase words differ: nothing is told that did not change.
    QStringList phases = told.words.filter(QStringLiteral("phase:"));
    for (qsizetype i = 1; i < phases.size(); ++i)
        EXPECT_NE(phases[i], phases[i - 1]) << phases.join(' ').toStdString();

    told.words.clear();
    h.run(h->disconnect());
    h.drain();
    EXPECT_EQ(told.countStarting(QStringLiteral("state:")), 2) << told.words.join(' ').toStdString();
    EXPECT_EQ(told.words.filter(QStringLiteral("state:")).last(), QStringLiteral("state:disconnected<disconnecting"));
    EXPECT_EQ(told.count(QStringLiteral("verified")), 0);
}

TEST(ConnectionSignals, TheSplitTunnelClearsItsReconnectNoticeWhenTheSessionTellsOfAVerifiedTunnel)
{
    ControllerHarness h;
    h.connectVerified();
    ASSERT_EQ(h->connectionState(), VpnConnectionState::connected);
    SplitTunnelRules rules = h->splitTunnel();
    rules.enabled = !rules.enabled;
    h.run(h->setSplitTunnel(rules));
    ASSERT_TRUE(h->splitTunnelReconnectRequired());
    // The session's word clears it, as the controller wired the split tunnel to it.
    emit h.session().tunnelVerified();
    EXPECT_FALSE(h->splitTunnelReconnectRequired());
}

// The controller's counters and services follow the session's words as the
// controller wired them: the API client starts over when the connection goes
// up or down and after a wake, the traffic totals of a verified connect start
// from zero, and a backend host the session blames is left for the next one.
TEST(ConnectionSignals, TheControllersServicesFollowWhatTheSessionTells)
{
    ControllerHarness h;
    Told told(h.session());
    ConnectionSession& session = h.session();
    QObject::connect(&session, &ConnectionSession::trafficSessionBegan, [&told] { told.words << QStringLiteral("began"); });
    QObject::connect(&session, &ConnectionSession::coreTrafficEnded, [&told] { told.words << QStringLiteral("ended"); });
    QObject::connect(&session, &ConnectionSession::networkUnderAppChanged,
                     [&told] { told.words << QStringLiteral("under-app"); });
    QObject::connect(&session, &ConnectionSession::systemResumed, [&told] { told.words << QStringLiteral("resumed"); });
    QObject::connect(&session, &ConnectionSession::networkRecoveryBegan,
                     [&told] { told.words << QStringLiteral("recovery"); });

    int resets = h.apiClientResets;
    h.connectVerified();
    ASSERT_EQ(h->connectionState(), VpnConnectionState::connected);
    EXPECT_EQ(told.count(QStringLiteral("began")), 1) << told.words.join(' ').toStdString();
    EXPECT_EQ(told.count(QStringLiteral("under-app")), 1);
    EXPECT_EQ(h.apiClientResets, resets + 1);
    EXPECT_EQ(h->sessionBytesUp(), 0);

    told.words.clear();
    resets = h.apiClientResets;
    h.onSystemResume(Millis(60'000));
    EXPECT_EQ(told.count(QStringLiteral("resumed")), 1) << told.words.join(' ').toStdString();
    EXPECT_EQ(told.count(QStringLiteral("recovery")), 1);
    EXPECT_EQ(h.apiClientResets, resets + 1);

    told.words.clear();
    resets = h.apiClientResets;
    h.run(h->disconnect());
    h.drain();
    EXPECT_EQ(told.count(QStringLiteral("ended")), 1) << told.words.join(' ').toStdString();
    EXPECT_EQ(told.count(QStringLiteral("under-app")), 1);
    EXPECT_EQ(h.apiClientResets, resets + 1);
    EXPECT_EQ(h->trafficUp(), 0);

    // Two words of an unresolved backend host move the client to the next host.
    const QString primary = h.endpoints.activeHost();
    emit session.backendHostUnresolved();
    emit session.backendHostUnresolved();
    EXPECT_NE(h.endpoints.activeHost(), primary);
}
