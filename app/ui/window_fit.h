// The main window's minimum size: 665 × 598.5 logical pixels, never more
// than the window's current size, and the full size when that is unknown.
#pragma once

#include <QSizeF>

struct WindowFit {
    static constexpr double kPreferredWidth = 665;
    static constexpr double kPreferredHeight = 598.5;

    static QSizeF minimumSize(QSizeF area);
};
