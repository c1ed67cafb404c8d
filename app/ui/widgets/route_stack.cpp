#include "ui/widgets/route_stack.h"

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
    addWidget(page);
    setCurrentWidget(page);
    emit shellRouteObserver().didPush(page, previous);
}

bool RouteStack::pop()
{
    if (count() <= 1)
        return false;
    QWidget* page = widget(count() - 1);
    removeWidget(page);
    QWidget* uncovered = widget(count() - 1);
    setCurrentWidget(uncovered);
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
