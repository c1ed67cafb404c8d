// The first step of the program's start: after an update, wait for the
// previous process (named by "--wait-pid=") to be gone. Never fails.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

QCoro::Task<> awaitPredecessorAfterUpdate(QStringList arguments);
