// Playing the user in the window program from inside its own process: views
// are found by their keys (object names) and pressed as a click would.
#pragma once

#include "ui/app.h"
#include "ui/state/app_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace window_driver {

// The first visible view named `key` in any window.
inline QWidget* findKey(const QString& key)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key && top->isVisible())
            return top;
        for (QWidget* w : top->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
    }
    return nullptr;
}

// The controller behind the app's window, once the window exists.
inline AppController* findController()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* app = top->findChild<TarnwickApp*>())
            return &app->controller();
    return nullptr;
}

// A button is clicked; any other view gets a press and a release at its centre.
inline void press(QWidget* w)
{
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
        return;
    }
    const QPointF centre = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(centre);
    QMouseEvent down(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &up);
}

}  // namespace window_driver
