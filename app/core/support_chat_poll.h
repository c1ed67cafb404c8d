// Whether the support chat can be on screen, judged from the application's
// life-cycle state alone.
#pragma once

#include <QtCore/qnamespace.h>

#include <optional>

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// False for hidden, paused and detached; no verdict for every other state
// and for an unknown one: the screen then asks the window itself.
std::optional<bool> supportChatWindowShown(std::optional<AppLifecycleState> state);

// Qt's application state in these words: active is resumed, suspended is paused.
AppLifecycleState lifecycleStateOf(Qt::ApplicationState state);
