#include "ui/widgets/tabular_figures.h"

#include "ui/theme_follow.h"
#include "ui/ui_scale.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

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

TabularText::TabularText(QString text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)), madeFor_(AppTheme::of(this).brightness)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TabularText::sizeHint() const
{
    const QFont font = style_.font(UiScaleBox::scaleOf(this));
    const QFontMetricsF fm(font);
    const double h = style_.height ? *style_.height * style_.size * UiScaleBox::scaleOf(this) : fm.height();
    return {int(std::ceil(tabularWidth(font, text_))) + 1, int(std::ceil(std::max(h, fm.height())))};
}

void TabularText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = style_.font(UiScaleBox::scaleOf(this));
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(followTheme(style_.color, madeFor_, AppTheme::of(this)));
    drawTabularText(p, QPointF(0, (height() - fm.height()) / 2 + fm.ascent()), text_);
}
