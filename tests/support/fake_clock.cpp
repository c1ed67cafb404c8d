#include "support/fake_clock.h"

#include <QCoreApplication>

#include <QTimeZone>

#include <functional>

struct FakeClock::Shared {
    Millis now{0};
    QDateTime wallBase;
    Millis wallAt{0};   // uptime at which wallBase was set
    uint64_t sequence = 0;
    // (due, sequence) -> callback
    std::map<std::pair<Millis, uint64_t>, std::function<void()>> timers;
};

namespace {

class FakeTimer final : public OneShotTimer {
public:
    FakeTimer(std::weak_ptr<FakeClock::Shared> shared, std::pair<Millis, uint64_t> key)
        : shared_(std::move(shared)), key_(key)
    {
    }
    ~FakeTimer() override { cancel(); }
    void cancel() override
    {
        if (auto s = shared_.lock())
            s->timers.erase(key_);
    }
    bool isActive() const override
    {
        auto s = shared_.lock();
        return s && s->timers.count(key_) > 0;
    }

private:
    std::weak_ptr<FakeClock::Shared> shared_;
    std::pair<Millis, uint64_t> key_;
};

}  // namespace

FakeClock::FakeClock(QDateTime wallStart) : shared_(std::make_shared<Shared>())
{
    shared_->wallBase = wallStart.toUTC();
}

FakeClock::~FakeClock() = default;

TimerFactory FakeClock::timerFactory()
{
    std::weak_ptr<Shared> weak = shared_;
    return [weak](Millis delay, std::function<void()> callback) -> std::unique_ptr<OneShotTimer> {
        auto s = weak.lock();
        if (!s)
            return nullptr;
        const std::pair<Millis, uint64_t> key{s->now + std::max(delay, Millis(0)), s->sequence++};
        s->timers.emplace(key, std::move(callback));
        return std::make_unique<FakeTimer>(weak, key);
    };
}

UptimeClock FakeClock::uptime()
{
    std::weak_ptr<Shared> weak = shared_;
    return [weak]() {
        auto s = weak.lock();
        return s ? s->now : Millis(0);
    };
}

WallClock FakeClock::wall()
{
    std::weak_ptr<Shared> weak = shared_;
    return [weak]() {
        auto s = weak.lock();
        if (!s)
            return QDateTime();
        return s->wallBase.addMSecs((s->now - s->wallAt).count());
    };
}

void FakeClock::advance(Millis by)
{
    const Millis target = shared_->now + std::max(by, Millis(0));
    for (;;) {
        auto it = shared_->timers.begin();
        if (it == shared_->timers.end() || it->first.first > target)
            break;
        shared_->now = std::max(shared_->now, it->first.first);
        auto callback = std::move(it->second);
        shared_->timers.erase(it);
        callback();
    }
    shared_->now = target;
}

void FakeClock::setWall(QDateTime t)
{
    shared_->wallBase = t.toUTC();
    shared_->wallAt = shared_->now;
}

Millis FakeClock::now() const { return shared_->now; }

int FakeClock::pendingTimers() const { return static_cast<int>(shared_->timers.size()); }

std::optional<Millis> FakeClock::nextDue() const
{
    if (shared_->timers.empty())
        return std::nullopt;
    return shared_->timers.begin()->first.first - shared_->now;
}

namespace {

void runQueuedEvents()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

}  // namespace

void FakeClock::advanceStepwise(Millis by)
{
    runQueuedEvents();
    Millis left = by;
    while (const auto due = nextDue()) {
        if (*due > left)
            break;
        advance(*due);
        left -= *due;
        runQueuedEvents();
    }
    advance(left);
    runQueuedEvents();
}
