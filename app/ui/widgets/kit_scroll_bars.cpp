#include "ui/widgets/kit_scroll_bars.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

double unitOf(const QWidget* widget)
{
    return widget ? UiScaleBox::scaleOf(widget) : 1.0;
}

// The thumb's place along the groove, or an empty rect when nothing scrolls.
QRect thumbRect(const QStyleOptionSlider& bar, const QWidget* widget)
{
    const QRect groove = bar.rect;
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    const int range = bar.maximum - bar.minimum;
    if (range <= 0 || length <= 0)
        return {};
    const int minThumb = std::min(length, qRound(KitScrollBarStyle::kMinThumbLength * unitOf(widget)));
    const int thumb = std::clamp(int(qint64(length) * bar.pageStep / std::max(1, range + bar.pageStep)), minThumb, length);
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb,
                                                      bar.upsideDown);
    return horizontal ? QRect(groove.left() + start, groove.top(), thumb, groove.height())
                      : QRect(groove.left(), groove.top() + start, groove.width(), thumb);
}

}  // namespace

KitScrollBarStyle::KitScrollBarStyle(QStyle* base) : QProxyStyle(base)
{
    setObjectName(QStringLiteral("kit_scroll_bars"));
}

void KitScrollBarStyle::install()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || isKitStyle(QApplication::style()))
        return;
    // The proxy takes over the current style (the application object owns it).
    QApplication::setStyle(new KitScrollBarStyle(QStyleFactory::create(QApplication::style()->name())));
}

bool KitScrollBarStyle::isKitStyle(const QStyle* style)
{
    return qobject_cast<const KitScrollBarStyle*>(style) != nullptr;
}

int KitScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ToolTipLabelFrameWidth:
        // The text's margin inside the plate.
        return 5;
    case PM_ScrollBarExtent:
        return qRound(kExtent * unitOf(widget));
    case PM_ScrollBarSliderMin:
        return qRound(kMinThumbLength * unitOf(widget));
    case PM_ScrollView_ScrollBarSpacing:
        return 0;
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect KitScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                        const QWidget* widget) const
{
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    if (!bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect thumb = thumbRect(*bar, widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect& r = bar->rect;
    switch (sub) {
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
    case SC_ScrollBarFirst:
    case SC_ScrollBarLast:
        return {};
    case SC_ScrollBarGroove:
        return r;
    case SC_ScrollBarSlider:
        return thumb;
    case SC_ScrollBarSubPage:
        if (thumb.isEmpty())
            return {};
        return horizontal ? QRect(r.left(), r.top(), thumb.left() - r.left(), r.height())
                          : QRect(r.left(), r.top(), r.width(), thumb.top() - r.top());
    case SC_ScrollBarAddPage:
        if (thumb.isEmpty())
            return {};
        return horizontal ? QRect(thumb.right() + 1, r.top(), r.right() - thumb.right(), r.height())
                          : QRect(r.left(), thumb.bottom() + 1, r.width(), r.bottom() - thumb.bottom());
    default:
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

QStyle::SubControl KitScrollBarStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                            const QPoint& pos, const QWidget* widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        if (subControlRect(control, option, sub, widget).contains(pos))
            return sub;
    }
    return SC_None;
}

void KitScrollBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const
{
    // Where a vertical and a horizontal bar meet, the platform draws a boxed
    // square; the kit bars have no track, so the corner shows what is under
    // it, as the bars do.
    if (element == PE_PanelScrollAreaCorner)
        return;
    // Tool tips are a dark rounded plate in both themes; the window's mask
    // (below) cuts its corners, so no compositor is needed for the round.
    if (element == PE_PanelTipLabel) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.toolTipBase());
        const double radius = AppTheme::of(widget).tooltipRadius;
        painter->drawRoundedRect(QRectF(option->rect), radius, radius);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KitScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                           QPainter* painter, const QWidget* widget) const
{
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // No track: the page shows through; only the thumb is drawn.
    const QRect thumb = thumbRect(*bar, widget);
    if (thumb.isEmpty())
        return;
    const double u = unitOf(widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const bool active = (bar->state & State_Sunken) ||
                        ((bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider));
    const double thickness = (active ? kExtent - 2 : kThumb) * u;
    const QRectF box = horizontal
        ? QRectF(thumb.left(), thumb.bottom() + 1 - thickness - u, thumb.width(), thickness)
        : QRectF(thumb.right() + 1 - thickness - u, thumb.top(), thickness, thumb.height());
    const QRectF inset = horizontal ? box.adjusted(2 * u, 0, -2 * u, 0) : box.adjusted(0, 2 * u, 0, -2 * u);
    QColor ink = AppTheme::of(widget).scheme.onSurface;
    ink.setAlphaF(active ? 0.55 : 0.32);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ink);
    painter->drawRoundedRect(inset, thickness / 2, thickness / 2);
    painter->restore();
}

int KitScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return false;
    case SH_ScrollBar_ContextMenu:
        return false;
    case SH_ScrollBar_Transient:
        return false;
    case SH_ToolTipLabel_Opacity:
        return 255;
    case SH_ToolTip_Mask:
        if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData); mask && option) {
            const double radius = AppTheme::of(widget).tooltipRadius;
            QPainterPath round;
            round.addRoundedRect(QRectF(option->rect), radius, radius);
            mask->region = QRegion(round.toFillPolygon().toPolygon());
            return true;
        }
        return false;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}
