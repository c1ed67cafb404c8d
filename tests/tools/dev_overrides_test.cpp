// The development overrides: how the environment is read, and the extra
// certificate authority reaching the push socket (the one client that does
// not go through the API transport).
#include "backend_double/backend_double.h"
#include "backend_double/push_endpoint.h"
#include "core/dev_overrides.h"
#include "platform/push_socket_io.h"
#include "core/transport_error.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <map>

using backend_double::BackendDouble;
using backend_double::PushEndpoint;
using backend_double::TestCertificateAuthority;

inline namespace dev_overrides_test_local {

DevOverrides readFrom(std::map<QString, QString> values)
{
    return DevOverrides::read([&](const QString& name) -> std::optional<QString> {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    });
}

}  // namespace dev_overrides_test_local

TEST(DevOverrides, ReadsTheEnvironmentAndNamesOnlyWhatIsSet)
{
    const DevOverrides none = readFrom({{"TARNWICK_PROBE_HOST", "  "}, {"TARNWICK_EXTRA_CA", ""}});
    EXPECT_TRUE(none.activeNames.isEmpty());
    EXPECT_FALSE(none.probeHost);
    EXPECT_FALSE(devOverridesStartLine(none));

    const DevOverrides set = readFrom({{"TARNWICK_API_HOSTS", "127.0.0.2:8443, 127.0.0.3:9000 [::1]:1"},
                                       {"TARNWICK_PROBE_PORT", "70000"},
                                       {"TARNWICK_TUNNEL_PROXY", " 127.0.0.1:1080 "},
                                       {"TARNWICK_EXTRA_CA", "/tmp/secret-ca.pem"},
                                       {"TARNWICK_SIGNING_SECRET", "s3cret"}});
    EXPECT_EQ(set.apiHosts, (QStringList{"127.0.0.2", "127.0.0.3", "[::1]"}));
    EXPECT_EQ(set.apiPort, 8443);  // the first item's port serves every host
    EXPECT_FALSE(set.probePort);   // out of range: unset, though named
    EXPECT_EQ(set.tunnelProxy, "127.0.0.1:1080");
    EXPECT_EQ(set.activeNames,
              (QStringList{"TARNWICK_API_HOSTS", "TARNWICK_EXTRA_CA", "TARNWICK_PROBE_PORT", "TARNWICK_TUNNEL_PROXY",
                           "TARNWICK_SIGNING_SECRET"}));
    // The start line names the overrides, never their values.
    EXPECT_EQ(devOverridesStartLine(set),
              "dev_overrides: TARNWICK_API_HOSTS, TARNWICK_EXTRA_CA, TARNWICK_PROBE_PORT, TARNWICK_TUNNEL_PROXY, "
              "TARNWICK_SIGNING_SECRET");

    // Loopback nodes only with exactly "1".
    EXPECT_FALSE(set.loopbackNodes);
    EXPECT_TRUE(readFrom({{"TARNWICK_LOOPBACK_NODES", "1"}}).loopbackNodes);
    EXPECT_FALSE(readFrom({{"TARNWICK_LOOPBACK_NODES", "yes"}}).loopbackNodes);
}

inline namespace dev_overrides_test_local {

// Keeps the process-wide TLS trust as it was before the test.
struct ExtraCa : ::testing::Test {
    // The shared test authority is trusted first, as in a full run, so an
    // authority made here must not be mistaken for it.
    const TestCertificateAuthority& sharedCa = TestCertificateAuthority::shared();
    QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    TempFolder folder;
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }
};

}  // namespace dev_overrides_test_local

TEST(DevOverrides, TheTunnelProxyIsAHostAndAPort)
{
    struct Case {
        const char* text;
        std::optional<std::pair<QString, int>> proxy;
    };
    const QList<Case> cases{
        {"127.0.0.1:1080", std::pair{QStringLiteral("127.0.0.1"), 1080}},
        {"localhost:65535", std::pair{QStringLiteral("localhost"), 65535}},
        {"127.0.0.1", std::nullopt},
        {":1080", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:port", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<HostPort> proxy = hostPortOf(QString::fromLatin1(c.text));
        ASSERT_EQ(proxy.has_value(), c.proxy.has_value()) << c.text;
        if (proxy) {
            EXPECT_EQ(proxy->host, c.proxy->first) << c.text;
            EXPECT_EQ(proxy->port, c.proxy->second) << c.text;
        }
    }
}

TEST_F(ExtraCa, AnUnreadableOrEmptyFileIsRefusedAndTrustStaysAsItWas)
{
    const auto before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    EXPECT_EQ(trustExtraCa(folder.file("missing.pem")), "extra CA: cannot read " + folder.file("missing.pem"));

    const QString junk = folder.write("junk.pem", "not a certificate\n");
    EXPECT_EQ(trustExtraCa(junk), "extra CA: no certificate in " + junk);
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), before);
}

TEST_F(ExtraCa, ThePushSocketTrustsTheExtraAuthorityOnceItIsAdded)
{
    // An authority of its own, which nothing in this process trusts yet.
    const TestCertificateAuthority own;
    ASSERT_TRUE(own.writePem(folder.path()));
    FakeClock clock;
    BackendDouble server{own, clock.timerFactory()};
    PushEndpoint push{server, QStringLiteral("tok")};
    ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
    BackendEndpoints hosts(QStringList{"127.0.0.2"}, clock.wall(), server.port());
    const QUrl url(QStringLiteral("wss://127.0.0.2:%1/app/v1/push").arg(server.port()));

    EXPECT_THROW(runTask(connectPushSocket(url, QStringLiteral("tok"), clock.timerFactory(), &hosts)), TransportError);
    EXPECT_EQ(push.accepted(), 0);

    ASSERT_FALSE(trustExtraCa(folder.file("ca.pem")));
    auto socket = runTask(connectPushSocket(url, QStringLiteral("tok"), clock.timerFactory(), &hosts));
    ASSERT_TRUE(socket);
    EXPECT_EQ(push.accepted(), 1);
    runTask(socket->close());
}
