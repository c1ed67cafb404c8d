#include "ui/widgets/retire_widget.h"

#include <QLayout>
#include <QWidget>

void retireWidget(QWidget* widget)
{
    if (!widget)
        return;
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}
