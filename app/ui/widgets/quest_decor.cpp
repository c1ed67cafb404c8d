#include "ui/widgets/quest_decor.h"

#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/paint_colors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// ---- issues -----------------------------------------------------------------------------------

QuestStyleIssues::QuestStyleIssues(Callback callback, QObject* parent) : QObject(parent), callback_(std::move(callback))
{
}

void QuestStyleIssues::report(const QString& partKey, const QColor& color)
{
    if (disposed_)
        return;
    const QString pair = partKey + QLatin1Char('#') + QString::number(color.rgba());
    if (reported_.contains(pair))
        return;
    reported_.insert(pair);
    pending_ << partKey;
    if (scheduled_)
        return;
    scheduled_ = true;
    // After the frame being drawn: a queued call runs once the paint is over.
    QMetaObject::invokeMethod(this, &QuestStyleIssues::deliver, Qt::QueuedConnection);
}

void QuestStyleIssues::deliver()
{
    scheduled_ = false;
    if (disposed_) {
        pending_.clear();
        return;
    }
    const QStringList keys = std::exchange(pending_, {});
    for (const QString& key : keys) {
        if (callback_)
            callback_(key);
    }
}

void QuestStyleIssues::resetFor(const QString& questKey)
{
    if (questKey_ == questKey)
        return;
    questKey_ = questKey;
    reported_.clear();
}

void QuestStyleIssues::dispose()
{
    disposed_ = true;
    pending_.clear();
}

// ---- style functions ------------------------------------------------------------------------

std::optional<QColor> QuestDecor::color(std::optional<QuestColor> rgb)
{
    if (!rgb)
        return std::nullopt;
    return QColor::fromRgb(0xFF000000u | (*rgb & 0xFFFFFFu));
}

QuestColor QuestDecor::rgbOf(const QColor& color)
{
    return QuestColor(color.rgb() & 0xFFFFFFu);
}

bool QuestDecor::readable(const QColor& foreground, const QColor& background)
{
    return questContrast(rgbOf(foreground), rgbOf(background)) >= kMinContrast;
}

namespace {

bool darkTheme(const QWidget* context)
{
    return AppTheme::of(context).brightness == Brightness::dark;
}

// The dark variant in a dark theme when there is one, else the plain one.
std::optional<QuestColor> pick(bool dark, std::optional<QuestColor> plain, std::optional<QuestColor> darkOne)
{
    return dark && darkOne ? darkOne : plain;
}

bool allAbsent(const QuestPartStyle& p)
{
    return !p.color && !p.colorDark && !p.bg && !p.bgDark && !p.accent && !p.accentDark && !p.size && !p.scale &&
           !p.weight && !p.align;
}

}  // namespace

QColor QuestDecor::accent(const QuestPartStyle& part, const QWidget* context, const QString& partKey,
                          QuestStyleIssues* issues)
{
    const AppThemeData& theme = AppTheme::of(context);
    const std::optional<QColor> wanted = color(pick(darkTheme(context), part.accent, part.accentDark));
    if (!wanted)
        return theme.scheme.primary;
    if (readable(*wanted, theme.scheme.surface))
        return *wanted;
    if (issues)
        issues->report(partKey + QStringLiteral(".accent"), *wanted);
    return theme.scheme.primary;
}

TextStyle QuestDecor::text(const QuestPartStyle& part, const TextStyle& base, const QWidget* context,
                           const QString& partKey, const QColor& surface, QuestStyleIssues* issues)
{
    if (allAbsent(part))
        return base;
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = base;
    if (part.size) {
        switch (*part.size) {
        case QuestTextSize::sm:
            style = theme.text.bodySmall;
            break;
        case QuestTextSize::md:
            style = theme.text.bodyMedium;
            break;
        case QuestTextSize::lg:
            style = theme.text.titleMedium;
            break;
        case QuestTextSize::xl:
            style = theme.text.titleLarge;
            break;
        }
        // The size comes from the theme; the colour stays the base's.
        style.color = base.color;
    }
    if (part.scale && style.size > 0)
        style.size *= *part.scale;
    if (part.weight) {
        switch (*part.weight) {
        case QuestWeight::normal:
            style.weight = 400;
            break;
        case QuestWeight::medium:
            style.weight = 500;
            break;
        case QuestWeight::bold:
            style.weight = 700;
            break;
        }
    }
    const std::optional<QColor> wanted = color(pick(darkTheme(context), part.color, part.colorDark));
    if (!wanted)
        return style;
    if (readable(*wanted, surface))
        style.color = *wanted;
    else if (issues)
        issues->report(partKey, *wanted);
    return style;
}

StyledText QuestDecor::rich(const QString& text, const QColor& accent, const TextStyle& base)
{
    const QList<QuestSpan> spans = parseQuestRich(text);
    StyledText out;
    if (spans.size() == 1 && !spans.first().bold && !spans.first().accent) {
        out.runs << StyledRun{spans.first().text, base.color, false};
        return out;
    }
    for (const QuestSpan& span : spans)
        out.runs << StyledRun{span.text, span.accent ? accent : base.color, span.bold};
    return out;
}

// ---- the button -------------------------------------------------------------------------------

QuestCtaButton::QuestCtaButton(QString label, std::function<void()> onPressed, QuestCtaStyle style,
                               QuestStyleIssues* issues, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), onPressed_(std::move(onPressed)), style_(std::move(style)),
      issues_(issues)
{
    setObjectName(QStringLiteral("quest_cta"));
    setCursor(onPressed_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setEnabled(bool(onPressed_));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QuestCtaButton::~QuestCtaButton() = default;

bool QuestCtaButton::wantedFor(const QuestCtaStyle& style)
{
    return style.bg || style.bgDark || (style.anim != QuestAnim::none && style.animRepeat != 0);
}

void QuestCtaButton::setStyle(const QuestCtaStyle& style)
{
    const bool motionChanged = style.anim != style_.anim || style.animSpeed != style_.animSpeed ||
                               style.animRepeat != style_.animRepeat;
    style_ = style;
    updateGeometry();
    update();
    if (motionChanged) {
        cycles_ = 0;
        syncMotion();
    }
}

QString QuestCtaButton::label() const
{
    return style_.text.value_or(label_);
}

QuestCtaButton::Colors QuestCtaButton::colors() const
{
    const bool dark = darkTheme(this);
    const std::optional<QColor> bg = QuestDecor::color(pick(dark, style_.bg, style_.bgDark));
    if (!bg)
        return {};
    const std::optional<QColor> fg = QuestDecor::color(pick(dark, style_.fg, style_.fgDark));
    if (fg && QuestDecor::readable(*fg, *bg))
        return {bg, fg};
    if (fg && issues_)
        issues_->report(QStringLiteral("cta.fg"), *fg);
    // For an opaque background one of the two always reaches the limit.
    const QColor white(Qt::white);
    return {bg, QuestDecor::readable(white, *bg) ? white : QColor::fromRgba(kNearBlack)};
}

QFont QuestCtaButton::labelFont() const
{
    const AppThemeData& theme = AppTheme::of(this);
    if (style_.size == QuestCtaSize::lg) {
        TextStyle s = theme.text.titleSmall;
        s.weight = 600;
        return s.font();
    }
    TextStyle s = theme.text.labelLarge;
    s.weight = 600;
    return s.font();
}

QMarginsF QuestCtaButton::padding() const
{
    return style_.size == QuestCtaSize::lg ? QMarginsF(28, 18, 28, 18) : QMarginsF(16, 12, 16, 12);
}

double QuestCtaButton::radius() const
{
    return style_.size == QuestCtaSize::lg ? 14 : 12;
}

double QuestCtaButton::glowRoom() const
{
    // Room for the widest glow (blur 20, spread 4) and the largest pulse.
    if (style_.anim == QuestAnim::glow)
        return 14;
    if (style_.anim == QuestAnim::pulse)
        return 2;
    return 0;
}

QRectF QuestCtaButton::buttonRect() const
{
    const double m = glowRoom();
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

QSize QuestCtaButton::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    const QMarginsF pad = padding();
    const double m = 2 * glowRoom();
    const double w = fm.horizontalAdvance(label()) + pad.left() + pad.right() + m;
    const double h = std::max(style_.size == QuestCtaSize::lg ? 56.0 : 48.0, fm.height() + pad.top() + pad.bottom()) + m;
    return {int(std::ceil(w)), int(std::ceil(h))};
}

QSize QuestCtaButton::minimumSizeHint() const
{
    return {int(std::ceil(64 + 2 * glowRoom())), sizeHint().height()};
}

Millis QuestCtaButton::cycleLength() const
{
    switch (style_.animSpeed) {
    case QuestAnimSpeed::fast:
        return Millis(950);
    case QuestAnimSpeed::slow:
        return Millis(2'600);
    case QuestAnimSpeed::normal:
        break;
    }
    return Millis(1'600);
}

bool QuestCtaButton::moving() const
{
    return motion_ && motion_->isRunning();
}

double QuestCtaButton::motionValue() const
{
    if (!moving())
        return 0;
    const double phase = motion_->value();
    if (style_.anim == QuestAnim::shine)
        return phase;
    // Pulse and glow run forth and back: one cycle is up and down again.
    const QEasingCurve ease(QEasingCurve::InOutSine);
    return ease.valueForProgress(phase < 0.5 ? 2 * phase : 2 - 2 * phase);
}

double QuestCtaButton::drawnScale() const
{
    return style_.anim == QuestAnim::pulse && moving() ? 0.98 + 0.04 * motionValue() : 1.0;
}

void QuestCtaButton::syncMotion()
{
    if (style_.anim == QuestAnim::none || style_.animRepeat == 0 || reduceMotion()) {
        stopMotion();
        return;
    }
    // Shine sweeps forward only; pulse and glow go forth and back within one cycle.
    const Millis run = style_.anim == QuestAnim::shine ? cycleLength() : 2 * cycleLength();
    if (!motion_ || run != motionRun_) {
        delete motion_;
        motionRun_ = run;
        motion_ = new AnimationValue(run, QEasingCurve::Linear, false, this);
        motion_->setObjectName(QStringLiteral("quest_cta_motion"));
        connect(motion_, &AnimationValue::valueChanged, this, qOverload<>(&QWidget::update));
        connect(motion_, &AnimationValue::finished, this, &QuestCtaButton::onCycleEnd);
    }
    stopTimer_.reset();
    if (style_.animRepeat < 0) {
        QPointer<QuestCtaButton> self(this);
        stopTimer_ = motionTimers()(kMotionLimit, [self] {
            if (self)
                self->stopMotion();
        });
    }
    if (style_.animRepeat > 0 && cycles_ >= style_.animRepeat) {
        stopMotion();
        return;
    }
    if (!motion_->isRunning())
        startCycle();
}

void QuestCtaButton::startCycle()
{
    // A run that ends at once would repeat without end: instant driving shows the still button.
    if (AnimationValue::drive() == AnimationValue::Drive::instant) {
        stopMotion();
        return;
    }
    motion_->start();
}

void QuestCtaButton::onCycleEnd()
{
    if (style_.animRepeat > 0) {
        if (++cycles_ >= style_.animRepeat) {
            stopMotion();
            return;
        }
    } else if (!stopTimer_ || !stopTimer_->isActive()) {
        stopMotion();
        return;
    }
    startCycle();
}

void QuestCtaButton::stopMotion()
{
    stopTimer_.reset();
    if (motion_) {
        motion_->stop();
        motion_->setValue(0);
    }
    update();
}

void QuestCtaButton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncMotion();
}

void QuestCtaButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        syncMotion();
}

void QuestCtaButton::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton && buttonRect().contains(event->position());
    update();
}

void QuestCtaButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool was = std::exchange(pressed_, false);
    update();
    if (was && buttonRect().contains(event->position()) && onPressed_)
        onPressed_();
}

void QuestCtaButton::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const bool dark = theme.brightness == Brightness::dark;
    const Colors c = colors();
    const QColor surface = theme.scheme.surface;
    QColor fill;
    QColor ink;
    QColor border;
    switch (style_.kind) {
    case QuestCtaKind::filled:
        fill = c.background.value_or(theme.scheme.primary);
        ink = c.foreground.value_or(theme.scheme.onPrimary);
        break;
    case QuestCtaKind::tonal: {
        const QColor base = c.background.value_or(theme.scheme.primary);
        fill = withAlpha(base, dark ? 0.28 : 0.16);
        ink = c.background && QuestDecor::readable(*c.background, surface) ? *c.background : theme.scheme.primary;
        break;
    }
    case QuestCtaKind::outlined:
        fill = Qt::transparent;
        border = c.background.value_or(theme.scheme.outline);
        ink = c.background && QuestDecor::readable(*c.background, surface) ? *c.background : theme.scheme.primary;
        break;
    }
    if (!isEnabled()) {
        fill = withAlpha(theme.disabled, 0.24);
        ink = withAlpha(theme.disabled, 0.7);
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = buttonRect();
    const double r = radius();
    const bool motion = moving();
    const double v = motionValue();
    if (motion && style_.anim == QuestAnim::pulse) {
        const double s = drawnScale();
        p.translate(box.center());
        p.scale(s, s);
        p.translate(-box.center());
    }
    if (motion && style_.anim == QuestAnim::glow) {
        const QColor glow = c.background.value_or(theme.scheme.primary);
        const double blur = 6 + 14 * v;
        const double spread = 1 + 3 * v;
        const double alpha = 0.10 + 0.35 * v;
        const int rings = std::max(2, int(std::ceil(blur / 2)));
        p.setPen(Qt::NoPen);
        for (int i = rings; i >= 1; --i) {
            const double grow = spread + blur * i / rings / 2;
            p.setBrush(withAlpha(glow, alpha / rings));
            p.drawRoundedRect(box.adjusted(-grow, -grow, grow, grow), r + grow, r + grow);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(box, r, r);
    p.setPen(Qt::NoPen);
    p.fillPath(shape, fill);
    if (border.isValid()) {
        p.setPen(QPen(border, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.7, 0.7, -0.7, -0.7), r, r);
    }
    if (pressed_)
        p.fillPath(shape, withAlpha(ink, 0.12));
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const QMarginsF pad = padding();
    const QString shown = fm.elidedText(label(), Qt::ElideRight, std::max(0.0, box.width() - pad.left() - pad.right()));
    p.setFont(font);
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, shown);
    if (motion && style_.anim == QuestAnim::shine) {
        // One sweep in the first half of the cycle, then a pause outside the button.
        const double align = v < 0.5 ? 4.4 * v - 1.2 : 2.0;
        const double bandW = box.width() * 0.22;
        const double left = box.left() + (align + 1) / 2 * (box.width() - bandW);
        QLinearGradient band(QPointF(left, 0), QPointF(left + bandW, 0));
        band.setColorAt(0, QColor(255, 255, 255, 0));
        band.setColorAt(0.5, QColor(255, 255, 255, int(0.28 * 255)));
        band.setColorAt(1, QColor(255, 255, 255, 0));
        p.save();
        p.setClipPath(shape);
        p.fillRect(QRectF(left, box.top(), bandW, box.height()), band);
        p.restore();
    }
}
