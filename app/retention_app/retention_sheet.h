// The only page of the retention app: the offer (title, text, discount, up
// to four periods at the offer price), the e-mail field when the account has
// none, the purchase that opens the payment page, and the decline. It is
// made of the money and checkout kits, in Russian, on the light theme; its
// questions are the kit's confirmation dialog, opened without a nested loop.
#pragma once

#include "core/billing_api.h"
#include "core/pay_checks.h"
#include "core/plan_change.h"
#include "core/retention_offer.h"
#include "retention_app/retention_app.h"
#include "ui/strings.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class G1QuietButton;
class KitTextField;
class PvPayButton;
class PvTermCard;
struct PvTerm;
class TextLabel;

struct RetentionSheetInputs {
    RetentionOffer offer;
    std::shared_ptr<BillingApiClient> billing;
    std::optional<QString> token;
    std::optional<QString> accountEmail;
    RetentionEmailBinder bindEmail;
    std::shared_ptr<RetentionFunnel> funnel;
    std::shared_ptr<LastPayMemory> lastPay;
    // Null without a token.
    std::function<QCoro::Task<std::optional<PlanChange>>(QString family)> planChangeOf;
    std::function<void(int status)> exit;
    std::function<QCoro::Task<bool>(QString url)> openUrl;
    std::shared_ptr<void> keepAlive;
};

class RetentionSheet : public QWidget {
    Q_OBJECT
public:
    explicit RetentionSheet(RetentionSheetInputs inputs, QWidget* parent = nullptr);
    ~RetentionSheet() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // By value: the tap that calls it belongs to a card this rebuilds.
    void select(RetentionPeriod period);
    QCoro::Task<> accept();
    QCoro::Task<> decline();

    // The change line under the periods, when one is shown.
    std::optional<QString> changeLine() const;
    QCoro::Task<std::optional<PlanChange>> askPlanChange(RetentionPeriod period);
    static QCoro::Task<std::optional<PlanChange>> lookup(QPointer<RetentionSheet> self, QString family);
    std::optional<PlanChangePreview> previewOf(const RetentionPeriod& period,
                                               const std::optional<PlanChange>& change) const;
    QCoro::Task<bool> confirmRepeat();
    QCoro::Task<bool> confirmDowngrade(PlanChangePreview preview);
    QCoro::Task<> buy(std::optional<QString> email, std::optional<PlanChangePreview> preview);
    bool sharedPlanTitle() const;
    // The period's plan as the sheet names it; empty when nothing names it.
    QString planNameOf(const RetentionPeriod& period) const;
    void rebuild();
    PvTerm termOf(const RetentionPeriod& period);

    RetentionSheetInputs in_;
    Strings strings_{AppLanguage::ru};
    QList<RetentionPeriod> periods_;
    RetentionPeriod selected_;
    bool busy_ = false;
    std::optional<QString> error_;
    QHash<QString, std::optional<PlanChange>> planChanges_;
    QHash<QString, std::shared_ptr<class SharedPlanChange>> planChangeAsks_;

    QList<PvTermCard*> cards_;
    TextLabel* changeNote_ = nullptr;
    QWidget* changeBox_ = nullptr;   // the note and the 8 px under it
    KitTextField* email_ = nullptr;
    TextLabel* errorLine_ = nullptr;
    PvPayButton* acceptButton_ = nullptr;
    G1QuietButton* declineButton_ = nullptr;
};
