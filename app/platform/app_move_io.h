// The offer to move the app into the install folder and the gate that keeps
// a copy elsewhere from connecting, built once at start-up over one mover
// (platform/mac/mac_app_mover).
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

struct AppMoveHooks {
    // Asked early in every connect with the connect's source; true goes on.
    std::function<QCoro::Task<bool>(QString source)> connectGate;
    // The offer shown a moment after the root view (trigger "startup").
    std::function<QCoro::Task<>()> offerAtStartup;
};

// `log` writes an app-log line, `exit` ends the app after a move, `text`
// looks up a UI text by key; all three work before the controller exists.
AppMoveHooks createAppMoveHooks(std::function<void(const QString&)> log, std::function<QCoro::Task<>()> exit,
                                std::function<QString(const QString&)> text);
