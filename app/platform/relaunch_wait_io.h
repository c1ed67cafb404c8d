// The wait for the process an update replaced: a copy started with
// "--wait-pid=<pid>" after an update lets the old one end first.
#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

// Never fails. This build installs no update in place, so nothing is ever
// left to wait for and it returns at once.
QCoro::Task<> awaitPredecessorAfterUpdate(QStringList arguments);
