#include "ui/widgets/notice_banner.h"

#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr double kBarActionMinWidth = 480;   // narrower bars move the action into the details
constexpr IconGlyph kWarnGlyph = Lucide::circleAlert;
constexpr IconGlyph kInfoGlyph = Lucide::info;
constexpr IconGlyph kNeutralGlyph = Lucide::wifiOff;
constexpr IconGlyph kChevronGlyph = Lucide::chevronRight;
constexpr IconGlyph kCrossGlyph = Lucide::x;

QColor withOpacity(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QColor mutedOf(const QWidget* context)
{
    return DesignVariants::muted(AppTheme::of(context));
}

// The icon badge of the tile and the bar: a rounded square with the glyph,
// in the colours of the theme it is painted in (a theme switch keeps the
// banner, so colours taken when it was made would stay those of the old one).
class NoticeBadge : public QWidget {
public:
    NoticeBadge(IconGlyph glyph, std::function<std::pair<QColor, QColor>()> colors, double size, double iconSize,
                QWidget* parent)
        : QWidget(parent), glyph_(glyph), colors_(std::move(colors)), iconSize_(iconSize)
    {
        setObjectName(QStringLiteral("notice_badge"));
        setFixedSize(ipx(this, size), ipx(this, size));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const auto [background, foreground] = colors_();
        p.setBrush(background);
        const QRectF box(rect());
        const double r = box.width() * 0.3;
        p.drawRoundedRect(box, r, r);
        const double s = UiScaleBox::px(this, iconSize_);
        paintIcon(p, QRectF(box.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), glyph_, foreground);
    }

private:
    IconGlyph glyph_;
    std::function<std::pair<QColor, QColor>()> colors_;
    double iconSize_;
};

// A glyph in a colour read when it is painted, from the theme it is painted in.
class ThemedGlyph : public KitGlyph {
public:
    ThemedGlyph(IconGlyph glyph, double size, std::function<QColor()> color, QWidget* parent)
        : KitGlyph(glyph, size, QColor(), parent), glyph_(glyph), color_(std::move(color))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintIcon(p, QRectF(rect()), glyph_, color_());
    }

private:
    IconGlyph glyph_;
    std::function<QColor()> color_;
};

// One step of a notice path.
class PathChip : public QWidget {
public:
    PathChip(QString text, bool last, QWidget* parent) : QWidget(parent), text_(std::move(text)), last_(last)
    {
        setObjectName(QStringLiteral("notice_path_step"));
        setProperty("highlighted", last_);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        return {int(std::ceil(fm.horizontalAdvance(text_))) + ipx(this, 20), int(std::ceil(fm.height())) + ipx(this, 8)};
    }

    QColor background() const
    {
        const AppThemeData& theme = AppTheme::of(this);
        if (last_)
            return withOpacity(theme.scheme.primary, 0.10);
        return theme.brightness == Brightness::dark ? QColor::fromRgba(0xFF232836u) : QColor::fromRgba(0xFFF0F2F8u);
    }
    QColor foreground() const
    {
        return last_ ? AppTheme::of(this).scheme.primary : mutedOf(this);
    }

protected:
    QFont font() const
    {
        TextStyle style = AppTheme::of(this).text.bodySmall;
        style.weight = 500;
        return style.font(UiScaleBox::scaleOf(this));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(background());
        const double r = UiScaleBox::px(this, 8);
        p.drawRoundedRect(QRectF(rect()), r, r);
        p.setFont(font());
        p.setPen(foreground());
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    bool last_;
};

}  // namespace

IconGlyph noticeToneIcon(NoticeTone tone)
{
    switch (tone) {
    case NoticeTone::warn:
    case NoticeTone::danger: return kWarnGlyph;
    case NoticeTone::info: return kInfoGlyph;
    case NoticeTone::neutral: return kNeutralGlyph;
    }
    return kNeutralGlyph;
}

G3Tone noticeDialogTone(NoticeTone tone)
{
    switch (tone) {
    case NoticeTone::neutral: return G3Tone::neutral;
    case NoticeTone::info: return G3Tone::brand;
    case NoticeTone::warn: return G3Tone::warn;
    case NoticeTone::danger: return G3Tone::error;
    }
    return G3Tone::brand;
}

// ---- the banner ------------------------------------------------------------------------------------

std::pair<QColor, QColor> NoticeBanner::toneColors(const QWidget* context, NoticeTone tone)
{
    const AppThemeData& theme = AppTheme::of(context);
    const StatusColors& status = StatusColors::of(context);
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    switch (tone) {
    case NoticeTone::neutral:
        return {theme.scheme.surfaceContainer.isValid() ? theme.scheme.surfaceContainer : theme.scheme.surface, muted};
    case NoticeTone::info:
        return {withOpacity(theme.scheme.primary, 0.10), theme.scheme.primary};
    case NoticeTone::warn:
        return {status.warnBg, status.warn};
    case NoticeTone::danger:
        return {status.errorBg, status.error};
    }
    return {theme.scheme.surface, muted};
}

QColor NoticeBanner::accent() const
{
    return options_.accent ? followTheme(*options_.accent, madeFor_, AppTheme::of(this)) : QColor();
}

std::pair<QColor, QColor> NoticeBanner::badgeColors() const
{
    if (options_.accent)
        return {withOpacity(accent(), 0.14), accent()};
    if (options_.tone != NoticeTone::neutral)
        return toneColors(this, options_.tone);
    const AppThemeData& theme = AppTheme::of(this);
    const QColor grey = theme.brightness == Brightness::dark ? QColor::fromRgba(0xFF232836u)
                                                             : QColor::fromRgba(0xFFF0F2F8u);
    return {grey, theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface)};
}

NoticeBanner::NoticeBanner(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("notice_banner"));
    makeKitControl(this, {.press = [this] {
        if (scope_ && barHasDetails())
            openDetails();
    }});
    setFocusPolicy(Qt::NoFocus);   // a Tab stop only while a tap opens its details
    setContentsMargins(options_.margin.toMargins());
    madeFor_ = AppTheme::of(this).brightness;
    if (options_.title) {
        scope_ = NoticeBarScope::maybeOf(parent);
        form_ = scope_ ? Form::bar : Form::tile;
    }
    switch (form_) {
    case Form::compact: buildCompact(); break;
    case Form::tile: buildTile(); break;
    case Form::bar: buildBar(); break;
    }
}

QWidget* NoticeBanner::body(const TextStyle& style)
{
    QWidget* view = nullptr;
    if (options_.richText) {
        auto* rich = new StyledTextLabel(*options_.richText, style, this);
        rich->setAccessibleName(options_.text);
        view = rich;
    } else {
        view = new TextLabel(options_.text, style, this);
    }
    view->setObjectName(QStringLiteral("notice_banner_text"));
    return view;
}

QWidget* NoticeBanner::dismissControl()
{
    auto* cross = new KitButton(KitButtonKind::text, options_.dismissLabel.value_or(QString()),
                                [this] { triggerDismiss(); }, this);
    cross->setObjectName(QStringLiteral("notice_banner_dismiss"));
    dismiss_ = cross;
    restyle();
    if (!options_.dismissLabel) {
        cross->setGlyph(kCrossGlyph, 16);
        cross->setPaddingH(0);
        cross->setMinimumLogical({28, 28});
        cross->setFixedSize(ipx(this, 28), ipx(this, 28));
    }
    if (options_.dismissTooltip && !options_.dismissTooltip->isEmpty())
        cross->setToolTip(*options_.dismissTooltip);
    return cross;
}

void NoticeBanner::buildCompact()
{
    const AppThemeData& theme = AppTheme::of(this);
    const auto [background, foreground] = toneColors(this, options_.tone);
    Q_UNUSED(background);
    auto* row = new QHBoxLayout(this);
    const int pad = ipx(this, 12);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(ipx(this, 10));
    Q_UNUSED(foreground);
    auto* glyph = new ThemedGlyph(icon(), 16, [this] {
        return options_.accent ? accent() : toneColors(this, options_.tone).second;
    }, this);
    glyph->setObjectName(QStringLiteral("notice_banner_icon"));
    row->addWidget(glyph, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ipx(this, 4));
    TextStyle style = theme.text.bodySmall;
    style.height = 1.4;
    // An info notice reads in the ordinary text colour; the accent stays for its icon.
    style.color = options_.tone == NoticeTone::info ? theme.scheme.onSurface : foreground;
    QWidget* text = body(style);
    text->setVisible(options_.richText || !options_.text.isEmpty());
    column->addWidget(text);
    if (hasAction()) {
        auto* action = new KitButton(KitButtonKind::text, *options_.actionLabel, [this] { triggerAction(); }, this);
        action->setObjectName(QStringLiteral("notice_banner_action"));
        action->setPaddingH(0);
        column->addWidget(action, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
    if (options_.onDismiss)
        row->addWidget(dismissControl(), 0, Qt::AlignTop);
}

void NoticeBanner::buildTile()
{
    setObjectName(QStringLiteral("notice_tile"));
    const AppThemeData& theme = AppTheme::of(this);
    const bool hasBody = options_.richText || !options_.text.trimmed().isEmpty();
    const Qt::Alignment along = hasBody || hasAction() ? Qt::AlignTop : Qt::AlignVCenter;
    auto* row = new QHBoxLayout(this);
    const int pad = ipx(this, 14);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(ipx(this, 12));
    row->addWidget(new NoticeBadge(icon(), [this] { return badgeColors(); }, 36, 18, this), 0, along);

    // The texts in a box of their own that takes the row's height: a layout
    // aligned in its row is laid out at its one-line hint, which would cut a
    // body that wraps. A stretch below keeps them at the top next to the
    // badge; a lone title gets one above too and stands level with it.
    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ipx(this, 4));
    if (along == Qt::AlignVCenter)
        column->addStretch(1);
    TextStyle titleStyle = theme.text.bodyMedium;
    titleStyle.weight = 600;
    titleStyle.color = theme.scheme.onSurface;
    auto* title = new TextLabel(*options_.title, titleStyle, this);
    title->setObjectName(QStringLiteral("notice_banner_title"));
    column->addWidget(title);
    if (hasBody) {
        TextStyle style = theme.text.bodySmall;
        style.height = 1.4;
        style.color = mutedOf(this);
        column->addWidget(body(style));
    }
    if (hasAction()) {
        auto* action = new KitButton(KitButtonKind::filled, *options_.actionLabel, [this] { triggerAction(); }, this);
        action->setObjectName(QStringLiteral("notice_banner_action"));
        tileAction_ = action;
        restyle();
        TextStyle label = theme.text.labelLarge;
        label.size = 13;
        label.weight = 600;
        action->setLabelStyle(label);
        action->setMinimumLogical({0, 32});
        action->setFixedHeight(ipx(this, 32));
        column->addSpacing(ipx(this, 6));
        column->addWidget(action, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    row->addWidget(texts, 1);
    if (options_.onDismiss)
        row->addWidget(dismissControl(), 0, along);
}

void NoticeBanner::buildBar()
{
    setObjectName(QStringLiteral("notice_bar"));
    const AppThemeData& theme = AppTheme::of(this);
    setMinimumHeight(ipx(this, 40));
    auto* row = new QHBoxLayout(this);
    const int pad = ipx(this, 6);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(ipx(this, 8));
    row->addWidget(new NoticeBadge(icon(), [this] { return badgeColors(); }, 28, 16, this), 0, Qt::AlignVCenter);

    TextStyle titleStyle = theme.text.bodyMedium;
    titleStyle.weight = 600;
    titleStyle.color = theme.scheme.onSurface;
    auto* title = new TextLabel(*options_.title, titleStyle, this);
    title->setObjectName(QStringLiteral("notice_banner_title"));
    title->setMaxLines(1);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1, Qt::AlignVCenter);

    more_ = new ThemedGlyph(kChevronGlyph, 16, [this] { return mutedOf(this); }, this);
    more_->setObjectName(QStringLiteral("notice_bar_more"));
    row->addWidget(more_, 0, Qt::AlignVCenter);

    if (hasAction()) {
        barAction_ = new KitButton(KitButtonKind::filled, *options_.actionLabel, [this] { triggerAction(); }, this);
        barAction_->setObjectName(QStringLiteral("notice_bar_action"));
        restyle();
        barAction_->setMinimumLogical({0, 28});
        barAction_->setFixedHeight(ipx(this, 28));
        row->addWidget(barAction_, 0, Qt::AlignVCenter);
    }
    if (options_.onDismiss)
        row->addWidget(dismissControl(), 0, Qt::AlignVCenter);
    connect(scope_, &NoticeBarScope::changed, this, &NoticeBanner::updateBar);
    updateBar();
}

void NoticeBanner::restyle()
{
    const auto [background, foreground] = toneColors(this, options_.tone);
    if (tileAction_)
        tileAction_->setOwnStyle(ButtonStyle{background, foreground, 12});
    if (barAction_)
        barAction_->setOwnStyle(ButtonStyle{background, foreground, 10});
    if (dismiss_) {
        ButtonStyle style;
        style.foreground = mutedOf(this);
        style.radius = 8;
        dismiss_->setOwnStyle(style);
    }
}

bool NoticeBanner::event(QEvent* event)
{
    // The banner outlives a theme switch: its buttons take the new theme's colours.
    if (event->type() == themeChangeEventType())
        restyle();
    return QWidget::event(event);
}

bool NoticeBanner::barHasDetails() const
{
    if (!scope_)
        return false;
    return options_.richText || !options_.text.trimmed().isEmpty() ||
           (hasAction() && scope_->barWidth() < kBarActionMinWidth);
}

void NoticeBanner::updateBar()
{
    if (!scope_)
        return;
    const bool details = barHasDetails();
    more_->setVisible(details);
    more_->setToolTip(scope_->moreLabel());
    if (barAction_)
        barAction_->setVisible(scope_->barWidth() >= kBarActionMinWidth);
    setCursor(details ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(details ? Qt::StrongFocus : Qt::NoFocus);
}

NoticeDialog* NoticeBanner::openDetails()
{
    if (!scope_)
        return nullptr;
    scope_->runOnDetails();
    const AppThemeData& theme = AppTheme::of(this);
    NoticeDialog::Options o;
    o.icon = icon();
    o.tone = options_.tone == NoticeTone::neutral ? NoticeTone::info : options_.tone;
    o.title = options_.title.value_or(QString());
    if (options_.richText) {
        TextStyle style = theme.text.bodyLarge;
        style.color = theme.scheme.onSurface;
        style.height = 1.5;
        // The text's colours were taken when the banner was made: a theme
        // switch since then gives them as the same roles of the theme now.
        StyledText text = *options_.richText;
        for (StyledRun& run : text.runs)
            if (run.color.isValid())
                run.color = followTheme(run.color, madeFor_, theme);
        auto* rich = new StyledTextLabel(text, style);
        rich->setObjectName(QStringLiteral("notice_bar_details_text"));
        rich->setAccessibleName(options_.text);
        rich->setAlignment(Qt::AlignHCenter);
        o.content = rich;
    } else if (!options_.text.trimmed().isEmpty()) {
        o.text = options_.text;
    }
    o.closeLabel = scope_->closeLabel();
    o.onClose = [] {};
    if (hasAction()) {
        o.actionLabel = options_.actionLabel;
        o.onAction = options_.onAction;
    }
    auto* dialog = new NoticeDialog(std::move(o), this);
    dialog->setObjectName(QStringLiteral("notice_bar_details"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void NoticeBanner::mouseReleaseEvent(QMouseEvent* event)
{
    if (scope_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        barHasDetails()) {
        openDetails();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void NoticeBanner::triggerAction() const
{
    if (hasAction())
        options_.onAction();
}

void NoticeBanner::triggerDismiss() const
{
    if (options_.onDismiss)
        options_.onDismiss();
}

void NoticeBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF box = QRectF(rect()).marginsRemoved(options_.margin);
    double radius = 10;
    QColor fill = toneColors(this, options_.tone).first;
    if (form_ == Form::tile) {
        radius = 16;
        fill = DesignVariants::cardColor(AppTheme::of(this));
    } else if (form_ == Form::bar) {
        radius = 12;
    }
    painter.setBrush(fill);
    const double r = UiScaleBox::px(this, radius);
    painter.drawRoundedRect(box, r, r);
}

// ---- the bar scope -----------------------------------------------------------------------------------

NoticeBarScope::NoticeBarScope(QString closeLabel, QString moreLabel, double width, std::function<void()> onDetails,
                               QWidget* parent)
    : QWidget(parent),
      closeLabel_(std::move(closeLabel)),
      moreLabel_(std::move(moreLabel)),
      width_(width),
      onDetails_(std::move(onDetails))
{
    setObjectName(QStringLiteral("notice_bar_scope"));
}

NoticeBarScope* NoticeBarScope::maybeOf(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<NoticeBarScope*>(const_cast<QWidget*>(w)))
            return scope;
    }
    return nullptr;
}

void NoticeBarScope::setBarWidth(double width)
{
    if (qFuzzyCompare(width_ + 1, width + 1))
        return;
    width_ = width;
    emit changed();
}

void NoticeBarScope::runOnDetails() const
{
    if (onDetails_)
        onDetails_();
}

QSize NoticeBarScope::sizeHint() const
{
    for (QObject* child : children()) {
        if (auto* w = qobject_cast<QWidget*>(child))
            return w->sizeHint();
    }
    return {0, 0};
}

void NoticeBarScope::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QObject* child : children()) {
        if (auto* w = qobject_cast<QWidget*>(child))
            w->setGeometry(rect());
    }
}

// ---- the dialog ----------------------------------------------------------------------------------------

NoticeDialog::Parts NoticeDialog::partsOf(const Options& o, const QWidget* context)
{
    Parts parts;
    parts.self = std::make_shared<QPointer<NoticeDialog>>();
    G3Dialog::Options& f = parts.frame;
    f.icon = o.icon.value_or(noticeToneIcon(o.tone));
    f.tone = noticeDialogTone(o.tone);
    f.title = o.title;
    f.maxWidth = 480;
    f.outsideCloses = true;
    if (o.content) {
        parts.body = o.content;
        f.contentAlignment = Qt::AlignJustify;
    } else if (o.text) {
        const AppThemeData& theme = AppTheme::of(context);
        TextStyle style = theme.text.bodyLarge;
        style.color = DesignVariants::muted(theme);
        style.height = 1.5;
        auto* text = new TextLabel(*o.text, style);
        text->setObjectName(QStringLiteral("notice_dialog_text"));
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        parts.body = text;
    }
    f.content = parts.body;
    if (o.actionLabel && o.onAction)
        parts.buttons << Button{*o.actionLabel, o.onAction, true};
    parts.buttons << Button{o.closeLabel, o.onClose, parts.buttons.isEmpty()};
    const std::shared_ptr<QPointer<NoticeDialog>> self = parts.self;
    for (int i = 0; i < parts.buttons.size(); ++i) {
        const Button& b = parts.buttons[i];
        auto* button = new KitButton(b.filled ? KitButtonKind::filled : KitButtonKind::text, b.label, [self, i] {
            if (*self)
                (*self)->press(i);
        });
        const bool isAction = i == 0 && parts.buttons.size() == 2;
        button->setObjectName(isAction ? QStringLiteral("notice_dialog_action") : QStringLiteral("notice_dialog_close"));
        f.actions << button;
    }
    return parts;
}

NoticeDialog::NoticeDialog(Options options, QWidget* parent)
    : NoticeDialog(options, parent, partsOf(options, parent))
{
}

NoticeDialog::NoticeDialog(Options options, QWidget* parent, Parts parts)
    : G3Dialog(std::move(parts.frame), parent),
      notice_(std::move(options)),
      buttons_(std::move(parts.buttons))
{
    *parts.self = this;
    setObjectName(QStringLiteral("notice_dialog"));
}

void NoticeDialog::press(int index)
{
    if (index < 0 || index >= buttons_.size())
        return;
    const std::function<void()> onPress = buttons_[index].onPress;
    accept();
    if (onPress)
        onPress();
}

// ---- the path ----------------------------------------------------------------------------------------

QStringList NoticePath::stepsOf(const QString& path, const QString& separator)
{
    QStringList steps;
    for (const QString& part : path.split(separator)) {
        const QString step = part.trimmed();
        if (!step.isEmpty())
            steps << step;
    }
    return steps;
}

NoticePath::NoticePath(QString path, QString separator, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), separator_(std::move(separator))
{
    setObjectName(QStringLiteral("notice_path"));
    const QStringList steps = stepsOf(path_, separator_);
    for (int i = 0; i < steps.size(); ++i) {
        if (i > 0) {
            auto* arrow = new ThemedGlyph(kChevronGlyph, 16, [this] { return mutedOf(this); }, this);
            arrow->setObjectName(QStringLiteral("notice_path_arrow"));
            arrows_ << arrow;
        }
        chips_ << new PathChip(steps[i], i == steps.size() - 1, this);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int NoticePath::arrange(int width, bool apply) const
{
    const int gap = ipx(this, 4);
    const int lineGap = ipx(this, 8);
    int x = 0, y = 0, lineHeight = 0;
    auto place = [&](QWidget* w) {
        const QSize s = w->sizeHint();
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += lineHeight + lineGap;
            lineHeight = 0;
        }
        lineHeight = std::max(lineHeight, s.height());
        if (apply)
            w->setGeometry(x, y, std::min(s.width(), std::max(width, 1)), s.height());
        x += s.width() + gap;
    };
    for (int i = 0; i < chips_.size(); ++i) {
        if (i > 0)
            place(arrows_[i - 1]);
        place(chips_[i]);
    }
    if (apply) {
        // Centre each arrow on the chip height of its line.
        for (QWidget* arrow : arrows_) {
            const int chipHeight = chips_.first()->sizeHint().height();
            arrow->move(arrow->x(), arrow->y() + (chipHeight - arrow->height()) / 2);
        }
    }
    return chips_.isEmpty() ? 0 : y + lineHeight;
}

int NoticePath::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize NoticePath::sizeHint() const
{
    int w = 0;
    for (QWidget* c : chips_)
        w += c->sizeHint().width() + ipx(this, 4);
    for (QWidget* a : arrows_)
        w += a->sizeHint().width() + ipx(this, 4);
    w = std::min(w, ipx(this, 400));
    return {w, heightForWidth(w)};
}

void NoticePath::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}
