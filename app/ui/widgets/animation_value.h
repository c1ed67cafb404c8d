// A value that runs from 0 to 1 over a duration, once or forth and back
// without end. Views draw from `value()` and repaint on `valueChanged`.
// How values move is one process-wide choice, so tests can jump to the end
// or set each value by hand instead of waiting for real time.
#pragma once

#include "core/timers.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

class QVariantAnimation;

class AnimationValue : public QObject {
    Q_OBJECT
public:
    // timed: real time; instant: a run ends at once (a repeating one rests at 0);
    // manual: values move only through setValue().
    enum class Drive { timed, instant, manual };

    AnimationValue(Millis duration, QEasingCurve curve = QEasingCurve::Linear, bool repeatReverse = false,
                   QObject* parent = nullptr);

    double value() const { return value_; }
    bool isRunning() const { return running_; }
    // Runs from 0 (again, when already running).
    void start();
    void stop();
    // Moves the value by hand; a single run that reaches 1 ends.
    void setValue(double value);

    static void setDrive(Drive drive);

signals:
    void valueChanged(double value);
    void finished();

private:
    static Drive drive();
    void land(double value);

    Millis duration_;
    QEasingCurve curve_;
    bool repeatReverse_;
    double value_ = 0;
    bool running_ = false;
    QPointer<QVariantAnimation> timed_;
};
