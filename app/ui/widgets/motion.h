// What the attention decorations (pulses, lighting logos, quest decor, the
// sidebar promo's autoplay, the busy ring) need to decide whether and when
// to move: the system's reduce-motion wish, the timers they run on and the
// clock they read, all from the window they are shown in, and whether their
// part of the screen is live (the page is shown and its window exposed).
#pragma once

#include "core/timers.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

// Implemented by the window that decides the motion of its subtree: the app
// window, whose decorations run on the controller's timers and clock.
class MotionHost {
public:
    virtual ~MotionHost() = default;
    // Whether the system asks to reduce motion.
    virtual bool reduceMotion() const = 0;
    virtual TimerFactory motionTimers() const = 0;
    virtual UptimeClock motionClock() const = 0;
};

// Whether the system asks to reduce motion, by the nearest host above
// `context`; false without one.
bool reduceMotion(const QWidget* context);

// The timers of `context`'s decorations: each timer starts on the timers of
// the nearest host above it at that moment, the real ones without a host.
TimerFactory motionTimers(const QWidget* context);

// The time `context`'s decorations are drawn at: the clock of the nearest
// host above it when asked, nothing without one.
std::optional<Millis> motionTime(const QWidget* context);

// Whether a widget can be seen now: it is visible (so is its page) and its
// window is neither hidden nor minimised. A minimised window keeps its
// widgets "visible" to Qt, yet nothing it would paint reaches the screen.
bool onScreen(const QWidget* widget);

// Follows whether a widget's part of the screen is live: the widget is
// visible (so is its page) and its window is exposed. `changed` comes only
// when the answer flips.
class AnimationsLive : public QObject {
    Q_OBJECT
public:
    explicit AnimationsLive(QWidget* watched);

    bool isLive() const { return live_; }

signals:
    void changed(bool live);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // Looks again (also called on every show and hide of the widget).
    void reevaluate();
    QPointer<QWidget> watched_;
    bool live_ = false;
};
