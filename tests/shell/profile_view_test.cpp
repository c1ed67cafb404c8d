// The basic profile view drawn offscreen from its inputs alone: which parts
// each kind of account gets, the main action, the devices row and the
// urgency of the term figure.
#include "ui/design_variants.h"
#include "support/glyph_ink.h"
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

inline namespace shell_profile_view_test {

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

// The colour a widget shows at a point of its own, read from its window's drawing.
QColor pvDrawnAt(QWidget* w, QPoint local)
{
    QWidget* top = w->window();
    return top->grab().toImage().pixelColor(w->mapTo(top, local));
}

// `fg` laid over `bg` by its alpha.
QColor pvOver(const QColor& fg, const QColor& bg)
{
    const double a = fg.alphaF();
    return QColor::fromRgbF(a * fg.redF() + (1 - a) * bg.redF(), a * fg.greenF() + (1 - a) * bg.greenF(),
                            a * fg.blueF() + (1 - a) * bg.blueF());
}

bool pvNear(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether a shown label of `w` draws `text`.
bool pvShowsText(QWidget* w, const QString& text)
{
    for (TextLabel* label : w->findChildren<TextLabel*>())
        if (label->isVisibleTo(w) && label->text() == text && label->height() > 0)
            return true;
    return false;
}

// The bounds of the ink of `colour` (within 40 per channel) in a widget's drawing.
QRect pvInkOf(QWidget* w, const QColor& colour)
{
    QWidget* top = w->window();
    const QImage image = top->grab().toImage();
    const QPoint origin = w->mapTo(top, QPoint());
    QRect bounds;
    for (int y = 0; y < w->height(); ++y)
        for (int x = 0; x < w->width(); ++x) {
            const QColor c = image.pixelColor(origin + QPoint(x, y));
            if (std::abs(c.red() - colour.red()) <= 40 && std::abs(c.green() - colour.green()) <= 40 &&
                std::abs(c.blue() - colour.blue()) <= 40)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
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

}  // namespace shell_profile_view_test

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
            EXPECT_EQ(main->text(), s.get(c.shown.mainLabel));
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
            // Drawn: an ended card takes the error tint, the others the card colour.
            pvShownAt(view, 800);
            QWidget* card = view.findChild<QWidget*>("profile_sub_tile");
            const QColor fill = pvDrawnAt(card, QPoint(int(UiScaleBox::px(card, 8)), card->height() / 2));
            const StatusColors& status = StatusColors::of(card);
            const QColor expected = c.account->status == AccountStatus::expired
                                        ? status.errorBg
                                        : DesignVariants::cardColor(AppTheme::of(card));
            EXPECT_TRUE(pvNear(fill, pvOver(expected, pvDrawnAt(card, QPoint(-4, card->height() / 2)))))
                << fill.name().toStdString();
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
    // The devices row's subtitle: online installs first, three names and "+n";
    // none at all before the list has come.
    const struct {
        std::optional<AppDevicesResponse> apps;
        bool failed;
        std::optional<QString> subtitle;
    } rows[] = {
        {five, false, "B · " + s.get("device_fallback_name") + " · A · +2"},
        {AppDevicesResponse{}, false, g1s(s, "g1_devices_none")},
        {std::nullopt, true, s.get("devices_load_failed")},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& r : rows) {
        G1ProfileView::Inputs in{.strings = s, .account = renewing, .email = QStringLiteral("u@example.com")};
        in.appDevices = r.apps;
        in.appDevicesFailed = r.failed;
        G1ProfileView view(in);
        pvShownAt(view, 640);
        auto* row = view.findChild<QWidget*>("g1_profile_devices_row");
        ASSERT_NE(row, nullptr);
        QStringList texts;
        for (TextLabel* label : row->findChildren<TextLabel*>())
            if (label->isVisibleTo(row) && label->text() != s.get("devices_title"))
                texts << label->text();
        EXPECT_EQ(texts, r.subtitle ? QStringList{*r.subtitle} : QStringList{}) << r.subtitle.value_or("none").toStdString();
    }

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
    EXPECT_TRUE(pvShowsText(row, "B · " + s.get("device_fallback_name") + " · A · +2")) << "the row's subtitle";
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

// The sign-in invitation's button takes the column's width up to 344 px and
// stands centred; the term's unit is drawn muted beside its number unless the
// end is near, when both are in the error colour.
TEST(G1ProfileViewTest, TheMainButtonTakesTheColumnAndTheDaysUnitIsMuted)
{
    const Strings s(AppLanguage::ru);
    for (const int days : {12, 2}) {
        SCOPED_TRACE(days);
        AccountInfo trial = accountOf(AccountStatus::trial, days, kExpiry);
        G1ProfileView::Inputs in{.strings = s, .account = trial, .email = std::nullopt};
        in.signInTitle = QStringLiteral("Войдите");
        in.signInLabel = s.get("auth_sign_in");
        G1ProfileView view(in);
        pvShownAt(view, 900);
        const double u = UiScaleBox::px(&view, 1);
        auto* button = view.findChild<QWidget*>("profile_signin");
        auto* card = view.findChild<QWidget*>("profile_sub_tile");
        ASSERT_TRUE(button && card);
        EXPECT_NEAR(button->width(), std::min(344 * u, double(card->width())), 1) << "as wide as it may be";
        const QPoint a = button->mapTo(&view, QPoint()), b = card->mapTo(&view, QPoint());
        EXPECT_NEAR(a.x() + button->width() / 2.0, b.x() + card->width() / 2.0, 1) << "centred on the column";

        auto* number = view.findChild<QWidget*>("g1_profile_days");
        auto* unit = view.findChild<QWidget*>("g1_profile_days_unit");
        ASSERT_TRUE(number && unit);
        const AppThemeData& theme = AppTheme::of(&view);
        const StatusColors& status = StatusColors::of(&view);
        const bool urgent = days <= 3;
        const QColor numberInk = urgent ? status.error : theme.scheme.onSurface;
        const QColor unitInk = urgent ? status.error : DesignVariants::muted(theme);
        EXPECT_GT(pvPixelsNear(number, numberInk), 20);
        EXPECT_GT(pvPixelsNear(unit, unitInk), 20);
        if (!urgent) {
            EXPECT_LT(pvPixelsNear(unit, theme.scheme.onSurface), pvPixelsNear(unit, unitInk) / 4)
                << "the unit is not in the number's ink";
        }
        // One figure: the unit right after its number on the same baseline.
        const QRect n = pvInkOf(number, numberInk).translated(number->mapTo(&view, QPoint()));
        const QRect w = pvInkOf(unit, unitInk).translated(unit->mapTo(&view, QPoint()));
        // The same figure style on the same line: the two boxes share top and bottom.
        EXPECT_EQ(number->mapTo(&view, QPoint()).y(), unit->mapTo(&view, QPoint()).y());
        EXPECT_EQ(number->height(), unit->height());
        EXPECT_GT(w.left() - n.right(), 6 * u) << "a blank between them";
        EXPECT_LT(w.left() - n.right(), 16 * u);
    }
}

// The support code row of this computer's card: its title stands level with
// the code and the copy button at its end, not at the row's top.
TEST(G1ProfileViewTest, TheSupportCodeRowKeepsItsTitleLevelWithTheCode)
{
    const Strings s(AppLanguage::ru);
    G1ProfileView::Inputs in{.strings = s, .account = accountOf(AccountStatus::trial, 5, kExpiry), .email = std::nullopt};
    in.signInTitle = QStringLiteral("Войдите");
    in.deviceName = QStringLiteral("vm");
    in.osName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    G1ProfileView view(in);
    pvShownAt(view, 800);
    QWidget* title = nullptr;
    for (TextLabel* label : view.findChildren<TextLabel*>())
        if (label->isVisible() && label->text() == s.get("device_support_code"))
            title = label;
    QWidget* code = view.findChild<QWidget*>("profile_support_code");
    ASSERT_TRUE(title && code);
    const QImage image = view.grab().toImage();
    // The middle of the rows of a widget's box that hold ink.
    const auto inkMiddle = [&](QWidget* w) {
        const QRect box(w->mapTo(&view, QPoint()), w->size());
        return drawnMiddleRow(image, box);
    };
    const double a = inkMiddle(title), b = inkMiddle(code);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NEAR(a, b, 2.0);
}
