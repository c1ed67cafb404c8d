#include "ui/widgets/tabular_figures.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

double digitCell(const QFontMetricsF& fm)
{
    double widest = 0;
    for (QChar d = u'0'; d <= u'9'; d = QChar(d.unicode() + 1))
        widest = std::max(widest, fm.horizontalAdvance(d));
    return widest;
}

}  // namespace

double tabularWidth(const QFont& font, const QString& text)
{
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    double x = 0;
    for (QChar ch : text)
        x += ch.isDigit() ? cell : fm.horizontalAdvance(ch);
    return x;
}

double drawTabularText(QPainter& painter, const QPointF& baseline, const QString& text)
{
    const QFontMetricsF fm(painter.font());
    const double cell = digitCell(fm);
    double x = baseline.x();
    for (QChar ch : text) {
        const double advance = fm.horizontalAdvance(ch);
        if (ch.isDigit()) {
            painter.drawText(QPointF(x + (cell - advance) / 2, baseline.y()), QString(ch));
            x += cell;
        } else {
            painter.drawText(QPointF(x, baseline.y()), QString(ch));
            x += advance;
        }
    }
    return x - baseline.x();
}
