// Whether a re-read account shows the payment made since the snapshot.
#include "ui/state/payment_refresh_policy.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

const QDateTime kUntil(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

AccountSnapshot snap(std::optional<AccountStatus> status, std::optional<QDateTime> until,
                     std::optional<QString> plan = QStringLiteral("personal_1m"),
                     std::optional<qint64> limit = std::nullopt)
{
    return AccountSnapshot{status, until, limit, plan};
}

// The four facts a snapshot keeps, in a form the checks can compare.
auto factsOf(const AccountSnapshot& s)
{
    return std::tuple(s.status, s.expiresAt, s.trafficLimitGb, s.planCode);
}

}  // namespace

TEST(PaymentRefreshPolicy, AppliedCases)
{
    using S = AccountStatus;
    struct {
        const char* name;
        AccountSnapshot before, after;
        bool applied;
    } cases[] = {
        {"trialBecomesActive", snap(S::trial, kUntil), snap(S::active, kUntil), true},
        {"activeDateMovesLater", snap(S::active, kUntil), snap(S::active, kUntil.addMonths(1)), true},
        {"expiredDateMovesLater", snap(S::expired, kUntil), snap(S::expired, kUntil.addMonths(1)), false},
        {"trialGainsADate", snap(S::trial, std::nullopt), snap(S::trial, kUntil), true},
        {"dateMovesEarlier", snap(S::active, kUntil), snap(S::active, kUntil.addDays(-1)), false},
        {"activePlanChangesSameDate", snap(S::active, kUntil), snap(S::active, kUntil, QStringLiteral("family_1m")),
         true},
        {"disabledPlanChanges", snap(S::disabled, kUntil), snap(S::disabled, kUntil, QStringLiteral("family_1m")),
         false},
        {"planUnknownBefore", snap(S::active, kUntil, std::nullopt), snap(S::active, kUntil, QStringLiteral("x")),
         false},
        {"trafficRaised", snap(S::active, kUntil, QStringLiteral("p"), 50), snap(S::active, kUntil, QStringLiteral("p"), 100),
         true},
        {"trafficUnknownBefore", snap(S::active, kUntil, QStringLiteral("p")),
         snap(S::active, kUntil, QStringLiteral("p"), 100), false},
        {"trafficLowered", snap(S::active, kUntil, QStringLiteral("p"), 100),
         snap(S::active, kUntil, QStringLiteral("p"), 50), false},
        {"nothingMoved", snap(S::active, kUntil), snap(S::active, kUntil), false},
        {"noAccountThenActive", AccountSnapshot{}, snap(S::active, kUntil), true},
        {"noAccountThenTrial", AccountSnapshot{}, snap(S::trial, kUntil), true},
        {"noAccountThenExpired", AccountSnapshot{}, snap(S::expired, kUntil), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaymentRefreshPolicy::applied(c.before, c.after), c.applied) << c.name;
}

TEST(PaymentRefreshPolicy, SnapshotOfAnAccountAndOfNone)
{
    EXPECT_EQ(factsOf(AccountSnapshot::of(std::nullopt)), factsOf(AccountSnapshot{}));
    AccountInfo a;
    a.status = AccountStatus::trial;
    a.expiry = kUntil;
    a.trafficLimitGb = 10;
    a.planCode = QStringLiteral("trial");
    EXPECT_EQ(factsOf(AccountSnapshot::of(a)), factsOf(snap(AccountStatus::trial, kUntil, QStringLiteral("trial"), 10)));
}

TEST(PaymentRefreshPolicy, TheControllersNumbers)
{
    EXPECT_EQ(kPaymentRefreshPolicy.meAttempts, 5);
    EXPECT_EQ(kPaymentRefreshPolicy.attemptGap, Millis(2000));
}
