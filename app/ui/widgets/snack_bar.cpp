#include "ui/widgets/snack_bar.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBarWidth = 420;

class SnackBarView : public QWidget {
public:
    explicit SnackBarView(const QString& text)
    {
        auto* row = new QHBoxLayout(this);
        const int pad = int(std::lround(UiScaleBox::px(this, 14)));
        row->setContentsMargins(pad + pad / 2, pad, pad + pad / 2, pad);
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle style = theme.text.bodyMedium;
        style.color = theme.scheme.surface;
        auto* label = new TextLabel(text, style, this);
        label->setObjectName(QStringLiteral("snack_bar_text"));
        row->addWidget(label, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const AppThemeData& theme = AppTheme::of(this);
        p.setBrush(theme.scheme.onSurface);
        const double radius = UiScaleBox::px(this, theme.snackRadius);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

}  // namespace

QMarginsF snackBarMargins(const QWidget* context)
{
    const double scale = context ? UiScaleBox::px(context, 1) : 1.0;
    const double width =
        context && context->window() ? context->window()->width() / std::max(scale, 0.01) : kBarWidth;
    const double side = std::max(16.0, (width - kBarWidth) / 2);
    return QMarginsF(side, 0, side, 16);
}

void showSnackBar(QWidget* context, const QString& text, const QString& key, Millis duration)
{
    MessageHost* host = context ? MessageHost::of(context) : nullptr;
    if (!host)
        return;
    host->hideCurrent();
    FloatingMessage message;
    message.build = [text, key] {
        auto* view = new SnackBarView(text);
        view->setObjectName(key);
        return view;
    };
    message.margin = snackBarMargins(context);
    message.key = key;
    message.duration = duration;
    host->show(std::move(message));
}
