// Where failures of detached tasks go besides their own log: the program
// entry points this at its sink for errors nobody caught. Unset (tests,
// the helper tools) they are only logged.
#pragma once

#include <QString>

#include <functional>

using DetachedErrorHook = std::function<void(const QString& error)>;

// Replaces the hook; an empty one removes it.
void setDetachedErrorHook(DetachedErrorHook hook);
