#include "ui/screens/whitelist_parts.h"

#include "ui/design_variants.h"
#include "ui/ui_scale.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace whitelist_parts {

double lpx(const QWidget* w, double logical)
{
    return UiScaleBox::px(w, logical);
}

ToggleSwitch::ToggleSwitch(bool on, QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(int(lpx(this, 52)), int(lpx(this, 32)));
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double r = track.height() / 2;
    p.setPen(isChecked() ? Qt::NoPen : QPen(theme.switchOutlineOff.value_or(theme.scheme.outline), lpx(this, 2)));
    p.setBrush(isChecked() ? theme.scheme.primary : theme.switchTrackOff);
    p.drawRoundedRect(track, r, r);
    const double knob = isChecked() ? track.height() - lpx(this, 8) : track.height() - lpx(this, 16);
    const double cx = isChecked() ? track.right() - r : track.left() + r;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? theme.scheme.onPrimary : theme.switchThumbOff);
    p.drawEllipse(QPointF(cx, track.center().y()), knob / 2, knob / 2);
}

QWidget* switchRow(const QString& title, QWidget* subtitle, bool on, std::function<void(bool)> onChanged,
                   const QString& key)
{
    auto* row = new QWidget;
    const AppThemeData& theme = AppTheme::of(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(int(lpx(row, 16)), int(lpx(row, 12)), int(lpx(row, 16)), int(lpx(row, 12)));
    layout->setSpacing(int(lpx(row, 12)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(int(lpx(row, 2)));
    auto* titleLabel = new TextLabel(title, theme.text.titleSmall);
    titleLabel->setObjectName(key + QStringLiteral("_title"));
    texts->addWidget(titleLabel);
    if (subtitle)
        texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(on);
    toggle->setObjectName(key);
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [onChanged](bool value) {
        if (onChanged)
            onChanged(value);
    });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

TextLabel* mutedLabel(const QWidget* context, const QString& text, bool small)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = small ? theme.text.bodySmall : theme.text.bodyMedium;
    style.color = DesignVariants::muted(theme);
    return new TextLabel(text, style);
}

}  // namespace whitelist_parts
