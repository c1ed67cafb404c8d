#include "ui/ui_scale.h"

#include <QResizeEvent>

UiScaleBox::UiScaleBox(double scale, QWidget* child, QWidget* parent) : QWidget(parent), scale_(scale > 0 ? scale : 1)
{
    setChild(child);
}

void UiScaleBox::setChild(QWidget* child)
{
    if (child_ == child)
        return;
    if (child_)
        child_->setParent(nullptr);
    child_ = child;
    if (child_) {
        child_->setParent(this);
        child_->setGeometry(rect());
        child_->show();
    }
}

const UiScaleBox* UiScaleBox::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto box = qobject_cast<const UiScaleBox*>(w))
            return box;
    }
    return nullptr;
}

double UiScaleBox::scaleOf(const QWidget* widget)
{
    const UiScaleBox* box = of(widget);
    return box ? box->scale() : 1.0;
}

double UiScaleBox::px(const QWidget* widget, double logical)
{
    return logical * scaleOf(widget);
}

double UiScaleBox::logicalWidth(const QWidget* widget)
{
    return widget ? widget->width() / scaleOf(widget) : 0.0;
}

void UiScaleBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (child_)
        child_->setGeometry(rect());   // the child fills the box, anchored top left
}
