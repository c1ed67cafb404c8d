// A tool tip that waits: it shows only after the pointer has rested on its
// widget for a set time, and goes when the pointer leaves, presses or the
// widget hides. The platform's immediate tip of that widget is swallowed.
// The text is the widget's own toolTip(), read when the tip shows.
#pragma once

#include "core/timers.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

// From the first call on, every tool tip of the app lets the pointer's
// presses through to what lies under it. A tip stands below its widget, over
// the next control, and stays there a moment after the pointer left: a click
// on that control must not be spent on closing the tip.
void letClicksThroughTooltips();

// Where a tip stands: centred under its widget, or over it. Either moves to
// the other side when the screen has no room for it.
enum class TipPlacement { below, above };

class DelayedTooltip : public QObject {
    Q_OBJECT
public:
    DelayedTooltip(QWidget* target, Millis delay, TimerFactory timers, TipPlacement placement = TipPlacement::below);
    ~DelayedTooltip() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void hide();

    QPointer<QWidget> target_;
    Millis delay_;
    TimerFactory timers_;
    TipPlacement placement_;
    std::unique_ptr<OneShotTimer> timer_;
    bool showing_ = false;
};

// Shows `text` as the program's tool tip centred under `target`, a small gap
// below it (kept on the target's screen).
void showToolTipBelow(QWidget* target, const QString& text);
// The same, centred over `target`, a small gap above it.
void showToolTipAbove(QWidget* target, const QString& text);
