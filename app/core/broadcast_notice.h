// Broadcast notices: short announcements the backend sends to all or some
// clients in the heartbeat answer's "notices" list. This holds what the
// heartbeat needs to pick them out: the id, the title and the text runs.
#pragma once

#include "core/json_read.h"

#include <QList>
#include <QString>

#include <optional>

struct BroadcastSpan {
    QString text;   // no carriage returns, non-empty
    QString tone;   // the wire word, "neutral" when missing
    bool bold = false;

    friend bool operator==(const BroadcastSpan&, const BroadcastSpan&) = default;
};

struct BroadcastNotice {
    QString id;      // trimmed, non-empty
    QString title;   // 1..80 units, whitespace runs collapsed
    QList<BroadcastSpan> spans;   // 1..20, at most 400 units in all

    static constexpr qsizetype kTitleLimit = 80;
    static constexpr int kMaxSpans = 20;
    static constexpr qsizetype kTextBudget = 400;

    // The answer's "notices" list (anything else: empty): the elements of
    // kind "broadcast" that parse, the first of each id only, in order.
    static QList<BroadcastNotice> parseList(const Json& answer);
    static std::optional<BroadcastNotice> parseElement(const Json& element);

    friend bool operator==(const BroadcastNotice&, const BroadcastNotice&) = default;
};
