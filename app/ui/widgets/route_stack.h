// The pages pushed over the main shell, and the app's one route observer
// that the shell subscribes to.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>

class ShellRouteObserver : public QObject {
    Q_OBJECT
signals:
    // `route` became current over `previous`, or was removed, uncovering `previous`.
    void didPush(QWidget* route, QWidget* previous);
    void didPop(QWidget* route, QWidget* previous);
};

// The process-wide observer, made on first use.
ShellRouteObserver& shellRouteObserver();

// A pushed page that may refuse to be left (an unsaved form, a step in progress).
class RoutePopGuard {
public:
    virtual ~RoutePopGuard() = default;
    // Asked before a pop the page may refuse; false keeps the page.
    virtual bool willPop() = 0;
};

class RouteStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit RouteStack(QWidget* home, QWidget* parent = nullptr);

    // Shows `page` over the current route; the stack owns it.
    void push(QWidget* page);
    // Removes the top page (never the home route); false when only home is left.
    bool pop();
    // Asks the top page first (`RoutePopGuard`); false when it refused or only home is left.
    bool maybePop();
    // Removes every pushed page, back to the home route.
    void popToFirst();
    int depth() const { return count(); }
    // The nearest stack above `widget`, or null.
    static RouteStack* around(const QWidget* widget);
    QWidget* top() const { return currentWidget(); }

private:
    // The control that had the focus when a page was pushed over it, and its
    // key, to find it again if its view was made again meanwhile.
    struct Opener {
        QPointer<QWidget> widget;
        QString key;
    };
    QHash<const QWidget*, Opener> openers_;
};
