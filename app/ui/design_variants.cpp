#include "ui/design_variants.h"
#include "ui/theme_follow.h"

#include "ui/widgets/busy_ring.h"

#include "ui/theme_follow.h"
#include "ui/icons.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QSet>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A soft shadow under a rounded box: a few widening, fading rings stand in for a blur.
void paintSoftShadow(QPainter& p, const QRectF& box, double radius, const QColor& color, double dy, double blur)
{
    if (color.alpha() == 0 || blur <= 0)
        return;
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = std::max(2, int(std::ceil(blur / 2)));
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps / 2;
        QColor c = color;
        c.setAlphaF(color.alphaF() / steps);
        p.setBrush(c);
        p.drawRoundedRect(box.translated(0, dy).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

}  // namespace

// ---- colour and style terms -----------------------------------------------------------------

QColor DesignVariants::muted(const AppThemeData& theme)
{
    return mutedOf(theme);
}

QColor DesignVariants::neutralSurface(Brightness brightness)
{
    return brightness == Brightness::dark ? QColor(0xFF232836u) : QColor(0xFFF0F2F8u);
}

QColor DesignVariants::cardColor(const AppThemeData& theme)
{
    return theme.card.isValid() ? theme.card : theme.scheme.surface;
}

TextStyle DesignVariants::figureStyle(double size, const QColor& color)
{
    TextStyle s;
    s.family = QStringLiteral("InterDisplay");
    s.size = size;
    s.weight = 500;
    s.letterSpacing = -0.9;
    s.height = 1.1;
    s.color = color;
    return s;
}

TextStyle DesignVariants::mainButtonLabel(const QColor& color)
{
    TextStyle s;
    s.family = QStringLiteral("Inter");
    s.size = 15;
    s.weight = 600;
    s.color = color;
    return s;
}

ButtonStyle DesignVariants::dangerButtonStyle(const QWidget* context)
{
    ButtonStyle style;
    style.background = StatusColors::of(context).error;
    style.foreground = AppTheme::of(context).brightness == Brightness::dark ? QColor(0xFF2A0F0Fu) : QColor(Qt::white);
    return style;
}

// ---- the kit button ------------------------------------------------------------------------

KitButton::KitButton(KitButtonKind kind, QString label, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), label_(std::move(label)), onPressed_(std::move(onPressed))
{
    setText(label_);
    setCursor(Qt::PointingHandCursor);
    setEnabled(bool(onPressed_));
    makeKitControl(this, {.ringRadius = kind_ == KitButtonKind::text ? 8.0 : 12.0});
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (kind_ != KitButtonKind::text)
        minimum_ = {64, 48};
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPressed_ && !busy_)
            onPressed_();
    });
}

void KitButton::setLabel(const QString& label)
{
    label_ = label;
    setText(label);
    updateGeometry();
    update();
}

void KitButton::setGlyph(std::optional<IconGlyph> glyph, double size)
{
    glyph_ = glyph;
    glyphSize_ = size;
    updateGeometry();
    update();
}

void KitButton::setOwnStyle(ButtonStyle style)
{
    ownStyle_ = style;
    ownThemed_ = OwnThemed::none;
    update();
}

void KitButton::setOwnDangerStyle()
{
    ownStyle_.reset();
    ownThemed_ = OwnThemed::danger;
    update();
}

void KitButton::setOwnErrorInk()
{
    ownStyle_.reset();
    ownThemed_ = OwnThemed::errorInk;
    update();
}

void KitButton::setFrameStyle(ButtonStyle style)
{
    frameStyle_ = style;
    mainFrame_ = false;
    update();
}

void KitButton::setMainFrameStyle()
{
    frameStyle_ = ButtonStyle{};
    mainFrame_ = true;
    update();
}

void KitButton::setLabelStyle(TextStyle style)
{
    labelStyle_ = std::move(style);
    updateGeometry();
    update();
}

void KitButton::setMinimumLogical(QSizeF size)
{
    minimum_ = size;
    updateGeometry();
}

void KitButton::setPaddingH(double padding)
{
    paddingH_ = padding;
    updateGeometry();
}

void KitButton::setBusy(bool busy)
{
    busy_ = busy;
    setEnabled(bool(onPressed_) && !busy);
    auto* ring = findChild<BusyRing*>(QString(), Qt::FindDirectChildrenOnly);
    if (busy && !ring) {
        // 18 px, stroke 2, where the label would be.
        ring = new BusyRing(18, 2, this);
        ring->setInk([this] { return foreground(); });
        ring->centreInParent();
    }
    if (ring)
        ring->setVisible(busy);
    update();
}

void KitButton::setMaxWidth(double width)
{
    maxWidth_ = width;
    applyMaxWidth();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KitButton::applyMaxWidth()
{
    if (maxWidth_)
        setMaximumWidth(std::isfinite(*maxWidth_) ? int(std::round(px(this, *maxWidth_))) : QWIDGETSIZE_MAX);
}

bool KitButton::event(QEvent* event)
{
    // A button made before it joins the window learns its scale there: the
    // cap is a logical width and follows it.
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        applyMaxWidth();
    return QAbstractButton::event(event);
}

std::optional<QColor> KitButton::pick(std::optional<QColor> ButtonStyle::*part) const
{
    std::optional<ButtonStyle> own = ownStyle_;
    if (ownThemed_ == OwnThemed::danger)
        own = DesignVariants::dangerButtonStyle(this);
    if (ownThemed_ == OwnThemed::errorInk)
        own = ButtonStyle{.foreground = StatusColors::of(this).error};
    if (own && (*own).*part)
        return (*own).*part;
    const ButtonStyle frame = mainFrame_ ? AppButtons::main(this, frameStyle_) : frameStyle_;
    if (frame.*part)
        return frame.*part;
    return std::nullopt;
}

QColor KitButton::background() const
{
    if (auto c = pick(&ButtonStyle::background))
        return *c;
    const AppThemeData& theme = AppTheme::of(this);
    return kind_ == KitButtonKind::filled ? theme.scheme.primary : QColor(Qt::transparent);
}

QColor KitButton::foreground() const
{
    if (auto c = pick(&ButtonStyle::foreground))
        return *c;
    const AppThemeData& theme = AppTheme::of(this);
    return kind_ == KitButtonKind::filled ? theme.scheme.onPrimary : theme.scheme.primary;
}

TextStyle KitButton::labelStyle() const
{
    if (labelStyle_) {
        TextStyle s = *labelStyle_;
        s.color = foreground();
        return s;
    }
    if (kind_ != KitButtonKind::text)
        return DesignVariants::mainButtonLabel(foreground());
    TextStyle s = AppTheme::of(this).text.labelLarge;
    s.weight = 600;
    s.color = foreground();
    return s;
}

QSize KitButton::sizeHint() const
{
    const QFontMetricsF fm(labelStyle().font(UiScaleBox::scaleOf(this)));
    double w = fm.horizontalAdvance(label_) + 2 * px(this, paddingH_);
    if (glyph_)
        w += px(this, glyphSize_ + 8);
    const double h = std::max(px(this, minimum_.height()), fm.height() + px(this, 16));
    return {int(std::ceil(std::max(w, px(this, minimum_.width())))), int(std::ceil(h))};
}

QSize KitButton::minimumSizeHint() const
{
    return {int(std::ceil(px(this, minimum_.width()))), sizeHint().height()};
}

void KitButton::setCurrent(bool current)
{
    if (current_ == current)
        return;
    current_ = current;
    update();
}

void KitButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(this);
    const double radius = (ownStyle_ && ownStyle_->radius) ? *ownStyle_->radius
                          : frameStyle_.radius                ? *frameStyle_.radius
                                                              : AppTheme::of(this).buttonRadius;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor bg = background();
    QColor fg = foreground();
    if (!isEnabled() && !busy_ && !current_) {
        const QColor disabled = AppTheme::of(this).disabled;
        if (kind_ == KitButtonKind::filled)
            bg = withAlpha(disabled, 0.24);
        fg = withAlpha(disabled.isValid() ? disabled : fg, 0.7);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(box, radius * u, radius * u);
    if (kind_ == KitButtonKind::outlined) {
        p.setPen(QPen(AppTheme::of(this).scheme.outline, u));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, radius * u, radius * u);
    }
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(fg, isDown() ? 0.12 : 0.06));
        p.drawRoundedRect(box, radius * u, radius * u);
    }
    if (busy_)
        return;   // the ring turns in the label's place
    const TextStyle style = labelStyle();
    const QFont font = style.font(u);
    const QFontMetricsF fm(font);
    const double gap = glyph_ ? (glyphSize_ + 8) * u : 0;
    const double room = std::max(0.0, width() - 2 * paddingH_ * u - gap);
    const QString shown = fm.elidedText(label_, Qt::ElideRight, room);
    const double total = gap + fm.horizontalAdvance(shown);
    double x = (width() - total) / 2;
    if (glyph_) {
        paintIcon(p, QRectF(x, (height() - glyphSize_ * u) / 2, glyphSize_ * u, glyphSize_ * u), *glyph_, fg);
        x += gap;
    }
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()), shown);
}

// ---- the segmented switch ----------------------------------------------------------------

SegmentButton::SegmentButton(QString label, const SegmentedMetrics& metrics, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), metrics_(metrics)
{
    setText(label_);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    // One tab of the group: the arrows walk its siblings, and the checked one is the selected tab.
    makeKitControl(this, {.role = QAccessible::PageTab,
                          .state = [this] {
                              QAccessible::State s;
                              s.selectable = true;
                              s.selected = isChecked();
                              return s;
                          },
                          .ringRadius = 8,
                          .arrowGroup = parent});
    animation_ = new AnimationValue(metrics_.animation, QEasingCurve::OutCubic, false, this);
    connect(animation_, &AnimationValue::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::toggled, this, &SegmentButton::retarget);
}

void SegmentButton::retarget(bool checked)
{
    from_ = fillLevel();
    to_ = checked ? 1 : 0;
    animation_->start();
    update();
}

double SegmentButton::fillLevel() const
{
    return from_ + (to_ - from_) * animation_->value();
}

QColor SegmentButton::fillColor() const
{
    const bool dark = AppTheme::of(this).brightness == Brightness::dark;
    return withAlpha(dark ? metrics_.fillDark : metrics_.fillLight, fillLevel());
}

QSize SegmentButton::sizeHint() const
{
    TextStyle style = AppTheme::of(this).text.bodyMedium;
    style.weight = 600;
    const QFontMetricsF fm(style.font(UiScaleBox::scaleOf(this)));
    return {int(std::ceil(fm.horizontalAdvance(label_) + px(this, 2 * metrics_.segmentPaddingH))),
            int(std::round(px(this, metrics_.segmentHeight)))};
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    const double u = UiScaleBox::scaleOf(this);
    const double r = metrics_.segmentRadius * u;
    const QRectF box = QRectF(rect());
    const double level = fillLevel();
    if (level > 0) {
        // The shadow reaches past the segment: the track paints it.
        p.setPen(Qt::NoPen);
        p.setBrush(fillColor());
        p.drawRoundedRect(box, r, r);
    }
    if (isDown()) {
        QPainterPath clip;
        clip.addRoundedRect(box, r, r);
        p.fillPath(clip, withAlpha(theme.scheme.onSurface, 0.08));
    }
    TextStyle style = theme.text.bodyMedium;
    if (metrics_.labelSize)
        style.size = *metrics_.labelSize;
    style.height = 1.2;
    style.weight = isChecked() ? 600 : 500;
    QFont font = style.font(u);
    const double room = width() - 2 * metrics_.segmentPaddingH * u;
    if (metrics_.shrinkLabel) {
        const double natural = QFontMetricsF(font).horizontalAdvance(label_);
        if (natural > room && natural > 0 && room > 0)
            font.setPointSizeF(font.pointSizeF() * room / natural);
    }
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(isChecked() ? theme.scheme.onSurface : DesignVariants::muted(theme));
    const QString shown = metrics_.shrinkLabel ? label_ : fm.elidedText(label_, Qt::ElideRight, room);
    p.drawText(box, Qt::AlignCenter, shown);
}

SegmentedControl::SegmentedControl(QStringList labels, int selected, std::function<void(int)> onChanged,
                                   SegmentedMetrics metrics, QStringList keys, QWidget* parent)
    : QWidget(parent), metrics_(std::move(metrics)), selected_(selected)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    int x = int(std::round(px(this, metrics_.padding)));
    const int y = x;
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new SegmentButton(labels[i], metrics_, this);
        if (i < keys.size())
            segment->setObjectName(keys[i]);
        segment->setChecked(i == selected);
        segment->animation().stop();
        // Resting state at once: only later changes animate.
        segment->animation().setValue(1);
        segment->setGeometry(QRect(QPoint(x, y), segment->sizeHint()));
        x += segment->sizeHint().width();
        connect(segment, &QAbstractButton::clicked, this, [this, i, onChanged] {
            // A click never unchecks the selected segment; the owner decides what is selected.
            segments_[i]->setChecked(i == selected_);
            if (onChanged)
                onChanged(i);
        });
        connect(&segment->animation(), &AnimationValue::valueChanged, this, qOverload<>(&QWidget::update));
        segments_ << segment;
    }
    if (metrics_.segmentMaxWidth > 0) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMaximumWidth(sizeHint().width());
        setFixedHeight(sizeHint().height());
        placeSegments();
    } else {
        setFixedSize(sizeHint());
    }
}

void SegmentedControl::placeSegments()
{
    if (metrics_.segmentMaxWidth <= 0 || segments_.isEmpty())
        return;
    const int pad = int(std::round(px(this, metrics_.padding)));
    const int h = int(std::round(px(this, metrics_.segmentHeight)));
    const double share = double(std::max(0, width() - 2 * pad)) / segments_.size();
    for (int i = 0; i < segments_.size(); ++i) {
        const int left = pad + int(std::round(i * share));
        const int right = pad + int(std::round((i + 1) * share));
        segments_[i]->setGeometry(left, pad, right - left, h);
    }
}

void SegmentedControl::resizeEvent(QResizeEvent*)
{
    placeSegments();
}

void SegmentedControl::setSelected(int index)
{
    selected_ = index;
    for (int i = 0; i < segments_.size(); ++i)
        segments_[i]->setChecked(i == index);
}

QSize SegmentedControl::sizeHint() const
{
    int w = 0;
    if (metrics_.segmentMaxWidth > 0)
        w = int(std::round(px(this, metrics_.segmentMaxWidth * segments_.size())));
    else
        for (auto* s : segments_)
            w += s->sizeHint().width();
    const int pad = int(std::round(px(this, metrics_.padding)));
    return {w + 2 * pad, int(std::round(px(this, metrics_.segmentHeight))) + 2 * pad};
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppTheme::of(this).brightness == Brightness::dark;
    const double r = px(this, metrics_.radius);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? metrics_.trackDark : metrics_.trackLight);
    p.drawRoundedRect(QRectF(rect()), r, r);
    if (dark)
        return;
    const double u = UiScaleBox::scaleOf(this);
    for (SegmentButton* segment : segments_) {
        const double level = segment->fillLevel();
        if (level > 0)
            paintSoftShadow(p, QRectF(segment->geometry()), metrics_.segmentRadius * u,
                            withAlpha(metrics_.shadowLight, metrics_.shadowLight.alphaF() * level),
                            metrics_.shadowDy * u, metrics_.shadowBlur * u);
    }
}

// ---- glyph -------------------------------------------------------------------------------

KitGlyph::KitGlyph(IconGlyph glyph, double size, QColor color, QWidget* parent)
    : QWidget(parent), glyph_(glyph), color_(color)
{
    const int side = int(std::round(px(this, size)));
    setFixedSize(side, side);
}

void KitGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintIcon(p, QRectF(rect()), glyph_, color_);
}

// ---- check box ---------------------------------------------------------------------------

namespace {

constexpr double kCheckBoxSide = 18;
constexpr double kCheckBoxGap = 8;

}  // namespace

KitCheckBox::KitCheckBox(QString text, QWidget* parent) : QAbstractButton(parent)
{
    setText(std::move(text));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    makeKitControl(this, {.role = QAccessible::CheckBox});
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize KitCheckBox::sizeHint() const
{
    const QFontMetricsF metrics(AppTheme::of(this).text.bodyMedium.font(UiScaleBox::scaleOf(this)));
    const double side = UiScaleBox::px(this, kCheckBoxSide);
    const double width = side + UiScaleBox::px(this, kCheckBoxGap) + metrics.horizontalAdvance(text());
    return QSize(int(std::ceil(width)) + 2, int(std::ceil(std::max(side, metrics.height()))) + 2);
}

void KitCheckBox::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = UiScaleBox::px(this, kCheckBoxSide);
    const double stroke = UiScaleBox::px(this, 2);
    const double radius = UiScaleBox::px(this, 4);
    const QRectF box(1, (height() - side) / 2, side, side);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawRoundedRect(box, radius, radius);
        paintIcon(p, box.adjusted(stroke, stroke, -stroke, -stroke), Lucide::check, theme.scheme.onPrimary);
    } else {
        p.setPen(QPen(theme.scheme.onSurfaceVariant.value_or(theme.scheme.outline), stroke));
        p.setBrush(Qt::NoBrush);
        const double inset = stroke / 2;
        p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    }
    p.setFont(theme.text.bodyMedium.font(UiScaleBox::scaleOf(this)));
    p.setPen(theme.scheme.onSurface);
    const double textLeft = box.right() + UiScaleBox::px(this, kCheckBoxGap);
    const double textWidth = width() - textLeft;
    p.drawText(QRectF(textLeft, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, textWidth));
}

// ---- centred wrap ------------------------------------------------------------------------

namespace {

// A view marked "wrapSeparator" (the dot between two links) is kept only
// between two views of one row: it never ends or starts a row.
bool isSeparator(const QWidget* view)
{
    return view->property("wrapSeparator").toBool();
}

}  // namespace

CentredWrap::CentredWrap(QList<QWidget*> views, double gap, double runGap, QWidget* parent)
    : QWidget(parent), views_(std::move(views)), gap_(gap), runGap_(runGap)
{
    for (QWidget* v : views_)
        v->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QList<QList<int>> CentredWrap::runsAt(int width) const
{
    const int gap = int(std::round(px(this, gap_)));
    QList<QList<int>> runs;
    int rowW = 0;
    for (int i = 0; i < views_.size(); ++i) {
        const int w = views_[i]->sizeHint().width();
        if (isSeparator(views_[i])) {
            // A separator stands between two views of one row: it goes with
            // the view after it, and is dropped where the row breaks.
            if (runs.isEmpty() || i + 1 >= views_.size())
                continue;
            const int next = views_[i + 1]->sizeHint().width();
            if (rowW + gap + w + gap + next > width)
                continue;
            runs.last().append(i);
            rowW += gap + w;
            continue;
        }
        if (runs.isEmpty() || rowW + gap + w > width) {
            runs.append(QList<int>{i});
            rowW = w;
        } else {
            runs.last().append(i);
            rowW += gap + w;
        }
    }
    return runs;
}

int CentredWrap::arrange(int width, bool apply) const
{
    const int gap = int(std::round(px(this, gap_)));
    const int runGap = int(std::round(px(this, runGap_)));
    int y = 0;
    const QList<QList<int>> runs = runsAt(width);
    if (apply) {
        QSet<int> placed;
        for (const QList<int>& run : runs)
            for (int i : run)
                placed.insert(i);
        for (int i = 0; i < views_.size(); ++i)
            if (isSeparator(views_[i]))
                views_[i]->setVisible(placed.contains(i));
    }
    for (int r = 0; r < runs.size(); ++r) {
        int rowW = 0, rowH = 0;
        for (int i : runs[r]) {
            const QSize hint = views_[i]->sizeHint();
            rowW += (rowW > 0 ? gap : 0) + hint.width();
            rowH = std::max(rowH, views_[i]->hasHeightForWidth() ? views_[i]->heightForWidth(hint.width())
                                                                 : hint.height());
        }
        if (apply) {
            int x = (width - rowW) / 2;
            for (int i : runs[r]) {
                const QSize hint = views_[i]->sizeHint();
                const int h = views_[i]->hasHeightForWidth() ? views_[i]->heightForWidth(hint.width()) : hint.height();
                views_[i]->setGeometry(x, y + (rowH - h) / 2, hint.width(), h);
                x += hint.width() + gap;
            }
        }
        y += rowH + (r + 1 < runs.size() ? runGap : 0);
    }
    return y;
}

int CentredWrap::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize CentredWrap::sizeHint() const
{
    const int gap = int(std::round(px(this, gap_)));
    int w = 0;
    for (QWidget* v : views_)
        w += v->sizeHint().width() + gap;
    w = std::max(0, w - gap);
    // Once laid out, the height is the one for the width it got: a parent
    // that reads only the size hint (not height-for-width) still makes room
    // for every row, and no second row is cut off.
    const int at = testAttribute(Qt::WA_Resized) && width() > 0 ? std::min(width(), w) : w;
    return {w, heightForWidth(std::max(1, at))};
}

void CentredWrap::resizeEvent(QResizeEvent*)
{
    const int needed = arrange(width(), true);
    // The height asked for changed with the width: tell the parent's layout.
    if (property("wrapHeight").toInt() != needed) {
        setProperty("wrapHeight", needed);
        updateGeometry();
    }
}

// ---- balanced text -----------------------------------------------------------------------

TextLayoutStep layoutTextAt(const QString& text, const QFont& font, double width)
{
    TextLayoutStep step;
    if (text.isEmpty())
        return step;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(0.0, width));
        ++step.lines;
        step.widest = std::max(step.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return step;
}

double windowTextScale(const QWidget* context)
{
    return UiScaleBox::scaleOf(context);
}

LayoutAt layoutAtFor(const QWidget* context, QString text, const TextStyle& style)
{
    const double scale = windowTextScale(context);
    return [text = std::move(text), font = style.font(scale), scale](double width) {
        TextLayoutStep step = layoutTextAt(text, font, width * scale);
        step.widest /= scale;
        return step;
    };
}

double oneLineWidth(const QWidget* context, const QString& text, const TextStyle& style)
{
    const double scale = windowTextScale(context);
    return QFontMetricsF(style.font(scale)).horizontalAdvance(text) / scale;
}

double narrowestWidthKeepingLines(const LayoutAt& layoutAt, double width, int n)
{
    double lo = width / n;
    double hi = width;
    for (int i = 0; i < 14; ++i) {
        const double mid = (lo + hi) / 2;
        if (layoutAt(mid).lines <= n)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// ---- the kit text field ------------------------------------------------------------------

namespace {

class InputInk : public QObject {
public:
    static constexpr const char* kName = "kit_input_ink";

    explicit InputInk(QWidget* editor) : QObject(editor), editor_(editor)
    {
        setObjectName(QLatin1String(kName));
        editor->installEventFilter(this);
        apply();
    }

    void apply()
    {
        const AppThemeData& theme = AppTheme::of(editor_);
        const QColor ink = theme.scheme.onSurface;
        const QColor muted = DesignVariants::muted(theme);
        const QColor dimmed = theme.disabled.isValid() ? theme.disabled : muted;
        QPalette pal = editor_->palette();
        if (pal.color(QPalette::Active, QPalette::Text) == ink && pal.color(QPalette::Disabled, QPalette::Text) == dimmed &&
            pal.color(QPalette::Active, QPalette::PlaceholderText) == muted)
            return;
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::Text, ink);
            pal.setColor(group, QPalette::PlaceholderText, muted);
        }
        pal.setColor(QPalette::Disabled, QPalette::Text, dimmed);
        pal.setColor(QPalette::Disabled, QPalette::PlaceholderText, dimmed);
        editor_->setPalette(pal);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == editor_) {
            const QEvent::Type type = event->type();
            if (type == QEvent::Show || type == QEvent::ParentChange || type == themeChangeEventType())
                apply();
        }
        return false;
    }

private:
    QWidget* editor_;
};

}  // namespace

void followInputInk(QWidget* editor)
{
    if (editor && !editor->findChild<QObject*>(QLatin1String(InputInk::kName), Qt::FindDirectChildrenOnly))
        new InputInk(editor);
}


KitTextField::KitTextField(FieldDecoration decoration, QWidget* parent)
    : QWidget(parent), decoration_(std::move(decoration))
{
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->installEventFilter(this);
    followInputInk(edit_);
    note_ = new TextLabel(QString(), TextStyle{}, this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setDecoration(decoration_);
}

void KitTextField::setDecoration(FieldDecoration decoration)
{
    // A field whose only visible words are its hint speaks with them; a
    // name given by a label (or its caller) stays.
    if (edit_->accessibleName().isEmpty() || edit_->accessibleName() == edit_->placeholderText())
        edit_->setAccessibleName(decoration.hint);
    decoration_ = std::move(decoration);
    edit_->setPlaceholderText(decoration_.hint);
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(pal);
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle noteStyle = theme.text.bodySmall;
    if (decoration_.error) {
        noteStyle.color = decoration_.errorColor;
        note_->setText(*decoration_.error);
        note_->setMaxLines(decoration_.errorMaxLines);
    } else {
        noteStyle.color = decoration_.helperColor;
        note_->setText(decoration_.helper.value_or(QString()));
        note_->setMaxLines(decoration_.helperMaxLines);
    }
    note_->setStyle(noteStyle);
    note_->setVisible(!note_->text().isEmpty());
    place();
    update();
}

std::pair<QColor, double> KitTextField::border() const
{
    if (!isEnabled())
        return {QColor(), 0};
    if (decoration_.error)
        return {decoration_.errorColor, edit_->hasFocus() ? decoration_.focusedBorderWidth
                                                          : decoration_.enabledBorderWidth};
    if (edit_->hasFocus())
        return {decoration_.focusedBorder, decoration_.focusedBorderWidth};
    return {decoration_.enabledBorder, decoration_.enabledBorderWidth};
}

QRectF KitTextField::boxRect() const
{
    const QFontMetricsF fm(edit_->font());
    const double h = fm.height() + px(this, decoration_.contentPadding.top() + decoration_.contentPadding.bottom());
    return QRectF(0, 0, width(), std::ceil(h));
}

void KitTextField::alignButton(QWidget* button)
{
    aligned_ = button;
    place();
}

void KitTextField::place()
{
    const QRectF box = boxRect();
    if (aligned_)
        aligned_->setFixedHeight(int(box.height()));
    const double iconRoom = px(this, 24 + 12);
    double left = px(this, decoration_.contentPadding.left());
    double right = px(this, decoration_.contentPadding.right());
    if (decoration_.prefixIcon)
        left += iconRoom;
    if (decoration_.suffixIcon)
        right += iconRoom;
    const QFontMetricsF fm(edit_->font());
    edit_->setGeometry(QRect(int(left), int(px(this, decoration_.contentPadding.top())),
                             std::max(0, int(width() - left - right)), int(std::ceil(fm.height()))));
    int h = int(box.height());
    // isHidden, not isVisible: a field laid out before its page is shown
    // must still keep room for its note under the box.
    if (!note_->isHidden()) {
        const int noteTop = h + int(px(this, 4));
        const int noteW = std::max(1, int(width() - px(this, 2 * decoration_.contentPadding.left())));
        note_->setGeometry(int(px(this, decoration_.contentPadding.left())), noteTop, noteW,
                           note_->heightForWidth(noteW));
        h = noteTop + note_->height();
    }
    setFixedHeight(h);
}

void KitTextField::resizeEvent(QResizeEvent*)
{
    place();
}

bool KitTextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void KitTextField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(this);
    const auto [color, lineWidth] = border();
    const double inset = lineWidth * u / 2;
    const QRectF box = boxRect().adjusted(inset, inset, -inset, -inset);
    const double r = decoration_.radius * u;
    p.setPen(lineWidth > 0 ? QPen(color, lineWidth * u) : Qt::NoPen);
    p.setBrush(decoration_.fill);
    p.drawRoundedRect(box, r, r);
    const double icon = 20 * u;
    if (decoration_.prefixIcon)
        paintIcon(p, QRectF(decoration_.contentPadding.left() * u, (box.height() - icon) / 2, icon, icon),
                  *decoration_.prefixIcon, decoration_.iconColor);
    if (decoration_.suffixIcon)
        paintIcon(p, QRectF(width() - decoration_.contentPadding.right() * u - icon, (box.height() - icon) / 2, icon,
                            icon),
                  *decoration_.suffixIcon, decoration_.iconColor);
}
