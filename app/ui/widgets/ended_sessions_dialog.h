// The dialog after a sign-in that ended other devices' sessions: which
// devices were signed out and why, with the way to the devices page and,
// when the plan's device limit ended them, to the family plan. It only
// answers which button was pressed; the shell acts on the answer.
#pragma once

#include "core/session_end.h"
#include "ui/strings.h"

#include <QCoro/QCoroTask>

#include <QDateTime>

class QWidget;

enum class EndedSessionsChoice { ok, devices, upgradeFamily };

// `now` is the local time the body's last-seen words count from; the devices
// button is offered only when `signedIn`, the family plan only when
// `offerFamily` and the plan's device limit ended the sessions. Any other
// way of closing answers `ok`.
QCoro::Task<EndedSessionsChoice> showEndedSessionsDialog(QWidget* context, EndedSessions sessions, QDateTime now,
                                                         bool signedIn, bool offerFamily, Strings strings);
