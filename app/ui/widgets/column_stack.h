// A plain column of widgets, top to bottom, `spacing` logical pixels apart
// and without margins: the pages' way of stacking their cards. The kit's
// centred buttons stand in its middle.
#pragma once

#include "ui/ui_scale.h"

#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

// A widget with this property true stands centred in a column narrower
// than it is wide (the kit's buttons that are at most so wide).
inline constexpr const char* kCentredInColumn = "centredInColumn";

inline Qt::Alignment columnAlignmentOf(const QWidget* child)
{
    return child->property(kCentredInColumn).toBool() ? Qt::AlignHCenter : Qt::Alignment();
}

inline QWidget* stack(const QList<QWidget*>& children, double spacing, const QWidget* context)
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(std::lround(UiScaleBox::px(context, spacing))));
    for (QWidget* child : children)
        layout->addWidget(child, 0, columnAlignmentOf(child));
    return w;
}
