// Windows whose decorations run on a test's fake clock (its timers and its
// time) and that answer the reduce-motion wish the test holds: a plain one,
// and one with its own theme.
#pragma once

#include "support/fake_clock.h"
#include "support/theme_box.h"
#include "ui/widgets/motion.h"

#include <utility>

template <class Window>
class WithMotion : public Window, public MotionHost {
public:
    template <class... WindowArgs>
    WithMotion(FakeClock& clock, const bool& reduced, WindowArgs&&... args)
        : Window(std::forward<WindowArgs>(args)...), clock_(clock), reduced_(reduced)
    {
    }
    bool reduceMotion() const override { return reduced_; }
    TimerFactory motionTimers() const override { return clock_.timerFactory(); }
    UptimeClock motionClock() const override { return clock_.uptime(); }

private:
    FakeClock& clock_;
    const bool& reduced_;
};

using MotionWindow = WithMotion<QWidget>;
using MotionBox = WithMotion<ThemeBox>;
