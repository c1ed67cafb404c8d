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
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolTip>

namespace {

// Long enough to read a sentence that is shown only once.
constexpr Millis kKeychainNoticeTime{8000};

// A picture of the window as it looked before a theme switch, drawn over it
// at a falling opacity: over the new look underneath, that is the blend of
// the two themes' colours, and no widget ever reads a blended colour.
class ThemeFade : public QWidget {
public:
    explicit ThemeFade(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("theme_fade"));
        hide();
    }
    void begin(QPixmap picture)
    {
        picture_ = std::move(picture);
        opacity_ = 1;
        setGeometry(parentWidget()->rect());
        raise();
        show();
    }
    void step(double t)
    {
        opacity_ = 1 - t;
        if (t >= 1) {
            hide();
            picture_ = QPixmap();
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (picture_.isNull())
            return;
        QPainter p(this);
        p.setOpacity(opacity_);
        p.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 0;
};

// Widgets that set no font of their own (the platform's menus, fields'
// hints, file dialogs, tool tips) draw in the app's text face, not in
// whatever the system's default happens to be; their sizes stay the
// platform's.
void useTextFontByDefault()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QString family = QStringLiteral("Inter");
    QFont font = QApplication::font();
    if (font.family() != family) {
        font.setFamily(family);
        QApplication::setFont(font);
    }
    QFont tip(family);
    tip.setPixelSize(qRound(12 * UiScaleBox::kRouteScale));
    QToolTip::setFont(tip);
}

}  // namespace

TarnwickApp::TarnwickApp(AppController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), theme_(&AppTheme::forMode(controller.themeMode()))
{
    setObjectName(QStringLiteral("tarnwick_app"));
    // The whole view is painted in the page background: a page, a band
    // between blocks or a pushed route that draws nothing shows the theme's
    // page colour, never the bare window or what was drawn there before.
    setAutoFillBackground(true);
    KitScrollBarStyle::install();
    useTextFontByDefault();
    // The toolkit speaks US English; the app's own texts follow the controller's language.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    themeAnimation_ = new AnimationValue(std::chrono::milliseconds(200), QEasingCurve::Linear, false, this);
    themeAnimation_->setObjectName(QStringLiteral("theme_fade"));
    connect(themeAnimation_, &AnimationValue::valueChanged, this, &TarnwickApp::showThemeStep);
    shell_ = new MainShell(controller_);
    routes_ = new RouteStack(shell_);
    // Toasts float over the routes, at the routes' scale.
    MessageHost::install(routes_);
    scaleBox_ = new UiScaleBox(UiScaleBox::kRouteScale, routes_, this);
    scaleBox_->setGeometry(rect());
    // Pages and dialogs made without a parent take this window's theme.
    setThemeWindowHost(this);
    fade_ = new ThemeFade(this);
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    connect(&controller_, &AppController::changed, this, [this] {
        // The theme follows the setting also while the window is hidden (in
        // the tray): pages and dialogs opened then take it from this window.
        followThemeMode();
        refresh_->request();
    });
    applyPalette();
    applyModel();
}

void TarnwickApp::applyModel()
{
    followThemeMode();
    if (window() == this || (window() && window()->windowTitle().isEmpty()))
        window()->setWindowTitle(QStringLiteral("Tarnwick"));
    // Each view repaints what it changes; a repaint of the whole window on
    // every notification would cost a full frame each time.
    shell_->applyModel();
    tellKeychainFile();
}

void TarnwickApp::tellKeychainFile()
{
    // Said once, in a window the user sees: where the session is kept when
    // no password store answers.
    if (!controller_.keychainFileNoticeDue() || !isVisible())
        return;
    showSnackBar(routes_, controller_.strings().get(QStringLiteral("keychain_in_file")), QStringLiteral("keychain_in_file"),
                 kKeychainNoticeTime);
    controller_.markKeychainFileTold();
}

void TarnwickApp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window that was hidden when the fact arrived says it when it shows.
    tellKeychainFile();
}

void TarnwickApp::followThemeMode()
{
    const AppThemeData* target = &AppTheme::forMode(controller_.themeMode());
    if (target == theme_)
        return;
    // The picture is what is on screen now, also when an earlier switch is
    // still fading: the blend goes on from there.
    auto* fade = static_cast<ThemeFade*>(fade_);
    const bool shown = isVisible() && !size().isEmpty();
    if (shown)
        fade->begin(grab());
    theme_ = target;
    applyPalette();
    // Widgets that keep a colour re-read it now, under the picture.
    announceThemeChange();
    if (shown)
        themeAnimation_->start();
    else
        fade->step(1);
}

void TarnwickApp::showThemeStep(double t)
{
    static_cast<ThemeFade*>(fade_)->step(t);
}

void TarnwickApp::applyPalette()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme_->pageBackground);
    palette.setColor(QPalette::WindowText, theme_->scheme.onSurface);
    setPalette(palette);
    // Tool tips are windows of their own, outside this widget's palette.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QPalette tip = QToolTip::palette();
        for (auto role : {QPalette::ToolTipBase, QPalette::Window})
            tip.setColor(role, theme_->tooltipBackground);
        for (auto role : {QPalette::ToolTipText, QPalette::WindowText, QPalette::Text})
            tip.setColor(role, Qt::white);
        QToolTip::setPalette(tip);
    }
    // Dialogs made without a parent are windows of their own, outside this
    // widget's children: they repaint in the new theme too.
    if (QCoreApplication::instance()) {
        for (QWidget* window : QApplication::topLevelWidgets())
            window->update();
    }
    update();
}

TimerFactory TarnwickApp::motionTimers() const
{
    return controller_.timerFactory();
}

UptimeClock TarnwickApp::motionClock() const
{
    return [&controller = controller_] { return controller.uptime(); };
}

void TarnwickApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scaleBox_->setGeometry(rect());
    fade_->setGeometry(rect());
}
