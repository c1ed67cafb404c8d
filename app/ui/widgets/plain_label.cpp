#include "ui/widgets/plain_label.h"

#include <QLabel>
#include <QPalette>

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, const QString& key)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}
