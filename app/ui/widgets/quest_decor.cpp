#include "ui/widgets/quest_decor.h"

#include "ui/design_variants.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kReadableContrast = 3.0;

bool darkTheme(const QWidget* context)
{
    return AppTheme::of(context).brightness == Brightness::dark;
}

// The dark variant in a dark theme when the server gave one, else the plain one.
std::optional<QuestColor> pick(const QWidget* context, std::optional<QuestColor> plain,
                               std::optional<QuestColor> dark)
{
    if (darkTheme(context) && dark)
        return dark;
    return plain;
}

Millis cycleOf(QuestAnimSpeed speed)
{
    switch (speed) {
    case QuestAnimSpeed::fast:
        return Millis(950);
    case QuestAnimSpeed::slow:
        return Millis(2'600);
    case QuestAnimSpeed::normal:
        break;
    }
    return Millis(1'600);
}

// The band of the shine at `v`: its horizontal alignment (-1 left edge, 1 right edge; 2: off the button).
double shineAlignment(double v)
{
    return v < 0.5 ? 4.4 * v - 1.2 : 2.0;
}

// Draws what lies over the button: the outline of an outlined style and the
// shine band. It takes no presses.
}  // namespace

class QuestCtaButton::Overlay : public QWidget {
public:
    explicit Overlay(QuestCtaButton* owner) : QWidget(owner), owner_(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = UiScaleBox::px(this, owner_->style().size == QuestCtaSize::lg ? 14 : 12);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7), r, r);
        const std::optional<QuestCtaButton::Colors> colors = owner_->colors();
        if (owner_->style().kind == QuestCtaKind::outlined && colors) {
            p.setPen(QPen(colors->background, UiScaleBox::px(this, 1.4)));
            p.setBrush(Qt::NoBrush);
            p.drawPath(shape);
        }
        if (owner_->style().anim != QuestAnim::shine || !owner_->moving())
            return;
        const double alignment = shineAlignment(owner_->drawnValue());
        const double bandWidth = width() * 0.22;
        const double left = (alignment + 1) / 2 * (width() - bandWidth);
        QLinearGradient gradient(QPointF(left, 0), QPointF(left + bandWidth, 0));
        gradient.setColorAt(0, QColor(255, 255, 255, 0));
        gradient.setColorAt(0.5, QColor(255, 255, 255, int(std::round(0.28 * 255))));
        gradient.setColorAt(1, QColor(255, 255, 255, 0));
        p.setClipPath(shape);
        p.fillRect(QRectF(left, 0, bandWidth, height()), gradient);
    }

private:
    QuestCtaButton* owner_;
};

// ---- style issues -----------------------------------------------------------------------------

QuestStyleIssues::QuestStyleIssues(std::function<void(const QString&)> callback, QObject* parent)
    : QObject(parent), callback_(std::move(callback))
{
}

void QuestStyleIssues::report(const QString& key, const QColor& color)
{
    if (disposed_)
        return;
    const QString pair = key + QLatin1Char('#') + QString::number(color.rgba());
    if (reported_.contains(pair))
        return;
    reported_.insert(pair);
    pending_ << key;
    if (scheduled_)
        return;
    scheduled_ = true;
    // After the frame that found it: a report never runs while a screen draws.
    QPointer<QuestStyleIssues> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->deliver();
        },
        Qt::QueuedConnection);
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
        if (!callback_)
            continue;
        try {
            callback_(key);
        } catch (...) {
        }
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

// ---- style functions --------------------------------------------------------------------------

std::optional<QColor> QuestDecor::color(std::optional<QuestColor> rgb)
{
    if (!rgb)
        return std::nullopt;
    return QColor::fromRgb(0xFF000000u | (*rgb & 0xFFFFFFu));
}

QuestColor QuestDecor::rgbOf(const QColor& color)
{
    return color.rgb() & 0xFFFFFFu;
}

bool QuestDecor::readable(const QColor& foreground, const QColor& background)
{
    return questContrast(rgbOf(foreground), rgbOf(background)) >= kReadableContrast;
}

QColor QuestDecor::accent(const QuestPartStyle& style, const QWidget* context, const QString& partKey,
                          QuestStyleIssues* issues)
{
    const AppThemeData& theme = AppTheme::of(context);
    const std::optional<QColor> wanted = color(pick(context, style.accent, style.accentDark));
    if (!wanted)
        return theme.scheme.primary;
    if (readable(*wanted, theme.scheme.surface))
        return *wanted;
    if (issues)
        issues->report(partKey + QStringLiteral(".accent"), *wanted);
    return theme.scheme.primary;
}

TextStyle QuestDecor::text(const QuestPartStyle& style, const TextStyle& base, const QWidget* context,
                           const QString& partKey, const QColor& surface, QuestStyleIssues* issues)
{
    if (style == QuestPartStyle{})
        return base;
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle out = base;
    if (style.size) {
        const TextStyle* sized = &theme.text.bodyMedium;
        switch (*style.size) {
        case QuestTextSize::sm:
            sized = &theme.text.bodySmall;
            break;
        case QuestTextSize::md:
            sized = &theme.text.bodyMedium;
            break;
        case QuestTextSize::lg:
            sized = &theme.text.titleMedium;
            break;
        case QuestTextSize::xl:
            sized = &theme.text.titleLarge;
            break;
        }
        out.family = sized->family;
        out.size = sized->size;
        out.weight = sized->weight;
        out.letterSpacing = sized->letterSpacing;
    }
    if (style.scale && out.size > 0)
        out.size *= *style.scale;
    if (style.weight) {
        switch (*style.weight) {
        case QuestWeight::normal:
            out.weight = 400;
            break;
        case QuestWeight::medium:
            out.weight = 500;
            break;
        case QuestWeight::bold:
            out.weight = 700;
            break;
        }
    }
    const std::optional<QColor> wanted = color(pick(context, style.color, style.colorDark));
    if (!wanted)
        return out;
    if (readable(*wanted, surface)) {
        out.color = *wanted;
        return out;
    }
    if (issues)
        issues->report(partKey, *wanted);
    return out;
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

QString QuestDecor::richHtml(const StyledText& text)
{
    QString html;
    for (const StyledRun& run : text.runs) {
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        QString css;
        if (run.color.isValid())
            css += QStringLiteral("color:") + run.color.name(QColor::HexRgb) + QLatin1Char(';');
        if (run.bold)
            css += QStringLiteral("font-weight:700;");
        html += css.isEmpty() ? escaped
                              : QStringLiteral("<span style=\"") + css + QStringLiteral("\">") + escaped +
                                    QStringLiteral("</span>");
    }
    return html;
}

// ---- the call-to-action button ----------------------------------------------------------------

QuestCtaButton::QuestCtaButton(QString label, std::function<void()> onPressed, QuestCtaStyle style,
                               QuestStyleIssues* issues, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), onPressed_(std::move(onPressed)), style_(std::move(style)),
      issues_(issues)
{
    setObjectName(QStringLiteral("quest_cta_button"));
    buildButton();
    shine_ = new Overlay(this);
    shine_->raise();
}

QuestCtaButton::~QuestCtaButton()
{
    if (stopTimer_)
        stopTimer_->cancel();
}

std::optional<QuestCtaButton::Colors> QuestCtaButton::colors() const
{
    const std::optional<QColor> background = QuestDecor::color(pick(this, style_.bg, style_.bgDark));
    if (!background)
        return std::nullopt;
    const std::optional<QColor> foreground = QuestDecor::color(pick(this, style_.fg, style_.fgDark));
    if (foreground && QuestDecor::readable(*foreground, *background))
        return Colors{*background, *foreground};
    if (foreground && issues_)
        issues_->report(QStringLiteral("cta.fg"), *foreground);
    const QColor white(Qt::white);
    return Colors{*background, QuestDecor::readable(white, *background) ? white : QColor::fromRgba(kNearBlack)};
}

double QuestCtaButton::radius() const
{
    return style_.size == QuestCtaSize::lg ? 14 : 12;
}

void QuestCtaButton::buildButton()
{
    delete button_;
    const AppThemeData& theme = AppTheme::of(this);
    const QString text = style_.text.value_or(label_);
    const std::optional<Colors> c = colors();
    const KitButtonKind kind = style_.kind == QuestCtaKind::outlined ? KitButtonKind::outlined : KitButtonKind::filled;
    button_ = new KitButton(kind, text, onPressed_, this);
    button_->setObjectName(QStringLiteral("quest_cta"));
    ButtonStyle own;
    own.radius = radius();
    const bool dark = theme.brightness == Brightness::dark;
    switch (style_.kind) {
    case QuestCtaKind::filled:
        if (c) {
            own.background = c->background;
            own.foreground = c->foreground;
        }
        break;
    case QuestCtaKind::tonal:
        if (c) {
            QColor fill = c->background;
            fill.setAlphaF(dark ? 0.28 : 0.16);
            own.background = fill;
            own.foreground =
                QuestDecor::readable(c->background, theme.scheme.surface) ? c->background : theme.scheme.primary;
        } else {
            QColor fill = theme.scheme.primary;
            fill.setAlphaF(dark ? 0.28 : 0.16);
            own.background = fill;
            own.foreground = theme.scheme.primary;
        }
        break;
    case QuestCtaKind::outlined:
        if (c)
            own.foreground =
                QuestDecor::readable(c->background, theme.scheme.surface) ? c->background : theme.scheme.primary;
        break;
    }
    button_->setOwnStyle(own);
    if (style_.size == QuestCtaSize::lg) {
        TextStyle label = theme.text.titleSmall;
        label.weight = 600;
        button_->setLabelStyle(label);
        button_->setPaddingH(28);
        button_->setMinimumLogical({64, 18 * 2 + label.size * 1.4});
    } else {
        button_->setMinimumLogical({64, 48});
    }
    button_->show();
    if (shine_)
        shine_->raise();
    place();
}

bool QuestCtaButton::moving() const
{
    return running_;
}

double QuestCtaButton::motionValue() const
{
    return running_ && controller_ ? drawnValue() : 0.0;
}

double QuestCtaButton::drawnValue() const
{
    if (!controller_)
        return 0;
    const double t = controller_->value();
    if (style_.anim == QuestAnim::shine)
        return t;
    // One run is a whole cycle: forth in the first half, back in the second.
    return 1 - std::abs(2 * t - 1);
}

void QuestCtaButton::syncMotion()
{
    if (style_.anim == QuestAnim::none || style_.animRepeat == 0 || reduceMotion(this)) {
        stopMotion();
        return;
    }
    const Millis cycle = cycleOf(style_.animSpeed);
    const Millis run = style_.anim == QuestAnim::shine ? cycle : cycle * 2;
    if (controller_)
        controller_->deleteLater();
    controller_ = new AnimationValue(run, QEasingCurve::Linear, false, this);
    connect(controller_, &AnimationValue::valueChanged, this, [this] {
        place();
        update();
        shine_->update();
    });
    connect(controller_, &AnimationValue::finished, this, [this] { onCycle(); });
    if (stopTimer_)
        stopTimer_->cancel();
    stopTimer_.reset();
    if (style_.animRepeat < 0) {
        QPointer<QuestCtaButton> self(this);
        stopTimer_ = motionTimers(this)(kMotionLimit, [self] {
            if (self)
                self->stopMotion();
        });
    }
    running_ = true;
    controller_->start();
}

void QuestCtaButton::onCycle()
{
    if (!running_)
        return;
    if (style_.animRepeat > 0) {
        ++cycles_;
        if (cycles_ >= style_.animRepeat) {
            stopMotion();
            return;
        }
    }
    controller_->start();
}

void QuestCtaButton::stopMotion()
{
    if (stopTimer_)
        stopTimer_->cancel();
    stopTimer_.reset();
    running_ = false;
    if (controller_) {
        controller_->stop();
        controller_->setValue(0);
    }
    place();
    update();
    if (shine_)
        shine_->update();
}

void QuestCtaButton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!running_ && style_.anim != QuestAnim::none && style_.animRepeat != 0 &&
        (style_.animRepeat < 0 || cycles_ < style_.animRepeat))
        syncMotion();
}

QSize QuestCtaButton::sizeHint() const
{
    const int margin = int(std::ceil(UiScaleBox::px(this, 12)));
    return button_->sizeHint() + QSize(2 * margin, 2 * margin);
}

void QuestCtaButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void QuestCtaButton::place()
{
    if (!button_)
        return;
    // A margin around the button leaves room for the glow and the pulse.
    const double margin = UiScaleBox::px(this, 12);
    QRectF box = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    if (running_ && style_.anim == QuestAnim::pulse) {
        const double scale = 0.98 + 0.04 * motionValue();
        const QPointF centre = box.center();
        box.setSize(box.size() * scale);
        box.moveCenter(centre);
    }
    button_->setGeometry(box.toRect());
    if (shine_)
        shine_->setGeometry(box.toRect());
}

void QuestCtaButton::paintEvent(QPaintEvent*)
{
    if (!running_ || style_.anim != QuestAnim::glow || !button_)
        return;
    const double v = motionValue();
    const std::optional<Colors> c = colors();
    QColor glow = c ? c->background : AppTheme::of(this).scheme.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double blur = UiScaleBox::px(this, 6 + 14 * v);
    const double spread = UiScaleBox::px(this, 1 + 3 * v);
    const double alpha = 0.10 + 0.35 * v;
    const QRectF box = QRectF(button_->geometry());
    const double r = UiScaleBox::px(this, radius());
    // A soft shadow made of rings that fade outwards.
    const int rings = 6;
    for (int i = rings; i >= 1; --i) {
        const double grow = spread + blur * i / rings;
        QColor ring = glow;
        ring.setAlphaF(alpha / rings);
        p.setBrush(ring);
        p.drawRoundedRect(box.adjusted(-grow, -grow, grow, grow), r + grow, r + grow);
    }
}
