// Whether a kit button shows its busy ring in place of its label, as the
// reader sees it.
#pragma once

#include "ui/widgets/busy_ring.h"

#include <QString>
#include <QWidget>

inline bool showsBusyRing(const QWidget* button)
{
    const auto* ring = button ? button->findChild<BusyRing*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return ring && !ring->isHidden();
}
