// The promo offer screen: one discount campaign full-window (title, discount,
// validity, the offered families and terms with their prices, one pay
// button). It never pays itself: a confirmed choice is re-checked with the
// server and handed to the Plans tab as an `OfferCheckout`.
//
// Also the promo offer's shared pieces that the Plans tab uses as well: the
// labels of a public offer's pay button and note, and the claim that ties
// a public offer to the customer's account (signing in through the payment
// e-mail page first when there is no session).
#pragma once

#include "core/billing_api.h"
#include "core/offer_api.h"
#include "core/plan_change.h"
#include "core/shared_task.h"
#include "core/timers.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AccountFacade;
class AppController;
class G1Page;
class OffersFacade;
class ScreenFacade;
class SettingsFacade;
class SignalsFacade;
class QVBoxLayout;
class RefreshCoalescer;

struct PublicOfferClaim {
    // The offer to show after a successful claim.
    std::optional<PromoOffer> offer;
    // A `Strings` key of the note, or none.
    std::optional<QString> messageKey;
    // The server accepted the claim.
    bool claimed = false;
    // The server refused it (as opposed to a network failure).
    bool refused = false;
};

// "offer_public_cta" without a session, else "offer_claim_cta".
QString publicOfferCtaKey(const AppController& controller);
// "offer_public_note" without a session, else "offer_claim_note".
QString publicOfferNoteKey(const AppController& controller);

// Claims `offer` (a public offer with a claim token) for the account.
QCoro::Task<PublicOfferClaim> claimPublicOfferInteractive(QWidget* context, AppController& controller,
                                                          PromoOffer offer);

// The term of `group` with the lowest offer price a month (compared exactly,
// by cross-multiplying); the earlier one on a tie. None for an empty group.
std::optional<OfferPeriod> defaultOfferPeriod(const OfferPlanGroup& group);
// Whether `title` already states `percent`: the number at the start or after a
// non-digit, then an optional white-space character and a percent sign.
bool offerTitleShowsPercent(const QString& title, int percent);

// A route of its own on the route stack, outside the shell chrome; it closes
// by its back pill, by "not now", when a refresh finds no usable offer, or
// after handing over a checkout.
class OfferScreen : public QWidget {
    Q_OBJECT
public:
    OfferScreen(AppController& controller, const PromoOffer& offer, TimerFactory timers = defaultTimerFactory(),
                WallClock now = defaultWallClock(), QWidget* parent = nullptr);
    ~OfferScreen() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The server refused the claim of the campaign shown.
    bool refused() const;
    std::optional<OfferPlanGroup> defaultGroup() const;
    std::optional<OfferPlanGroup> selectedGroup() const;
    std::optional<OfferPeriod> selectedPeriod() const;
    void adoptOffer(const PromoOffer& offer);
    bool paidActive() const;
    bool hasOfferToken() const { return offer_.offerToken().has_value(); }
    std::shared_ptr<BillingApiClient> billing();

    void startInit();
    QCoro::Task<> refreshOffer();
    QCoro::Task<> loadCard();
    QCoro::Task<std::optional<PlanChange>> askPlanChange(QString family);
    QCoro::Task<std::optional<PlanChange>> planChangeQuery(QString family, QString token);
    std::optional<PlanChangePreview> serverPreview(const QString& family) const;
    std::optional<QString> planLineFor(const QString& family) const;
    bool planAnswerPending(const QString& family) const;
    QCoro::Task<bool> planLineFirst(QString family, std::optional<QString> shownLine);
    QCoro::Task<> pay();
    QCoro::Task<> claimPublic();
    void dismiss();
    void closeRoute();
    void pickPlan(const QString& family);
    void pickPeriod(const QString& periodCode);
    void startPay();
    void askPlanChangeLater(const QString& family);

    // Builds the column again when what it shows has changed.
    void rebuild();
    void placeColumn();
    QString shownSignature() const;
    QWidget* buildBody();

    AppController& controller_;
    OffersFacade& offers_;
    AccountFacade& account_;
    ScreenFacade& screen_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    TimerFactory timers_;
    WallClock now_;
    std::shared_ptr<BillingApiClient> billing_;
    PromoOffer offer_;
    QList<OfferPlanGroup> plans_;
    QString planKey_;
    QString selectedCode_;
    std::optional<BillingCard> card_;
    bool busy_ = false;
    std::optional<QString> message_;
    bool messageIsError_ = true;
    std::optional<QString> rejectedCampaign_;
    QHash<QString, std::optional<PlanChange>> planChanges_;
    QHash<QString, std::shared_ptr<SharedTask<std::optional<PlanChange>>>> planChangeRequests_;

    G1Page* page_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QWidget* body_ = nullptr;
    QString shown_;
    RefreshCoalescer* refresh_ = nullptr;
};
