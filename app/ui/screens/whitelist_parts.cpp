#include "ui/screens/whitelist_parts.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/ui_scale.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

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
    makeKitControl(this, {.role = QAccessible::CheckBox, .ringRadius = FocusRing::kStadium});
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
    // The kit's row: its title style and its texts in the middle beside the
    // switch, the same as the link and choice rows beside it.
    auto* toggle = new ToggleSwitch(on);
    toggle->setObjectName(key);
    toggle->setAccessibleName(title);
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [onChanged](bool value) {
        if (onChanged)
            onChanged(value);
    });
    G3Row::Options options;
    options.subtitle = subtitle;
    options.trailing = toggle;
    auto* row = new G3Row(nullptr, title, options);
    row->title().setObjectName(key + QStringLiteral("_title"));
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
