// Two small memories of the menu-bar icon's wiring: the throttle that keeps
// tray log lines to one per key and minute, and the count of tray hints
// shown so far (persisted in the settings document, at most three ever).
#pragma once

#include "core/json_read.h"
#include "core/timers.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

class TrayLogGate {
public:
    explicit TrayLogGate(WallClock clock = defaultWallClock()) : clock_(std::move(clock)) {}

    // The line to write, with " (+<n> skipped)" when lines of the key were
    // held back since the last one that passed; nothing while a line of the
    // same key passed less than 60 s ago (that line is counted).
    std::optional<QString> admit(const QString& key, const QString& line);

private:
    static constexpr Millis kWindow{60'000};
    WallClock clock_;
    QHash<QString, QDateTime> lastPassed_;
    QHash<QString, int> skipped_;
};

class TrayHintMemory {
public:
    static constexpr int kLimit = 3;

    // True (and one more counted) while fewer than three hints were shown.
    bool claimBanner();
    // A map whose "banner" is an integer above the count raises the count to
    // it, at most 3; anything else changes nothing.
    void restore(const Json& stored);
    // {"banner": count}, or an empty map while nothing was shown.
    Json toJson() const;
    int banner() const { return banner_; }

private:
    int banner_ = 0;
};
