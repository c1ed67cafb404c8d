#include "Runner/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarnwick_macos {

namespace {

constexpr double kDefaultRate = 60;
constexpr double kLowestRate = 24;
constexpr double kHighestRate = 240;
// A frame asked for this share of a frame early still paints at once: the
// animation timer's ticks do not fall exactly on the display's frames.
constexpr double kEarlyShare = 0.1;

}  // namespace

FramePacer::FramePacer(QWidget* window, Clock clock, Later later, Rate rate)
    : QObject(window), window_(window), clock_(std::move(clock)), later_(std::move(later)), rate_(std::move(rate))
{
    if (!clock_)
        clock_ = [] {
            return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    if (!later_)
        later_ = [this](int ms, std::function<void()> run) {
            QTimer::singleShot(ms, Qt::PreciseTimer, this, std::move(run));
        };
    if (!rate_)
        rate_ = [this] {
            const QScreen* screen = window_ ? window_->screen() : nullptr;
            return screen ? screen->refreshRate() : kDefaultRate;
        };
    window->installEventFilter(this);
}

qint64 FramePacer::frameNs() const
{
    double rate = rate_();
    if (!(rate > 0))
        rate = kDefaultRate;
    return qint64(1e9 / std::clamp(rate, kLowestRate, kHighestRate));
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest || releasing_)
        return false;
    const qint64 now = clock_();
    const qint64 frame = frameNs();
    const qint64 since = now - lastFrame_;
    if (!painted_ || since >= frame - qint64(frame * kEarlyShare)) {
        painted_ = true;
        lastFrame_ = now;
        return false;
    }
    // Too soon: this frame waits for its time. The window asks for no other
    // paint until it has painted, so the changes made meanwhile join it.
    if (!waiting_) {
        waiting_ = true;
        const int ms = int(std::ceil(double(frame - since) / 1e6));
        later_(std::max(ms, 1), [this] { paintHeld(); });
    }
    return true;
}

void FramePacer::paintHeld()
{
    waiting_ = false;
    if (!window_)
        return;
    painted_ = true;
    lastFrame_ = clock_();
    releasing_ = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
    releasing_ = false;
}

}  // namespace tarnwick_macos
