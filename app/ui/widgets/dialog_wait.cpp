#include "ui/widgets/dialog_wait.h"

#include "core/one_shot_signal.h"

#include <memory>

inline namespace widgets_dialog_wait {

struct DialogWait {
    OneShotSignal done;
    int result = QDialog::Rejected;
};

}  // namespace widgets_dialog_wait

QCoro::Task<int> openDialog(QPointer<QDialog> dialog)
{
    if (!dialog)
        co_return QDialog::Rejected;
    auto wait = std::make_shared<DialogWait>();
    DialogWait* raw = wait.get();
    QObject::connect(dialog, &QDialog::finished, &raw->done, [raw](int result) {
        raw->result = result;
        raw->done.fire();
    });
    QObject::connect(dialog, &QObject::destroyed, &raw->done, [raw] { raw->done.fire(); });
    dialog->open();
    co_await raw->done.wait();
    const int result = wait->result;
    co_return result;
}

QCoro::Task<> pageClosed(QPointer<QWidget> page)
{
    if (!page)
        co_return;
    auto gone = std::make_shared<OneShotSignal>();
    OneShotSignal* raw = gone.get();
    QObject::connect(page, &QObject::destroyed, raw, [raw] { raw->fire(); });
    co_await gone->wait();
}
