// The home screen's plan card as a pure model: where the user stands (trial,
// paid plan, out of traffic, ended, blocked, signed out, over the device
// limit), which button comes next and how alarming it is, with every text
// from the UI text table. Recomputed on every build of the screens that
// show it; nothing is stored.
#pragma once

#include "core/subscription.h"
#include "ui/state/account_info.h"
#include "ui/state/traffic_left.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The eight kinds t1…x2 are the live kinds.
enum class PlanBlockKind { n0, t1, t2, t3, a1, a2, a3, x1, x2, e1, e2, e3, e4, d1, s1, c1, u1, r1, r2 };
QString planBlockKindName(PlanBlockKind kind);
bool isLivePlanBlock(PlanBlockKind kind);

// `text` is the home screen's own lighter button; the model never makes it.
enum class PlanCtaWeight { filled, tonal, text, none };
enum class PlanAction { none, plans, plansTopup, renew, checkout, auth, devices, support, update, upgradeFamily };
enum class PlanAccent { none, warning, critical };

// The facts the card is made from, gathered fresh each time.
struct PlanBlockInputs {
    std::optional<AccountInfo> account;
    bool hasSession = false;
    std::optional<QString> accountEmail;
    bool sessionEnded = false;   // the server ended the session (or a sign-out's clean-up failed)
    bool signedOut = false;      // the sign-out barrier is set and there is no session
    std::optional<QString> serverSignInNotice;
    std::optional<QString> revokedTitle;
    std::optional<QString> revokedBody;
    std::optional<SubscriptionBlocked> subscriptionBlock;
    std::optional<QString> subscriptionNotice;
    bool transportUnsupported = false;
    bool familyPlanOffered = false;   // the cached plan list has the "family" family
    bool wasTrialAccount = false;
    bool trialPromiseAllowed = false;
    bool storedSessionLocked = false;   // the stored session waits behind a locked keyring
    QDateTime now;
};

struct PlanBlockModel {
    PlanBlockKind kind = PlanBlockKind::n0;
    QString title;
    std::optional<QString> status;
    std::optional<TrafficLeft> traffic;
    std::optional<QString> trafficLabel;
    bool trafficOut = false;
    std::optional<QString> ctaText;
    PlanCtaWeight ctaWeight = PlanCtaWeight::none;
    PlanAction action = PlanAction::none;
    std::optional<QString> secondaryText;
    PlanAction secondaryAction = PlanAction::none;
    PlanAccent accent = PlanAccent::none;
    bool titleTinted = false;
    bool statusTinted = false;
    std::optional<QString> dialHint;
    // The rows of the card.
    std::optional<QString> tariffWord;
    std::optional<QString> statusWord;
    bool statusAlert = false;
    std::optional<int> daysLeft;
    std::optional<QString> devicesLine;
    PlanAccent devicesAccent = PlanAccent::none;
    std::optional<QString> serverNote;

    // Nothing when no card is shown (a session whose account has not arrived).
    static std::optional<PlanBlockModel> of(const PlanBlockInputs& inputs, const Strings& strings);
};

class AppController;

// The card of the controller's current state, in its current language.
std::optional<PlanBlockModel> planBlockOf(const AppController& controller);
