// Failures of tasks nobody awaits: logged, and handed to the process's
// hook for uncaught errors when one is set.
#include "core/detached_errors.h"
#include "core/shared_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

inline namespace core_detached_task_test {

QCoro::Task<> failing()
{
    throw std::runtime_error("boom");
    co_return;
}

QCoro::Task<int> failingWithValue()
{
    throw 7;
    co_return 1;
}

struct DetachedTask : ::testing::Test {
    QStringList logged;
    QStringList hooked;
    void TearDown() override { setDetachedErrorHook({}); }
    std::function<void(const QString&)> log()
    {
        return [this](const QString& line) { logged << line; };
    }
};

}  // namespace core_detached_task_test

TEST_F(DetachedTask, AFailureIsLoggedAndReachesTheHookOnce)
{
    startDetached(failing(), log(), QStringLiteral("refresh"));
    EXPECT_EQ(logged, QStringList{"refresh failed: boom"});
    EXPECT_TRUE(hooked.isEmpty());   // no hook yet

    setDetachedErrorHook([this](const QString& error) { hooked << error; });
    startDetached(failingWithValue(), log(), QStringLiteral("probe"));
    EXPECT_EQ(logged.last(), "probe failed: unknown error");
    EXPECT_EQ(hooked, QStringList{"probe failed: unknown error"});
}

TEST_F(DetachedTask, AThrowingLogOrHookStaysInside)
{
    setDetachedErrorHook([](const QString&) { throw std::runtime_error("hook"); });
    startDetached(failing(), [](const QString&) { throw std::runtime_error("log"); }, QStringLiteral("x"));
    SUCCEED();
}
