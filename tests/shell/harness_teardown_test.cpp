// The controller harness's teardown: what a test left behind must not be
// deleted later, in another test, against a controller that is gone.
#include "support/controller_harness.h"
#include "ui/state/app_controller.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

TEST(HarnessTeardown, PagesDroppedWithDeleteLaterGoWhileTheControllerLives)
{
    bool deleted = false;
    bool controllerAlive = false;
    {
        ControllerHarness h;
        QPointer<AppController> controller(&h.controller());
        auto* page = new QWidget;
        QObject::connect(page, &QObject::destroyed, [&deleted, &controllerAlive, controller] {
            deleted = true;
            controllerAlive = !controller.isNull();
        });
        // Outside any event loop, as a test body drops a replaced page.
        page->deleteLater();
    }
    EXPECT_TRUE(deleted) << "left for the next test to delete";
    EXPECT_TRUE(controllerAlive);
}
