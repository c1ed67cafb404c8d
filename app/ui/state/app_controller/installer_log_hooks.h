// How the controller reaches the installer log of the last update: take it,
// classify it, cut its tail, judge the relaunch and mark it as queued. The
// default record finds no log, so nothing is reported until the update
// side hands in its own functions.
#pragma once

#include "core/installer_log.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// The relaunch verdict line and whether it marks a failed relaunch.
struct InstallerRelaunchVerdict {
    QString line;
    bool failed = false;
};

struct InstallerLogHooks {
    // Takes the installer log of the last update; finds none by default.
    std::function<QCoro::Task<std::optional<InstallerLogFile>>()> takeInstallerLogPort =
        []() -> QCoro::Task<std::optional<InstallerLogFile>> { co_return std::nullopt; };
    // The outcome word of the lines.
    std::function<QString(const QStringList& lines)> classify = [](const QStringList& lines) {
        return wireOf(classifyInstallerLog(lines));
    };
    std::function<QStringList(const QStringList& lines)> tail = [](const QStringList& lines) {
        return installerLogTail(lines);
    };
    std::function<std::optional<InstallerRelaunchVerdict>(const QStringList& lines, bool loginItemStart)>
        relaunchVerdict = [](const QStringList&, bool) { return std::optional<InstallerRelaunchVerdict>(); };
    std::function<QCoro::Task<bool>(InstallerLogFile file)> markQueued = [](InstallerLogFile) -> QCoro::Task<bool> {
        co_return false;
    };
};
