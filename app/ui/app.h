// The root view: the application frame around the main shell, drawn at the
// route scale, in the theme the controller's theme mode picks. It rebuilds
// on the controller's change notifications, at most once per event-loop
// turn, so a theme switch shows at once on every screen, blending from the
// old theme's colours to the new one's over 200 ms. The blend is a picture of
// the old look fading out over the window: every widget already reads the new
// theme, so nothing built during the switch keeps a colour of neither theme.
#pragma once

#include "ui/theme.h"
#include "ui/widgets/motion.h"

#include <QWidget>

class AnimationValue;
class AppController;
class MainShell;
class RefreshCoalescer;
class RouteStack;
class UiScaleBox;

class TarnwickApp : public QWidget, public ThemeHost, public MotionHost {
    Q_OBJECT
public:
    explicit TarnwickApp(AppController& controller, QWidget* parent = nullptr);

    const AppThemeData& theme() const override { return *theme_; }
    // A Linux desktop tells the app no reduce-motion wish.
    bool reduceMotion() const override { return false; }
    // The decorations run on the controller's timers and read its clock.
    TimerFactory motionTimers() const override;
    UptimeClock motionClock() const override;
    AppController& controller() const { return controller_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppController& controller_;
    // Follows a controller change: the theme, the title, the shell, the keychain notice.
    void applyModel();
    // Starts the switch to the theme of the controller's mode, when it differs.
    void followThemeMode();
    // The one notice that the session is kept in the owner-only file.
    void tellKeychainFile();
    void showThemeStep(double t);
    void applyPalette();

    const AppThemeData* theme_;
    AnimationValue* themeAnimation_ = nullptr;
    // The old look, fading out over the window while a switch blends.
    QWidget* fade_ = nullptr;
    UiScaleBox* scaleBox_ = nullptr;
    RouteStack* routes_ = nullptr;
    MainShell* shell_ = nullptr;
    RefreshCoalescer* refresh_ = nullptr;
};
