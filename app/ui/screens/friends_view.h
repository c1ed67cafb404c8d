// The friends part of the quest tab, and the one table that turns a referral
// code claim into the line a screen shows (the sign-in screen after a new
// account was verified, the friends view under its code input).
#pragma once

#include "core/referral_api.h"
#include "ui/strings.h"

#include <QString>

#include <optional>

// The text for a claim's outcome. `afterRegister`: the claim followed a
// registration on the sign-in screen, whose offline text may point at the
// tab named `tabTitle` where the code can be entered later.
QString referralClaimText(const Strings& strings, const ReferralClaimResult& result, bool afterRegister = false,
                          const std::optional<QString>& tabTitle = std::nullopt);
