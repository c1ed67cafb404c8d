// The window's minimum size and the route scale.
#include "ui/ui_scale.h"
#include "ui/window_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(WindowFit, FallsBackToTheFullMinimumWhenTheAreaIsUnknown)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        QSizeF area;
        QSizeF minimum;
    } cases[] = {
        {{500, 400}, {500, 400}},  {{2000, 1500}, {665, 598.5}}, {{0, 0}, {665, 598.5}},
        {{-1, 700}, {665, 598.5}}, {{nan, 300}, {665, 300}},     {{inf, inf}, {665, 598.5}},
        {{700, 598}, {665, 598}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowFit::minimumSize(c.area), c.minimum) << c.area.width() << " x " << c.area.height();
}

TEST(UiScaleBox, GivesTheChildItsLogicalArea)
{
    auto* child = new QWidget;
    auto* inner = new QWidget(child);
    UiScaleBox box(UiScaleBox::kRouteScale, child);
    box.resize(875, 700);
    box.show();   // a hidden widget gets its resize only when shown
    EXPECT_EQ(box.logicalSize(), QSizeF(1000, 800));
    EXPECT_EQ(child->size(), QSize(875, 700));   // drawn over the whole real area
    EXPECT_DOUBLE_EQ(UiScaleBox::logicalWidth(child), 1000);
    EXPECT_DOUBLE_EQ(UiScaleBox::px(inner, 16), 14);
    QWidget outside;
    EXPECT_DOUBLE_EQ(UiScaleBox::px(&outside, 16), 16);
}
