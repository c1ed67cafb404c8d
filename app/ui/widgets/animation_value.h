// A value that runs from 0 to 1 over a duration, once or forth and back
// without end. Views draw from `value()` and repaint on `valueChanged`.
// A run is a Qt animation, so it moves on the time of the thread's
// animation driver.
#pragma once

#include "core/timers.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

class QVariantAnimation;

class AnimationValue : public QObject {
    Q_OBJECT
public:
    AnimationValue(Millis duration, QEasingCurve curve = QEasingCurve::Linear, bool repeatReverse = false,
                   QObject* parent = nullptr);

    double value() const { return value_; }
    bool isRunning() const { return running_; }
    // Runs from 0 (again, when already running).
    void start();
    void stop();
    // Moves the value by hand; a single run that reaches 1 ends.
    void setValue(double value);

signals:
    void valueChanged(double value);
    void finished();

private:
    void land(double value);

    Millis duration_;
    QEasingCurve curve_;
    bool repeatReverse_;
    double value_ = 0;
    bool running_ = false;
    QPointer<QVariantAnimation> timed_;
};
