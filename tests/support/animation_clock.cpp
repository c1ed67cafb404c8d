#include "support/animation_clock.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QAnimationDriver>
#include <QCoreApplication>
#include <QEvent>

namespace {

// Longer than any run the product makes, so one move ends every run going.
constexpr Millis kPastEveryRun{60'000};
// Ends that start further runs, which end in turn: deep enough for the
// product's chains (a fade out that starts a fade in).
constexpr int kChainDepth = 4;

// Lets runs started since the last turn join the running ones: Qt adds them
// through queued calls.
void joinStartedRuns()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

}  // namespace

struct AnimationClock::Driver : QAnimationDriver {
    // A run without end. While one runs, Qt keeps the driver running and its
    // time base fixed, so the time animations see is exactly the clock's.
    class Forever : public QAbstractAnimation {
    public:
        int duration() const override { return -1; }

    protected:
        void updateCurrentTime(int) override {}
    };

    qint64 now = 0;
    Forever keeper;

    qint64 elapsed() const override { return now; }
    void tick() { advanceAnimation(); }
};

AnimationClock::AnimationClock(Runs runs) : runs_(runs), driver_(std::make_unique<Driver>())
{
    driver_->install();
    driver_->keeper.start();
    joinStartedRuns();
    // The first tick takes up whatever real time Qt counted before the
    // clock took over; from here on only the clock moves time.
    driver_->tick();
    // At each turn only the runs that have joined end: those started since
    // join during the turn, through the same queued calls as ever, and end
    // at the next. Delivering those calls here would run them before the
    // window system's events of the turn.
    turns_ = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [this] {
        if (runs_ == Runs::ended)
            endJoinedRuns();
    });
}

AnimationClock::~AnimationClock()
{
    QObject::disconnect(turns_);
    driver_->keeper.stop();
    driver_->uninstall();
}

void AnimationClock::advance(Millis by)
{
    joinStartedRuns();
    driver_->now += by.count();
    driver_->tick();
}

void AnimationClock::endRuns()
{
    for (int i = 0; i < kChainDepth; ++i) {
        joinStartedRuns();
        endJoinedRuns();
    }
}

void AnimationClock::endJoinedRuns()
{
    // An end may process events of its own, which would come back here.
    if (ending_)
        return;
    ending_ = true;
    driver_->now += kPastEveryRun.count();
    driver_->tick();
    ending_ = false;
}
