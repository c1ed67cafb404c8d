#include "ui/widgets/kit_drop_down.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/kit_accessible.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kHeight = 40;
constexpr double kPadH = 14;
constexpr double kChevron = 16;
constexpr double kGap = 8;
constexpr double kRowHeight = 40;
constexpr double kListPad = 6;
constexpr double kListRadius = 12;
constexpr double kCheck = 16;

// `top` laid over the opaque `base`.
QColor blendOver(const QColor& base, const QColor& top)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(base.redF() * (1 - a) + top.redF() * a, base.greenF() * (1 - a) + top.greenF() * a,
                            base.blueF() * (1 - a) + top.blueF() * a);
}

TextStyle fieldText(const AppThemeData& theme)
{
    return theme.text.bodyMedium;
}

// A down chevron (up while the list is open), drawn as a stroke.
void paintChevron(QPainter& p, QPointF centre, double size, bool up, const QColor& color)
{
    const double w = size / 4, h = size / 8;
    p.save();
    p.setPen(QPen(color, std::max(1.2, size / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double d = up ? -h : h;
    p.drawPolyline(QPolygonF({centre + QPointF(-w, -d), centre + QPointF(0, d), centre + QPointF(w, -d)}));
    p.restore();
}

}  // namespace

// ---- the field ----------------------------------------------------------------------------------

KitDropDown::KitDropDown(QWidget* parent) : QComboBox(parent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::attach(this, 12);
    // Named by its row's label, its choice said as the value.
    installKitAccessibility();
}

KitDropDown::~KitDropDown()
{
    delete list_;
}

double KitDropDown::textRoom() const
{
    return width() - (2 * kPadH + kGap + kChevron) * unit();
}

double KitDropDown::unit() const
{
    return UiScaleBox::scaleOf(this);
}

QSize KitDropDown::sizeHint() const
{
    const double u = unit();
    measuredAt_ = u;
    const QFontMetricsF fm(fieldText(AppTheme::of(this)).font(u));
    double widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
    // A pixel or two to spare: the painter rounds glyph advances its own way.
    return {int(std::ceil(widest + (2 * kPadH + kGap + kChevron) * u)) + 2, int(std::ceil(kHeight * u))};
}

QSize KitDropDown::minimumSizeHint() const
{
    return sizeHint();
}

void KitDropDown::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double u = unit();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool open = list_ && list_->isVisible();
    const bool focused = hasFocus() || open;
    const double border = focused ? 1.6 : 1.0;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const double r = theme.fieldRadius * u;
    QColor fill = theme.fieldFill;
    if (underMouse() && isEnabled())
        fill = blendOver(fill, withAlpha(theme.scheme.onSurface, 0.04));
    p.setPen(QPen(focused ? theme.scheme.primary : theme.scheme.outlineVariant, border));
    p.setBrush(fill);
    p.drawRoundedRect(box, r, r);

    const QColor ink = isEnabled() ? theme.scheme.onSurface : theme.disabled;
    p.setPen(ink);
    p.setFont(fieldText(theme).font(u));
    const QRectF textBox(kPadH * u, 0, textRoom(), height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(currentText(), Qt::ElideRight, textBox.width()));
    paintChevron(p, QPointF(width() - (kPadH + kChevron / 2) * u, height() / 2.0), kChevron * u, open,
                 mutedOf(theme));
}

void KitDropDown::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    if (measuredAt_ != 0 && measuredAt_ != unit())
        updateGeometry();
}

void KitDropDown::enterEvent(QEnterEvent* event)
{
    QComboBox::enterEvent(event);
    update();
}

void KitDropDown::leaveEvent(QEvent* event)
{
    QComboBox::leaveEvent(event);
    update();
}

void KitDropDown::showPopup()
{
    if (count() == 0)
        return;
    QWidget* host = window();
    if (list_ && list_->parentWidget() != host)
        delete list_;
    if (!list_)
        list_ = new KitDropDownList(this);
    const QSize size = list_->sizeHint().expandedTo(QSize(width(), 0));
    const int gap = int(std::round(4 * unit()));
    // In the window's coordinates: below the field; above it when the list
    // would leave the window there and fits above; never outside the window.
    const QPoint field = mapTo(host, QPoint(0, 0));
    QPoint at(field.x(), field.y() + height() + gap);
    const int above = field.y() - gap - size.height();
    if (at.y() + size.height() > host->height() && above >= 0)
        at.setY(above);
    at.setX(std::clamp(at.x(), 0, std::max(0, host->width() - size.width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, host->height() - size.height())));
    list_->setGeometry(QRect(at, size));
    list_->show();
    list_->raise();
    list_->setFocus(Qt::PopupFocusReason);
    update();
}

void KitDropDown::hidePopup()
{
    if (list_)
        list_->hide();
    update();
}

void KitDropDown::choose(int index)
{
    hidePopup();
    if (index < 0 || index >= count())
        return;
    setCurrentIndex(index);
    emit activated(index);
    emit textActivated(itemText(index));
}

// ---- the list -----------------------------------------------------------------------------------

KitDropDownList::KitDropDownList(KitDropDown* owner) : QWidget(owner->window()), owner_(owner)
{
    // A child of the field's window, stacked above everything in it: a
    // popup window of its own would be placed by screen coordinates (which
    // Wayland clients do not have) and shadowed by a compositor as a box.
    setObjectName(owner->objectName() + QStringLiteral("_list"));
    hide();
    connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    hovered_ = owner->currentIndex();
}

double KitDropDownList::px(double logical) const
{
    return logical * owner_->unit();
}

QSize KitDropDownList::sizeHint() const
{
    const AppThemeData& theme = AppTheme::of(this);
    const QFontMetricsF fm(fieldText(theme).font(owner_->unit()));
    double widest = 0;
    for (int i = 0; i < owner_->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(owner_->itemText(i)));
    const double w = widest + px(2 * kListPad + 2 * kPadH + kGap + kCheck);
    const double h = px(2 * kListPad + kRowHeight * owner_->count());
    return {int(std::ceil(w)), int(std::ceil(h))};
}

QRect KitDropDownList::rowRect(int index) const
{
    const int pad = int(std::round(px(kListPad)));
    const int row = int(std::round(px(kRowHeight)));
    return {pad, pad + index * row, width() - 2 * pad, row};
}

int KitDropDownList::rowAt(QPoint point) const
{
    for (int i = 0; i < owner_->count(); ++i)
        if (rowRect(i).contains(point))
            return i;
    return -1;
}

void KitDropDownList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    qApp->installEventFilter(this);
}

bool KitDropDownList::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A press anywhere outside closes the list and goes no further, as
        // it would for a popup (a press on the field does not open it again).
        // Seen on the widget it reaches (its window hands it on).
        if (!watched->isWidgetType())
            break;
        const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
        if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(at.toPoint())) {
            owner_->hidePopup();
            return true;
        }
        break;
    }
    case QEvent::Resize:
    case QEvent::WindowDeactivate:
        if (watched == parentWidget())
            owner_->hidePopup();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void KitDropDownList::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Tab, or the focus taken elsewhere, closes it.
    if (isVisible() && event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        owner_->hidePopup();
}

void KitDropDownList::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = px(kListRadius);
    // Around the rounded corners the window beneath shows through.
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.setBrush(theme.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.setFont(fieldText(theme).font(owner_->unit()));
    for (int i = 0; i < owner_->count(); ++i) {
        const QRect row = rowRect(i);
        const bool current = i == owner_->currentIndex();
        if (i == hovered_) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(theme.scheme.primary, 0.08));
            p.drawRoundedRect(QRectF(row), px(8), px(8));
        }
        const QColor ink = current ? theme.scheme.primary : theme.scheme.onSurface;
        p.setPen(ink);
        const QRectF text(row.left() + px(kPadH), row.top(), row.width() - px(2 * kPadH + kGap + kCheck), row.height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(p.font()).elidedText(owner_->itemText(i), Qt::ElideRight, text.width()));
        if (current)
            paintIcon(p, QRectF(row.right() - px(kPadH + kCheck), row.center().y() - px(kCheck) / 2, px(kCheck),
                                px(kCheck)),
                      Lucide::check, theme.scheme.primary);
    }
}

void KitDropDownList::mouseMoveEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    if (row != hovered_) {
        hovered_ = row;
        update();
    }
}

void KitDropDownList::leaveEvent(QEvent*)
{
    hovered_ = -1;
    update();
}

void KitDropDownList::mouseReleaseEvent(QMouseEvent* event)
{
    // A press outside a popup closes it before it gets here.
    const int row = rowAt(event->position().toPoint());
    if (row >= 0)
        owner_->choose(row);
}

void KitDropDownList::keyPressEvent(QKeyEvent* event)
{
    const int n = owner_->count();
    switch (event->key()) {
    case Qt::Key_Down:
        hovered_ = std::min(n - 1, hovered_ + 1);
        update();
        return;
    case Qt::Key_Up:
        hovered_ = std::max(0, hovered_ - 1);
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        owner_->choose(hovered_);
        return;
    case Qt::Key_Escape:
        owner_->hidePopup();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void KitDropDownList::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    const bool focused = hasFocus();
    QWidget::hideEvent(event);
    if (focused && owner_->isVisible())
        owner_->setFocus(Qt::PopupFocusReason);
    hovered_ = owner_->currentIndex();
    owner_->update();
}
