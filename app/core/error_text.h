// The text forms of a caught failure, for messages that quote it.
#pragma once

#include <QString>

#include <exception>

// The failure's what() (our exceptions start it with their type name);
// "unknown error" for a failure that is no std::exception, or for none.
QString errorText(const std::exception_ptr& error);

// The failure's type name without namespaces ("StateError", "TimeLimitExceeded");
// "unknown" for a failure that is no std::exception, or for none.
QString errorTypeName(const std::exception_ptr& error);
