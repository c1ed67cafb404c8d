// The basic profile view drawn offscreen from its inputs alone: which parts
// each kind of account gets, the main action, the devices row and the
// urgency of the term figure.
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/g1/g1_profile_view.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/text_label.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>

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

// Pixels of a widget drawn near a colour (read from its window's drawing).
int pvPixelsNear(QWidget* w, const QColor& colour)
{
    QWidget* top = w->window();
    const QImage image = top->grab().toImage();
    const QPoint origin = w->mapTo(top, QPoint());
    int n = 0;
    for (int y = 0; y < w->height(); ++y)
        for (int x = 0; x < w->width(); ++x) {
            const QColor c = image.pixelColor(origin + QPoint(x, y));
            n += std::abs(c.red() - colour.red()) <= 40 && std::abs(c.green() - colour.green()) <= 40 &&
                 std::abs(c.blue() - colour.blue()) <= 40;
        }
    return n;
}

void pvShownAt(QWidget& view, double logicalWidth)
{
    view.resize(int(std::round(UiScaleBox::px(&view, logicalWidth))), 1400);
    view.show();
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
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
    pvShownAt(view, 640);
    auto* value = view.findChild<QWidget*>("profile_devices_summary");
    ASSERT_NE(value, nullptr);
    auto* row = view.findChild<QWidget*>("g1_profile_devices_row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("subtitle").toString(), "B · " + s.get("device_fallback_name") + " · A · +2");
    const StatusColors& status = StatusColors::of(value);
    EXPECT_GT(pvPixelsNear(value, status.warn), 5) << "the value is drawn in the warn colour";

    // Three of three: the value in the ordinary ink.
    AccountInfo full = over;
    full.devicesUsed = 3;
    in.account = full;
    G1ProfileView fine(in);
    pvShownAt(fine, 640);
    auto* fineValue = fine.findChild<QWidget*>("profile_devices_summary");
    ASSERT_NE(fineValue, nullptr);
    EXPECT_EQ(pvPixelsNear(fineValue, status.warn), 0);
}

TEST(G1ProfileViewTest, FiguresStandSideBySideFrom440PixelsAndStackBelow)
{
    const Strings s(AppLanguage::ru);
    AccountInfo account = accountOf(AccountStatus::active, 12, kExpiry);
    account.trafficLimitGb = 50;
    for (const std::optional<QString>& email : {std::optional<QString>(), std::optional<QString>("u@example.com")}) {
        SCOPED_TRACE(email.value_or("without e-mail").toStdString());
        G1ProfileView::Inputs in{.strings = s, .account = account, .email = email};
        in.signInTitle = QStringLiteral("Войдите");
        G1ProfileView view(in);
        auto* card = view.findChild<QWidget*>("profile_sub_tile");
        auto* term = view.findChild<QWidget*>("profile_link_value");
        auto* traffic = view.findChild<QWidget*>("g1_profile_traffic");
        ASSERT_TRUE(card && term && traffic);
        for (double width : {900.0, 380.0}) {
            SCOPED_TRACE(width);
            pvShownAt(view, width);
            const double u = UiScaleBox::px(&view, 1);
            const QRect t(term->mapTo(card, QPoint()), term->size());
            const QRect f(traffic->mapTo(card, QPoint()), traffic->size());
            ASSERT_TRUE(term->isVisible() && traffic->isVisible());
            EXPECT_FALSE(t.intersects(f)) << "the figures never overlap";
            const bool sideBySide = card->width() - 44 * u >= 440 * u;
            if (sideBySide) {
                EXPECT_EQ(t.top(), f.top());
                EXPECT_NEAR(f.left() - t.right() - 1, 32 * u, 1);
            } else {
                EXPECT_EQ(t.left(), f.left());
                EXPECT_NEAR(f.top() - t.bottom() - 1, 24 * u, 1);
                EXPECT_EQ(t.width(), f.width());
            }
            EXPECT_EQ(sideBySide, width > 800) << "a wide page has room for both, a narrow one stacks";
            // The card's content keeps its padding from the card's edges.
            const QRect title(view.findChild<QWidget*>("g1_profile_plan")->mapTo(card, QPoint()),
                              view.findChild<QWidget*>("g1_profile_plan")->size());
            EXPECT_GE(title.left(), int(20 * u));
            EXPECT_GE(title.top(), int(16 * u));
            EXPECT_LE(std::max(t.bottom(), f.bottom()), card->height() - int(16 * u));
        }
    }
}
