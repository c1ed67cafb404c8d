// A plain column of widgets, top to bottom, `spacing` logical pixels apart
// and without margins: the pages' way of stacking their cards.
#pragma once

#include "ui/ui_scale.h"

#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

inline QWidget* stack(const QList<QWidget*>& children, double spacing, const QWidget* context)
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(std::lround(UiScaleBox::px(context, spacing))));
    for (QWidget* child : children)
        layout->addWidget(child);
    return w;
}
