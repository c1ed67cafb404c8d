#include "ui/window_fit.h"

#include <algorithm>
#include <cmath>

inline namespace ui_window_fit {

constexpr double kPreferredWidth = 665;
constexpr double kPreferredHeight = 598.5;

// The preferred length unless the available one is a real, smaller length.
double fit(double preferred, double available)
{
    if (!std::isfinite(available) || !(available > 0))
        return preferred;
    return std::min(preferred, available);
}

}  // namespace ui_window_fit

QSizeF WindowFit::minimumSize(QSizeF area)
{
    return {fit(kPreferredWidth, area.width()), fit(kPreferredHeight, area.height())};
}
