// A widget's waiting tip as the widget tree and the screen show it: the tip
// object the widget holds, and whether the program's tool tip stands open
// with the widget's text.
#pragma once

#include "ui/widgets/delayed_tooltip.h"

#include <QToolTip>
#include <QWidget>

inline const DelayedTooltip* waitingTipOf(const QWidget* widget)
{
    return widget ? widget->findChild<DelayedTooltip*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

inline bool tipShownFor(const QWidget* widget)
{
    return QToolTip::isVisible() && !widget->toolTip().isEmpty() && QToolTip::text() == widget->toolTip();
}
