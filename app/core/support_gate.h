// The server's word on whether the support chat is open: a short title, a
// message, when it may open again and whether the old conversation can still
// be read. It arrives in heartbeat answers, in chat message replies and in
// the context of a "support_disabled" refusal.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct SupportGate {
    bool enabled = true;
    std::optional<QString> title;     // at most 60 units plus "…"
    std::optional<QString> message;   // at most 400 units plus "…"
    std::optional<QDateTime> until;   // UTC, always in the future when parsed
    bool allowRead = true;
    qint64 rev = 0;

    static constexpr qsizetype kTitleLimit = 60;
    static constexpr qsizetype kMessageLimit = 400;

    // The answer's "support" object; nothing when there is none. A missing or
    // malformed flag never closes the chat.
    static std::optional<SupportGate> parse(const Json& answer, const WallClock& clock = defaultWallClock());
    // The closed gate a "support_disabled" refusal carries in its context.
    static SupportGate fromErrorContext(const Json& context, const WallClock& clock = defaultWallClock());
    // Whether applying `next` over `previous` changes anything.
    static bool differs(const std::optional<SupportGate>& previous, const SupportGate& next);
    // Whitespace runs collapsed and trimmed; longer than `limit` is cut, at
    // the last blank when that lies past half the limit, and ends in "…".
    static std::optional<QString> tidy(const Json& value, qsizetype limit);
    // An ISO-8601 time strictly after now, in UTC.
    static std::optional<QDateTime> parseUntil(const Json& value, const QDateTime& now);

    friend bool operator==(const SupportGate&, const SupportGate&) = default;
};
