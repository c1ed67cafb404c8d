// The owned task: a cancel wakes the task out of the wait it is parked in at
// once, the wait's later answer goes nowhere, and reset() completes only once
// the task has ended.
#include "core/owned_task.h"
#include "core/one_shot_signal.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <stdexcept>

namespace {

// A wait that answers `value` once `gate` fires.
QCoro::Task<int> answerWhen(std::shared_ptr<OneShotSignal> gate, int value)
{
    co_await gate->wait();
    co_return value;
}

QCoro::Task<int> answerNow(int value)
{
    co_return value;
}

QCoro::Task<int> failWhen(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    throw std::runtime_error("wait failed");
}

QCoro::Task<int> cancelOwnerThenWait(OwnedTask* owner, std::optional<QCoro::Task<>>* resetting,
                                     std::shared_ptr<OneShotSignal> gate)
{
    resetting->emplace(owner->reset());
    co_await gate->wait();
    co_return 7;
}

// What the body of an owned task did: each answer its step gave (nothing
// for "cancelled"), and whether it ran past its step.
struct Trail {
    QList<std::optional<int>> answers;
    bool ranOn = false;
    bool ended = false;
};

QCoro::Task<> body(OwnedTaskToken token, std::shared_ptr<Trail> trail, QCoro::Task<int> wait)
{
    const std::optional<int> answer = co_await step(token, std::move(wait));
    trail->answers << answer;
    if (answer)
        trail->ranOn = true;
    trail->ended = true;
}

void drain()
{
    QCoreApplication::processEvents();
}

}  // namespace

TEST(OwnedTask, AStepAnswersWhatItsWaitAnswers)
{
    struct Case {
        const char* name;
        bool atOnce;
    };
    for (const Case c : {Case{"answered at once", true}, Case{"answered later", false}}) {
        SCOPED_TRACE(c.name);
        OwnedTask owner;
        auto trail = std::make_shared<Trail>();
        auto gate = std::make_shared<OneShotSignal>();
        owner.start([&](OwnedTaskToken t) { return body(t, trail, c.atOnce ? answerNow(7) : answerWhen(gate, 7)); },
                    {});
        EXPECT_EQ(trail->ended, c.atOnce);
        gate->fire();
        drain();
        EXPECT_EQ(trail->answers, QList<std::optional<int>>{7});
        EXPECT_TRUE(trail->ranOn);
        EXPECT_TRUE(trail->ended);
    }
}

TEST(OwnedTask, ResetWakesTheParkedTaskAndTheLateAnswerGoesNowhere)
{
    OwnedTask owner;
    auto trail = std::make_shared<Trail>();
    auto gate = std::make_shared<OneShotSignal>();
    owner.start([&](OwnedTaskToken t) { return body(t, trail, answerWhen(gate, 7)); }, {});
    ASSERT_FALSE(trail->ended);

    runTask(owner.reset());
    EXPECT_TRUE(trail->ended);
    EXPECT_EQ(trail->answers, QList<std::optional<int>>{std::nullopt});

    gate->fire();
    drain();
    EXPECT_EQ(trail->answers.size(), 1);
    EXPECT_FALSE(trail->ranOn);
}

TEST(OwnedTask, StartingAnotherTaskCancelsTheRunningOne)
{
    OwnedTask owner;
    auto first = std::make_shared<Trail>();
    auto second = std::make_shared<Trail>();
    auto gate = std::make_shared<OneShotSignal>();
    owner.start([&](OwnedTaskToken t) { return body(t, first, answerWhen(gate, 1)); }, {});
    owner.start([&](OwnedTaskToken t) { return body(t, second, answerWhen(gate, 2)); }, {});
    EXPECT_EQ(first->answers, QList<std::optional<int>>{std::nullopt});
    gate->fire();
    drain();
    EXPECT_EQ(first->answers.size(), 1);
    EXPECT_EQ(second->answers, QList<std::optional<int>>{2});
}

TEST(OwnedTask, TheOwnerGoingLetsTheTaskEndWithoutItsAnswer)
{
    auto trail = std::make_shared<Trail>();
    auto gate = std::make_shared<OneShotSignal>();
    {
        OwnedTask owner;
        owner.start([&](OwnedTaskToken t) { return body(t, trail, answerWhen(gate, 7)); }, {});
    }
    EXPECT_TRUE(trail->ended);
    gate->fire();
    drain();
    EXPECT_FALSE(trail->ranOn);
}

TEST(OwnedTask, ResetWithNothingRunningCompletesAtOnce)
{
    OwnedTask owner;
    runTask(owner.reset());
}

TEST(OwnedTask, AFailedWaitReachesTheErrorSinkUnlessTheTaskWasCancelled)
{
    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "cancelled first" : "running");
        OwnedTask owner;
        auto trail = std::make_shared<Trail>();
        auto gate = std::make_shared<OneShotSignal>();
        QStringList errors;
        owner.start([&](OwnedTaskToken t) { return body(t, trail, failWhen(gate)); },
                    [&](std::exception_ptr e) {
                        try {
                            std::rethrow_exception(e);
                        } catch (const std::exception& x) {
                            errors << QString::fromUtf8(x.what());
                        }
                    });
        if (cancelFirst)
            runTask(owner.reset());
        gate->fire();
        drain();
        EXPECT_EQ(errors, cancelFirst ? QStringList{} : QStringList{QStringLiteral("wait failed")});
        EXPECT_FALSE(trail->ranOn);
    }
}

// A wait that lets go of its own owner before it first suspends (as a
// disconnect started from inside the chain does) ends the task right there,
// and the owner's reset completes without waiting for the wait.
TEST(OwnedTask, AWaitThatCancelsItsOwnTaskEndsItAtOnce)
{
    OwnedTask owner;
    auto trail = std::make_shared<Trail>();
    auto gate = std::make_shared<OneShotSignal>();
    std::optional<QCoro::Task<>> resetting;
    owner.start([&](OwnedTaskToken t) { return body(t, trail, cancelOwnerThenWait(&owner, &resetting, gate)); }, {});
    EXPECT_TRUE(trail->ended);
    EXPECT_EQ(trail->answers, QList<std::optional<int>>{std::nullopt});
    ASSERT_TRUE(resetting.has_value());
    runTask(std::move(*resetting), std::chrono::milliseconds(1'000));
    gate->fire();
    drain();
    EXPECT_FALSE(trail->ranOn);
}
