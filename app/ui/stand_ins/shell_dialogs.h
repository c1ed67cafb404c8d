// Placeholders of the prompts of later subsystems that the main shell opens:
// real dialogs opened with open() and keyed by their name, so a test (or a
// user) finishes one with the outcome it picks. Each goes when its owner lands.
#pragma once

#include "core/broadcast_notice.h"
#include "core/session_end.h"
#include "core/update_manager.h"
#include "ui/state/app_controller/standins.h"
#include "ui/strings.h"
#include "ui/widgets/update_dialog.h"

#include <QDateTime>
#include <QDialog>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

class AppController;

class StandInDialog : public QDialog {
    Q_OBJECT
public:
    StandInDialog(const QString& name, QWidget* context);

    // Closes the dialog with `outcome` (read by the opener).
    void finishWith(QVariantMap outcome = {});
    const QVariantMap& outcome() const { return outcome_; }

    // The stand-in dialogs that are open now, oldest first; optionally of one name.
    static QList<StandInDialog*> openNow(const QString& name = {});

private:
    QVariantMap outcome_;
};

// Opens a stand-in carrying `facts` as properties, waits for it and answers its outcome.
QCoro::Task<QVariantMap> runStandInDialog(QString name, QWidget* context, QVariantMap facts = {});

// The checkout sheet, or an offer prompt when an offer is available.
QCoro::Task<> showRenewOrOffer(QWidget* context, AppController& controller);


