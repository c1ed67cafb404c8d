// A counter that screens watch: raising it adds 1 and runs every listener
// before the raise returns. The value itself carries no meaning; a change
// is the message. A listener may answer during the raise (the raiser reads
// what it left right after).
#pragma once

#include <QMetaMethod>
#include <QObject>

class ValueNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds 1, runs the listeners, and answers the value before the raise.
    int bump()
    {
        const int before = value_;
        ++value_;
        emit changed(value_);
        return before;
    }

signals:
    void changed(int value);

private:
    int value_ = 0;
};

// A signal whose owner asks first whether anyone listens.
class RequestSignal : public ValueNotifier {
    Q_OBJECT
public:
    using ValueNotifier::ValueNotifier;

    bool hasListeners() const { return isSignalConnected(QMetaMethod::fromSignal(&ValueNotifier::changed)); }
};
