// The app log's memory: the newest lines, the repeat gates and the UI
// telemetry's last screen.
#pragma once

#include "core/pulse_notice_gate.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QString>

#include <deque>
#include <optional>

struct LogState {
    static constexpr std::size_t kMaxLines = 2000;

    // The newest lines, oldest first, each with its time stamp.
    std::deque<QString> logLines;
    RepeatLogGates repeatLogGates;
    std::optional<QString> lastUiScreen;
    std::optional<QString> lastUncaughtText;
    std::optional<MicroTime> lastUncaughtAt;
};
