// The scrims shown in a window, found in its widget tree: an open overlay
// dialog lays one just beneath itself.
#pragma once

#include "ui/widgets/window_scrim.h"

#include <QDialog>
#include <QList>
#include <QWidget>

inline QList<WindowScrim*> shownScrimsIn(const QWidget* window)
{
    QList<WindowScrim*> shown;
    for (WindowScrim* scrim : window->findChildren<WindowScrim*>())
        if (scrim->isVisible())
            shown << scrim;
    return shown;
}

// The one scrim shown in `window`, or null when none (or more than one) is.
inline WindowScrim* shownScrimIn(const QWidget* window)
{
    const QList<WindowScrim*> shown = shownScrimsIn(window);
    return shown.size() == 1 ? shown.front() : nullptr;
}

// The scrim shown beneath the overlay `dialog`: the nearest one under it
// among its window's children, or null.
inline WindowScrim* shownScrimUnder(const QDialog* dialog)
{
    if (!dialog || !dialog->parentWidget())
        return nullptr;
    const QObjectList& order = dialog->parentWidget()->children();
    for (qsizetype i = order.indexOf(const_cast<QDialog*>(dialog)) - 1; i >= 0; --i)
        if (auto* scrim = qobject_cast<WindowScrim*>(order.at(i)))
            return scrim->isVisible() ? scrim : nullptr;
    return nullptr;
}
