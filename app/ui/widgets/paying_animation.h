// The paying animation: a ring that breathes while a payment is under way
// (16 px inside a pay button, 56 px on the waiting page). Its value runs
// 0 → 1 → 0 (1,100 ms each way, eased) for ever while the view is shown and
// active, and stops while it is hidden or held.
#pragma once

#include <QWidget>

class AnimationValue;
class QPainter;

// Paints the ring for t (0..1, eased) with `stroke` into a box of `size`;
// nothing else decides what is drawn.
void paintPulseRing(QPainter& painter, const QSizeF& size, double t, double stroke);

class PayingAnimation : public QWidget {
    Q_OBJECT
public:
    explicit PayingAnimation(double size, QWidget* parent = nullptr);

    // Whether the ring may run: an inactive ring rests even while shown
    // (its page sits on a tab that is not selected).
    void setActive(bool active);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int kHalfPeriodMs = 1100;

    // max(0.1 × size, 1.6).
    double stroke() const;

    void take(double value);
    double size_;
    AnimationValue* pulse_;
    double t_ = -1;
    bool active_ = true;
};
