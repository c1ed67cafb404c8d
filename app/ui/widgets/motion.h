// What the attention decorations (pulses, lighting logos, quest decor) need
// to decide whether to move: the system's reduce-motion wish, the timers they
// run on, and whether their part of the screen is live (the page is shown
// and its window exposed). All three are process-wide and replaceable, so
// tests step them by hand.
#pragma once

#include "core/timers.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Whether the system asks to reduce motion. Linux has no such setting, so
// the default answers false; tests and the platform layer may replace it.
bool reduceMotion();
void setReduceMotionPort(std::function<bool()> port);

// The timers of the decorations (the real ones unless a test put its own).
TimerFactory motionTimers();
void setMotionTimers(TimerFactory timers);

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
