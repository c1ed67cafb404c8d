#include "ui/widgets/route_stack.h"

#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/window_scrim.h"

ShellRouteObserver& shellRouteObserver()
{
    static ShellRouteObserver* observer = new ShellRouteObserver();
    return *observer;
}

RouteStack::RouteStack(QWidget* home, QWidget* parent) : QStackedWidget(parent)
{
    addWidget(home);
}

void RouteStack::push(QWidget* page)
{
    QWidget* previous = currentWidget();
    const bool focusWasOnPage = kitFocusInOrLost(previous);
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
    // Back where it came from: the control that opened the page, else the page's first.
    QWidget* opener = uncovered->focusWidget();
    if (focusWasOnPage && opener && opener != uncovered && opener->isVisible() && opener->isEnabled() &&
        !WindowScrim::dialogOpenOver(uncovered))
        opener->setFocus(Qt::TabFocusReason);
    else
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
