// The kits' busy indicator: an arc that turns once every 1.333 s while its
// length swells and shrinks, painted in the theme's primary colour (or the
// ink its owner gives). It turns only while it is visible: hiding it stops
// its animation, so a ring on a hidden page costs nothing. The animation is
// a QVariantAnimation, which steps at the display's frame rate; the angle
// is read from the clock of the window's motion host since the ring came
// into view, else from the animation's own time.
#pragma once

#include "core/timers.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QVariantAnimation;

class BusyRing : public QWidget {
    Q_OBJECT
public:
    static constexpr Millis kTurn{1333};
    // One swell and shrink of the arc: two turns.
    static constexpr Millis kCycle{2666};

    // `size` and `stroke` are logical pixels.
    explicit BusyRing(double size = 24, double stroke = 2.5, QWidget* parent = nullptr);

    // The arc's colour at painting; the theme's primary when not set.
    void setInk(std::function<QColor()> ink);
    // Keeps the ring at its own size in the middle of its parent (a busy button).
    void centreInParent();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }


protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Draws a ring at `elapsed` into `box` (busy buttons draw theirs inline).
    static void paintAt(QPainter& painter, const QRectF& box, double stroke, const QColor& ink, Millis elapsed);
    Millis elapsed() const;
    void placeCentred();

    double size_;
    double stroke_;
    std::function<QColor()> ink_;
    // The host's time when the ring last came into view.
    Millis liveSince_{0};
    QVariantAnimation* animation_;
    bool centred_ = false;
};
