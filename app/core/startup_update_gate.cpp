#include "core/startup_update_gate.h"

QCoro::Task<StartupUpdateResult> StartupUpdateGate::run()
{
    if (running_) {
        trace(QStringLiteral("finish"), QStringLiteral("already_running"));
        co_return StartupUpdateResult::checkUnavailable;
    }
    running_ = true;
    trace(QStringLiteral("skip"), QStringLiteral("signed_channel_not_ready"));
    co_return StartupUpdateResult::signedChannelNotReady;
}

void StartupUpdateGate::trace(const QString& event, const QString& reason)
{
    if (!trace_)
        return;
    try {
        trace_(QStringLiteral("startup_update event=") + event + QStringLiteral(" reason=") + reason);
    } catch (...) {
    }
}
