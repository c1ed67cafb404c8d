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

// `child` centred in a row of its own, where it takes the room up to its
// maximum width and two stretches share the rest (an aligned item would keep
// only its natural width).
inline QWidget* centredRow(QWidget* child)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addStretch(1);
    line->addWidget(child, 1000);
    line->addStretch(1);
    return row;
}

// `child` stretched to its row's width but at most `maxWidth` logical
// pixels (at the scale of `context`), centred in the row.
inline QWidget* centredUpTo(QWidget* child, double maxWidth, const QWidget* context)
{
    child->setMaximumWidth(int(std::lround(UiScaleBox::px(context, maxWidth))));
    QSizePolicy policy = child->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    child->setSizePolicy(policy);
    return centredRow(child);
}

// `child` as a column holds it: a centred one in a row of its own.
inline QWidget* inColumn(QWidget* child)
{
    return child->property(kCentredInColumn).toBool() ? centredRow(child) : child;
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
