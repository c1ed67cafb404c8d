#include "ui/widgets/notice_banner.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr double kRadius = 10;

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
    const double radius = UiScaleBox::px(this, kRadius);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}
