// How long to wait before reusing a node that just failed. Failures are kept
// per entry address ("e|<address:port>") and per node ("n|<host:port>"), each
// trimmed and lower-cased; an empty part gives no key. A key's pause grows
// with its streak of failures (1, 2, 4, 8, 16, 32 s, then 60 s) and counts
// from its last failure; a key is forgotten 600 s after its last failure, on
// a success, or with the program (nothing is persisted).
#pragma once

#include "core/timers.h"

#include <QHash>
#include <QString>
#include <QStringList>

class EntryBackoff {
public:
    // `now` is the controller's monotonic network clock.
    explicit EntryBackoff(UptimeClock now = defaultUptimeClock());

    // Records a failure of both keys; answers the highest new streak (0 without keys).
    int noteFailure(const QString& entry, const QString& node);
    void noteSuccess(const QString& entry, const QString& node);
    // The largest pause still left on the keys; 0 when none.
    Millis pauseMs(const QString& entry, const QString& node) const;
    // The highest streak among the keys whose last failure is less than 600 s old.
    int streakOf(const QString& entry, const QString& node) const;
    // The pause a start really waits: at most 2 s inside a failover circle,
    // none for a start by hand outside a circle, at most 60 s otherwise.
    Millis waitMs(const QString& entry, const QString& node, bool byHand, bool inCircle) const;

private:
    static constexpr Millis kForgetAfter{600'000};
    static constexpr Millis kCircleWaitCap{2'000};
    static constexpr Millis kWaitCap{60'000};

    struct Record {
        qint64 lastMs = 0;
        int streak = 0;
    };

    static QStringList keysOf(const QString& entry, const QString& node);
    static Millis pauseOfStreak(int streak);
    void forgetStale(qint64 nowMs);
    qint64 nowMs() const { return now_().count(); }

    UptimeClock now_;
    QHash<QString, Record> records_;
};
