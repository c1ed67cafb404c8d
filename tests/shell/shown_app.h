// The whole app as the program shows it: the root view in a shown main
// window over the home fixture's controller, at the app's UI scale. Tests
// read what the window system holds for the window, the pixels a user sees.
#pragma once

#include "home_fixture.h"

#include "support/animation_clock.h"
#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/route_stack.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QScreen>

#include <functional>

// Lets posted events and the window system catch up (a few rounds: one
// round's layout posts the next round's paints).
inline void settleShownWindow()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

struct ShownApp {
    // Made first, so it outlives the window whose runs it moves.
    AnimationClock animations;
    HomeFixture f;
    QMainWindow window;
    TarnwickApp* app = nullptr;

    // `prepare` runs on the fixture before the root view is made (fake
    // answers, an account, restored settings). By default the window's
    // transitions end whenever events are processed.
    explicit ShownApp(ThemeMode theme = ThemeMode::light, QSize size = {1100, 720},
                      std::function<void(HomeFixture&)> prepare = {},
                      AnimationClock::Runs runs = AnimationClock::Runs::ended)
        : animations(runs)
    {
        if (prepare)
            prepare(f);
        f.h->setThemeMode(theme);
        app = new TarnwickApp(f.h.controller());
        window.setCentralWidget(app);
        window.resize(size);
        window.show();
        settleShownWindow();
    }
    ~ShownApp()
    {
        window.close();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
        settleShownWindow();
    }
    ShownApp(const ShownApp&) = delete;
    ShownApp& operator=(const ShownApp&) = delete;

    MainShell& shell() { return shellIn(*app); }
    // The stack the root view shows its pages in.
    RouteStack& routes() { return *app->findChild<RouteStack*>(); }
    QColor page() { return AppTheme::forMode(f.h->themeMode()).pageBackground; }
    double scale() const { return UiScaleBox::kRouteScale; }

    void resize(QSize size)
    {
        window.resize(size);
        settleShownWindow();
    }
    // The controller's pending work and the window both caught up.
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            f.h.drain();
            settleShownWindow();
        }
    }
    // The shown widget of that name, anywhere in the window.
    template <class T = QWidget>
    T* shown(const QString& key) const
    {
        for (T* w : window.findChildren<T*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QRect inWindow(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint()), w->size()); }
    // What the window system holds for the window (its backing store), not a
    // fresh render of it.
    QImage pixels()
    {
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

struct ShownTheme {
    const char* name;
    ThemeMode mode;
};
inline constexpr ShownTheme kShownThemes[] = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark}};
