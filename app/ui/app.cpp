#include "ui/app.h"

#include "ui/stand_ins/main_shell.h"
#include "ui/state/app_controller.h"
#include "ui/ui_scale.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"

#include <QLocale>
#include <QPalette>
#include <QResizeEvent>

TarnwickApp::TarnwickApp(AppController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), theme_(&AppTheme::forMode(controller.themeMode()))
{
    setObjectName(QStringLiteral("tarnwick_app"));
    // The toolkit speaks US English; the app's own texts follow the controller's language.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    shell_ = new MainShell(controller_);
    routes_ = new RouteStack(shell_);
    scaleBox_ = new UiScaleBox(UiScaleBox::kRouteScale, routes_, this);
    scaleBox_->setGeometry(rect());
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    connect(&controller_, &AppController::changed, refresh_, &RefreshCoalescer::request);
    applyModel();
    refreshCount_ = 0;
}

void TarnwickApp::applyModel()
{
    ++refreshCount_;
    theme_ = &AppTheme::forMode(controller_.themeMode());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme_->pageBackground);
    palette.setColor(QPalette::WindowText, theme_->scheme.onSurface);
    setPalette(palette);
    if (window() == this || (window() && window()->windowTitle().isEmpty()))
        window()->setWindowTitle(QStringLiteral("Tarnwick"));
    shell_->applyModel();
    update();
}

void TarnwickApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scaleBox_->setGeometry(rect());
}
