// The basic profile view drawn offscreen from its inputs alone: which parts
// each kind of account gets, the main action, the devices row and the
// urgency of the term figure.
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/g1/g1_profile_view.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/text_label.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

namespace {

AccountInfo accountOf(AccountStatus status, int daysLeft = 0, std::optional<QDateTime> expiry = std::nullopt)
{
    AccountInfo a;
    a.accountId = QStringLiteral("1001");
    a.status = status;
    a.daysLeft = daysLeft;
    a.expiry = std::move(expiry);
    return a;
}

const QDateTime kExpiry(QDate(2026, 1, 20), QTime(12, 0), Qt::UTC);

AppDevice install(const char* os, bool online)
{
    AppDevice d;
    d.publicId = QString::fromLatin1(os);
    d.osName = QString::fromLatin1(os);
    d.appOnline = online;
    return d;
}

struct Shown {
    bool invitation, subscription, billing, mainButton, signOut;
    const char* plan;          // the subscription card's title key (g1 or Strings), or nullptr
    const char* mainLabel;     // Strings key of the main button, or nullptr
};

}  // namespace

TEST(G1ProfileViewTest, PartsByAccount)
{
    const Strings s(AppLanguage::ru);
    AccountInfo activeNoTitle = accountOf(AccountStatus::active, 10, kExpiry);
    AccountInfo expiredTitled = accountOf(AccountStatus::expired, 0, kExpiry);
    expiredTitled.planTitle = QStringLiteral("Личный");
    const struct {
        const char* name;
        std::optional<AccountInfo> account;
        std::optional<QString> email;
        bool wasTrial;
        Shown shown;
        const char* body;   // the card's value key text, when checked
    } cases[] = {
        {"no account", std::nullopt, std::nullopt, false, {true, false, false, false, false, nullptr, nullptr}, nullptr},
        {"anonymous trial", accountOf(AccountStatus::trial, 5, kExpiry), std::nullopt, false,
         {true, true, false, false, false, "g1_trial", nullptr}, nullptr},
        {"active without e-mail", activeNoTitle, QString(), false,
         {true, true, true, false, false, "account_status_active", nullptr}, nullptr},
        {"expired, no trial", expiredTitled, QStringLiteral("u@example.com"), false,
         {false, true, true, true, true, nullptr, "renew"}, "g1_sub_ended_on"},
        {"expired after a trial", accountOf(AccountStatus::expired, 0, kExpiry), QStringLiteral("u@example.com"), true,
         {false, true, true, true, true, "profile_section_subscription", "choose_plan"}, "g1_access_ended_on"},
        {"disabled", accountOf(AccountStatus::disabled), QStringLiteral("u@example.com"), false,
         {false, true, true, true, true, "profile_section_subscription", "plan_block_support"},
         "account_status_disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int support = 0, plan = 0;
        G1ProfileView::Inputs in{.strings = s, .account = c.account, .email = c.email};
        in.deviceName = QStringLiteral("Mac");
        in.osName = QStringLiteral("macOS 14");
        in.signInTitle = QStringLiteral("Войдите");
        in.secondKey = QStringLiteral("profile_create_account");
        in.wasTrial = c.wasTrial;
        in.onSupport = [&support] { ++support; };
        in.onPlan = [&plan] { ++plan; };
        in.onBilling = in.onPayments = in.onDevices = [] {};
        G1ProfileView view(in);
        view.resize(800, 900);
        auto has = [&view](const char* key) { return view.findChild<QWidget*>(key) != nullptr; };
        EXPECT_EQ(has("profile_signin"), c.shown.invitation);
        EXPECT_EQ(has("profile_sub_tile"), c.shown.subscription);
        EXPECT_EQ(has("profile_billing_link"), c.shown.billing);
        EXPECT_EQ(has("g1_profile_renew"), c.shown.mainButton);
        EXPECT_EQ(has("g1_profile_sign_out"), c.shown.signOut);
        if (c.shown.invitation) {
            EXPECT_TRUE(has("profile_device_tile"));
            EXPECT_EQ(has("g1_profile_copy_code"), c.account.has_value());
        }
        if (c.shown.plan) {
            const QString key = QString::fromLatin1(c.shown.plan);
            const QString title = key.startsWith("g1_") ? g1s(s, key) : s.get(key);
            EXPECT_EQ(view.findChild<TextLabel*>("g1_profile_plan")->text(), title);
        }
        if (c.shown.mainLabel) {
            auto* main = view.findChild<KitButton*>("g1_profile_renew");
            EXPECT_EQ(main->label(), s.get(c.shown.mainLabel));
            main->click();
            EXPECT_EQ(support, QString(c.shown.mainLabel) == "plan_block_support" ? 1 : 0);
            EXPECT_EQ(plan, QString(c.shown.mainLabel) == "plan_block_support" ? 0 : 1);
        }
        if (c.body) {
            auto* value = view.findChild<TextLabel*>("profile_link_value");
            ASSERT_NE(value, nullptr);
            const QString key = QString::fromLatin1(c.body);
            const QString text = key.startsWith("g1_") ? g1s(s, key, {{"date", s.date(kExpiry)}}) : s.get(key);
            EXPECT_EQ(value->text(), text);
            EXPECT_EQ(view.findChild<QWidget*>("profile_sub_tile")->property("tinted").toBool(),
                      c.account->status == AccountStatus::expired);
        }
    }
}

TEST(G1ProfileViewTest, TermUrgencyAndDevices)
{
    AccountInfo trial = accountOf(AccountStatus::trial, 3, kExpiry);
    AccountInfo renewing = accountOf(AccountStatus::active, 2, kExpiry);
    renewing.autoRenew = true;
    AccountInfo manual = renewing;
    manual.autoRenew = false;
    EXPECT_TRUE(G1ProfileView::urgent(trial));
    EXPECT_FALSE(G1ProfileView::urgent(renewing));
    EXPECT_TRUE(G1ProfileView::urgent(manual));
    trial.daysLeft = 4;
    EXPECT_FALSE(G1ProfileView::urgent(trial));

    const Strings s(AppLanguage::ru);
    AppDevicesResponse five{{install("A", false), install("B", true), install("C", false), install("", true),
                             install("E", false)}};
    EXPECT_EQ(G1ProfileView::devicesSubtitle(s, five, false),
              "B · " + s.get("device_fallback_name") + " · A · +2");
    EXPECT_EQ(G1ProfileView::devicesSubtitle(s, AppDevicesResponse{}, false), g1s(s, "g1_devices_none"));
    EXPECT_EQ(G1ProfileView::devicesSubtitle(s, std::nullopt, true), s.get("devices_load_failed"));
    EXPECT_FALSE(G1ProfileView::devicesSubtitle(s, std::nullopt, false).has_value());

    // Four of three devices: the value in the warn colour.
    AccountInfo over = accountOf(AccountStatus::expired, 0, kExpiry);
    over.deviceLimit = 3;
    over.devicesUsed = 4;
    G1ProfileView::Inputs in{.strings = s, .account = over, .email = QStringLiteral("u@example.com")};
    in.appDevices = five;
    G1ProfileView view(in);
    auto* value = view.findChild<QWidget*>("profile_devices_summary");
    ASSERT_NE(value, nullptr);
    auto* row = view.findChild<QWidget*>("g1_profile_devices_row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("subtitle").toString(), "B · " + s.get("device_fallback_name") + " · A · +2");
    EXPECT_TRUE(row->property("valueWarn").toBool());
}
