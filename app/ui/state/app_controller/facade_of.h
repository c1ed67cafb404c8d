// The way from the controller to one of its facade bases where the controller
// itself is only declared.
//
// A screen is built with the controller but uses a few of its topics: it
// holds the bases it uses (`facadeOf<SupportFacade>(controller)`) and
// includes their headers, not app_controller.h with everything it pulls in.
// The conversion is defined once, where AppController is complete, for each
// of its bases.
#pragma once

#include <QMetaObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class AppController;
class QObject;

template <typename Facade>
Facade& facadeOf(AppController& controller);
// The same for a reader that holds the controller const: the base's const functions.
template <typename Facade>
const Facade& facadeOf(const AppController& controller);

// Runs `slot` on every change notification of the controller (its `changed`
// signal) while `context` lives, as a connection to that signal would.
QMetaObject::Connection connectChanged(AppController& controller, const QObject* context, std::function<void()> slot);

// The same for the traffic figures (`trafficChanged`), which only the views
// that show them follow.
QMetaObject::Connection connectTrafficChanged(AppController& controller, const QObject* context,
                                              std::function<void()> slot);

// The controller as the QObject it is: what a screen's QPointer guard over a
// step that may outlive the controller holds.
QObject* controllerObject(AppController& controller);

// The controller's gated connect and its disconnect (AppController::connect
// and AppController::disconnect), for the screens that press them.
QCoro::Task<> connectTunnel(AppController& controller, QString source = QStringLiteral("manual"));
QCoro::Task<> disconnectTunnel(AppController& controller);
