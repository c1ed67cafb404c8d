// The account's payment methods: the saved cards (and the fast-payment
// system) with their removal, and the auto-renew switch with a line that
// says what the next charge will be. The page talks to the billing API
// itself; every answer is applied only while the page is still open.
#pragma once

#include "core/billing_api.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/layout.h"

#include <QCoro/QCoroTask>

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class AccountFacade;
class AppController;
class RefreshCoalescer;
class ScreenFacade;
class SettingsFacade;
class Strings;

class BillingScreen : public QWidget, public DetailOwnsBack {
    Q_OBJECT
public:
    explicit BillingScreen(AppController& controller, QWidget* parent = nullptr);
    ~BillingScreen() override;

private:
    // The switch's value: the user's choice until a read confirms it, else
    // the last read, else the account's; nothing while none is known.
    std::optional<bool> autoRenew() const;
    // The line under the auto-renew title.
    QString subtitle(const Strings& strings) const;

    // Reads the billing facts; a call while a read runs asks for one more read after it.
    QCoro::Task<> load();
    QCoro::Task<> setAutoRenew(bool wanted);
    // Asks first; removes the method when the user confirms.
    QCoro::Task<> detach(BillingCard card);

    std::optional<QString> token() const;
    BillingApiClient& billing();
    void applyModel();
    QWidget* page(const Strings& s);
    QWidget* methodsPart(const Strings& s);
    QWidget* autoRenewRow(const Strings& s);
    QWidget* trustPart(const Strings& s);
    void startLoad();

    AppController& controller_;
    ScreenFacade& screen_;
    AccountFacade& account_;
    SettingsFacade& settings_;
    std::shared_ptr<BillingApiClient> billing_;
    std::optional<BillingInfo> info_;
    bool loading_ = false;
    bool reloadPending_ = false;
    bool loadFailed_ = false;
    std::optional<bool> autoRenewOverride_;
    bool toggling_ = false;
    int generation_ = 0;
    std::optional<qint64> detaching_;

    QWidget* face_ = nullptr;
    BuiltFrom built_;
    int loads_ = 0;
    RefreshCoalescer* refresh_;
};
