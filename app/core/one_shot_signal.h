// A flag that goes up once and wakes whoever waits for it. Socket work uses
// it to wait for "the first of several events" (connected, error, time-out)
// without racing: a waiter that arrives after the event returns at once.
#pragma once

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

class OneShotSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Only the first call counts; later ones do nothing.
    void fire()
    {
        if (done_)
            return;
        done_ = true;
        emit fired();
    }
    bool isDone() const { return done_; }

    QCoro::Task<> wait()
    {
        if (!done_)
            co_await qCoro(this, &OneShotSignal::fired);
    }

signals:
    void fired();

private:
    bool done_ = false;
};
