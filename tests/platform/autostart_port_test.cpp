// The controller's start-at-login work over the real login-item port: the
// window program's end scripted on the channel, the marker in a private home.
#include "support/controller_harness.h"

#include "platform/autostart_io.h"
#include "support/fake_native_side.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace platform_autostart_port_test {

struct AutostartPort : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    ChannelBus bus;
    FakeNativeSide native{QStringLiteral("tarnwick/autostart"), &bus};
    bool exists = false;

    AutostartPort()
    {
        native.answerWith("query", [this](const QVariant&) {
            return ChannelReply::success(QVariantMap{{"ok", true}, {"exists", exists}});
        });
        native.answerWith("delete", [this](const QVariant&) {
            exists = false;
            return ChannelReply::success(QVariantMap{{"ok", true}, {"exists", false}});
        });
    }

    void createSucceeds()
    {
        native.answerWith("create", [this](const QVariant&) {
            exists = true;
            return ChannelReply::success(QVariantMap{{"ok", true}, {"exists", true}});
        });
    }

    ControllerHarness::Options options()
    {
        ControllerHarness::Options o;
        o.ports = [this](AppControllerPorts& ports) {
            const AutostartChannel channel{&bus, ports.timerFactoryPort, 10s};
            ports.autostartEnabledPort = [channel] { return autostartEnabled(channel); };
            ports.setAutostartEnabledPort = [channel](bool on) { return setAutostartEnabled(on, channel); };
            ports.autostartDecidedPort = [] { return autostartDecided(); };
            ports.markAutostartDecidedPort = [] { return markAutostartDecided(); };
            ports.refreshAutostartTaskPort = [] { return refreshAutostartTask(); };
            ports.autostartMechanismPort = [] { return autostartMechanism(); };
            ports.autostartFailureDetailPort = [] { return autostartFailureDetail(); };
        };
        return o;
    }
};

}  // namespace platform_autostart_port_test

TEST_F(AutostartPort, AnExistingItemIsReadAtRestoreAndItsRefreshSkippedWithoutACall)
{
    exists = true;
    native.answer("create", QVariantMap{{"ok", true}});
    ControllerHarness h(options());
    h.run(h->init());
    h.drain();
    EXPECT_TRUE(h->autostart());
    EXPECT_TRUE(h.logged("autostart task refresh via api: skipped"));
    EXPECT_EQ(native.count("create"), 0);   // on already: the default only marks
    EXPECT_TRUE(runTask(autostartDecided()));
    for (const MethodCall& call : native.calls())
        EXPECT_EQ(call.method, "query");
}

TEST_F(AutostartPort, AFailedDefaultIsStillMarkedDecidedAndNotTriedAgain)
{
    native.answer("create", QVariantMap{{"ok", false}, {"hr", 513}, {"step", "write"}});
    {
        ControllerHarness h(options());
        h.run(h->init());
        // The window program answers through the event loop.
        ASSERT_TRUE(processEventsUntil([&] { return h.logged("autostart default: failed to enable via xdg-autostart"); }));
        EXPECT_FALSE(h->autostart());
        EXPECT_TRUE(runTask(autostartDecided()));
    }
    createSucceeds();
    ControllerHarness h(options());
    h.run(h->init());
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(native.count("create"), 1);
    EXPECT_FALSE(h->autostart());
}

TEST_F(AutostartPort, AUserWhoSwitchedOffIsNeverSwitchedOnAgain)
{
    createSucceeds();
    {
        ControllerHarness h(options());
        h.run(h->init());
        ASSERT_TRUE(processEventsUntil([&] { return h.logged("autostart default: enabled via xdg-autostart"); }));
        EXPECT_TRUE(h->autostart());
        h.run(h->setAutostart(false));
        EXPECT_FALSE(h->autostart());
        EXPECT_TRUE(h.logged("autostart off: ok via xdg-autostart"));
    }
    ControllerHarness h(options());
    h.run(h->init());
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(native.count("create"), 1);
    EXPECT_EQ(native.count("delete"), 1);
    EXPECT_FALSE(h->autostart());
}
