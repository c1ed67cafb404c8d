// Pages pushed over the shell, as the window shows them: the whole app in a
// shown main window, the page opened by its own button, and what it puts on
// screen read back in the window's coordinates.
#include "home_fixture.h"

#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/route_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace {

void pushedSettle()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

struct PushedPagesWindow {
    HomeFixture f;
    QMainWindow window;
    TarnwickApp* app = nullptr;

    explicit PushedPagesWindow(QSize size)
    {
        AnimationValue::setDrive(AnimationValue::Drive::instant);
        app = new TarnwickApp(f.h.controller());
        window.setCentralWidget(app);
        window.resize(size);
        window.show();
        pushedSettle();
    }
    ~PushedPagesWindow()
    {
        window.close();
        pushedSettle();
        AnimationValue::setDrive(AnimationValue::Drive::timed);
    }

    // The shown widget of that name, anywhere in the window.
    QWidget* shown(const QString& key) const
    {
        for (QWidget* w : window.findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QRect inWindow(QWidget* w) const { return QRect(w->mapTo(&window, QPoint()), w->size()); }
};

}  // namespace

// The legal page is made before it is pushed under the route's back pill: its
// title takes the top row beside the pill and the offer/privacy switch stands
// below it, never under the pill, down to the smallest window.
TEST(PushedPagesDrawing, TheLegalSwitchStandsClearOfTheBackPill)
{
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        PushedPagesWindow w(size);
        w.app->shell().selectTab(5);
        pushedSettle();
        auto* open = qobject_cast<QAbstractButton*>(w.shown(QStringLiteral("settings_legal_offer")));
        if (open)
            open->click();
        else if (QWidget* row = w.shown(QStringLiteral("settings_legal_offer")))
            clickWidget(row);
        pushedSettle();
        ASSERT_EQ(w.app->routes().depth(), 2);
        QWidget* pill = w.shown(QStringLiteral("detail_back"));
        QWidget* segmented = w.shown(QStringLiteral("g3_legal"));
        ASSERT_NE(pill, nullptr);
        ASSERT_NE(segmented, nullptr);
        EXPECT_FALSE(w.inWindow(pill).intersects(w.inWindow(segmented)))
            << "pill " << w.inWindow(pill).x() << "," << w.inWindow(pill).y() << " switch " << w.inWindow(segmented).x()
            << "," << w.inWindow(segmented).y() << " " << w.inWindow(segmented).width();
        // Both options of the switch are inside the window.
        EXPECT_TRUE(w.window.rect().contains(w.inWindow(segmented)));
    }
}
