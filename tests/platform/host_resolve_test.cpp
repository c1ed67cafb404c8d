#include "core/host_resolve_io.h"

#include "core/time_limit.h"
#include "platform/host_lookup_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<QList<QHostAddress>> countedAnswer(int* calls, QList<QHostAddress> answer)
{
    ++*calls;
    co_return answer;
}

QCoro::Task<QList<QHostAddress>> lateAnswer(TimerFactory timers)
{
    co_await waitFor(timers, 60s);
    co_return QList<QHostAddress>{QHostAddress("192.0.2.7")};
}

TEST(HostResolves, AnswersWithoutALookupWhereItCan)
{
    int calls = 0;
    const HostResolver resolver = [&calls](QString) { return countedAnswer(&calls, {QHostAddress("192.0.2.1")}); };
    EXPECT_FALSE(runTask(hostResolves("api.example", 0ms, resolver)));
    EXPECT_FALSE(runTask(hostResolves("", 1000ms, resolver)));
    for (const char* literal : {"::1", "[2001:db8::1]", "192.0.2.10"})
        EXPECT_TRUE(runTask(hostResolves(literal, 1000ms, resolver))) << literal;
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(runTask(hostResolves("api.example", 1ms, resolver)));
    EXPECT_EQ(calls, 1);
    const HostResolver empty = [&calls](QString) { return countedAnswer(&calls, {}); };
    EXPECT_FALSE(runTask(hostResolves("api.example", 1000ms, empty)));
}

TEST(HostResolves, ALookupPastTheBudgetIsFalse)
{
    FakeClock clock;
    const HostResolver slow = [&clock](QString) { return lateAnswer(clock.timerFactory()); };
    auto resolves = hostResolves("api.example", 500ms, slow, clock.timerFactory());
    clock.advance(500ms);
    EXPECT_FALSE(runTask(std::move(resolves)));
    clock.advance(60s);   // lets the abandoned lookup end
}

TEST(HostResolves, TheSystemResolver)
{
    EXPECT_TRUE(runTask(hostResolves("localhost", 3000ms, resolveWithSystem)));
    EXPECT_FALSE(runTask(hostResolves("tarnwick-check.invalid", 3000ms, resolveWithSystem)));
}

}  // namespace
