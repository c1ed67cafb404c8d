#include "ui/widgets/kit_text_area.h"

#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kIconSize = 20;
constexpr double kIconRoom = 24 + 12;

}  // namespace

KitTextArea::KitTextArea(FieldDecoration decoration, int minLines, int maxLines, QWidget* parent)
    : QWidget(parent), minLines_(std::max(1, minLines)), maxLines_(std::max(minLines_, maxLines))
{
    edit_ = new QPlainTextEdit;
    edit_->setFrameShape(QFrame::NoFrame);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->viewport()->setAutoFillBackground(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = edit_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(palette);
    edit_->installEventFilter(this);
    // The typed text and the hint in the theme the field is shown in (the
    // system palette's dark ink would vanish on the dark theme's fill).
    followInputInk(edit_);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(edit_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusProxy(edit_);
    // The box grows with the text from its fewest lines to its most.
    connect(edit_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitLines(); });
    setDecoration(std::move(decoration));
}

void KitTextArea::fitLines()
{
    const double lines = edit_->document()->documentLayout()->documentSize().height();
    const int shown = std::clamp(int(std::ceil(lines)), minLines_, maxLines_);
    const double line = QFontMetricsF(edit_->font()).lineSpacing();
    const int doc = int(edit_->document()->documentMargin());
    edit_->setFixedHeight(int(std::ceil(line * shown + 2 * doc)));
    // The box's own height too: a dialog or card it stands in lays out again.
    const QMargins pad = layout()->contentsMargins();
    setFixedHeight(edit_->height() + pad.top() + pad.bottom());
}

void KitTextArea::setDecoration(FieldDecoration decoration)
{
    // A box whose only visible words are its hint speaks with them; a name
    // given by a label (or its caller) stays.
    if (edit_->accessibleName().isEmpty() || edit_->accessibleName() == edit_->placeholderText())
        edit_->setAccessibleName(decoration.hint);
    decoration_ = std::move(decoration);
    edit_->setPlaceholderText(decoration_.hint);
    // The document keeps a margin of its own; the box pads the rest.
    const int doc = int(edit_->document()->documentMargin());
    const QMarginsF pad = decoration_.contentPadding;
    const int left = ipx(this, pad.left() + (decoration_.prefixIcon ? kIconRoom : 0)) - doc;
    const int right = ipx(this, pad.right() + (decoration_.suffixIcon ? kIconRoom : 0)) - doc;
    layout()->setContentsMargins(std::max(0, left), std::max(0, ipx(this, pad.top()) - doc), std::max(0, right),
                                 std::max(0, ipx(this, pad.bottom()) - doc));
    fitLines();
    update();
}

std::pair<QColor, double> KitTextArea::border() const
{
    if (!isEnabled())
        return {QColor(), 0};
    const bool focused = edit_->hasFocus();
    if (decoration_.error)
        return {decoration_.errorColor, focused ? decoration_.focusedBorderWidth : decoration_.enabledBorderWidth};
    if (focused)
        return {decoration_.focusedBorder, decoration_.focusedBorderWidth};
    return {decoration_.enabledBorder, decoration_.enabledBorderWidth};
}

bool KitTextArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void KitTextArea::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

void KitTextArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(this);
    const auto [color, lineWidth] = border();
    const double inset = lineWidth * u / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const double r = decoration_.radius * u;
    p.setPen(lineWidth > 0 ? QPen(color, lineWidth * u) : Qt::NoPen);
    p.setBrush(decoration_.fill);
    p.drawRoundedRect(box, r, r);
    // The icons sit level with the first line.
    const double icon = kIconSize * u;
    const double top = decoration_.contentPadding.top() * u +
                       (QFontMetricsF(edit_->font()).lineSpacing() - icon) / 2;
    if (decoration_.prefixIcon)
        paintIcon(p, QRectF(decoration_.contentPadding.left() * u, top, icon, icon), *decoration_.prefixIcon,
                  decoration_.iconColor);
    if (decoration_.suffixIcon)
        paintIcon(p, QRectF(width() - decoration_.contentPadding.right() * u - icon, top, icon, icon),
                  *decoration_.suffixIcon, decoration_.iconColor);
}
