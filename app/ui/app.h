// The root view: the application frame around the main shell, drawn at the
// route scale, in the theme the controller's theme mode picks. It rebuilds
// on the controller's change notifications, at most once per event-loop
// turn, so a theme switch shows at once on every screen.
#pragma once

#include "ui/theme.h"

#include <QWidget>

class AppController;
class MainShell;
class RefreshCoalescer;
class RouteStack;
class UiScaleBox;

class TarnwickApp : public QWidget, public ThemeHost {
    Q_OBJECT
public:
    explicit TarnwickApp(AppController& controller, QWidget* parent = nullptr);

    const AppThemeData& theme() const override { return *theme_; }
    AppController& controller() const { return controller_; }
    RouteStack& routes() const { return *routes_; }
    UiScaleBox& scaleBox() const { return *scaleBox_; }
    MainShell& shell() const { return *shell_; }

    void applyModel();
    int refreshCount() const { return refreshCount_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppController& controller_;
    const AppThemeData* theme_;
    UiScaleBox* scaleBox_ = nullptr;
    RouteStack* routes_ = nullptr;
    MainShell* shell_ = nullptr;
    RefreshCoalescer* refresh_ = nullptr;
    int refreshCount_ = 0;
};
