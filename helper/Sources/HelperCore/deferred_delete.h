// Owning pointers for timers and notifiers that may be dropped from inside
// their own signal: the object is silenced at once and deleted on the next turn.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace helper {

struct SilenceAndDeleteLater {
    void operator()(QObject* object) const
    {
        if (!object)
            return;
        object->disconnect();
        if (auto* timer = qobject_cast<QTimer*>(object))
            timer->stop();
        if (auto* notifier = qobject_cast<QSocketNotifier*>(object))
            notifier->setEnabled(false);
        object->deleteLater();
    }
};

template <typename T>
using LaterPtr = std::unique_ptr<T, SilenceAndDeleteLater>;

// A started single-shot timer that calls `fire` on `context`'s thread.
template <typename F>
LaterPtr<QTimer> singleShot(int ms, QObject* context, F fire)
{
    LaterPtr<QTimer> timer(new QTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, context, std::move(fire));
    timer->start(ms);
    return timer;
}

}  // namespace helper
