#include "ui/window_fit.h"

#include <algorithm>
#include <cmath>

QSizeF WindowFit::minimumSize(QSizeF area)
{
    return {fit(kPreferredWidth, area.width()), fit(kPreferredHeight, area.height())};
}

double WindowFit::fit(double preferred, double available)
{
    if (!std::isfinite(available) || !(available > 0))
        return preferred;
    return std::min(preferred, available);
}
