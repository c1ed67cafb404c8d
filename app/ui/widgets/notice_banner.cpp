#include "ui/widgets/notice_banner.h"

#include "ui/stand_ins/notice_views.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QToolButton>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr double kRadius = 10;
constexpr double kBarActionMinWidth = 480;   // narrower bars move the action into the details

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

std::pair<QColor, QColor> NoticeBanner::toneColors(const QWidget* context, NoticeTone tone)
{
    const AppThemeData& theme = AppTheme::of(context);
    const StatusColors& status = StatusColors::of(context);
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    switch (tone) {
    case NoticeTone::neutral:
        return {theme.scheme.surfaceContainer.isValid() ? theme.scheme.surfaceContainer : theme.scheme.surface, muted};
    case NoticeTone::info:
        return {withAlpha(theme.scheme.primary, 0.10), theme.scheme.primary};
    case NoticeTone::warn:
        return {status.warnBg, status.warn};
    case NoticeTone::danger:
        return {status.errorBg, status.error};
    }
    return {theme.scheme.surface, muted};
}

NoticeBanner::NoticeBanner(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("notice_banner"));
    if (options_.title)
        scope_ = NoticeBarScope::maybeOf(parent);
    if (scope_) {
        buildBar();
        return;
    }
    const AppThemeData& theme = AppTheme::of(this);
    auto [background, foreground] = toneColors(this, options_.tone);
    Q_UNUSED(background);
    if (options_.accent)
        foreground = *options_.accent;

    auto* row = new QHBoxLayout(this);
    const int pad = qRound(UiScaleBox::px(this, 12));
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(qRound(UiScaleBox::px(this, 10)));

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(UiScaleBox::px(this, 4)));
    if (options_.title) {
        auto* title = new QLabel(*options_.title, this);
        title->setObjectName(QStringLiteral("notice_banner_title"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        QFont font = theme.text.bodyMedium.font(UiScaleBox::scaleOf(this));
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        QPalette titlePalette = title->palette();
        titlePalette.setColor(QPalette::WindowText, foreground);
        title->setPalette(titlePalette);
        column->addWidget(title);
    }
    label_ = new QLabel(options_.text, this);
    label_->setObjectName(QStringLiteral("notice_banner_text"));
    label_->setVisible(!options_.text.isEmpty());
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(theme.text.bodySmall.font(UiScaleBox::scaleOf(this)));
    QPalette palette = label_->palette();
    // An info notice reads in the ordinary text colour; the accent stays for its icon.
    palette.setColor(QPalette::WindowText, options_.tone == NoticeTone::info ? theme.scheme.onSurface : foreground);
    label_->setPalette(palette);
    column->addWidget(label_);
    if (options_.actionLabel && options_.onAction) {
        auto* action = new QPushButton(*options_.actionLabel, this);
        action->setObjectName(QStringLiteral("notice_banner_action"));
        action->setFlat(true);
        connect(action, &QPushButton::clicked, this, [this] {
            if (options_.onAction)
                options_.onAction();
        });
        column->addWidget(action, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
    if (options_.onDismiss) {
        auto* cross = new QPushButton(options_.dismissLabel.value_or(QStringLiteral("×")), this);
        cross->setObjectName(QStringLiteral("notice_banner_dismiss"));
        cross->setFlat(true);
        if (options_.dismissTooltip)
            cross->setToolTip(*options_.dismissTooltip);
        connect(cross, &QPushButton::clicked, this, [this] {
            if (options_.onDismiss)
                options_.onDismiss();
        });
        row->addWidget(cross, 0, Qt::AlignTop);
    }
}

void NoticeBanner::buildBar()
{
    setObjectName(QStringLiteral("notice_bar"));
    const AppThemeData& theme = AppTheme::of(this);
    auto [background, foreground] = toneColors(this, options_.tone);
    Q_UNUSED(background);
    if (options_.accent)
        foreground = *options_.accent;
    setMinimumHeight(qRound(UiScaleBox::px(this, 40)));

    auto* row = new QHBoxLayout(this);
    const int pad = qRound(UiScaleBox::px(this, 6));
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(qRound(UiScaleBox::px(this, 8)));

    auto* badge = new QLabel(QStringLiteral("●"), this);
    badge->setObjectName(QStringLiteral("notice_bar_badge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(qRound(UiScaleBox::px(this, 28)), qRound(UiScaleBox::px(this, 28)));
    QPalette badgePalette = badge->palette();
    badgePalette.setColor(QPalette::WindowText, foreground);
    badge->setPalette(badgePalette);
    row->addWidget(badge, 0, Qt::AlignVCenter);

    TextStyle titleStyle = theme.text.bodyMedium;
    titleStyle.weight = 600;
    titleStyle.color = foreground;
    auto* title = new TextLabel(*options_.title, titleStyle, this);
    title->setObjectName(QStringLiteral("notice_banner_title"));
    title->setMaxLines(1);
    row->addWidget(title, 1, Qt::AlignVCenter);

    more_ = new QToolButton(this);
    more_->setObjectName(QStringLiteral("notice_bar_more"));
    more_->setText(QStringLiteral("›"));
    more_->setAutoRaise(true);
    more_->setToolTip(scope_->moreLabel());
    connect(more_, &QToolButton::clicked, this, [this] { openDetails(); });
    row->addWidget(more_, 0, Qt::AlignVCenter);

    if (options_.actionLabel && options_.onAction) {
        barAction_ = new QPushButton(*options_.actionLabel, this);
        barAction_->setObjectName(QStringLiteral("notice_bar_action"));
        barAction_->setFixedHeight(qRound(UiScaleBox::px(this, 28)));
        connect(barAction_, &QPushButton::clicked, this, [this] {
            if (options_.onAction)
                options_.onAction();
        });
        row->addWidget(barAction_, 0, Qt::AlignVCenter);
    }
    if (options_.onDismiss) {
        auto* cross = new QPushButton(options_.dismissLabel.value_or(QStringLiteral("×")), this);
        cross->setObjectName(QStringLiteral("notice_banner_dismiss"));
        cross->setFlat(true);
        if (options_.dismissTooltip && !options_.dismissTooltip->isEmpty())
            cross->setToolTip(*options_.dismissTooltip);
        connect(cross, &QPushButton::clicked, this, [this] {
            if (options_.onDismiss)
                options_.onDismiss();
        });
        row->addWidget(cross, 0, Qt::AlignVCenter);
    }
    connect(scope_, &NoticeBarScope::changed, this, &NoticeBanner::updateBar);
    updateBar();
}

bool NoticeBanner::barHasDetails() const
{
    if (!scope_)
        return false;
    const bool hasAction = options_.actionLabel && options_.onAction;
    return !options_.text.trimmed().isEmpty() || (hasAction && scope_->barWidth() < kBarActionMinWidth);
}

void NoticeBanner::updateBar()
{
    if (!scope_)
        return;
    more_->setVisible(barHasDetails());
    more_->setToolTip(scope_->moreLabel());
    if (barAction_)
        barAction_->setVisible(scope_->barWidth() >= kBarActionMinWidth);
    setCursor(barHasDetails() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

NoticeDialog* NoticeBanner::openDetails()
{
    if (!scope_)
        return nullptr;
    scope_->runOnDetails();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    if (!options_.text.trimmed().isEmpty()) {
        auto* text = new QLabel(options_.text, body);
        text->setObjectName(QStringLiteral("notice_bar_details_text"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(text);
    }
    QList<NoticeDialog::Button> buttons;
    if (options_.actionLabel && options_.onAction)
        buttons << NoticeDialog::Button{*options_.actionLabel, options_.onAction};
    buttons << NoticeDialog::Button{scope_->closeLabel(), {}};
    const NoticeTone tone = options_.tone == NoticeTone::neutral ? NoticeTone::info : options_.tone;
    auto* dialog = new NoticeDialog(options_.title.value_or(QString()), tone, body, buttons,
                                    QStringLiteral("notice_bar_details"), window());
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
    if (options_.actionLabel && options_.onAction)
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
    painter.setBrush(toneColors(this, options_.tone).first);
    const double radius = UiScaleBox::px(this, scope_ ? 12 : kRadius);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

// ---- bar scope ---------------------------------------------------------------------------------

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
