#include "platform/window_rules.h"

inline namespace platform_window_rules {

AppWindowRules& rules()
{
    static AppWindowRules kept;
    return kept;
}

}  // namespace platform_window_rules

void setAppWindowRules(AppWindowRules rules)
{
    platform_window_rules::rules() = std::move(rules);
}

const AppWindowRules& appWindowRules()
{
    return platform_window_rules::rules();
}
