// Paints a window at the display's frame rate at most. Qt asks a window to
// paint as soon as anything in it changed, so a busy screen (a spinning
// dial, lines fading, texts changing in between) paints more frames than
// the display shows, each one costing the UI thread a whole frame of work.
// A paint asked for sooner than one frame after the last one waits for the
// next frame and takes every change made meanwhile with it; nothing is
// dropped and nothing waits longer than one frame.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick_macos {

class FramePacer : public QObject {
public:
    // Monotonic nanoseconds.
    using Clock = std::function<qint64()>;
    // Runs the function once after the given milliseconds.
    using Later = std::function<void(int, std::function<void()>)>;
    // The display's frames per second.
    using Rate = std::function<double()>;

    // Paces `window` (a top-level widget); the defaults are the process's
    // monotonic clock, a precise one-shot timer and the refresh rate of the
    // screen the window is on.
    explicit FramePacer(QWidget* window, Clock clock = {}, Later later = {}, Rate rate = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 frameNs() const;
    void paintHeld();

    QPointer<QWidget> window_;
    Clock clock_;
    Later later_;
    Rate rate_;
    qint64 lastFrame_ = 0;
    bool painted_ = false;
    bool waiting_ = false;
    bool releasing_ = false;
};

}  // namespace tarnwick_macos
