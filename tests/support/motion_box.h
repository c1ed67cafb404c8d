// Windows whose decorations run on a test's timers and that answer the
// reduce-motion wish the test holds: a plain one, and one with its own theme.
#pragma once

#include "support/theme_box.h"
#include "ui/widgets/motion.h"

#include <utility>

template <class Window>
class WithMotion : public Window, public MotionHost {
public:
    template <class... WindowArgs>
    WithMotion(TimerFactory timers, const bool& reduced, WindowArgs&&... args)
        : Window(std::forward<WindowArgs>(args)...), timers_(std::move(timers)), reduced_(reduced)
    {
    }
    bool reduceMotion() const override { return reduced_; }
    TimerFactory motionTimers() const override { return timers_; }

private:
    TimerFactory timers_;
    const bool& reduced_;
};

using MotionWindow = WithMotion<QWidget>;
using MotionBox = WithMotion<ThemeBox>;
