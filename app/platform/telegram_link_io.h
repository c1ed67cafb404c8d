// Handing the "tg" link to the system so that Telegram Desktop adds the
// local proxy.
#pragma once

#include <QString>

// A "tg" link with nothing in it that the system's opener could read as
// more than one argument: no control characters, blanks or quotes.
bool isOpenableTelegramLink(const QString& link);
