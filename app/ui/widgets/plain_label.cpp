#include "ui/widgets/plain_label.h"

#include "ui/theme_follow.h"

#include <QLabel>
#include <QPalette>

void setTextColor(QWidget* widget, const QColor& color)
{
    // The colour was read from the theme of the moment; it follows the window's.
    followThemeColor(widget, QPalette::WindowText, color);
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
