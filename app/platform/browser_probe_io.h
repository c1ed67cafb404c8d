// The browser probes. No browser profile or policy is read on this platform:
// the survey answers an empty report with its note, the policy reader none.
#pragma once

#include "core/browser_extensions.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>

#include <optional>

inline constexpr Millis kBrowserSurveyBudget{8'000};
inline constexpr Millis kBrowserPolicyBudget{3'000};

QCoro::Task<BrowserExtensionReport> collectBrowserExtensions(Millis budget = kBrowserSurveyBudget);
QCoro::Task<std::optional<BrowserPolicyReport>> readBrowserProxyPolicies(Millis budget = kBrowserPolicyBudget);
