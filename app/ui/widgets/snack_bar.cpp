#include "ui/widgets/snack_bar.h"

#include "ui/design_variants.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/window_scrim.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The bar: the shared dark fill with a thin ring of the theme's outline
// (which keeps the bar apart from a dark backdrop, a picture viewer's say),
// the words in the shared light ink, and the action in that same ink: on the
// dark fill the kit's primary link ink does not read. Words and action stand
// on one middle line.
class SnackBarView : public QWidget {
public:
    explicit SnackBarView(SnackBar bar)
    {
        auto* row = new QHBoxLayout(this);
        row->setSpacing(int(std::lround(UiScaleBox::px(this, 8))));
        const double pad = UiScaleBox::px(this, 14);
        const bool withAction = bool(bar.onAction);
        // A text button carries its own inner padding: the bar's end is tighter beside it.
        row->setContentsMargins(int(std::lround(pad * 1.5)), int(std::lround(withAction ? pad / 2 : pad)),
                                int(std::lround(withAction ? pad / 2 : pad * 1.5)),
                                int(std::lround(withAction ? pad / 2 : pad)));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(int(std::lround(UiScaleBox::px(this, 2))));
        texts->addStretch(1);
        if (!bar.title.isEmpty()) {
            title_ = new TextLabel(bar.title, TextStyle{}, this);
            title_->setObjectName(bar.titleKey);
            texts->addWidget(title_);
        }
        text_ = new TextLabel(bar.text, TextStyle{}, this);
        text_->setObjectName(bar.textKey);
        texts->addWidget(text_);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        if (withAction) {
            action_ = new KitButton(KitButtonKind::text, bar.actionLabel, std::move(bar.onAction), this);
            action_->setObjectName(bar.actionKey);
            row->addWidget(action_, 0, Qt::AlignVCenter);
        }
        applyInk();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        const double radius = UiScaleBox::px(this, theme.snackRadius);
        p.setPen(QPen(theme.scheme.outlineVariant, 1));
        p.setBrush(snackBarFill(theme));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    bool event(QEvent* event) override
    {
        // The fill is read at each paint; the words and the action keep their
        // ink in their styles, so they take it again from the theme of the
        // window the bar lands in, and at a theme switch while it is up.
        const QEvent::Type type = event->type();
        if (type == themeChangeEventType() || type == QEvent::Polish || type == QEvent::ParentChange ||
            type == QEvent::Show)
            applyInk();
        return QWidget::event(event);
    }

private:
    void applyInk()
    {
        const AppThemeData& theme = AppTheme::of(this);
        if (inked_ == &theme)
            return;
        inked_ = &theme;
        const QColor ink = snackBarInk(theme);
        if (title_) {
            TextStyle style = theme.text.bodyMedium;
            style.weight = 600;
            style.color = ink;
            title_->setStyle(style);
        }
        TextStyle style = theme.text.bodyMedium;
        style.color = ink;
        text_->setStyle(style);
        if (action_) {
            TextStyle label = theme.text.labelLarge;
            label.color = ink;
            action_->setLabelStyle(label);
            ButtonStyle own;
            own.foreground = ink;
            action_->setOwnStyle(own);
        }
    }

    // The theme the words and the action were last inked in.
    const AppThemeData* inked_ = nullptr;
    TextLabel* title_ = nullptr;
    TextLabel* text_ = nullptr;
    KitButton* action_ = nullptr;
};

}  // namespace

QColor snackBarFill(const AppThemeData& theme)
{
    return theme.scheme.brightness == Brightness::dark ? theme.tooltipBackground : theme.scheme.onSurface;
}

QColor snackBarInk(const AppThemeData& theme)
{
    return theme.scheme.brightness == Brightness::dark ? theme.scheme.onSurface : theme.scheme.surface;
}

QMarginsF snackBarMargins(const QWidget* context, double barWidth)
{
    const double scale = std::max(context ? UiScaleBox::px(context, 1) : 1.0, 0.01);
    const QWidget* window = context ? context->window() : nullptr;
    barWidth = std::max(barWidth, kSnackBarWidth);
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

QWidget* snackBarView(SnackBar bar)
{
    const QString key = bar.key;
    auto* view = new SnackBarView(std::move(bar));
    view->setObjectName(key);
    return view;
}

QWidget* snackBarView(const QString& text, const QString& key, const QString& textKey, const QString& actionLabel,
                      std::function<void()> onAction, const QString& actionKey)
{
    SnackBar bar;
    bar.text = text;
    bar.key = key;
    bar.textKey = textKey;
    bar.actionLabel = actionLabel;
    bar.onAction = std::move(onAction);
    bar.actionKey = actionKey;
    return snackBarView(std::move(bar));
}

bool isSnackBar(const QWidget* view)
{
    return dynamic_cast<const SnackBarView*>(view) != nullptr;
}

void showSnackBar(QWidget* context, SnackBar bar)
{
    MessageHost* host = context ? MessageHost::of(context) : nullptr;
    if (!host)
        return;
    host->hideCurrent();
    FloatingMessage message;
    message.key = bar.key;
    message.duration = bar.duration;
    // Read at each placing, in the units of the host's own area: the bar
    // follows an overlay under it that closes, and a window that resizes.
    QPointer<QWidget> area(qobject_cast<QWidget*>(host->parent()));
    message.marginOf = [area] { return snackBarMargins(area); };
    message.build = [bar = std::move(bar)] { return snackBarView(bar); };
    host->show(std::move(message));
}

void showSnackBar(QWidget* context, const QString& text, const QString& key, Millis duration)
{
    SnackBar bar;
    bar.text = text;
    bar.key = key;
    bar.duration = duration;
    showSnackBar(context, std::move(bar));
}

void showCopySnackBar(QWidget* context, const QString& text, const QString& target, const QString& copyLabel,
                      const QString& copiedText, const QString& key, Millis duration)
{
    QPointer<QWidget> place(context);
    SnackBar bar;
    bar.text = text;
    bar.key = key;
    bar.duration = duration;
    bar.actionLabel = copyLabel;
    bar.actionKey = key + QStringLiteral("_copy");
    bar.onAction = [target, copiedText, key, place] {
        QGuiApplication::clipboard()->setText(target);
        // The bar gives way to the word that it is done.
        if (place)
            showSnackBar(place, copiedText, key + QStringLiteral("_copied"));
    };
    showSnackBar(context, std::move(bar));
}

void keepSnackBarsClearOf(QWidget* part)
{
    if (MessageHost* host = part ? MessageHost::of(part) : nullptr)
        host->keepClear(part);
}
