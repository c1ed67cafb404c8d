#include "ui/design_variants_screens_g2.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/page_background.h"

#include "ui/icons.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/ink_well.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/layout.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr IconGlyph kCheck = Lucide::check;
constexpr IconGlyph kChevron = Lucide::chevronRight;
constexpr IconGlyph kCopy = Lucide::copy;

int heightOf(QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

TextStyle small13(const AppThemeData& theme)
{
    TextStyle s = theme.text.bodySmall;
    s.size = 13;
    return s;
}

}  // namespace

QString textOf(G2Tone tone)
{
    static const char* const names[] = {"accent", "neutral", "success", "warn", "danger"};
    return QStringLiteral("G2Tone.") + QLatin1String(names[int(tone)]);
}

QString textOf(G2Device device)
{
    static const char* const names[] = {"iphone", "android", "tv", "pc", "other"};
    return QStringLiteral("G2Device.") + QLatin1String(names[int(device)]);
}

ToneColors g2ToneColors(const QWidget* context, G2Tone tone)
{
    const AppThemeData& theme = AppTheme::of(context);
    const StatusColors& status = StatusColors::of(context);
    switch (tone) {
    case G2Tone::accent:
        return {withAlpha(theme.scheme.primary, theme.brightness == Brightness::dark ? 0.18 : 0.10),
                theme.scheme.primary};
    case G2Tone::neutral:
        return {DesignVariants::neutralSurface(theme.brightness), theme.scheme.onSurface};
    case G2Tone::success:
        return {status.successBg, status.success};
    case G2Tone::warn:
        return {status.warnBg, status.warn};
    case G2Tone::danger:
        break;
    }
    return {status.errorBg, status.error};
}

// ---- balanced text ------------------------------------------------------------------------------

namespace {

// The box width (logical px) for `available` (infinite: unbounded): the whole
// of it for one line, else the narrowest that keeps the line count; infinite
// when there is no limit at all.
double balancedBoxWidth(const LayoutAt& layoutAt, double available, double maxWidth)
{
    double w = available;
    if (!std::isfinite(available) || available >= maxWidth)
        w = maxWidth;
    if (!std::isfinite(w))
        return w;
    const int n = layoutAt(w).lines;
    if (n < 2)
        return w;
    const double hi = narrowestWidthKeepingLines(layoutAt, w, n);
    return std::clamp(std::ceil(hi + 1), 0.0, w);
}

}  // namespace

G2BalancedText::G2BalancedText(QString text, std::optional<TextStyle> style, double maxWidth, QWidget* parent)
    : QWidget(parent), maxWidth_(maxWidth)
{
    label_ = new TextLabel(std::move(text), style.value_or(AppTheme::of(parent).text.bodyMedium), this);
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

double G2BalancedText::computeBox(int width) const
{
    const double u = UiScaleBox::scaleOf(this);
    const double available = width > 0 ? width / u : std::numeric_limits<double>::infinity();
    const double w = balancedBoxWidth(layoutAtFor(this, label_->text(), label_->style()), available, maxWidth_);
    return std::isfinite(w) ? w : available;
}

int G2BalancedText::heightForWidth(int width) const
{
    const double box = computeBox(width);
    const int boxPx = std::isfinite(box) ? std::min(width, int(std::ceil(px(this, box)))) : width;
    return label_->heightForWidth(std::max(1, boxPx));
}

QSize G2BalancedText::sizeHint() const
{
    const int w = label_->sizeHint().width();
    return {w, heightForWidth(std::max(1, w))};
}

void G2BalancedText::resizeEvent(QResizeEvent*)
{
    const double box = computeBox(width());
    const int boxPx = std::isfinite(box) ? std::min(width(), int(std::ceil(px(this, box)))) : width();
    label_->setGeometry((width() - boxPx) / 2, 0, boxPx, label_->heightForWidth(std::max(1, boxPx)));
}

// ---- the pane ---------------------------------------------------------------------------------------

namespace {

// Runs an action whenever the watched widget's layout asks to be redone.
class G2LayoutWatch : public QObject {
public:
    G2LayoutWatch(QObject* parent, std::function<void()> run) : QObject(parent), run_(std::move(run)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest && run_)
            run_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> run_;
};

}  // namespace

G2Pane::G2Pane(QList<QWidget*> children, double maxWidth, std::function<void()> onBack, QString backLabel,
               QWidget* parent)
    : QWidget(parent), maxWidth_(maxWidth), forceBack_(bool(onBack))
{
    scroll_ = new QScrollArea;
    leaveTabsToContent(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    column_ = new QWidget(content_);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget* child : children)
        column->addWidget(inColumn(child));
    scroll_->setWidget(content_);
    usePageBackground(scroll_);
    // The column is placed by hand: when what it holds changes its height (a
    // list arriving after its spinner), place it again at once, or its parts
    // are squeezed into the old height. A pane out of sight is placed when it
    // is shown: laying out its texts meanwhile is work nobody sees.
    column_->installEventFilter(new G2LayoutWatch(column_, [this] {
        if (outOfSight())
            return;
        QResizeEvent again(size(), size());
        QCoreApplication::sendEvent(this, &again);
    }));
    fade_ = new ScrollFade(scroll_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (onBack)
        outer->addWidget(new SubPageBack(fade_, std::move(onBack), std::move(backLabel)));
    else
        outer->addWidget(fade_);
}

void G2Pane::place()
{
    const bool backShown = SubPageBack::shown(this, forceBack_);
    const double u = UiScaleBox::scaleOf(this);
    // Under the back pill the column scrolls below the pill's row, fading in
    // under it, rather than sliding up beside the pill to the window's edge.
    fade_->setTopBand(backShown ? kBackRow : 0, backShown ? 12 : 0);
    const double top = backShown ? 12 : 24;
    const double bottom = 32;
    const double inset = ContentPane::horizontalPaddingFor(screenWidthOf(this));
    const int viewW = scroll_->viewport()->width();
    const int viewH = scroll_->viewport()->height();
    const int colW = std::max(1, std::min(int(std::round(maxWidth_ * u)), viewW - int(std::round(2 * inset * u))));
    const int colH = heightOf(column_, colW);
    const double minH = std::max(0.0, viewH / u - top - bottom);
    const double free = std::max(0.0, minH - colH / u);
    const int contentH = int(std::round((top + bottom) * u + std::max(minH * u, double(colH))));
    content_->resize(viewW, contentH);
    column_->setGeometry((viewW - colW) / 2, int(std::round((top + free * 0.4) * u)), colW, colH);
}

bool G2Pane::outOfSight() const
{
    // A page behind another one in a shown window; a pane not shown at all
    // (drawn on its own) is placed as it is asked to be.
    return !isVisible() && window()->isVisible();
}

void G2Pane::resizeEvent(QResizeEvent*)
{
    // A page behind another is resized with the window around it, and is
    // handed the resizes it missed whenever a part of the window is drawn
    // through an effect; it is placed once, when it is shown.
    if (!outOfSight())
        place();
}

void G2Pane::showEvent(QShowEvent*)
{
    place();
}

// ---- text parts -------------------------------------------------------------------------------------

G2Heading::G2Heading(QString title, QWidget* glyph, Options options, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (glyph) {
        column->addWidget(glyph, 0, Qt::AlignHCenter);
        column->addSpacing(ipx(this, 16));
    }
    auto* titleLabel = new TextLabel(std::move(title), options.titleStyle.value_or(theme.text.headlineSmall));
    titleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (!options.titleKey.isEmpty())
        titleLabel->setObjectName(options.titleKey);
    column->addWidget(titleLabel);
    if (options.lead && !options.lead->trimmed().isEmpty()) {
        column->addSpacing(ipx(this, 8));
        TextStyle style = theme.text.bodyMedium;
        style.color = DesignVariants::muted(theme);
        style.height = 1.5;
        auto* lead = new G2BalancedText(*options.lead, style, 560);
        if (!options.leadKey.isEmpty())
            lead->setObjectName(options.leadKey);
        column->addWidget(lead);
    }
    for (QWidget* w : options.below)
        column->addWidget(w);
}

G2Caption::G2Caption(QString text, QWidget* trailing, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    TextStyle style = theme.text.bodyMedium;
    style.weight = 600;
    style.color = DesignVariants::muted(theme);
    style.height = 1.3;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The text stands level with a taller trailing view (a text button), not at its top.
    row->addWidget(new TextLabel(std::move(text), style), 1, Qt::AlignVCenter);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
}

G2PrimaryButton::G2PrimaryButton(QString label, std::function<void()> onPressed, QString buttonKey, bool busy,
                                 double maxWidth, QWidget* parent)
    : KitButton(KitButtonKind::filled, std::move(label), std::move(onPressed), parent)
{
    setMainFrameStyle();
    setMinimumLogical({64, 48});
    setMaxWidth(maxWidth);
    setBusy(busy);
    if (!buttonKey.isEmpty())
        setObjectName(buttonKey);
    // As wide as the column up to its limit, and centred in a wider one.
    setSizePolicy(QSizePolicy::Expanding, sizePolicy().verticalPolicy());
    setProperty(kCentredInColumn, true);
}

G2SecondaryButton::G2SecondaryButton(QString label, std::function<void()> onPressed, QString buttonKey,
                                     double maxWidth, QWidget* parent)
    : KitButton(KitButtonKind::outlined, std::move(label), std::move(onPressed), parent)
{
    setMinimumLogical({64, 48});
    setMaxWidth(maxWidth);
    if (!buttonKey.isEmpty())
        setObjectName(buttonKey);
    setSizePolicy(QSizePolicy::Expanding, sizePolicy().verticalPolicy());
    setProperty(kCentredInColumn, true);
}

G2LinkButton::G2LinkButton(QString label, std::function<void()> onPressed, QWidget* parent)
    : KitButton(KitButtonKind::text, std::move(label), std::move(onPressed), parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty(kCentredInColumn, true);
}

namespace {
TextStyle fineStyle(const QWidget* parent, std::optional<QColor> color)
{
    const AppThemeData& theme = AppTheme::of(parent);
    TextStyle s = theme.text.bodySmall;
    s.color = color.value_or(DesignVariants::muted(theme));
    s.height = 1.5;
    return s;
}
}  // namespace

G2Fine::G2Fine(QString text, std::optional<QColor> color, QWidget* parent)
    : G2BalancedText(std::move(text), fineStyle(parent, color), 560, parent)
{
}

// ---- pill, glyph, step number ---------------------------------------------------------------------

namespace {
TextStyle pillText(const AppThemeData& theme)
{
    TextStyle s = theme.text.bodySmall;
    s.size = 13;
    s.height = 1.3;
    s.weight = 600;
    return s;
}
}  // namespace

G2Pill::G2Pill(QString text, std::optional<IconGlyph> icon, G2Tone tone, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), icon_(icon), tone_(tone)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor G2Pill::inkColor() const
{
    if (tone_ == G2Tone::neutral)
        return DesignVariants::muted(AppTheme::of(this));
    return g2ToneColors(this, tone_).foreground;
}

QSize G2Pill::sizeHint() const
{
    const QFontMetricsF fm(pillText(AppTheme::of(this)).font(UiScaleBox::scaleOf(this)));
    double w = fm.horizontalAdvance(text_) + px(this, 24);
    if (icon_)
        w += px(this, 14 + 8);
    return {int(std::ceil(w)), std::max(ipx(this, 30), int(std::ceil(fm.height() + px(this, 8))))};
}

void G2Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(g2ToneColors(this, tone_).background);
    p.drawRoundedRect(QRectF(rect()), px(this, 15), px(this, 15));
    const QColor ink = inkColor();
    double x = px(this, 12);
    if (icon_) {
        paintIcon(p, QRectF(x, (height() - px(this, 14)) / 2, px(this, 14), px(this, 14)), *icon_, ink);
        x += px(this, 22);
    }
    const QFont font = pillText(AppTheme::of(this)).font(UiScaleBox::scaleOf(this));
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()),
               fm.elidedText(text_, Qt::ElideRight, std::max(0.0, width() - x - px(this, 12))));
}

G2Glyph::G2Glyph(IconGlyph icon, double size, G2Tone tone, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(size), tone_(tone)
{
    setFixedSize(ipx(this, size), ipx(this, size));
}

void G2Glyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ToneColors c = g2ToneColors(this, tone_);
    p.setPen(Qt::NoPen);
    p.setBrush(c.background);
    p.drawEllipse(QRectF(rect()));
    const double s = px(this, size_ * 0.46);
    paintIcon(p, QRectF(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s)), icon_, c.foreground);
}

G2StepNumber::G2StepNumber(int number, double size, QWidget* parent) : QWidget(parent), number_(number)
{
    setFixedSize(ipx(this, size), ipx(this, size));
}

void G2StepNumber::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ToneColors c = g2ToneColors(this, G2Tone::accent);
    p.setPen(Qt::NoPen);
    p.setBrush(c.background);
    p.drawEllipse(QRectF(rect()));
    TextStyle s = small13(AppTheme::of(this));
    s.height = 1.0;
    s.weight = 700;
    const QFont font = s.font(UiScaleBox::scaleOf(this));
    p.setFont(font);
    p.setPen(c.foreground);
    const QString text = QString::number(number_);
    const QFontMetricsF fm(font);
    const double w = tabularWidth(font, text);
    drawTabularText(p, QPointF((width() - w) / 2, (height() - fm.height()) / 2 + fm.ascent()), text);
}

// ---- steps -----------------------------------------------------------------------------------------

G2Steps::G2Steps(QStringList steps, bool compact, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    TextStyle style = compact ? small13(theme) : theme.text.bodyMedium;
    style.height = 1.45;
    style.color = theme.scheme.onSurface;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < steps.size(); ++i) {
        if (i > 0)
            column->addSpacing(ipx(this, compact ? 12 : 16));
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new G2StepNumber(i + 1), 0, Qt::AlignTop);
        row->addSpacing(ipx(this, 12));
        auto* text = new TextLabel(steps[i], style);
        text->setContentsMargins(0, ipx(this, 3), 0, 0);
        auto* textBox = new QVBoxLayout;
        textBox->setContentsMargins(0, ipx(this, 3), 0, 0);
        textBox->addWidget(text);
        row->addLayout(textBox, 1);
        column->addLayout(row);
    }
}

G2StepsRow::Form G2StepsRow::formFor(double width, bool stackWhenNarrow)
{
    if (!std::isfinite(width) || width >= kRowWidth)
        return Form::row;
    return stackWhenNarrow ? Form::stacked : Form::list;
}

G2StepsRow::G2StepsRow(QStringList steps, bool largeText, bool stackWhenNarrow, QWidget* parent)
    : QWidget(parent), steps_(std::move(steps)), largeText_(largeText), stackWhenNarrow_(stackWhenNarrow)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    build(Form::row);
}

void G2StepsRow::build(Form form)
{
    if (built_ && form == form_)
        return;
    built_ = true;
    form_ = form;
    delete body_;
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle style = largeText_ ? theme.text.bodyMedium : small13(theme);
    style.height = 1.45;
    style.color = theme.scheme.onSurface;
    if (form == Form::list) {
        body_ = new G2Steps(steps_, true, this);
    } else {
        body_ = new QWidget(this);
        QBoxLayout* box = form == Form::row ? static_cast<QBoxLayout*>(new QHBoxLayout(body_))
                                            : static_cast<QBoxLayout*>(new QVBoxLayout(body_));
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        for (int i = 0; i < steps_.size(); ++i) {
            if (i > 0)
                box->addSpacing(ipx(this, 24));
            auto* cell = new QWidget;
            auto* cellColumn = new QVBoxLayout(cell);
            cellColumn->setContentsMargins(0, 0, 0, 0);
            cellColumn->setSpacing(0);
            cellColumn->addWidget(new G2StepNumber(i + 1), 0, Qt::AlignHCenter);
            cellColumn->addSpacing(ipx(this, 8));
            cellColumn->addWidget(new G2BalancedText(steps_[i], style));
            cellColumn->addStretch(1);
            box->addWidget(cell, form == Form::row ? 1 : 0, form == Form::row ? Qt::AlignTop : Qt::Alignment());
        }
    }
    body_->setObjectName(form == Form::row ? QStringLiteral("g2_steps_row")
                         : form == Form::stacked ? QStringLiteral("g2_steps_stacked")
                                                 : QStringLiteral("g2_steps_list"));
    body_->setGeometry(rect());
    body_->show();
}

int G2StepsRow::heightForWidth(int width) const
{
    const_cast<G2StepsRow*>(this)->build(formFor(width / UiScaleBox::scaleOf(this), stackWhenNarrow_));
    return heightOf(body_, width);
}

QSize G2StepsRow::sizeHint() const
{
    return body_->sizeHint();
}

void G2StepsRow::resizeEvent(QResizeEvent*)
{
    const Form before = form_;
    build(formFor(width() / UiScaleBox::scaleOf(this), stackWhenNarrow_));
    body_->setGeometry(rect());
    if (before != form_)
        updateGeometry();
}

// ---- stats ------------------------------------------------------------------------------------------

G2Stats::G2Stats(QList<G2Stat> stats, bool loading, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    fade_ = new AnimationValue(std::chrono::milliseconds(150), QEasingCurve::Linear, false, this);
    connect(fade_, &AnimationValue::valueChanged, this, [this] { applyOpacity(); });
    from_ = to_ = loading ? 0.45 : 1.0;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < stats.size(); ++i) {
        if (i > 0) {
            auto* divider = new QWidget;
            divider->setObjectName(QStringLiteral("g2_stats_divider"));
            divider->setFixedWidth(1);
            row->addWidget(divider);
        }
        auto* cell = new QWidget;
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(ipx(this, 8), 0, ipx(this, 8), 0);
        column->setSpacing(0);
        auto* value = new TextLabel(stats[i].value, DesignVariants::figureStyle(32, theme.scheme.onSurface));
        value->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        value->setObjectName(stats[i].key);
        column->addWidget(value);
        values_ << value;
        column->addSpacing(ipx(this, 4));
        TextStyle labelStyle = small13(theme);
        labelStyle.color = DesignVariants::muted(theme);
        labelStyle.height = 1.3;
        auto* label = new TextLabel(stats[i].label, labelStyle);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(label);
        column->addStretch(1);
        row->addWidget(cell, 1);
    }
    applyOpacity();
}

double G2Stats::valueOpacity() const
{
    return from_ + (to_ - from_) * fade_->value();
}

void G2Stats::setLoading(bool loading)
{
    const double target = loading ? 0.45 : 1.0;
    if (target == to_)
        return;
    from_ = valueOpacity();
    to_ = target;
    fade_->start();
    applyOpacity();
}

void G2Stats::applyOpacity()
{
    const double opacity = valueOpacity();
    for (TextLabel* value : values_) {
        TextStyle s = value->style();
        s.color = withAlpha(AppTheme::of(this).scheme.onSurface, opacity);
        value->setStyle(s);
    }
}

void G2Stats::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppThemeData& theme = AppTheme::of(this);
    const QColor c = theme.divider.isValid() ? theme.divider : theme.scheme.outlineVariant;
    for (QWidget* d : findChildren<QWidget*>(QStringLiteral("g2_stats_divider")))
        p.fillRect(d->geometry(), c);
}

G2StatusCard::G2StatusCard(IconGlyph icon, QString title, std::optional<QString> body, G2Tone tone, QWidget* footer,
                           QWidget* parent)
    : G2Card(new QWidget, QMarginsF(24, 24, 24, 24), parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* outer = new QVBoxLayout(child());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new G2Glyph(icon, 44, tone), 0, Qt::AlignTop);
    row->addSpacing(ipx(this, 16));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    TextStyle titleStyle = theme.text.titleMedium;
    titleStyle.weight = 600;
    auto* titleLabel = new TextLabel(std::move(title), titleStyle);
    const bool hasBody = body && !body->trimmed().isEmpty();
    if (hasBody) {
        column->addSpacing(ipx(this, 2));
        column->addWidget(titleLabel);
        column->addSpacing(ipx(this, 4));
        TextStyle bodyStyle = theme.text.bodyMedium;
        bodyStyle.color = DesignVariants::muted(theme);
        bodyStyle.height = 1.5;
        column->addWidget(new TextLabel(*body, bodyStyle));
    } else {
        auto* box = new QWidget;
        box->setMinimumHeight(ipx(this, 44));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(titleLabel, 0, Qt::AlignVCenter);
        column->addWidget(box);
    }
    row->addLayout(column, 1);
    outer->addLayout(row);
    if (footer) {
        outer->addSpacing(ipx(this, 12));
        outer->addWidget(footer);
    }
}

// ---- progress ---------------------------------------------------------------------------------------

G2Progress::G2Progress(QStringList steps, int current, bool failed, QWidget* parent)
    : QWidget(parent), steps_(std::move(steps)), current_(current), failed_(failed)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

G2Progress::StepState G2Progress::stateOf(int i) const
{
    if (i < current_)
        return StepState::done;
    return i == current_ ? StepState::current : StepState::ahead;
}

double G2Progress::columnLeft(int i, int n, double w)
{
    if (n < 2)
        return (w - kColumn) / 2;
    return i * (w - kColumn) / (n - 1);
}

std::pair<double, double> G2Progress::lineOf(int i, int n, double w)
{
    const double b = (w - kColumn) / (n - 1);
    return {(i - 1) * b + 64, std::max(0.0, b - 32)};
}

QColor G2Progress::trackColor() const
{
    return AppTheme::of(this).brightness == Brightness::dark ? QColor(0xFF262B38u) : QColor(0xFFE1E4EFu);
}

QColor G2Progress::lineColor(int i) const
{
    return i <= current_ ? AppTheme::of(this).scheme.primary : trackColor();
}

QSize G2Progress::sizeHint() const
{
    TextStyle s = AppTheme::of(this).text.bodySmall;
    s.size = 12.5;
    const QFontMetricsF fm(s.font(UiScaleBox::scaleOf(this)));
    return {ipx(this, kColumn * std::max<qsizetype>(1, steps_.size())),
            int(std::ceil(px(this, 24 + 8) + fm.height()))};
}

void G2Progress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    const double u = UiScaleBox::scaleOf(this);
    p.scale(u, u);
    const double w = width() / u;
    const int n = int(steps_.size());
    const QColor ring = failed_ ? StatusColors::of(this).error : theme.scheme.primary;
    for (int i = 1; i < n; ++i) {
        const auto [start, length] = lineOf(i, n, w);
        if (length > 0)
            p.fillRect(QRectF(start, 11, length, 2), lineColor(i));
    }
    TextStyle labelStyle = theme.text.bodySmall;
    labelStyle.size = 12.5;
    for (int i = 0; i < n; ++i) {
        const double left = columnLeft(i, n, w);
        const QRectF circle(left + (kColumn - 24) / 2, 0, 24, 24);
        const StepState state = stateOf(i);
        if (state == StepState::done) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.scheme.primary);
            p.drawEllipse(circle);
            paintIcon(p, QRectF(circle.center() - QPointF(7, 7), QSizeF(14, 14)), kCheck, theme.scheme.onPrimary);
        } else if (state == StepState::current) {
            p.setPen(QPen(ring, 2));
            p.setBrush(DesignVariants::cardColor(theme));
            p.drawEllipse(circle.adjusted(1, 1, -1, -1));
            p.setPen(Qt::NoPen);
            p.setBrush(ring);
            p.drawEllipse(QRectF(circle.center() - QPointF(4, 4), QSizeF(8, 8)));
        } else {
            p.setPen(QPen(trackColor(), 1.5));
            p.setBrush(DesignVariants::cardColor(theme));
            p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
        }
        labelStyle.weight = state == StepState::current ? 600 : 500;
        const QFont font = labelStyle.font(1.0);
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(state == StepState::ahead ? DesignVariants::muted(theme) : theme.scheme.onSurface);
        p.drawText(QRectF(left, 32, kColumn, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   fm.elidedText(steps_[i], Qt::ElideRight, kColumn));
    }
}

// ---- device icon and choice card ----------------------------------------------------------------

IconGlyph G2DeviceIcon::glyphOf(G2Device device)
{
    switch (device) {
    // The phone platforms' logos of a brand-logo font; this build paints its
    // own marks for them (paintPhoneMark), so they never reach the icon font.
    case G2Device::iphone:
        return 0xEAC3;
    case G2Device::android:
        return 0xEA7E;
    case G2Device::tv:
        return Lucide::tv;
    case G2Device::pc:
    case G2Device::other:
        break;
    }
    return Lucide::laptop;
}

std::pair<QColor, QColor> G2DeviceIcon::gradientOf(G2Device device, Brightness brightness)
{
    const bool dark = brightness == Brightness::dark;
    switch (device) {
    case G2Device::iphone:
        return dark ? std::pair{QColor(0xFF6E6E7Au), QColor(0xFF4A4A55u)}
                    : std::pair{QColor(0xFF55555Fu), QColor(0xFF26262Cu)};
    case G2Device::android:
        return {QColor(0xFF3DDC84u), QColor(0xFF16A157u)};
    case G2Device::tv:
        return {QColor(0xFFA78BFAu), QColor(0xFF7C3AEDu)};
    case G2Device::pc:
        return {QColor(0xFF42A5F5u), QColor(0xFF0067C0u)};
    case G2Device::other:
        break;
    }
    return dark ? std::pair{QColor(0xFF8E949Cu), QColor(0xFF626870u)}
                : std::pair{QColor(0xFFA3A9B1u), QColor(0xFF727880u)};
}

G2DeviceIcon::G2DeviceIcon(G2Device device, double size, QWidget* parent)
    : QWidget(parent), device_(device), size_(size)
{
    setFixedSize(ipx(this, size), ipx(this, size));
}

namespace {

// Our own marks for the two phone platforms: a bitten fruit and a small robot head.
void paintPhoneMark(QPainter& p, const QRectF& box, G2Device device)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const double s = box.width();
    if (device == G2Device::iphone) {
        QPainterPath fruit;
        fruit.addEllipse(QRectF(box.left() + s * 0.12, box.top() + s * 0.28, s * 0.76, s * 0.68));
        QPainterPath bite;
        bite.addEllipse(QRectF(box.left() + s * 0.70, box.top() + s * 0.40, s * 0.30, s * 0.30));
        p.drawPath(fruit.subtracted(bite));
        p.drawEllipse(QRectF(box.left() + s * 0.50, box.top() + s * 0.02, s * 0.18, s * 0.26));
    } else {
        QPainterPath head;
        head.moveTo(box.left() + s * 0.08, box.top() + s * 0.78);
        head.arcTo(QRectF(box.left() + s * 0.08, box.top() + s * 0.30, s * 0.84, s * 0.96), 180, -180);
        head.closeSubpath();
        QPainterPath eyes;
        eyes.addEllipse(QRectF(box.left() + s * 0.30, box.top() + s * 0.52, s * 0.10, s * 0.10));
        eyes.addEllipse(QRectF(box.left() + s * 0.60, box.top() + s * 0.52, s * 0.10, s * 0.10));
        p.drawPath(head.subtracted(eyes));
        p.setPen(QPen(Qt::white, s * 0.06, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(box.left() + s * 0.30, box.top() + s * 0.36), QPointF(box.left() + s * 0.20, box.top() + s * 0.18));
        p.drawLine(QPointF(box.left() + s * 0.70, box.top() + s * 0.36), QPointF(box.left() + s * 0.80, box.top() + s * 0.18));
    }
    p.restore();
}

}  // namespace

void G2DeviceIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto [top, bottom] = gradientOf(device_, AppTheme::of(this).brightness);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    const double r = width() * 0.28;
    p.drawRoundedRect(QRectF(rect()), r, r);
    const double s = width() * 0.5;
    const QRectF glyphBox(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
    if (device_ == G2Device::iphone || device_ == G2Device::android)
        paintPhoneMark(p, glyphBox, device_);
    else
        paintIcon(p, glyphBox, glyphOf(device_), Qt::white);
}

G2ChoiceCard::G2ChoiceCard(QString title, QString hint, std::function<void()> onTap, G2DeviceIcon* icon,
                           QString inkKey, QWidget* parent)
    : G2Card(nullptr, {}, parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* face = new QWidget;
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(ipx(this, 20), ipx(this, 20), ipx(this, 20), ipx(this, 20));
    row->setSpacing(0);
    if (icon)
        row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addSpacing(ipx(this, 16));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    TextStyle titleStyle = theme.text.titleMedium;
    titleStyle.weight = 600;
    titleStyle.height = 1.25;
    column->addWidget(new TextLabel(std::move(title), titleStyle));
    column->addSpacing(ipx(this, 4));
    TextStyle hintStyle = small13(theme);
    hintStyle.color = DesignVariants::muted(theme);
    hintStyle.height = 1.35;
    column->addWidget(new TextLabel(std::move(hint), hintStyle));
    row->addLayout(column, 1);
    row->addSpacing(ipx(this, 8));
    row->addWidget(new KitGlyph(kChevron, 18, DesignVariants::muted(theme)), 0, Qt::AlignVCenter);
    auto* ink = new InkWell(face, 16, std::move(onTap));
    if (!inkKey.isEmpty())
        ink->setObjectName(inkKey);
    layout()->addWidget(ink);
}

// ---- grid --------------------------------------------------------------------------------------------

G2Grid::G2Grid(QList<QWidget*> children, QWidget* parent) : QWidget(parent), children_(std::move(children))
{
    for (QWidget* c : children_)
        c->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int G2Grid::layoutAt(int width, bool apply) const
{
    const double u = UiScaleBox::scaleOf(this);
    columns_ = width / u >= kTwoColumns ? 2 : 1;
    const int gap = ipx(this, 12);
    int y = 0;
    if (columns_ == 1) {
        for (int i = 0; i < children_.size(); ++i) {
            if (i > 0)
                y += gap;
            const int h = heightOf(children_[i], width);
            if (apply)
                children_[i]->setGeometry(0, y, width, h);
            y += h;
        }
        return y;
    }
    const int cell = (width - gap) / 2;
    for (int i = 0; i < children_.size(); i += 2) {
        if (i > 0)
            y += gap;
        int h = heightOf(children_[i], cell);
        if (i + 1 < children_.size())
            h = std::max(h, heightOf(children_[i + 1], cell));
        if (apply) {
            children_[i]->setGeometry(0, y, cell, h);
            if (i + 1 < children_.size())
                children_[i + 1]->setGeometry(width - cell, y, cell, h);
        }
        y += h;
    }
    return y;
}

int G2Grid::heightForWidth(int width) const
{
    return layoutAt(width, false);
}

QSize G2Grid::sizeHint() const
{
    const int w = width() > 0 ? width() : ipx(this, kTwoColumns);
    return {w, heightForWidth(w)};
}

void G2Grid::resizeEvent(QResizeEvent*)
{
    layoutAt(width(), true);
}

// ---- copy field --------------------------------------------------------------------------------------

G2CopyField::G2CopyField(QString value, QString copyLabel, QString copiedLabel, bool copied,
                         std::function<void()> onCopy, QString fieldKey, QString buttonKey, QWidget* parent)
    : QWidget(parent), copyLabel_(std::move(copyLabel)), copiedLabel_(std::move(copiedLabel))
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ipx(this, 20), ipx(this, 6), ipx(this, 6), ipx(this, 6));
    row->setSpacing(0);
    TextStyle valueStyle = theme.text.bodyLarge;
    valueStyle.size = 15;
    valueStyle.weight = 500;
    auto* field = new TextLabel(std::move(value), valueStyle);
    field->setMaxLines(1);
    if (!fieldKey.isEmpty())
        field->setObjectName(fieldKey);
    row->addWidget(field, 1, Qt::AlignVCenter);
    row->addSpacing(ipx(this, 12));
    button_ = new KitButton(KitButtonKind::filled, copyLabel_, std::move(onCopy));
    if (!buttonKey.isEmpty())
        button_->setObjectName(buttonKey);
    button_->setMinimumLogical({64, 44});
    button_->setPaddingH(18);
    TextStyle label = DesignVariants::mainButtonLabel(theme.scheme.onPrimary);
    label.size = 14.5;
    button_->setLabelStyle(label);
    // Both faces take the same place: the button is as wide as the wider one.
    button_->setGlyph(kCopy, 18);
    int w = button_->sizeHint().width();
    button_->setLabel(copiedLabel_);
    button_->setGlyph(kCheck, 18);
    w = std::max(w, button_->sizeHint().width());
    button_->setFixedWidth(w);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    copied_ = !copied;
    setCopied(copied);
}

void G2CopyField::setCopied(bool copied)
{
    if (copied == copied_)
        return;
    copied_ = copied;
    button_->setLabel(copied ? copiedLabel_ : copyLabel_);
    button_->setGlyph(copied ? kCheck : kCopy, 18);
}

void G2CopyField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DesignVariants::neutralSurface(AppTheme::of(this).brightness));
    p.drawRoundedRect(QRectF(rect()), px(this, 14), px(this, 14));
}

// ---- dialog --------------------------------------------------------------------------------------------

namespace {

G3Tone dialogToneOf(G2Tone tone)
{
    switch (tone) {
    case G2Tone::accent:
        return G3Tone::brand;
    case G2Tone::neutral:
        return G3Tone::neutral;
    case G2Tone::success:
        return G3Tone::success;
    case G2Tone::warn:
        return G3Tone::warn;
    case G2Tone::danger:
        break;
    }
    return G3Tone::error;
}

G3Dialog::Options g2DialogOptions(IconGlyph icon, G2Tone tone, QString title, QWidget* body, QList<QWidget*> actions,
                                  QWidget* parent)
{
    if (auto* text = qobject_cast<TextLabel*>(body)) {
        // The body's default text: body-medium, muted, line height 1.5, centred.
        const AppThemeData& theme = AppTheme::of(parent);
        TextStyle s = theme.text.bodyMedium;
        s.color = DesignVariants::muted(theme);
        s.height = 1.5;
        text->setStyle(s);
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    G3Dialog::Options o;
    o.icon = icon;
    o.tone = dialogToneOf(tone);
    o.title = std::move(title);
    o.content = body;
    o.actions = std::move(actions);
    o.maxWidth = 480;
    o.scrollContent = true;
    o.contentAlignment = Qt::AlignHCenter;
    return o;
}
}  // namespace

G2Dialog::G2Dialog(IconGlyph icon, G2Tone tone, QString title, QWidget* body, QList<QWidget*> actions,
                   QWidget* parent)
    : G3Dialog(g2DialogOptions(icon, tone, std::move(title), body, std::move(actions), parent), parent)
{
}

KitButton* G2Dialog::dangerButton(QString label, std::function<void()> onPressed)
{
    auto* button = new KitButton(KitButtonKind::filled, std::move(label), std::move(onPressed));
    button->setOwnDangerStyle();
    button->setMinimumLogical({64, 44});
    button->setObjectName(QStringLiteral("devices_unlink_all_confirm"));
    return button;
}
