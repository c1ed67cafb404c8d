#include "ui/app.h"

#include "ui/main_shell.h"
#include "ui/theme_follow.h"
#include "ui/state/app_controller.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/kit_scroll_bars.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QResizeEvent>

TarnwickApp::TarnwickApp(AppController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), theme_(&AppTheme::forMode(controller.themeMode())),
      shown_(*theme_)
{
    setObjectName(QStringLiteral("tarnwick_app"));
    // The whole view is painted in the page background: a page, a band
    // between blocks or a pushed route that draws nothing shows the theme's
    // page colour, never the bare window or what was drawn there before.
    setAutoFillBackground(true);
    KitScrollBarStyle::install();
    // The toolkit speaks US English; the app's own texts follow the controller's language.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    themeAnimation_ = new AnimationValue(std::chrono::milliseconds(200), QEasingCurve::Linear, false, this);
    connect(themeAnimation_, &AnimationValue::valueChanged, this, &TarnwickApp::showThemeStep);
    shell_ = new MainShell(controller_);
    routes_ = new RouteStack(shell_);
    // Toasts float over the routes, at the routes' scale.
    MessageHost::install(routes_);
    scaleBox_ = new UiScaleBox(UiScaleBox::kRouteScale, routes_, this);
    scaleBox_->setGeometry(rect());
    // Pages and dialogs made without a parent take this window's theme.
    setThemeWindowHost(this);
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    connect(&controller_, &AppController::changed, this, [this] {
        // The theme follows the setting also while the window is hidden (in
        // the tray): pages and dialogs opened then take it from this window.
        followThemeMode();
        refresh_->request();
    });
    showThemeStep(1);
    applyModel();
    refreshCount_ = 0;
}

void TarnwickApp::applyModel()
{
    ++refreshCount_;
    followThemeMode();
    if (window() == this || (window() && window()->windowTitle().isEmpty()))
        window()->setWindowTitle(QStringLiteral("Tarnwick"));
    // Each view repaints what it changes; a repaint of the whole window on
    // every notification would cost a full frame each time.
    shell_->applyModel();
}

void TarnwickApp::followThemeMode()
{
    const AppThemeData* target = &AppTheme::forMode(controller_.themeMode());
    if (target == theme_)
        return;
    // Blend from what is on screen now, also when an earlier switch is still blending.
    from_ = shown_;
    theme_ = target;
    announcePending_ = true;
    themeAnimation_->start();
    showThemeStep(themeAnimation_->value());
}

void TarnwickApp::showThemeStep(double t)
{
    shown_ = t >= 1 ? *theme_ : AppTheme::lerp(from_, *theme_, t);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, shown_.pageBackground);
    palette.setColor(QPalette::WindowText, shown_.scheme.onSurface);
    setPalette(palette);
    // Every window repaints in the blended colours: dialogs made without a
    // parent are windows of their own, outside this widget's children.
    if (QCoreApplication::instance()) {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->update();
    }
    update();
    // Once the switch has finished, widgets that keep a colour re-read it.
    if (t >= 1 && announcePending_) {
        announcePending_ = false;
        announceThemeChange();
    }
}

void TarnwickApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scaleBox_->setGeometry(rect());
}
