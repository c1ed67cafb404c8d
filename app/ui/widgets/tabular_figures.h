// Tabular figures without the font feature (Qt here cannot switch "tnum"
// on): each digit is drawn in a cell as wide as the widest digit, so a
// ticking timer or a changing amount does not jitter.
#pragma once

#include "ui/theme.h"

#include <QPointF>
#include <QString>
#include <QWidget>

class QFont;
class QPainter;

// Draws `text` at `baseline` in the painter's font; returns the drawn width.
double drawTabularText(QPainter& painter, const QPointF& baseline, const QString& text);
double tabularWidth(const QFont& font, const QString& text);

// One line of text in tabular figures: a code or figure the reader compares
// digit by digit. The colour follows the window's theme when painted.
class TabularText : public QWidget {
public:
    TabularText(QString text, TextStyle style, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    TextStyle style_;
    Brightness madeFor_;
};
