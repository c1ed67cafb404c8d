// The main window's minimum size against the room the screen gives it.
#include "ui/window_fit.h"

#include <gtest/gtest.h>

#include <limits>

TEST(WindowFit, TheMinimumIsTheFullSizeUnlessTheRoomIsSmaller)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        QSizeF area;
        QSizeF minimum;
    } cases[] = {
        {"room unknown", QSizeF(), {665, 598.5}},
        {"a large screen", {1920, 1080}, {665, 598.5}},
        {"exactly the full size", {665, 598.5}, {665, 598.5}},
        {"a small screen", {640, 480}, {640, 480}},
        {"only the height short", {1280, 560}, {665, 560}},
        {"only the width short", {600.5, 800}, {600.5, 598.5}},
        {"no width", {0, 500}, {665, 500}},
        {"a negative height", {500, -1}, {500, 598.5}},
        {"not numbers", {nan, inf}, {665, 598.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowFit::minimumSize(c.area), c.minimum);
    }
}
