// How far the machine's clock is from the backend's, learned from the "date"
// header of API answers, so time-stamped requests and time checks of signed
// documents use the server's time.
#pragma once

#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

// An HTTP date in the IMF-fixdate or the RFC 850 form, as UTC; nothing for
// anything else (the asctime form included).
std::optional<QDateTime> parseHttpDate(const std::optional<QString>& text);

class ServerClock {
public:
    explicit ServerClock(WallClock wall = defaultWallClock());

    // The one shared clock, created on first use.
    static ServerClock& instance();

    // Stores server time minus local time; returns how much the offset moved.
    Millis observe(const QDateTime& serverTime);
    // The same from a "date" header; zero and nothing stored when the text is
    // not an HTTP date. The HTTP pipeline calls this with every answer's header.
    Millis observeDateHeader(const std::optional<QString>& header);

    // The present UTC time plus the offset.
    QDateTime now() const;

    Millis offset() const { return offset_; }
    bool observed() const { return observed_; }

private:
    WallClock wall_;
    Millis offset_{0};
    bool observed_ = false;
};
