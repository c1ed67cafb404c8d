// The pages the product pushes and every kind of dialog it opens, each
// opened as its callers open it over a shown app. A dialog is found among all
// widgets by its name, whether it is a window of its own or a child of the
// main window.
#pragma once

#include "shown_app.h"
#include "support/account_email.h"
#include "support/shell_tabs.h"
#include "support/update_states.h"

#include "core/shared_task.h"
#include "core/update_manager.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/widgets/app_picker.h"
#include "ui/widgets/ended_sessions_dialog.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/update_dialog.h"

#include <QAbstractButton>
#include <QDialog>

#include <functional>

inline std::function<QCoro::Task<HttpResult>()> answeredWith(int status, QString body = {})
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

// A signed-in account with one install and one seat, as the devices page and its details read them.
inline void signedInWithADevice(ShownApp& s)
{
    s.f.h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    s.f.setAccount(AccountStatus::active, 30);
    claimAccountEmail(s.f.h, QStringLiteral("user@example.com"));
    s.f.h.api[QStringLiteral("/app/v1/app-devices")] = answeredWith(200, QStringLiteral(R"({"devices": []})"));
    s.f.h.api[QStringLiteral("/app/v1/vpn-devices")] =
        answeredWith(200, QStringLiteral(R"({"devices": [{"publicId": "s1", "deviceName": "Рабочий ноутбук"}]})"));
}

inline void drain(ShownApp& s)
{
    for (int i = 0; i < 6; ++i) {
        s.f.h.drain();
        settleShownWindow();
    }
}

// A click on the visible widget `key` of tab `tab`, once the tab is shown.
inline void clickOnTab(ShownApp& s, int tab, const char* key)
{
    s.shell().selectTab(tab);
    drain(s);
    for (QWidget* w : shellTab(s.shell(), tab)->findChildren<QWidget*>(QString::fromLatin1(key)))
        if (w->isVisible()) {
            // The press goes where the pointer would put it: the deepest widget under the middle.
            QWidget* under = w->childAt(w->rect().center());
            clickWidget(under ? under : w);
            return;
        }
    ADD_FAILURE() << "no " << key;
}

template <typename T>
inline T* tabAs(ShownApp& s, int tab)
{
    s.shell().selectTab(tab);
    settleShownWindow();
    return qobject_cast<T*>(shellTab(s.shell(), tab));
}

struct PushedPage {
    const char* name;
    std::function<void(ShownApp&)> open;   // as the product opens it, from inside the shell's body
};

inline const PushedPage kPushedPages[] = {
    {"notices", [](ShownApp& s) { clickWidget(shellTab(s.shell(), 0)->findChild<QWidget*>(QStringLiteral("home_bell"))); }},
    {"logs", [](ShownApp& s) { clickOnTab(s, 5, "settings_open_logs"); }},
    {"system check", [](ShownApp& s) { clickOnTab(s, 5, "settings_open_sys_check"); }},
    {"legal", [](ShownApp& s) { clickOnTab(s, 5, "settings_legal_privacy"); }},
    {"devices", [](ShownApp& s) { clickOnTab(s, 1, "profile_devices_open"); }},
    {"saved cards", [](ShownApp& s) { clickOnTab(s, 1, "profile_billing_link"); }},
    {"payment history", [](ShownApp& s) { clickOnTab(s, 1, "profile_payments_link"); }},
};

// The visible dialog named `name`, a window of its own or a child of one.
inline QDialog* shownDialog(const char* name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == QLatin1String(name))
            return d;
    return nullptr;
}

// The rounded panel a dialog draws.
inline QWidget* panelOf(QDialog* d)
{
    if (auto* g3 = qobject_cast<G3Dialog*>(d))
        return g3->panel();
    if (auto* frame = qobject_cast<PaymentDialogFrame*>(d))
        return frame->findChild<QWidget*>(QStringLiteral("payment_dialog"));
    return d;
}

template <typename T>
inline QDialog* started(ShownApp& s, QCoro::Task<T> task, const char* name)
{
    startDetached(std::move(task), s.f.h->logSink(), QString::fromLatin1(name));
    settleShownWindow();
    return shownDialog(name);
}

// A dialog opened as its callers open it: modal, deleted once closed.
inline QDialog* openedModal(QDialog* d)
{
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

inline QList<Plan> somePlans()
{
    QList<Plan> plans;
    for (int months : {1, 3, 12}) {
        Plan plan;
        plan.code = QStringLiteral("personal_%1m").arg(months);
        plan.title = QStringLiteral("Личная");
        plan.months = months;
        plan.fullRub = 300 * months;
        plan.deviceLimit = 3;
        plans << plan;
    }
    return plans;
}

struct DialogCase {
    const char* name;
    std::function<QDialog*(ShownApp&)> open;
    // Escape closes it; else the dialog takes the key and stays (a form that must be answered).
    bool escapeCloses = true;
};

// Every kind of modal the product opens, as its callers open it.
inline const DialogCase kDialogs[] = {
    {"notice",
     [](ShownApp& s) -> QDialog* {
         NoticeDialog::Options o;
         o.title = QStringLiteral("Заголовок");
         o.text = QStringLiteral("Текст уведомления");
         o.closeLabel = QStringLiteral("Закрыть");
         return openedModal(new NoticeDialog(o, shellTab(s.shell(), 0)));
     }},
    {"confirmation",
     [](ShownApp& s) -> QDialog* {
         G1ConfirmDialog::Options o;
         o.key = QStringLiteral("confirm_dialog");
         o.title = QStringLiteral("Выйти из аккаунта?");
         o.body = QStringLiteral("Подписка останется на сервере");
         o.cancelLabel = QStringLiteral("Отмена");
         o.confirmLabel = QStringLiteral("Выйти");
         return openedModal(new G1ConfirmDialog(o, shellTab(s.shell(), 0)));
     }},
    {"payment e-mail",
     [](ShownApp& s) {
         return started(s, showPaymentEmailDialog(shellTab(s.shell(), 0), s.f.h.controller(), std::nullopt, std::nullopt),
                        "pay_email_dialog");
     }},
    {"e-mail after payment",
     [](ShownApp& s) {
         return started(s, showEmailAfterPayDialog(shellTab(s.shell(), 0), s.f.h.controller()),
                        "pay_after_email_dialog");
     },
     false},
    {"checkout sheet",
     [](ShownApp& s) {
         return started(s, showRenewSheet(shellTab(s.shell(), 0), s.f.h.controller(), somePlans(), CheckoutReason::paywall),
                        "checkout_sheet_dialog");
     }},
    {"renew sheet",
     [](ShownApp& s) {
         return started(s, showRenewSheet(shellTab(s.shell(), 0), s.f.h.controller(), somePlans(), CheckoutReason::expired),
                        "checkout_sheet_dialog");
     }},
    {"renew sheet, e-mail step",
     [](ShownApp& s) -> QDialog* {
         QDialog* sheet = started(s, showRenewSheet(shellTab(s.shell(), 0), s.f.h.controller(), somePlans(),
                                                    CheckoutReason::expired),
                                  "checkout_sheet_dialog");
         auto* pay = sheet ? sheet->findChild<QAbstractButton*>(QStringLiteral("checkout_sheet_pay")) : nullptr;
         if (!pay)
             return nullptr;
         pay->click();
         settleShownWindow();
         return sheet->findChild<QWidget*>(QStringLiteral("checkout_sheet_email")) ? sheet : nullptr;
     }},
    {"location picker",
     [](ShownApp& s) -> QDialog* { return showLocationPicker(shellTab(s.shell(), 0), s.f.h.controller()); }},
    {"add sites",
     [](ShownApp& s) -> QDialog* {
         clickOnTab(s, 3, "wl_add_site");
         settleShownWindow();
         return shownDialog("wl_site_dialog");
     }},
    {"app picker",
     [](ShownApp& s) {
         return started(s, showAppPicker(shellTab(s.shell(), 0), {}, 10, Strings(AppLanguage::ru)), "app_picker");
     }},
    {"device details",
     [](ShownApp& s) -> QDialog* {
         signedInWithADevice(s);
         drain(s);
         clickOnTab(s, 1, "profile_devices_open");
         drain(s);
         QWidget* row = s.routes().top()->findChild<QWidget*>(QStringLiteral("device_row_s1"));
         if (!row)
             return nullptr;
         clickWidget(row);
         settleShownWindow();
         return shownDialog("device_detail_dialog");
     }},
    {"ended sessions",
     [](ShownApp& s) {
         QList<SessionDevice> devices;
         for (int i = 0; i < 6; ++i)
             devices << SessionDevice(QStringLiteral("Ноутбук %1").arg(i), QStringLiteral("macos"),
                                      QDateTime::currentDateTime().addDays(-i));
         return started(s,
                        showEndedSessionsDialog(shellTab(s.shell(), 0), EndedSessions(QStringLiteral("session_limit"), devices, 2),
                                                QDateTime::currentDateTime(), true, true, Strings(AppLanguage::ru)),
                        "ended_sessions_dialog");
     }},
    {"update",
     [](ShownApp& s) -> QDialog* {
         UpdateStates(s.f.h).available(QStringLiteral("0.2.0"), false, QStringLiteral("Исправления и улучшения."));
         return openedModal(
             new UpdateDialog(s.f.h->updateManager(), UpdateDialogSource::of(s.f.h->updateManager()), AppLanguage::ru,
                              [] {}, [] {}, [] {}, shellTab(s.shell(), 0)));
     }},
};

// Closes whatever modal is still shown, refusing routes included.
inline void closeDialogs()
{
    for (int round = 0; round < 3; ++round) {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                d->done(QDialog::Rejected);
        settleShownWindow();
    }
}
