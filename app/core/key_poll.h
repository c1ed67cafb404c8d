// Pacing of the fast heartbeat series run after a trial or sign-in while the
// account's access key is not ready: one beat every 3 s, backing off after
// failures, for at most 120 requests or 360 s.
#pragma once

#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace KeyPoll {

constexpr Millis kStep{3000};
constexpr int kMaxRequests = 120;
constexpr Millis kMaxDuration{360'000};
constexpr Millis kMaxFailurePause{30'000};
constexpr Millis kRateLimitedPause{30'000};

// 3 s doubled once per failure, at most 30 s: 6, 12, 24, then 30 s.
Millis failurePause(int failures);
Millis pauseAfterFailure(int status, std::optional<Millis> retryAfter, int failures);

}  // namespace KeyPoll

// One series; a result word ends it, nothing means the next beat follows
// after `nextPause`.
class KeyPollSession {
public:
    KeyPollSession(QString reason, QDateTime started);

    Millis nextPause = KeyPoll::kStep;

    QString startLine() const;
    QString stopLine(const QString& result, const QDateTime& now) const;
    // The count before this request.
    int noteSent();

    std::optional<QString> beforeBeat(const QDateTime& now, std::optional<qint64> revision) const;
    std::optional<QString> afterDelivered(const QDateTime& now, std::optional<qint64> revision, bool hadFields);
    // `status` is 0 for failures without an HTTP answer.
    std::optional<QString> afterFailed(const QDateTime& now, int status, std::optional<Millis> retryAfter);

private:
    Millis elapsed(const QDateTime& now) const;
    std::optional<QString> schedule(const QDateTime& now, Millis pause, const QString& stopWord);

    const QString reason_;   // "-" when none was given
    const QDateTime started_;
    int sent_ = 0;
    int failures_ = 0;
};
