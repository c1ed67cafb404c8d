// The checks around a payment: the memory of the last successful payment
// (kept in the "settings" document under "lastPay") that guards against
// paying twice within minutes, and the comparison of the amount the payment
// provider charges with the price the user saw.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

// A payment made a few minutes ago.
struct RecentPay {
    int minutesAgo = 1;   // at least 1
    QString plan;         // plan code
    QString title;
    std::optional<QDateTime> until;

    QString family() const;
};

class LastPayMemory {
public:
    // Replaces whatever was remembered; a blank account id is none.
    void record(const std::optional<QString>& accountId, const QDateTime& paidAt, const QString& planCode,
                const QString& planTitle, const std::optional<QDateTime>& paidUntil);
    // Takes a stored value only when its "at" parses and is later than the one held.
    void restore(const Json& value);
    // {} when nothing is remembered.
    Json toJson() const;

    // The payment when it lies less than 30 minutes from `now` either way
    // and was not made by another account.
    std::optional<RecentPay> recentAt(const QDateTime& now, const std::optional<QString>& accountId = std::nullopt) const;

    const std::optional<QDateTime>& at() const { return at_; }

private:
    std::optional<QDateTime> at_;   // UTC
    QString plan_;
    QString title_;
    std::optional<QDateTime> until_;
    std::optional<QString> account_;
};

enum class PayAmountVerdict { same, lower, higher };

// How the provider's amount compares with the price shown; no amount is `same`.
PayAmountVerdict payAmountVerdict(std::optional<qint64> serverAmountRub, qint64 shownRub);

// "pay_price_lower shown=<shown> server=<server> auto=1"
QString payPriceLowerLogLine(qint64 serverAmountRub, qint64 shownRub);
// "pay_repeat_guard shown=1 choice=again" or "… choice=cancel"
QString payRepeatGuardLogLine(bool payAgain);
