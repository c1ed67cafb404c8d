// The account's payment history, newest first as the server sends it, read
// page by page with a cursor: what each payment was for, when, how, the
// amount and its state. Without payments the page invites the user to the
// Plans tab.
#pragma once

#include "core/payments_api.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QWidget>

#include <optional>

class AccountFacade;
class AppController;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class SupportFacade;
class RefreshCoalescer;
class Strings;

// How a payment was paid: "СБП", or the card's network and last digits.
QString paymentMethodLabel(const Strings& strings, const PaymentMethod& method);
// The display name of a card network; nothing for an absent or blank brand,
// and an unknown brand as the server wrote it.
std::optional<QString> cardBrandName(const Strings& strings, const std::optional<QString>& brand);

class PaymentsScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    // Rows take the wide arrangement, with the date in its own column, from
    // this inner width of the list (logical px).
    static constexpr double kWideFrom = 600;

    explicit PaymentsScreen(AppController& controller, QWidget* parent = nullptr);
    ~PaymentsScreen() override;


private:
    // Reads the first page, or with `more` the next one after the cursor.
    QCoro::Task<> load(bool more = false);
    PaymentsApiClient& api();
    void applyModel();
    QWidget* page(const Strings& s);
    QWidget* content(const Strings& s);
    void startLoad(bool more);
    void openPlans();

    AppController& controller_;
    ScreenFacade& screen_;
    AccountFacade& account_;
    SettingsFacade& settings_;
    SignalsFacade& signals_;
    ServicesFacade& services_;
    SupportFacade& support_;
    std::optional<PaymentsApiClient> api_;
    QList<PaymentEntry> items_;
    bool hasMore_ = false;
    std::optional<QString> cursor_;
    bool loading_ = false;
    bool failed_ = false;
    bool loaded_ = false;

    G1Page* face_ = nullptr;
    BuiltFrom built_;
    int loads_ = 0;
    RefreshCoalescer* refresh_;
};
