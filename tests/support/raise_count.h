// Counts the raises of one notifier from the moment it is made: make it
// before the step a test watches. Counting is listening, so a request signal
// that asks whether anyone listens sees this counter as a listener.
#pragma once

#include "ui/state/value_notifier.h"

#include <QObject>

class RaiseCount {
public:
    explicit RaiseCount(ValueNotifier& signal)
        : connection_(QObject::connect(&signal, &ValueNotifier::changed, [this](int) { ++count_; }))
    {
    }
    ~RaiseCount() { QObject::disconnect(connection_); }
    RaiseCount(const RaiseCount&) = delete;
    RaiseCount& operator=(const RaiseCount&) = delete;

    int count() const { return count_; }

private:
    int count_ = 0;
    QMetaObject::Connection connection_;
};
