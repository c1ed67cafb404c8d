#include "ui/widgets/route_stack.h"

#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/window_scrim.h"

#include <QApplication>

ShellRouteObserver& shellRouteObserver()
{
    static ShellRouteObserver* observer = new ShellRouteObserver();
    return *observer;
}

RouteStack::RouteStack(QWidget* home, QWidget* parent) : QStackedWidget(parent)
{
    addWidget(home);
    // Tab walks the whole window in reading order: the side column, then the
    // page with its back pill, whichever route is on top.
    kitKeepReadingOrder(this);
}

void RouteStack::push(QWidget* page)
{
    QWidget* previous = currentWidget();
    const bool focusWasOnPage = kitFocusInOrLost(previous);
    if (QWidget* focused = QApplication::focusWidget(); focused && previous && previous->isAncestorOf(focused))
        openers_.insert(page, {focused, focused->objectName()});
    addWidget(page);
    kitKeepReadingOrder(page);
    setCurrentWidget(page);
    kitPageChanged(focusWasOnPage, page, true);
    emit shellRouteObserver().didPush(page, previous);
}

bool RouteStack::pop()
{
    if (count() <= 1)
        return false;
    QWidget* page = widget(count() - 1);
    const bool focusWasOnPage = kitFocusInOrLost(page);
    removeWidget(page);
    QWidget* uncovered = widget(count() - 1);
    setCurrentWidget(uncovered);
    // Back where it came from: the control that opened the page (found again
    // by its key when its view was made again meanwhile, as the account row
    // is by a sign-in), else the page's first.
    const Opener opener = openers_.take(page);
    QWidget* last = uncovered->focusWidget();
    const bool back = focusWasOnPage && !WindowScrim::dialogOpenOver(uncovered) &&
                      (kitGiveFocusBack(uncovered, opener.widget, opener.key) ||
                       (last != uncovered && kitGiveFocusBack(uncovered, last, QString())));
    if (!back)
        kitPageChanged(focusWasOnPage, uncovered);
    emit shellRouteObserver().didPop(page, uncovered);
    page->deleteLater();
    return true;
}

bool RouteStack::maybePop()
{
    if (count() <= 1)
        return false;
    if (auto* guard = dynamic_cast<RoutePopGuard*>(widget(count() - 1)); guard && !guard->willPop())
        return false;
    return pop();
}

void RouteStack::popToFirst()
{
    while (pop()) {
    }
}

RouteStack* RouteStack::around(const QWidget* widget)
{
    for (QWidget* p = widget ? widget->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(p))
            return stack;
    }
    return nullptr;
}
