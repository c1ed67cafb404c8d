// The main window's minimum size: 665 × 598.5 logical pixels, never more
// than the window's current size, and the full size when that is unknown.
#pragma once

#include <QSizeF>

struct WindowFit {
    static QSizeF minimumSize(QSizeF area);
};
