// The subscription: its URL memory, the refresh, the activation window and
// the access blocks.
#pragma once

#include "core/subscription.h"
#include "core/subscription_activation.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// Where an access check is asked: before a connect, or after every node failed.
enum class AccessStage { preconnect, afterNodes };

struct SubscriptionState {
    // When a key (subscription URL) was first seen working, and for which URL.
    std::optional<QDateTime> keySeenAt;
    std::optional<QString> keySeenSub;
    std::optional<SubscriptionBlocked> subscriptionBlock;
    bool subscriptionServerOwned = false;
    int activeProfileIndex = 0;
    std::chrono::seconds refreshInterval{10'800};
};
