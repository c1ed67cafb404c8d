// The line a screen shows for a referral claim's outcome, row by row.
#include "ui/screens/friends_view.h"

#include <gtest/gtest.h>

namespace {

struct ClaimCase {
    const char* name;
    ReferralClaimResult result;
    bool afterRegister;
    std::optional<QString> tab;
    QString expected;
};

ReferralClaimResult refused(const char* code, int http)
{
    return ReferralClaimResult::refused(ReferralApiError(QString::fromLatin1(code), http));
}

}  // namespace

TEST(ReferralClaimText, EveryRowOfTheTable)
{
    const Strings s(AppLanguage::ru);
    const QString quest = QStringLiteral("Задания");
    const std::vector<ClaimCase> cases{
        {"success", ReferralClaimResult::success(), false, std::nullopt, s.get("referral_bind_ok")},
        {"success after register", ReferralClaimResult::success(), true, quest, s.get("referral_bind_ok")},
        {"unavailable on the tab", ReferralClaimResult::notAvailable(), false, quest, s.get("referral_err_network")},
        {"unavailable after register, no tab", ReferralClaimResult::notAvailable(), true, std::nullopt,
         s.get("referral_err_network_short")},
        {"unavailable after register with a tab", ReferralClaimResult::notAvailable(), true, quest,
         s.fill("referral_err_network_later", "tab", quest)},
        {"bad_code", refused("bad_code", 400), false, std::nullopt, s.get("referral_err_bad_code")},
        {"validation", refused("validation", 422), false, std::nullopt, s.get("referral_err_bad_code")},
        {"code_not_found", refused("code_not_found", 404), false, std::nullopt, s.get("referral_err_not_found")},
        {"self_invite", refused("self_invite", 409), false, std::nullopt, s.get("referral_err_self")},
        {"already_bound", refused("already_bound", 409), false, std::nullopt, s.get("referral_err_already_bound")},
        {"bind_window_closed", refused("bind_window_closed", 409), false, std::nullopt, s.get("referral_err_window")},
        {"rate_limited", refused("rate_limited", 429), false, std::nullopt, s.get("referral_err_rate")},
        {"rate_limited on another status", refused("rate_limited", 400), false, std::nullopt,
         s.get("referral_err_rate")},
        {"unknown code on 429", refused("slow_down", 429), false, std::nullopt, s.get("referral_err_rate")},
        {"not_bound", refused("not_bound", 200), false, std::nullopt, s.get("referral_err_generic")},
        {"unknown code", refused("whatever", 400), true, quest, s.get("referral_err_generic")},
    };
    for (const ClaimCase& c : cases)
        EXPECT_EQ(referralClaimText(s, c.result, c.afterRegister, c.tab), c.expected) << c.name;
    EXPECT_NE(s.fill("referral_err_network_later", "tab", quest).indexOf(quest), -1);
    EXPECT_EQ(s.fill("referral_err_network_later", "tab", quest).indexOf("{tab}"), -1);
}
