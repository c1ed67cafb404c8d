// Where a window shows its transient messages (toasts): one at a time,
// floating over the content at the margin the message asks for, gone after
// its display time (on the host's timer factory) or when hidden. A window
// without a host shows no messages.
#pragma once

#include "core/timers.h"

#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

struct FloatingMessage {
    // Builds the message's view (the host owns it).
    std::function<QWidget*()> build;
    // From the host's left, right and bottom edges (logical px); the top is ignored.
    QMarginsF margin;
    // When set, read at each placing instead of `margin`: where the bar
    // belongs can change while it shows (an overlay under it closes).
    std::function<QMarginsF()> marginOf;
    Millis duration{4000};
    QString key;
    bool persistent = false;
};

class MessageHost : public QObject {
    Q_OBJECT
public:
    // Makes `area` a message host (it keeps the host as a child object).
    static MessageHost* install(QWidget* area, TimerFactory timers = defaultTimerFactory());
    // The nearest host around `context`, or null.
    static MessageHost* of(const QWidget* context);

    // Hides what is showing and shows `message`.
    void show(FloatingMessage message);
    // Hides the message showing now, if any.
    void hideCurrent();
    QWidget* current() const { return current_; }
    // A part inside the area that messages must not cover while it is on
    // screen: a message that would stand over it stands above it instead,
    // and moves with it. Forgotten when the part is deleted.
    void keepClear(QWidget* part);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MessageHost(QWidget* area, TimerFactory timers);
    void place();
    void dropLift();
    // `at` raised above every kept part it would cover (area coordinates).
    QRect clearOfKeptParts(QRect at) const;

    QWidget* area_;
    TimerFactory timers_;
    std::unique_ptr<OneShotTimer> timer_;
    QPointer<QWidget> current_;
    QMarginsF margin_;
    std::function<QMarginsF()> marginOf_;
    QPointer<QWidget> overlay_;
    // What carries the message over an overlay, while it stands there.
    QPointer<QWidget> lift_;
    QList<QPointer<QWidget>> kept_;
};
