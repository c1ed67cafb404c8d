// Makes a small benefit badge (a plan's saving chip) hop and shine briefly
// while it is on screen: 1.5 s after its page becomes live, 180 ms later for
// each neighbour before it, and then every 8 s. It keeps still with `pulse`
// off, on a page that is not live, and when the system asks to reduce motion.
#pragma once

#include "core/timers.h"

#include <QWidget>

#include <memory>

class AnimationValue;
class AnimationsLive;

class BenefitPulse : public QWidget {
    Q_OBJECT
public:
    BenefitPulse(QWidget* child, bool pulse, int index, QWidget* parent = nullptr);
    ~BenefitPulse() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr Millis kFirstDelay{1'500};
    static constexpr Millis kStagger{180};
    static constexpr Millis kRepeat{8'000};
    static constexpr Millis kRun{900};

    void onLive(bool live);
    void fire();

    QWidget* child_;
    bool pulse_;
    int index_;
    AnimationValue* run_;
    AnimationsLive* live_;
    bool lastLive_ = false;
    std::unique_ptr<OneShotTimer> startTimer_;
    std::unique_ptr<OneShotTimer> repeatTimer_;
};
