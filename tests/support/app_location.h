// The app's location as the product reads it from an "appLocation" reply.
#pragma once

#include "platform/mac/mac_app_mover.h"
#include "support/run_task.h"

#include <QVariantMap>

#include <gtest/gtest.h>

inline QCoro::Task<QVariant> appLocationReply(QVariantMap reply)
{
    co_return reply;
}

// `reply` read the way the window program's answer is read.
inline MacAppLocation appLocationFrom(const QVariantMap& reply)
{
    const std::optional<MacAppLocation> location =
        runTask(readMacAppLocation([reply](QString, QVariant) { return appLocationReply(reply); }));
    EXPECT_TRUE(location.has_value());
    return location.value_or(MacAppLocation{});
}
