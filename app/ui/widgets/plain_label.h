// Plain-text Qt labels in a given ink, for blocks built from stock widgets.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Text and button text of `widget` in `color`.
void setTextColor(QWidget* widget, const QColor& color);

// A plain-text label; `key` becomes its object name when given.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                   const QString& key = {});
