#include "ui/widgets/snack_bar.h"

#include "ui/design_variants.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/window_scrim.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBarWidth = 420;

class SnackBarView : public QWidget {
public:
    SnackBarView(const QString& text, const QString& textKey, const QString& actionLabel, std::function<void()> onAction,
                 const QString& actionKey)
    {
        auto* row = new QHBoxLayout(this);
        const int pad = int(std::lround(UiScaleBox::px(this, 14)));
        row->setContentsMargins(pad + pad / 2, pad, pad + pad / 2, pad);
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle style = theme.text.bodyMedium;
        style.color = theme.scheme.surface;
        auto* label = new TextLabel(text, style, this);
        label->setObjectName(textKey);
        label_ = label;
        row->addWidget(label, 1);
        if (onAction) {
            // The action reads on the bar as its text does, a little heavier.
            auto* action = new KitButton(KitButtonKind::text, actionLabel, std::move(onAction));
            action->setObjectName(actionKey);
            TextStyle actionStyle = theme.text.labelLarge;
            actionStyle.color = theme.scheme.surface;
            action->setLabelStyle(actionStyle);
            action_ = action;
            row->setContentsMargins(pad + pad / 2, pad / 2, pad / 2, pad / 2);
            row->addWidget(action, 0, Qt::AlignVCenter);
        }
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
    bool event(QEvent* event) override
    {
        // The fill is read at each paint; the words and the action keep their
        // ink in their style, so a theme switch while the bar is up gives
        // them the new theme's ink on the new fill.
        if (event->type() == themeChangeEventType()) {
            const AppThemeData& theme = AppTheme::of(this);
            TextStyle style = label_->style();
            style.color = theme.scheme.surface;
            label_->setStyle(style);
            if (action_) {
                TextStyle actionStyle = theme.text.labelLarge;
                actionStyle.color = theme.scheme.surface;
                action_->setLabelStyle(actionStyle);
            }
        }
        return QWidget::event(event);
    }

private:
    TextLabel* label_ = nullptr;
    KitButton* action_ = nullptr;
};

}  // namespace

QMarginsF snackBarMargins(const QWidget* context, double barWidth)
{
    const double scale = std::max(context ? UiScaleBox::px(context, 1) : 1.0, 0.01);
    const QWidget* window = context ? context->window() : nullptr;
    if (barWidth <= 0)
        barWidth = kBarWidth;
    const double width = window ? window->width() / scale : barWidth;
    // Centred on the content beside the shell's side column (on the shell's
    // own pages and on pages pushed over it), not on the whole window. An
    // overlay (a dialog's scrim, the picture viewer) covers the column and
    // the message stands over it: then the middle of the window is the
    // middle of what the user sees.
    double column = 0;
    if (window && !WindowScrim::topOverlay(window))
        for (const QWidget* w : window->findChildren<QWidget*>())
            if ((w->objectName() == QLatin1String("nav_side_expanded") ||
                 w->objectName() == QLatin1String("nav_side_compact")) &&
                w->isVisible())
                column = std::max(column, (w->mapTo(window, QPoint(w->width(), 0)).x()) / scale);
    const double side = std::max(16.0, (width - column - barWidth) / 2);
    return QMarginsF(column + side, 0, side, 16);
}

void showCopySnackBar(QWidget* context, const QString& text, const QString& target, const QString& copyLabel,
                      const QString& copiedText, const QString& key, Millis duration)
{
    MessageHost* host = context ? MessageHost::of(context) : nullptr;
    if (!host)
        return;
    host->hideCurrent();
    FloatingMessage message;
    QPointer<QWidget> place(context);
    message.build = [text, key, target, copyLabel, copiedText, place] {
        return snackBarView(text, key, QStringLiteral("snack_bar_text"), copyLabel,
                            [target, copiedText, key, place] {
                                QGuiApplication::clipboard()->setText(target);
                                // The bar gives way to the word that it is done.
                                if (place)
                                    showSnackBar(place, copiedText, key + QStringLiteral("_copied"));
                            },
                            key + QStringLiteral("_copy"));
    };
    message.margin = snackBarMargins(context);
    message.key = key;
    message.duration = duration;
    host->show(std::move(message));
}

QWidget* snackBarView(const QString& text, const QString& key, const QString& textKey, const QString& actionLabel,
                      std::function<void()> onAction, const QString& actionKey)
{
    auto* view = new SnackBarView(text, textKey, actionLabel, std::move(onAction), actionKey);
    view->setObjectName(key);
    return view;
}

void showSnackBar(QWidget* context, const QString& text, const QString& key, Millis duration)
{
    MessageHost* host = context ? MessageHost::of(context) : nullptr;
    if (!host)
        return;
    host->hideCurrent();
    FloatingMessage message;
    message.build = [text, key] { return snackBarView(text, key); };
    message.margin = snackBarMargins(context);
    message.key = key;
    message.duration = duration;
    host->show(std::move(message));
}
