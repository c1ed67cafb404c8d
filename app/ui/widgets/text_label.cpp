#include "ui/widgets/text_label.h"

#include "ui/theme_follow.h"
#include "ui/ui_scale.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// The theme the label's style colour was taken from, kept on the label.
constexpr char kMadeFor[] = "tarnwickInkTheme";

void noteMadeFor(QWidget* label)
{
    label->setProperty(kMadeFor, static_cast<int>(AppTheme::of(label).brightness));
}

Brightness madeForOf(const QWidget* label)
{
    return static_cast<Brightness>(label->property(kMadeFor).toInt());
}

// A web address reads as one word: the line breaker would end a line after
// "https://" or any "/" or "-" in it. A word joiner after those keeps the
// address whole; one longer than the line still breaks (anywhere, as any
// overlong word). The joiners live only in the layout, never in the text.
constexpr QChar kWordJoiner = QChar(0x2060);

QString addressesKeptWhole(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("(?:https?://|www\\.)\\S+"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        const QString found = m.captured();
        for (qsizetype i = 0; i < found.size(); ++i) {
            out += found[i];
            if (i + 1 < found.size() && (found[i] == u'/' || found[i] == u'-' || found[i] == u'?'))
                out += kWordJoiner;
        }
        from = m.capturedEnd();
    }
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

QString withoutJoiners(QString line)
{
    return line.remove(kWordJoiner);
}

}  // namespace

TextLabel::TextLabel(QString text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style))
{
    noteMadeFor(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

void TextLabel::setStyle(const TextStyle& style)
{
    style_ = style;
    noteMadeFor(this);
    updateGeometry();
    update();
}

void TextLabel::setMaxLines(int lines)
{
    maxLines_ = std::max(0, lines);
    updateGeometry();
    update();
}

void TextLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

void TextLabel::setMaxTextWidth(double width)
{
    maxTextWidth_ = width;
    updateGeometry();
}

QFont TextLabel::font() const
{
    return style_.font(UiScaleBox::scaleOf(this));
}

double TextLabel::lineHeight() const
{
    if (style_.height)
        return *style_.height * style_.size * UiScaleBox::scaleOf(this);
    return QFontMetricsF(font()).height();
}

QStringList TextLabel::shownLines(double width) const
{
    if (text_.isEmpty())
        return {};
    const QFont f = font();
    const QString fontKey = f.key();
    for (qsizetype i = 0; i < shown_.size(); ++i) {
        const Shown& made = shown_.at(i);
        if (made.width == width && made.maxLines == maxLines_ && made.font == fontKey && made.text == text_ &&
            made.balanced == balanced_) {
            shown_.move(i, 0);
            return shown_.front().lines;
        }
    }
    QStringList lines = layOutLines(f, width);
    if (balanced_ && lines.size() > 1) {
        // The narrowest whole-pixel width that still gives as many lines.
        double fits = width;
        double low = width / 2;
        while (fits - low > 1) {
            const double mid = std::floor((fits + low) / 2);
            if (layOutLines(f, mid).size() == lines.size())
                fits = mid;
            else
                low = mid;
        }
        lines = layOutLines(f, fits);
    }
    shown_.prepend(Shown{width, maxLines_, fontKey, text_, balanced_, std::move(lines)});
    while (shown_.size() > 4)
        shown_.removeLast();
    return shown_.front().lines;
}

QStringList TextLabel::layOutLines(const QFont& f, double width) const
{
    QStringList lines;
    // A line break in the text starts a new line: a layout alone would run
    // the two sentences together.
    const QStringList paragraphs = text_.split(u'\n');
    for (int p = 0; p < paragraphs.size(); ++p) {
        const QString part = addressesKeptWhole(paragraphs[p]);
        if (part.trimmed().isEmpty() && (maxLines_ <= 0 || lines.size() < maxLines_ - 1)) {
            lines << QString();
            continue;
        }
        QTextLayout layout(part, f);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lastStart = 0;
        bool cut = false;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(1.0, width));
            if (maxLines_ > 0 && lines.size() == maxLines_ - 1) {
                lastStart = line.textStart();
                cut = true;
                break;
            }
            lines << withoutJoiners(part.mid(line.textStart(), line.textLength())).trimmed();
            lastStart = line.textStart() + line.textLength();
        }
        layout.endLayout();
        const bool more = p + 1 < paragraphs.size();
        if (maxLines_ > 0 && lines.size() == maxLines_ - 1 && (cut || more)) {
            // The last allowed line takes the rest, cut with an ellipsis when it does not fit.
            QStringList restParts{withoutJoiners(part.mid(lastStart)).trimmed()};
            for (int q = p + 1; q < paragraphs.size(); ++q)
                restParts << paragraphs[q].trimmed();
            restParts.removeAll(QString());
            const QString rest = restParts.join(u' ');
            if (!rest.isEmpty())
                lines << QFontMetricsF(f).elidedText(rest, Qt::ElideRight, std::max(1.0, width));
            break;
        }
    }
    return lines;
}

void TextLabel::setBalanced(bool balanced)
{
    if (balanced_ == balanced)
        return;
    balanced_ = balanced;
    updateGeometry();
    update();
}

int TextLabel::heightForWidth(int width) const
{
    // A layout asks at the width it has; a label held narrower by its
    // maximum width (one centred in a column, say) wraps at that instead.
    width = std::min(width, maximumWidth());
    // Contents margins keep the text in from the label's edges.
    const QMargins m = contentsMargins();
    const int text = std::max(1, width - m.left() - m.right());
    return int(std::ceil(shownLines(text).size() * lineHeight())) + m.top() + m.bottom();
}

QSize TextLabel::sizeHint() const
{
    // Measured by the same layout that wraps the lines: at fractional pixel sizes the
    // font metrics' advance can come out a fraction short of it, and a text given
    // exactly its own width would break onto a second line.
    const QFont f = font();
    const QFontMetricsF fm(f);
    double w = 0;
    for (const QString& part : text_.split(u'\n')) {
        QTextLayout layout(part, f);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid())
            line.setLineWidth(1e6);
        layout.endLayout();
        w = std::max({w, fm.horizontalAdvance(part), line.isValid() ? line.naturalTextWidth() : 0.0});
    }
    if (maxTextWidth_)
        w = std::min(w, UiScaleBox::px(this, *maxTextWidth_));
    const QMargins m = contentsMargins();
    const int width = int(std::ceil(w)) + m.left() + m.right();
    return {width, heightForWidth(std::max(1, width))};
}

QSize TextLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), int(std::ceil(lineHeight())) + m.top() + m.bottom()};
}

void TextLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void TextLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    // The style's colour was read from the theme the label had when it got
    // it; painted, it is the same role in the theme of the window it is in.
    p.setPen(followTheme(style_.color, madeForOf(this), AppTheme::of(this)));
    const QFontMetricsF fm(font());
    const double lh = lineHeight();
    // The font's box centred in the line; a font taller than the line sits on
    // the line's floor instead, so no descender is cut off below the label (the
    // font's ascent keeps room for accents the glyphs rarely fill).
    const double baseline = lh >= fm.height() ? (lh - fm.height()) / 2 + fm.ascent() : lh - fm.descent();
    const QRect box = contentsRect();
    double y = box.top();
    if (alignment_ & Qt::AlignVCenter)
        y += (box.height() - (heightForWidth(width()) - contentsMargins().top() - contentsMargins().bottom())) / 2.0;
    for (const QString& line : shownLines(box.width())) {
        const double w = fm.horizontalAdvance(line);
        double x = box.left();
        if (alignment_ & Qt::AlignHCenter)
            x += (box.width() - w) / 2;
        else if (alignment_ & Qt::AlignRight)
            x += box.width() - w;
        p.drawText(QPointF(x, y + baseline), line);
        y += lh;
    }
}
