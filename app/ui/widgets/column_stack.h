// A plain column of widgets, top to bottom, `spacing` logical pixels apart
// and without margins: the pages' way of stacking their cards. The kit's
// centred buttons stand in its middle.
#pragma once

#include "ui/ui_scale.h"

#include <QHBoxLayout>
#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

// A widget with this property true stands centred in a column narrower
// than it is wide (the kit's buttons that are at most so wide).
inline constexpr const char* kCentredInColumn = "centredInColumn";

// `child` as a column holds it: a centred one in a row of its own, where it
// takes the room up to its maximum width and two stretches share the rest
// (an aligned item would keep only its natural width).
inline QWidget* inColumn(QWidget* child)
{
    if (!child->property(kCentredInColumn).toBool())
        return child;
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addStretch(1);
    line->addWidget(child, 1000);
    line->addStretch(1);
    return row;
}

inline QWidget* stack(const QList<QWidget*>& children, double spacing, const QWidget* context)
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(std::lround(UiScaleBox::px(context, spacing))));
    for (QWidget* child : children)
        layout->addWidget(inColumn(child));
    return w;
}
