// The quest, referral and poll fields on the controller that live for one
// run: the last quest and referral read with their flags, the local badge,
// the automatic start after a share, and the three clients, built on first use.
// What outlives the run (the quest tab, its title, the badge revision seen and
// the click counts) is kept with the account's settings memories.
#pragma once

#include "core/poll_api.h"
#include "core/quest_api.h"
#include "core/referral_api.h"

#include <QDateTime>

#include <memory>
#include <optional>

struct QuestsState {
    std::optional<QuestSnapshot> quest;
    bool fetchFailed = false;
    std::optional<QDateTime> fetchedAt;
    bool questLoading = false;
    // The participation changed since the quest screen was last opened.
    bool badgePending = false;

    std::optional<ReferralState> referral;
    bool referralLoading = false;
    bool referralFailed = false;
    std::optional<QDateTime> referralFetchedAt;
    bool referralAutoStarted = false;

    std::shared_ptr<QuestApiClient> questApi;
    std::shared_ptr<ReferralApiClient> referralApi;
    std::shared_ptr<PollApiClient> pollApi;
};
