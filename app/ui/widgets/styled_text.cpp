#include "ui/widgets/styled_text.h"

#include "ui/theme_follow.h"
#include "ui/ui_scale.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <functional>

QString StyledText::plain() const
{
    QString out;
    for (const StyledRun& run : runs)
        out += run.text;
    return out;
}

namespace {

QList<QTextLayout::FormatRange> formatsOf(const StyledText& text, const QColor& fallback,
                                          const std::function<QColor(const QColor&)>& shown)
{
    QList<QTextLayout::FormatRange> formats;
    int start = 0;
    for (const StyledRun& run : text.runs) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = int(run.text.size());
        range.format.setForeground(shown(run.color.isValid() ? run.color : fallback));
        if (run.bold)
            range.format.setFontWeight(QFont::Bold);
        formats << range;
        start += range.length;
    }
    return formats;
}

}  // namespace

StyledTextLabel::StyledTextLabel(StyledText text, TextStyle base, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), base_(std::move(base)), madeFor_(AppTheme::of(this).brightness)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StyledTextLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

QColor StyledTextLabel::shown(const QColor& color) const
{
    return followTheme(color, madeFor_, AppTheme::of(this));
}

double StyledTextLabel::lineHeight() const
{
    const double scale = UiScaleBox::scaleOf(this);
    if (base_.height)
        return *base_.height * base_.size * scale;
    return QFontMetricsF(base_.font(scale)).height();
}

int StyledTextLabel::layoutHeight(double width, QList<QPair<double, double>>* lines) const
{
    const QString plain = text_.plain();
    if (plain.isEmpty())
        return 0;
    QTextLayout layout(plain, base_.font(UiScaleBox::scaleOf(this)));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(formatsOf(text_, base_.color, [this](const QColor& c) { return shown(c); }));
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        if (lines)
            lines->append({line.naturalTextWidth(), 0});
        ++count;
    }
    layout.endLayout();
    return int(std::ceil(count * lineHeight()));
}

int StyledTextLabel::heightForWidth(int width) const
{
    return layoutHeight(width);
}

QSize StyledTextLabel::sizeHint() const
{
    const QString plain = text_.plain();
    QFont bold = base_.font(UiScaleBox::scaleOf(this));
    bold.setBold(true);
    const int w = int(std::ceil(QFontMetricsF(bold).horizontalAdvance(plain)));
    const int capped = std::min(w, int(UiScaleBox::px(this, 480)));
    return {capped, heightForWidth(std::max(1, capped))};
}

QSize StyledTextLabel::minimumSizeHint() const
{
    return {0, int(std::ceil(lineHeight()))};
}

void StyledTextLabel::paintEvent(QPaintEvent*)
{
    const QString plain = text_.plain();
    if (plain.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QTextLayout layout(plain, base_.font(UiScaleBox::scaleOf(this)));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(formatsOf(text_, base_.color, [this](const QColor& c) { return shown(c); }));
    const double step = lineHeight();
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, double(width())));
        double x = 0;
        if (alignment_ & Qt::AlignHCenter)
            x = (width() - line.naturalTextWidth()) / 2;
        else if (alignment_ & Qt::AlignRight)
            x = width() - line.naturalTextWidth();
        line.setPosition(QPointF(x, y + (step - line.height()) / 2));
        y += step;
    }
    layout.endLayout();
    p.setPen(shown(base_.color));
    layout.draw(&p, QPointF(0, 0));
}
