// Small money texts shared by the Plans tab's pages, the checkout sheet and
// the payment dialogs, so that every one of them names a purchase and its
// facts the same way.
#pragma once

#include "core/billing_api.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/state/account_info.h"
#include "ui/strings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QtGlobal>

#include <functional>
#include <optional>

// One line of what a plan includes: `id` is "devices" or "traffic".
struct TariffFact {
    QString id;
    QString text;

    bool operator==(const TariffFact&) const = default;
};

// The devices fact (when the limit is above zero), then the traffic fact
// (when the monthly GB are above zero); absent or zero values add nothing.
QList<TariffFact> tariffFacts(const Strings& strings, std::optional<int> deviceLimit, std::optional<int> trafficGb);

// "“{plan}” — {price}" for a bought line, or nothing when there is no line
// to name (the waiting page then shows no order pill). A top-up is named as
// extra traffic, not as a plan.
std::optional<QString> g1OrderLine(const Strings& strings, qint64 rub, const std::optional<QString>& line,
                                   bool topup = false);

class KitButton;
class PayingAnimation;
class TextLabel;

// The waiting page of a payment: the paying ring, what is awaited, the order
// pill and notes, and the buttons the caller gives (a button without both a
// label and an action is not shown). A view of its inputs only.
class G1PayWaitingView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        QString subtitle;
        std::optional<QString> orderLine;
        QStringList notes;
        std::optional<QString> extraNote;
        QString openAgainLabel;
        std::function<void()> onOpenAgain;
        QString copyLabel;
        std::function<void()> onCopy;
        QString cancelLabel;
        std::function<void()> onCancel;
    };

    // `animate`: whether the paying ring runs (only while the tab is shown).
    G1PayWaitingView(Inputs inputs, bool animate, QWidget* parent = nullptr);

    // New inputs for the same page: the ring keeps running across them, and
    // while the same parts show (pill, notes, buttons) they take the new
    // texts and actions in place.
    void setInputs(Inputs inputs);
    // The tab was shown or hidden: the ring runs or rests.
    void setAnimate(bool animate);

protected:
    bool event(QEvent* event) override;

private:
    // Which parts the inputs show.
    static QString partsOf(const Inputs& in);
    void buildContent();
    void refreshContent();

    Inputs inputs_;
    PayingAnimation* animation_ = nullptr;
    QWidget* content_ = nullptr;
};

// The success page: a check in the success tint, the title and lines, the
// main button with its key and the phone set-up button.
class G1PaySuccessView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        QStringList lines;
        QString buttonLabel;
        QString buttonKey;
        std::function<void()> onButton;
        QString phoneLabel;
        std::function<void()> onPhone;
    };

    explicit G1PaySuccessView(Inputs inputs, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    Inputs inputs_;
};

// ---- my plan ---------------------------------------------------------------------------------

enum class G1PlanState { active, ending, problem };

// What the plan card's status chip says.
struct G1PlanStatus {
    G1PlanState state = G1PlanState::active;
    QString text;
    G1Tone tone = G1Tone::success;

    bool operator==(const G1PlanStatus&) const = default;
};

// One thing a plan includes: `id` is "devices", "traffic", "servers" or "tg".
struct G1Include {
    std::optional<QString> hint;
    QString id;
    QString text;

    bool operator==(const G1Include&) const = default;
};

// The term and the whole-rouble price that renewing (or upgrading) would buy.
struct G1RenewOffer {
    int months = 1;
    qint64 price = 0;

    bool operator==(const G1RenewOffer&) const = default;
};

struct G1UpgradeOffer {
    std::optional<int> deviceLimit;
    std::optional<QString> facts;
    std::function<void()> open;
    QString familyTitle;
    std::optional<G1RenewOffer> price;
};

// The my-plan page of an active account: the plan card with its status and
// renew buttons, what the plan includes, and the upgrade card. A view of its
// inputs only; it switches to its compact spacing in a window lower than 760.
class G1MyPlanView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        Strings strings;
        AccountInfo account;
        QString title;
        bool hasEmail = false;
        std::function<void()> onRenew;
        std::function<void()> onTopup;
        std::function<void()> onDevices;
        std::function<void()> onTg;
        std::optional<G1RenewOffer> renew;
        QList<G1Include> includes;
        std::optional<int> planTrafficGb;
        std::optional<G1UpgradeOffer> upgrade;
        QWidget* banner = nullptr;   // taken over by the view
        // What the banner says: a banner with the same key is not put in again.
        QString bannerKey;
    };

    // Cards narrower than this put the status chip and the second renew button underneath.
    static constexpr double kNarrowCard = 400;

    explicit G1MyPlanView(Inputs inputs, QWidget* parent = nullptr);

    // New inputs: the page and its scroll position stay; the cards are made
    // again only when what they show changed (the actions are taken either way).
    void setInputs(Inputs inputs);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    bool event(QEvent* event) override;

private:
    static constexpr double kCompactBelow = 760;

    bool compactNow() const;
    void rebuild();
    static QString shownOf(const Inputs& in);

    Inputs in_;
    QString shown_;
    bool compact_ = false;
    class G1Page* page_ = nullptr;
    QWidget* column_ = nullptr;
};

// ---- top-up ----------------------------------------------------------------------------------

class PaymentLegalLine;
class PvPayButton;
class QVBoxLayout;

// The traffic packs of the current period, the pay button and its notes.
// New inputs update the page in place, so a pack tap animates the cards
// instead of drawing a new page.
class G1TopupView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        Strings strings;
        AccountInfo account;
        QList<TopupItem> packs;
        std::optional<TopupItem> chosen;
        std::function<void(const TopupItem&)> onSelect;
        std::function<void()> onPay;
        bool busy = false;
        QString busyLabel;
        std::function<void()> onBack;
        PaymentLegalLine* legal = nullptr;   // taken over by the view
        std::optional<QString> receiptNote;
        QWidget* banner = nullptr;   // taken over by the view
    };

    // The pack cards stand in one row from this width, else stacked and compact.
    static constexpr double kRowFrom = 700;

    explicit G1TopupView(Inputs inputs, QWidget* parent = nullptr);

    // The same page with new inputs: cards of an unchanged pack list follow
    // the choice in place; the legal line of `inputs` is dropped while the
    // receipt note stays the same (the shown one is equal).
    void setInputs(Inputs inputs);
    PvPayButton* payButton() const { return pay_; }

private:
    static QStringList headingLinesOf(const Inputs& in);
    QWidget* makeHeading() const;
    QWidget* makeFinePrint();
    QString noteText() const;
    // Puts `next` where `current` stands in the column and deletes `current`.
    void swap(QWidget*& current, QWidget* next);

    Inputs in_;
    QVBoxLayout* column_ = nullptr;
    QWidget* heading_ = nullptr;
    QWidget* cards_ = nullptr;
    PvPayButton* pay_ = nullptr;
    QWidget* bannerSlot_ = nullptr;
    TextLabel* note_ = nullptr;
    QWidget* finePrint_ = nullptr;
};
