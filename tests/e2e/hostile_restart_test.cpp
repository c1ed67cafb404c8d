// Two starts of the app over one world (the backend double, the helper with
// its core, the keychain and the home folder), as a user meets them: the
// first start finds a backend that answers a byte at a time, or accepts and
// never answers, and the user quits while its calls hang; the next start
// finds the normal backend again and must connect.
#include "live_controller.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::HostileMode;

namespace {

class HostileRestart : public ::testing::TestWithParam<HostileMode> {
protected:
    static void SetUpTestSuite() { LiveController::prepareProcess(); }

    static std::string diagnostics(const LiveController& live)
    {
        return (live.logTexts().join(QLatin1Char('\n')) + QStringLiteral("\n--- helper ---\n") + live.helperLog())
            .toStdString();
    }
};

TEST_P(HostileRestart, TheNextStartAgainstTheNormalBackendConnects)
{
    auto world = std::make_shared<LiveWorld>();
    ASSERT_TRUE(world->start()) << world->failure.toStdString();
    world->storeSession();

    world->serveHostile(GetParam());
    {
        LiveController first(world);
        ASSERT_TRUE(first.launch()) << first.failure.toStdString();
        first.connect();
        // The start is waiting on the hostile backend: the session's /me is asked and unanswered.
        ASSERT_TRUE(LiveController::waitUntil([&] { return world->server().count("GET", "/app/v1/me") >= 1; }, 20s))
            << diagnostics(first);
        EXPECT_TRUE(first.quit()) << diagnostics(first);
    }

    world->serveNormally();
    LiveController next(world);
    ASSERT_TRUE(next.launch()) << next.failure.toStdString();
    next.connect();
    EXPECT_TRUE(LiveController::waitUntil([&] { return next.connectedOn(LiveController::kFirstNode); }, 40s))
        << diagnostics(next);
    EXPECT_TRUE(next.disconnect()) << diagnostics(next);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileRestart, ::testing::Values(HostileMode::trickle, HostileMode::silentAccept),
                         [](const ::testing::TestParamInfo<HostileMode>& info) {
                             return backend_double::hostileModeName(info.param)
                                 .replace(QLatin1Char('-'), QLatin1Char('_'))
                                 .toStdString();
                         });

}  // namespace
