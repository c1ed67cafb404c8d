// Dialogs are opened with open() and awaited through `finished`, never run
// in a nested event loop with exec(): a nested loop would let the
// controller's signals reach screens in the middle of a prompt.
#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

// Opens `dialog` and answers its result code; a dialog that goes away
// before it finishes counts as rejected.
QCoro::Task<int> openDialog(QPointer<QDialog> dialog);

// Answers once `page` is gone; at once for none.
QCoro::Task<> pageClosed(QPointer<QWidget> page);
