// The silent update at start-up, run once before the window opens. This
// build's signed release channel carries no release roots, so the gate ends
// at its first test and only says so in the app log.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

enum class StartupUpdateResult { signedChannelNotReady, checkUnavailable };

class StartupUpdateGate {
public:
    using Trace = std::function<void(const QString& line)>;

    // Over the app's update manager; until the signed channel carries release
    // roots the gate never reaches the manager.
    template <class Manager>
    static StartupUpdateGate forManager(Trace trace, Manager& /*manager*/)
    {
        return StartupUpdateGate(std::move(trace));
    }

    // Never fails; a second run on the same gate ends at once.
    QCoro::Task<StartupUpdateResult> run();

private:
    explicit StartupUpdateGate(Trace trace) : trace_(std::move(trace)) {}
    void trace(const QString& event, const QString& reason);

    Trace trace_;
    bool running_ = false;
};
