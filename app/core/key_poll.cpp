#include "core/key_poll.h"

Millis KeyPoll::failurePause(int failures)
{
    if (failures < 1)
        return kStep;
    Millis pause = kStep;
    for (int i = 0; i < failures && pause < kMaxFailurePause; ++i)
        pause *= 2;
    return std::min(pause, kMaxFailurePause);
}

Millis KeyPoll::pauseAfterFailure(int status, std::optional<Millis> retryAfter, int failures)
{
    const Millis asked = retryAfter && *retryAfter > Millis(0) ? *retryAfter : Millis(0);
    if (status == 429) {
        if (!retryAfter)
            return kRateLimitedPause;
        return asked <= kStep ? kStep : asked;
    }
    return std::max(failurePause(failures), asked);
}

KeyPollSession::KeyPollSession(QString reason, QDateTime started)
    : reason_(reason.isEmpty() ? QStringLiteral("-") : std::move(reason)), started_(std::move(started))
{
}

QString KeyPollSession::startLine() const
{
    return QStringLiteral("key_poll start reason=%1 step_ms=%2 max_s=%3")
        .arg(reason_, QString::number(KeyPoll::kStep.count()),
             QString::number(std::chrono::duration_cast<std::chrono::seconds>(KeyPoll::kMaxDuration).count()));
}

QString KeyPollSession::stopLine(const QString& result, const QDateTime& now) const
{
    return QStringLiteral("key_poll stop reason=%1 result=%2 attempts=%3 waited_ms=%4")
        .arg(reason_, result, QString::number(sent_), QString::number(elapsed(now).count()));
}

int KeyPollSession::noteSent()
{
    return sent_++;
}

Millis KeyPollSession::elapsed(const QDateTime& now) const
{
    return std::max(Millis(started_.msecsTo(now)), Millis(0));
}

std::optional<QString> KeyPollSession::beforeBeat(const QDateTime& now, std::optional<qint64> revision) const
{
    if (revision && *revision != 0)
        return QStringLiteral("ready");
    if (sent_ >= KeyPoll::kMaxRequests || elapsed(now) >= KeyPoll::kMaxDuration)
        return QStringLiteral("ceiling");
    return std::nullopt;
}

std::optional<QString> KeyPollSession::afterDelivered(const QDateTime& now, std::optional<qint64> revision,
                                                      bool hadFields)
{
    failures_ = 0;
    if (revision && *revision != 0)
        return QStringLiteral("ready");
    if (hadFields && !revision)
        return QStringLiteral("no_rev");
    return schedule(now, KeyPoll::kStep, QStringLiteral("ceiling"));
}

std::optional<QString> KeyPollSession::afterFailed(const QDateTime& now, int status, std::optional<Millis> retryAfter)
{
    if (status >= 400 && status <= 499 && status != 408 && status != 429)
        return QStringLiteral("http_%1").arg(status);
    failures_ += 1;
    const Millis pause = KeyPoll::pauseAfterFailure(status, retryAfter, failures_);
    return schedule(now, pause, status == 429 ? QStringLiteral("rate_limited") : QStringLiteral("ceiling"));
}

std::optional<QString> KeyPollSession::schedule(const QDateTime& now, Millis pause, const QString& stopWord)
{
    if (sent_ >= KeyPoll::kMaxRequests)
        return QStringLiteral("ceiling");
    if (elapsed(now) + pause >= KeyPoll::kMaxDuration)
        return stopWord;
    nextPause = pause;
    return std::nullopt;
}
