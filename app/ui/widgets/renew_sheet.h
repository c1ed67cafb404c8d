// The renew and checkout sheet: a user whose access or trial ended, or who
// stands behind the paywall, picks a plan family and a term in a dialog over
// the current screen. The sheet never pays: its choice goes to the Plans tab,
// whose pay road runs the payment. Without a known e-mail the sheet asks for
// one first, in a second step. A promo offer that may be shown wins over it.
#pragma once

#include "ui/content/content_model.h"
#include "ui/state/checkout_reason.h"
#include "ui/state/plans.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class AppController;
class QWidget;

// The server's "paywall" document when at least one of its blocks renders
// without actions (the header has none to give), else one muted text block
// "paywall_text".
QList<ContentBlockPtr> paywallBlocksOf(const AppController& controller);

// The offer prompt when an offer may be shown, else the sheet flow. Runs once
// at a time: a call while one runs returns at once. Completes when the offer
// was handed over or the flow ended.
QCoro::Task<> showRenewOrOffer(QWidget* context, AppController& controller);

// Loads the plans (the cached list, else the live one), shows the sheet and
// hands a chosen plan to the Plans tab; with no plans at all, opens the tab.
QCoro::Task<> offerRenewFlow(QWidget* context, AppController& controller);

// The sheet as a window-modal dialog that a click outside leaves open: the
// chosen plan code, or nothing when it was closed (Escape, "not now").
QCoro::Task<std::optional<QString>> showRenewSheet(QWidget* context, AppController& controller, QList<Plan> plans,
                                                   CheckoutReason reason);
