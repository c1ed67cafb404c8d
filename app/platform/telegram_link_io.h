// Handing the "tg" link to the system so that Telegram Desktop adds the
// local proxy, and whether Telegram Desktop is installed.
#pragma once

#include "platform/mac/mac_open.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// A "tg" link with nothing in it that the system's opener could read as
// more than one argument: no control characters, blanks or quotes.
bool isOpenableTelegramLink(const QString& link);

// True when the system took the link (opened, or still busy at its limit).
QCoro::Task<bool> openTelegramLink(QString link, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());

bool telegramDesktopInstalled();
