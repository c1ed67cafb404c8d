#include "core/support_chat_poll.h"

std::optional<bool> supportChatWindowShown(std::optional<AppLifecycleState> state)
{
    if (!state)
        return std::nullopt;
    switch (*state) {
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
        return false;
    case AppLifecycleState::resumed:
    case AppLifecycleState::inactive:
        break;
    }
    return std::nullopt;
}

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    return AppLifecycleState::inactive;
}
