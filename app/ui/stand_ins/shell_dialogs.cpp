#include "ui/stand_ins/shell_dialogs.h"

#include "ui/widgets/dialog_wait.h"

#include <QApplication>

StandInDialog::StandInDialog(const QString& name, QWidget* context) : QDialog(context ? context->window() : nullptr)
{
    setObjectName(name);
    setAttribute(Qt::WA_DeleteOnClose);
}

void StandInDialog::finishWith(QVariantMap outcome)
{
    outcome_ = std::move(outcome);
    done(QDialog::Accepted);
}

QList<StandInDialog*> StandInDialog::openNow(const QString& name)
{
    QList<StandInDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<StandInDialog*>(w);
        if (dialog && dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name))
            found.append(dialog);
    }
    return found;
}

QCoro::Task<QVariantMap> runStandInDialog(QString name, QWidget* context, QVariantMap facts)
{
    auto* dialog = new StandInDialog(name, context);
    for (auto it = facts.cbegin(); it != facts.cend(); ++it)
        dialog->setProperty(it.key().toUtf8().constData(), it.value());
    auto outcome = std::make_shared<QVariantMap>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, outcome] { *outcome = dialog->outcome(); });
    auto wait = openDialog(dialog);
    co_await std::move(wait);
    const QVariantMap result = *outcome;
    co_return result;
}

QCoro::Task<> showRenewOrOffer(QWidget* context, AppController&)
{
    auto dialog = runStandInDialog(QStringLiteral("RenewOrOffer"), context);
    co_await std::move(dialog);
}
