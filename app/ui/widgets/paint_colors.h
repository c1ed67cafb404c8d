// Colour helpers every painted view shares.
#pragma once

#include "ui/theme.h"

#include <QColor>

#include <algorithm>

// `c` at opacity `alpha` (clamped to 0…1), whatever its own opacity was.
inline QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return c;
}

// The kits' muted ink: on-surface-variant, else on-surface.
inline QColor mutedOf(const AppThemeData& theme)
{
    return theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
}
