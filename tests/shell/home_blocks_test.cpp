// The home screen's blocks for something to fix or to know: the error tile
// and its main button, the gate, the action slot's blocks and the header's
// top notices, and the promo card.
#include "support/account_states.h"
#include "support/raise_count.h"
#include "home_fixture.h"
#include "support/notice_tap.h"

#include "core/one_shot_signal.h"
#include "platform/core_location.h"
#include "platform/mac/helper_readiness.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "support/content_reply.h"
#include "support/failure_kinds.h"
#include "support/repair_steps.h"
#include "support/server_list_fakes.h"
#include "tarnwick/build_settings.h"
#include "ui/screens/home_screen.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/veil_fade.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

inline namespace shell_home_blocks_test {

QString text(HomeFixture& f, const char* key)
{
    return f.h->strings().get(QString::fromLatin1(key));
}

void failedWith(HomeFixture& f, CoreFailureKind kind)
{
    failure_kinds::failConnectWith(f.h, kind);
}

// A banner drawn as a one-line bar: its title ends in the bar's "more" mark.
bool drawnAsBar(const NoticeBanner& banner)
{
    return banner.findChild<QWidget*>(QStringLiteral("notice_bar_more")) != nullptr;
}

// The title the banner draws, or none for a banner drawn without one.
std::optional<QString> shownTitle(const NoticeBanner* notice)
{
    auto* title = notice->findChild<TextLabel*>(QStringLiteral("notice_banner_title"));
    return title ? std::optional<QString>(title->text()) : std::nullopt;
}

// The label of the banner's action button, or none while it offers no action.
std::optional<QString> shownActionLabel(const NoticeBanner* notice)
{
    for (const char* name : {"notice_banner_action", "notice_bar_action"})
        if (auto* button = notice->findChild<KitButton*>(QLatin1String(name)))
            return button->text();
    return std::nullopt;
}

// Lays the tile out at its width and shows it.
void showTile(ErrorTile& tile)
{
    tile.resize(700, tile.sizeHint().height());
    tile.show();
    QApplication::processEvents();
}

// The texts of the buttons the tile draws.
QStringList shownButtonTexts(const QWidget* tile)
{
    QStringList shown;
    for (QAbstractButton* b : tile->findChildren<QAbstractButton*>())
        if (b->isVisible())
            shown << b->text();
    return shown;
}

}  // namespace shell_home_blocks_test

// ---- the error block's main button ----------------------------------------------------------------

struct ErrorRow {
    const char* name;
    std::function<void(HomeFixture&)> setup;
    const char* textKey;   // the main button's text
    const char* key;       // its key; empty: none
    bool locationTitle;
};

class ErrorBlockRows : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorBlockRows, PicksTheButtonThatCanHelp)
{
    const ErrorRow& row = GetParam();
    HomeFixture f;
    row.setup(f);
    const ErrorBlockModel m = errorBlockOf(f.h.controller());
    EXPECT_EQ(m.mainText, text(f, row.textKey));
    EXPECT_EQ(m.mainKey, QString::fromLatin1(row.key));
    EXPECT_EQ(m.locationTitle.has_value(), row.locationTitle);
    if (row.locationTitle) {
        EXPECT_TRUE(m.locationTitle->contains(locationName(f.h.controller(), QStringLiteral("de"))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Home, ErrorBlockRows,
    ::testing::Values(
        // A chosen location that timed out is named and the automatic location offered.
        ErrorRow{"chosenTimedOut",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::timeout);
                 },
                 "loc_connect_auto", "home_error_location_auto", true},
        // The same failure after the session already fell back: a plain retry, no title.
        ErrorRow{"afterSessionFallback",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     f.h.locations().fallBackForSession(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::timeout);
                 },
                 "connect_retry", "home_error_retry", false},
        ErrorRow{"automaticTimedOut", [](HomeFixture& f) { failedWith(f, CoreFailureKind::timeout); },
                 "connect_retry", "home_error_retry", false},
        // No kind recorded: the machine's error text is classified instead.
        ErrorRow{"settingsFromErrorText",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     f.error(QStringLiteral("adapter_rescue_state_invalid cause=read_failed"));
                     ASSERT_FALSE(f.h->lastFailureKind());
                 },
                 "settings_reset_action", "home_error_settings_reset", false},
        // A failure on this machine at a chosen location: a plain retry, the location not blamed.
        ErrorRow{"adapterStreak4",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::adapterNotReady);
                     f.h.setAdapterStreak(4);
                 },
                 "connect_retry", "home_error_retry", false},
        ErrorRow{"systemRefusesAtAChosenLocation",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::wfpUnavailable);
                 },
                 "connect_retry", "home_error_retry", false},
        ErrorRow{"foreignVpnAtAChosenLocation",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::foreignVpn);
                 },
                 "connect_retry", "home_error_retry", false},
        // The server did not answer at a chosen location: that location is named.
        ErrorRow{"chosenUnreachable",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::serverUnreachable);
                 },
                 "loc_connect_auto", "home_error_location_auto", true},
        ErrorRow{"adapterStreak5",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::adapterNotReady);
                     f.h.setAdapterStreak(5);
                 },
                 "sys_check_open", "home_error_adapter_hard_action", false},
        ErrorRow{"coreMissingNoRelease",
                 [](HomeFixture& f) {
                     repair_steps::repairEndingIn(f.h, RepairPrepareOutcome::noRelease);
                     failedWith(f, CoreFailureKind::coreMissing);
                 },
                 "sys_action_reinstall", "home_error_repair_site", false},
        ErrorRow{"coreMissingCheckFailed",
                 [](HomeFixture& f) {
                     repair_steps::repairEndingIn(f.h, RepairPrepareOutcome::checkFailed);
                     failedWith(f, CoreFailureKind::coreMissing);
                 },
                 "repair_action", "home_error_repair", false},
        // Retrying cannot help and nothing is missing: the system check, without a key.
        ErrorRow{"notElevated",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     failedWith(f, CoreFailureKind::notElevated);
                 },
                 "sys_check_open", "", false},
        ErrorRow{"accessDeniedSuspended",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     f.block(SubscriptionBlockKind::suspended);
                     failedWith(f, CoreFailureKind::timeout);
                 },
                 "plan_block_support", "home_error_access_action", false},
        ErrorRow{"accessDeniedTrialEnded",
                 [](HomeFixture& f) {
                     f.block(SubscriptionBlockKind::trialEnded);
                     f.error();
                 },
                 "choose_plan", "home_error_access_action", false},
        ErrorRow{"renewalOfAPaidPlan",
                 [](HomeFixture& f) {
                     f.h.restoreChosenLocation(QStringLiteral("de"));
                     f.setAccount(AccountStatus::expired, 0);
                     f.error();
                 },
                 "renew", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure text tells the user which button to press: drawn in a shown
// tile, it names the retry button only where that button is drawn, and the
// button it names instead is one the tile shows.
TEST(ErrorBlock, TheTextNamesOnlyAButtonTheTileShows)
{
    struct Case {
        const char* name;
        CoreFailureKind kind;
        bool chosenLocation;
    };
    const Case cases[] = {
        {"helperMissing", CoreFailureKind::driverUnsupported, false},
        {"notElevated", CoreFailureKind::notElevated, true},
        {"foreignVpnAtAChosenLocation", CoreFailureKind::foreignVpn, true},
        {"systemRefusesAtAChosenLocation", CoreFailureKind::wfpUnavailable, true},
        {"helperBusyAutomatic", CoreFailureKind::helperUnresponsive, false},
    };
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (language == AppLanguage::en ? " en" : " ru"));
            HomeFixture f;
            f.h.controller().setLanguage(language);
            if (c.chosenLocation)
                f.h.restoreChosenLocation(QStringLiteral("de"));
            failedWith(f, c.kind);
            const QString main = errorBlockOf(f.h.controller()).mainText;
            const QString raw = errorLabel(f.h.controller());
            ErrorTile tile(f.h.controller(), f.hooks(), 700);
            showTile(tile);
            auto* drawn = tile.findChild<TextLabel*>("home_error_text");
            ASSERT_TRUE(drawn && drawn->isVisible());
            const QStringList shown = shownButtonTexts(&tile);
            const QString retry = f.h->strings().get(QStringLiteral("connect_retry"));
            const auto namesRetry = [&retry](const QString& text) {
                return text.contains(QStringLiteral("«") + retry + QStringLiteral("»")) ||
                       text.contains(QStringLiteral("“") + retry + QStringLiteral("”")) ||
                       text.contains(QStringLiteral("Retry")) || text.contains(QStringLiteral(" Try again"));
            };
            const QString text = drawn->text();
            if (namesRetry(text)) {
                EXPECT_TRUE(shown.contains(retry)) << text.toStdString();
            }
            // Where the failure's own text points at retry, the tile points at the button it shows instead.
            ASSERT_TRUE(shown.contains(main)) << main.toStdString() << " among " << shown.join('|').toStdString();
            ASSERT_TRUE(namesRetry(raw)) << "the case no longer tests a retry text";
            EXPECT_TRUE(text.contains(main)) << text.toStdString();
        }
    }
}

// A helper without its rights, or not running at all, is not fixed by the
// retry and password its failure text asks for: with the system check as the
// main button the tile says what that button shows, not "press ... and enter
// the administrator password".
TEST(ErrorBlock, AHelperFailureSendsTheUserToTheSystemCheckInWords)
{
    const std::pair<CoreFailureKind, const char*> cases[] = {
        {CoreFailureKind::notElevated, "error_tile_not_elevated"},
        {CoreFailureKind::driverUnsupported, "error_tile_driver_missing"},
    };
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        for (const auto& [kind, key] : cases) {
            SCOPED_TRACE(std::string(key) + (language == AppLanguage::en ? " en" : " ru"));
            HomeFixture f;
            f.h.controller().setLanguage(language);
            f.h.restoreChosenLocation(QStringLiteral("de"));
            failedWith(f, kind);
            ErrorTile tile(f.h.controller(), f.hooks(), 700);
            showTile(tile);
            const Strings strings = f.h->strings();
            const QString open = strings.get(QStringLiteral("sys_check_open"));
            auto* main = tile.findChild<QAbstractButton*>(QStringLiteral("home_error_main"));
            ASSERT_TRUE(main && main->isVisible());
            EXPECT_EQ(main->text(), open);
            auto* drawn = tile.findChild<TextLabel*>(QStringLiteral("home_error_text"));
            ASSERT_TRUE(drawn && drawn->isVisible());
            EXPECT_EQ(drawn->text(), strings.fill(QString::fromUtf8(key), QStringLiteral("label"), open));
            EXPECT_FALSE(drawn->text().contains(strings.get(QStringLiteral("connect_retry"))));
        }
    }
}

// A press with the helper or the core missing shows the tile on the next
// turn, in the system check's words, with the check's own remedy as its
// button: the check itself for the helper, the repair the check offers for
// a missing core.
TEST(ErrorBlock, ADialPressWithAPartMissingShowsItAndOffersTheSystemCheck)
{
    const Strings ru(AppLanguage::ru);
    const struct {
        MissingForConnect missing;
        QString text;
        const char* button;
        const char* buttonText;
        const char* opens;
    } cases[] = {
        {MissingForConnect::helper,
         ru.get(QStringLiteral("error_helper_not_running")),
         "home_error_main", "sys_check_open", "systemCheck"},
        {MissingForConnect::core, ru.fill("error_core_not_installed", "path", expectedCorePath()), "home_error_repair",
         "repair_action", nullptr},
    };
    for (const auto& [missing, expected, button, buttonText, opens] : cases) {
        HomeFixture f;
        f.h.core->missing = missing;
        QCoro::Task<> press = facadeOf<ConnectionFacade>(f.h.controller()).toggleConnection();
        QApplication::processEvents();
        ErrorTile tile(f.h.controller(), f.hooks(), 700);
        tile.resize(700, tile.sizeHint().height());
        tile.show();
        QApplication::processEvents();
        auto* drawn = tile.findChild<TextLabel*>(QStringLiteral("home_error_text"));
        ASSERT_TRUE(drawn && drawn->isVisible());
        EXPECT_EQ(drawn->text(), expected);
        EXPECT_FALSE(drawn->text().contains(ru.get(QStringLiteral("connecting_first_time"))));
        auto* main = tile.findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(main && main->isVisible()) << button;
        EXPECT_EQ(main->text(), ru.get(QString::fromLatin1(buttonText)));
        if (opens) {
            main->click();
            EXPECT_EQ(f.opened, QStringList{QString::fromLatin1(opens)});
        }
        f.h.run(std::move(press));
    }
}

// Every failure kind, with and without a chosen location, in both
// languages: a button the drawn text names in quotes is one the tile shows.
TEST(ErrorBlock, EveryFailureTextNamesOnlyButtonsTheTileShows)
{
    static const QRegularExpression quoted(QStringLiteral("«([^»]+)»|“([^”]+)”|\"([^\"]+)\""));
    QStringList wrong;
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        for (int k = int(CoreFailureKind::notElevated); k <= int(CoreFailureKind::unknown); ++k) {
            for (const bool chosen : {false, true}) {
                const auto kind = CoreFailureKind(k);
                HomeFixture f;
                f.h.controller().setLanguage(language);
                if (chosen)
                    f.h.restoreChosenLocation(QStringLiteral("de"));
                failedWith(f, kind);
                ErrorTile tile(f.h.controller(), f.hooks(), 700);
                showTile(tile);
                auto* drawn = tile.findChild<TextLabel*>("home_error_text");
                if (!drawn || !drawn->isVisible())
                    continue;
                const QStringList shown = shownButtonTexts(&tile);
                const QString text = drawn->text();
                for (auto it = quoted.globalMatch(text); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    QString named = m.captured(1);
                    if (named.isEmpty())
                        named = m.captured(2);
                    if (named.isEmpty())
                        named = m.captured(3);
                    // Quoted words that name no button of the app (a folder, a setting) are left alone.
                    const Strings strings = f.h->strings();
                    bool aButton = false;
                    for (const char* key : {"connect_retry", "sys_check_open", "loc_connect_auto", "repair_action",
                                            "sys_action_reinstall", "settings_reset_action", "connect_cancel",
                                            "renew", "choose_plan", "plan_block_support"})
                        aButton = aButton || strings.get(QString::fromLatin1(key)) == named;
                    if (aButton && !shown.contains(named))
                        wrong << QStringLiteral("%1 %2%3: \"%4\" over %5")
                                     .arg(coreFailureKindName(kind), chosen ? "chosen " : "",
                                          language == AppLanguage::en ? "en" : "ru", text, shown.join('|'));
                }
            }
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join('\n').toStdString();
}

// The texts of a stopped series ask for a press of the retry button: the
// tile puts the label of its own main button in their place, the retry
// button's own label included ("Try again" where the English text says "Retry").
TEST(ErrorBlock, AStoppedSeriesNamesTheMainButtonByItsLabel)
{
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        for (const char* key : {"error_connect_budget", "error_reconnect_loop"}) {
            for (const bool chosen : {false, true}) {
                SCOPED_TRACE(std::string(key) + (chosen ? " chosen" : "") + (language == AppLanguage::en ? " en" : " ru"));
                HomeFixture f;
                f.h.controller().setLanguage(language);
                if (chosen)
                    f.h.restoreChosenLocation(QStringLiteral("de"));
                f.error(QStringLiteral("verify: all_nodes_failed"));
                f.h.drain();
                f.h.session().setErrorKey(QString::fromLatin1(key));
                ErrorTile tile(f.h.controller(), f.hooks(), 700);
                showTile(tile);
                auto* drawn = tile.findChild<TextLabel*>("home_error_text");
                ASSERT_TRUE(drawn && drawn->isVisible());
                const QString main = errorBlockOf(f.h.controller()).mainText;
                ASSERT_TRUE(shownButtonTexts(&tile).contains(main));
                const QString quoted = language == AppLanguage::en ? QStringLiteral("“%1”") : QStringLiteral("«%1»");
                EXPECT_TRUE(drawn->text().contains(quoted.arg(main)))
                    << drawn->text().toStdString() << " over " << main.toStdString();
            }
        }
    }
}

TEST(ErrorBlock, MissingCoreWithoutAReleaseSaysSoAndOpensTheDownloadPage)
{
    HomeFixture f;
    repair_steps::repairEndingIn(f.h, RepairPrepareOutcome::noRelease);
    failedWith(f, CoreFailureKind::coreMissing);
    ErrorTile tile(f.h.controller(), f.hooks(), 700);
    EXPECT_EQ(tile.findChild<TextLabel*>("home_error_text")->text(), text(f, "repair_failed_server"));
    tile.findChild<QAbstractButton*>("home_error_repair_site")->click();
    EXPECT_EQ(f.opened, QStringList{QStringLiteral("url:") + QString::fromUtf8(build_settings::kDownloadPage)});
}

TEST(ErrorBlock, RepairButtonIsDisabledWhileARepairRuns)
{
    HomeFixture f;
    const auto running = repair_steps::repairLeftRunning(f.h);
    failedWith(f, CoreFailureKind::coreMissing);
    ErrorTile tile(f.h.controller(), f.hooks(), 700);
    EXPECT_FALSE(tile.findChild<QAbstractButton*>("home_error_repair")->isEnabled());
}

TEST(ErrorBlock, AccessDeniedWhileSuspendedOpensTheSupportTab)
{
    HomeFixture f;
    f.block(SubscriptionBlockKind::suspended);
    f.error();
    ErrorTile tile(f.h.controller(), f.hooks(), 700);
    const RaiseCount before(f.h->supportTabSignal());
    auto* button = tile.findChild<QAbstractButton*>("home_error_access_action");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), text(f, "plan_block_support"));
    button->click();
    EXPECT_EQ(before.count(), 1);
}

TEST(ErrorBlock, SupportLinkOpensTheSupportTab)
{
    HomeFixture f;
    f.error();
    ErrorTile tile(f.h.controller(), f.hooks(), 500);
    const RaiseCount before(f.h->supportTabSignal());
    tile.findChild<QAbstractButton*>("home_error_support")->click();
    EXPECT_EQ(before.count(), 1);
}

// ---- the settings reset ----------------------------------------------------------------------------

struct ResetFixture : HomeFixture {
    QWidget window;
    MessageHost* host = MessageHost::install(&window, h.clock.timerFactory());

    ResetFixture()
    {
        h.storage->failing << QStringLiteral("remove settings");
        error(QStringLiteral("adapter_rescue_state_invalid cause=read_failed"));
        window.resize(800, 600);
    }
};

TEST(ErrorBlock, FailedResetShowsItsMessageForTenSeconds)
{
    ResetFixture f;
    auto* tile = new ErrorTile(f.h.controller(), f.hooks(), 700, &f.window);
    f.window.show();
    tile->findChild<QAbstractButton*>("home_error_settings_reset")->click();
    f.h.drain();
    QApplication::processEvents();
    ASSERT_TRUE(f.host->current());
    EXPECT_TRUE(isSnackBar(f.host->current())) << "the window's one bar";
    auto* message = f.host->current()->findChild<TextLabel*>("settings_reset_failed_text");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), text(f, "settings_reset_failed"));
    f.h.advance(9'999ms);
    EXPECT_TRUE(f.host->current());
    f.h.advance(1ms);
    QApplication::processEvents();
    EXPECT_FALSE(f.host->current());
}

TEST(ErrorBlock, FailedResetShowsNothingWhenTheViewWentMeanwhile)
{
    ResetFixture f;
    OneShotSignal release;
    f.h.storage->park = QStringLiteral("remove settings");
    f.h.storage->parkRelease = &release;
    auto* tile = new ErrorTile(f.h.controller(), f.hooks(), 700, &f.window);
    f.window.show();
    tile->findChild<QAbstractButton*>("home_error_settings_reset")->click();
    QApplication::processEvents();
    ASSERT_TRUE(f.h.storage->parked);
    delete tile;
    release.fire();
    f.h.drain();
    QApplication::processEvents();
    EXPECT_FALSE(f.host->current());
}

// ---- the gate ----------------------------------------------------------------------------------------

struct GateCase {
    const char* name;
    PlanBlockKind kind;
    std::optional<QString> sub;
    const char* titleKey;   // empty: the model's title
    const char* lineKey;    // empty: the model's sub
};

class GateLines : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateLines, TitleAndLinePerKind)
{
    const GateCase& c = GetParam();
    HomeFixture f;
    PlanBlockModel m;
    m.kind = c.kind;
    m.title = QStringLiteral("Model title");
    m.status = c.sub;
    const Strings s = f.h->strings();
    GateBlock gate(m, s, {});
    EXPECT_EQ(gate.findChild<TextLabel*>("home_gate_title")->text(),
              *c.titleKey ? s.get(QString::fromLatin1(c.titleKey)) : m.title);
    EXPECT_EQ(gate.findChild<QLabel*>("home_gate_line")->text(),
              *c.lineKey ? s.get(QString::fromLatin1(c.lineKey)) : *c.sub);
}

INSTANTIATE_TEST_SUITE_P(
    Home, GateLines,
    ::testing::Values(
        GateCase{"e1", PlanBlockKind::e1, std::nullopt, "plan_block_expired", "home_gate_back_after_pay"},
        GateCase{"e2", PlanBlockKind::e2, QStringLiteral("ignored"), "home_gate_trial_ended",
                 "home_gate_back_after_pay"},
        GateCase{"e3WithServerText", PlanBlockKind::e3, QStringLiteral("Your access was revoked"), "", ""},
        GateCase{"e3WithoutServerText", PlanBlockKind::e3, std::nullopt, "", "plan_block_denied_sub"},
        GateCase{"e4", PlanBlockKind::e4, std::nullopt, "home_gate_paywall", "home_gate_back_after_pay"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GateBlock, CallToActionAndSignInRunTheirActions)
{
    HomeFixture f;
    PlanBlockModel m;
    m.kind = PlanBlockKind::e2;
    m.action = PlanAction::checkout;
    m.secondaryText = QStringLiteral("I have an account");
    m.secondaryAction = PlanAction::auth;
    QList<PlanAction> taken;
    GateBlock gate(m, f.h->strings(), [&](PlanAction a) { taken << a; });
    auto* cta = gate.findChild<QAbstractButton*>("home_gate_cta");
    EXPECT_EQ(cta->text(), text(f, "choose_plan"));   // the model has no text of its own
    EXPECT_EQ(cta->size(), QSize(344, 48));
    cta->click();
    gate.findChild<QAbstractButton*>("home_gate_sign_in")->click();
    EXPECT_EQ(taken, (QList<PlanAction>{PlanAction::checkout, PlanAction::auth}));

    m.secondaryAction = PlanAction::plans;   // a link that is not a sign-in is not offered
    GateBlock other(m, f.h->strings(), {});
    EXPECT_FALSE(other.findChild<QAbstractButton*>("home_gate_sign_in"));
}

// ---- the action slot ----------------------------------------------------------------------------------

TEST(ActionSlotView, EachKindShowsItsBlock)
{
    struct {
        const char* name;
        std::function<void(HomeFixture&)> setup;
        ActionKind kind;
        const char* contentKey;
        double topGap;
    } cases[] = {
        {"trialError", [](HomeFixture& f) { refuseTrial(f.h); },
         ActionKind::trialError, "home_retry_block", 16},
        {"subRefreshFailed", [](HomeFixture& f) { f.h.failSubscription(QStringLiteral("x")); },
         ActionKind::subRefreshFailed, "home_retry_block", 16},
        {"blocked",
         [](HomeFixture& f) {
             EnvReport report;
             report.checkedAt = f.now;
             report.freeMb = 1;
             f.h.collectEnv(report);
         },
         ActionKind::blocked, "home_blocked_hint", 16},
        {"none", [](HomeFixture&) {}, ActionKind::none, "", 0},
    };
    for (const auto& c : cases) {
        HomeFixture f;
        c.setup(f);
        // The slot takes the kind the controller's state gives at its making.
        EXPECT_EQ(ActionSlot::kindOf(f.h.controller()), c.kind) << c.name;
        ActionSlot slot(f.h.controller(), f.hooks());
        // What the slot holds: its one child, or nothing.
        const QList<QWidget*> held = slot.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (*c.contentKey) {
            ASSERT_EQ(held.size(), 1) << c.name;
            QWidget* content = held.first();
            EXPECT_EQ(content->objectName(), QString::fromLatin1(c.contentKey)) << c.name;
            // Laid out: the content stands the gap below the slot's top, and the slot asks for it.
            slot.resize(400, slot.heightForWidth(400));
            slot.show();
            QApplication::processEvents();
            EXPECT_EQ(content->y(), c.topGap) << c.name;
            EXPECT_EQ(slot.heightForWidth(400) - content->height(), c.topGap) << c.name;
        } else {
            EXPECT_TRUE(held.isEmpty()) << c.name;
            EXPECT_EQ(slot.heightForWidth(400), 0) << c.name;
        }
    }
}

TEST(ActionSlotView, SubscriptionRetryButtonIsKeyed)
{
    HomeFixture f;
    f.h.failSubscription(QStringLiteral("x"));
    ActionSlot slot(f.h.controller(), f.hooks());
    auto* button = slot.findChild<QAbstractButton*>("home_sub_retry");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), text(f, "connect_retry"));
    EXPECT_EQ(slot.findChild<TextLabel*>("home_retry_message")->text(), text(f, "sub_refresh_failed"));
}

TEST(ActionSlotView, TrialRetryConnectsWithTheManualSource)
{
    HomeFixture f;
    refuseTrial(f.h);
    // A connect that is refused names its source in the log.
    restoreSignedIn(f.h, QStringLiteral("token-1"),
                    QStringLiteral(R"({"accountId": 7, "status": "active", "daysLeft": 20, "payEmailAfter": true})"));
    ASSERT_EQ(ActionSlot::kindOf(f.h.controller()), ActionKind::trialError);
    ActionSlot slot(f.h.controller(), f.hooks());
    EXPECT_EQ(slot.findChild<TextLabel*>("home_retry_message")->text(), text(f, "trial_err_generic"));
    slot.findChild<QAbstractButton*>("home_retry_button")->click();
    f.h.drain();
    EXPECT_TRUE(f.h.logTexts().join('\n').contains("connect refused — email required after payment (manual)"))
        << f.h.logTexts().join('\n').toStdString();
}

TEST(ActionSlotView, LongMessagesStopAtTwoLinesWithAnEllipsis)
{
    HomeFixture f;
    refuseTrial(f.h);
    ActionSlot slot(f.h.controller(), f.hooks());
    auto* message = slot.findChild<TextLabel*>("home_retry_message");
    ASSERT_TRUE(message);
    // The trial's error in a width that would need four lines for it.
    const int width = message->fontMetrics().horizontalAdvance(text(f, "trial_err_generic")) / 4;
    const QStringList lines = message->shownLines(width);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // The hint box keeps the same limit; a short text stays whole on one line.
    const QString longText = QStringLiteral("The trial could not be started this time ").repeated(8).trimmed();
    FirstConnectHint longHint(longText);
    EXPECT_EQ(longHint.findChild<TextLabel*>("home_hint_text")->shownLines(200).size(), 2);
    FirstConnectHint shortHint(text(f, "connecting_first_time").left(10));
    EXPECT_EQ(shortHint.findChild<TextLabel*>("home_hint_text")->shownLines(400),
              QStringList{text(f, "connecting_first_time").left(10).trimmed()});
}

TEST(ActionSlotView, BlockedHintOpensTheSystemCheck)
{
    HomeFixture f;
    BlockedHint hint(f.h.controller(), f.hooks());
    EXPECT_EQ(hint.findChild<QLabel*>("home_blocked_text")->text(), text(f, "sys_check_blocked"));
    hint.findChild<QAbstractButton*>("home_blocked_open")->click();
    EXPECT_EQ(f.opened, QStringList{"systemCheck"});
}

// ---- the subscription retry ----------------------------------------------------------------------------

inline namespace shell_home_blocks_test {

void withPanel(HomeFixture& f, std::function<FetchResult(const QUrl&)> panel)
{
    f.h.heartbeat().subRev = 7;
    f.h.panel = std::move(panel);
    SeededSession seed;
    seed.subUrl = QStringLiteral("https://panel.example.com/sub/abc");
    holdSession(f.h, seed);
}

}  // namespace shell_home_blocks_test

TEST(RetrySubscription, EndsQuietlyOnASubscriptionFailure)
{
    HomeFixture f;
    int fetches = 0;
    withPanel(f, [&fetches](const QUrl&) -> FetchResult {
        ++fetches;
        throw SubscriptionException(QStringLiteral("fetch timeout"));
    });
    EXPECT_NO_THROW(f.h.run(retrySubscription(&f.h.controller())));
    // The retry did ask the panel.
    EXPECT_GT(fetches, 0);
}

QCoro::Task<> failingWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return;
}

TEST(RetrySubscription, PassesOtherErrorsOn)
{
    HomeFixture f;
    EXPECT_THROW(f.h.run(quietOnSubscriptionFailure(failingWith(std::make_exception_ptr(std::runtime_error("disk"))))),
                 std::runtime_error);
    EXPECT_NO_THROW(f.h.run(quietOnSubscriptionFailure(
        failingWith(std::make_exception_ptr(SubscriptionBlocked(SubscriptionBlockKind::expired, "x", std::nullopt))))));
}

// ---- top notices -------------------------------------------------------------------------------------------

inline namespace shell_home_blocks_test {

NoticeBanner* noticeOf(HomeFixture& f, ActionKind kind, QWidget* parent)
{
    return qobject_cast<NoticeBanner*>(ActionSlot::noticeOf(f.h.controller(), f.hooks(), kind, parent));
}

// Presses the notice's action button, in whichever layout the notice shows it.
void pressAction(const NoticeBanner* notice)
{
    auto* button = notice->findChild<QAbstractButton*>(QStringLiteral("notice_banner_action"));
    if (!button)
        button = notice->findChild<QAbstractButton*>(QStringLiteral("notice_bar_action"));
    ASSERT_TRUE(button);
    button->click();
}

}  // namespace shell_home_blocks_test

TEST(TopNotices, BrowserPolicyShowsItsTextsAndOpensTheSystemCheck)
{
    HomeFixture f;
    f.h.findBrowserHolder(BrowserProxyHolder::policy);
    QWidget parent;
    NoticeBanner* notice = noticeOf(f, ActionKind::browserExt, &parent);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->objectName(), "home_browser_ext");
    EXPECT_EQ(shownNoticeTone(notice), NoticeTone::warn);
    EXPECT_EQ(shownTitle(notice), text(f, "browser_ext_home_policy"));
    EXPECT_EQ(noticeBannerText(notice), text(f, "browser_ext_home_policy_sub"));
    EXPECT_EQ(shownActionLabel(notice), text(f, "browser_ext_home_policy_action"));
    // Without a direct launch the system check opens at once.
    ASSERT_FALSE(f.h->browserExtDirectLaunchAvailable());
    pressAction(notice);
    f.h.drain();
    EXPECT_EQ(f.opened, QStringList{"systemCheck"});
}

TEST(TopNotices, BrowserExtensionWithoutADirectPageOpensTheSystemCheckWithoutABrowser)
{
    HomeFixture f;
    f.h.findBrowserHolder(BrowserProxyHolder::extension);
    QWidget parent;
    NoticeBanner* notice = noticeOf(f, ActionKind::browserExt, &parent);
    ASSERT_TRUE(notice);
    EXPECT_EQ(shownTitle(notice), text(f, "browser_ext_home"));
    EXPECT_EQ(shownActionLabel(notice), text(f, "browser_ext_home_action"));
    // Only an extension's own page opens directly; the extensions list never does, so the
    // launch is not tried, no click is recorded and the system check takes over.
    ASSERT_FALSE(f.h->browserExtDirectLaunchAvailable());
    pressAction(notice);
    f.h.drain();
    EXPECT_EQ(f.opened, QStringList{"systemCheck"});
    EXPECT_TRUE(f.clicks().isEmpty());
    EXPECT_TRUE(f.h.logTexts().filter("src=home").isEmpty()) << f.h.logTexts().join('\n').toStdString();
}

TEST(TopNotices, TelegramNoticeOpensTheTabWhenTheServerHasThePage)
{
    HomeFixture f;
    const Json reply = {{"rev", 1},
                        {"docs", {{"tg", {{"id", "tg"}, {"ver", 1}, {"title", "Telegram"},
                                          {"blocks", Json::array({Json{{"kind", "text"}, {"text", "Page"}}})}}}}}};
    ASSERT_TRUE(adoptContentReply(f.h, QString::fromStdString(reply.dump())));
    QWidget parent;
    NoticeBanner* notice = noticeOf(f, ActionKind::telegramProxy, &parent);
    ASSERT_TRUE(notice);
    EXPECT_EQ(shownNoticeTone(notice), NoticeTone::info);
    EXPECT_EQ(shownTitle(notice), text(f, "tg_proxy_home"));
    EXPECT_EQ(noticeBannerText(notice),
              f.h->strings().fill("tg_proxy_home_sub", "section", QStringLiteral("Telegram")));
    const RaiseCount before(f.h->tgTabSignal());
    pressAction(notice);
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(f.clicks(), QStringList{"home_tg_proxy_enable"});
}

TEST(TopNotices, TelegramNoticeWithoutThePageOpensThePathDialog)
{
    HomeFixture f;
    QWidget parent;
    NoticeBanner* notice = noticeOf(f, ActionKind::telegramProxy, &parent);
    ASSERT_TRUE(notice);
    EXPECT_EQ(shownTitle(notice), text(f, "tg_proxy_home_off"));
    EXPECT_EQ(shownActionLabel(notice), text(f, "tg_proxy_home_off_action"));
    const RaiseCount before(f.h->tgTabSignal());
    pressAction(notice);
    EXPECT_EQ(before.count(), 0);
    auto* dialog = parent.window()->findChild<NoticeDialog*>("tg_proxy_dialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), text(f, "tg_proxy_home_off"));
    EXPECT_EQ(shownDialogTone(dialog), G3Tone::brand);
    auto* path = dialog->findChild<NoticePath*>();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->path(), text(f, "tg_proxy_path"));
    EXPECT_EQ(path->separator(), "→");
    const QList<KitButton*> buttons = noticeDialogButtons(dialog);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), text(f, "tg_proxy_close"));
    dialog->close();
}

TEST(TopNotices, SubscriptionNoticeToneAndAction)
{
    struct {
        const char* name;
        bool ended, autorenew;
        NoticeTone tone;
        std::optional<PlanAction> action;
    } cases[] = {
        {"endedPaid", true, false, NoticeTone::danger, PlanAction::renew},
        {"expiringWithAutoRenew", false, true, NoticeTone::warn, std::nullopt},
        {"expiringPaid", false, false, NoticeTone::warn, PlanAction::renew},
    };
    for (const auto& c : cases) {
        HomeFixture f;
        f.setAccount(AccountStatus::active, 3);
        ServiceNotice n;
        n.id = QStringLiteral("n1");
        n.kind = c.ended ? ServiceNoticeKind::subscriptionEnded : ServiceNoticeKind::subscriptionExpiring;
        n.autorenew = c.autorenew;
        n.accessUntil = QDateTime::currentDateTimeUtc().addDays(c.ended ? -1 : 2);
        f.h.rememberSubNotice(n);
        QWidget parent;
        NoticeBanner* notice = noticeOf(f, ActionKind::subNotice, &parent);
        ASSERT_TRUE(notice) << c.name;
        EXPECT_EQ(notice->objectName(), "home_sub_notice");
        EXPECT_EQ(shownNoticeTone(notice), c.tone) << c.name;
        EXPECT_EQ(shownActionLabel(notice).has_value(), c.action.has_value()) << c.name;
        if (c.action) {
            EXPECT_EQ(shownActionLabel(notice), text(f, "renew")) << c.name;
            pressAction(notice);
            EXPECT_EQ(f.clicks(), QStringList{"renew"}) << c.name;
        }
    }
}

TEST(TopNotices, SessionFallbackStaysInTheSlotWhileASubscriptionNoticeTakesTheHeader)
{
    HomeFixture f;
    f.setAccount(AccountStatus::active, 3);
    f.connected();
    f.h.restoreChosenLocation(QStringLiteral("de"));
    f.h.locations().fallBackForSession(QStringLiteral("de"));
    f.h.noteServedLocation(ServedLocation{QStringLiteral("nl"), std::nullopt});
    ServiceNotice n;
    n.id = QStringLiteral("n1");
    n.accessUntil = QDateTime::currentDateTimeUtc().addDays(2);
    f.h.rememberSubNotice(n);
    ASSERT_EQ(ActionSlot::kindOf(f.h.controller()), ActionKind::subNotice);

    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 800);
    screen.show();
    QApplication::processEvents();
    auto* header = screen.findChild<HeaderSlot*>();
    ASSERT_TRUE(header);
    // The titled notice in the header is a bar; its details record which notice was read.
    auto* bar = header->findChild<NoticeBanner*>("home_sub_notice");
    ASSERT_TRUE(bar && bar->isVisibleTo(&screen) && drawnAsBar(*bar));
    ASSERT_EQ(bar->focusPolicy(), Qt::StrongFocus);   // a tap opens its details
    NoticeDialog* details = tapForDetails(bar);
    ASSERT_TRUE(details);
    const QList<KitButton*> buttons = noticeDialogButtons(details);
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.last()->text(), f.h->strings().get("notice_bar_close"));
    buttons.last()->click();
    EXPECT_EQ(f.clicks(), QStringList{"home_notice_details"});
    auto* slot = screen.findChild<QWidget*>("location_session_fallback");
    ASSERT_TRUE(slot);
    auto* notice = slot->findChild<NoticeBanner*>("home_location_session_fallback");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(shownTitle(notice).has_value());
    EXPECT_FALSE(drawnAsBar(*notice));
    const Strings s = f.h->strings();
    EXPECT_EQ(noticeBannerText(notice), s.fillAll("loc_session_fallback", {{"choice", locationName(f.h.controller(), "de")},
                                                                 {"actual", locationName(f.h.controller(), "nl")}}));
    EXPECT_EQ(shownActionLabel(notice),
              s.fill("loc_session_fallback_retry", "choice", locationName(f.h.controller(), "de")));
}

// ---- the promo card ------------------------------------------------------------------------------------------

inline namespace shell_home_blocks_test {

void promoDoc(HomeFixture& f, int ver)
{
    const Json reply = {{"rev", ver},
                        {"docs", {{"home_promo", {{"id", "p1"}, {"ver", ver}, {"title", "New"}, {"dismissible", true},
                                                  {"blocks", Json::array({Json{{"kind", "text"}, {"text", "Hi"}}})}}}}}};
    ASSERT_TRUE(adoptContentReply(f.h, QString::fromStdString(reply.dump())));
}

}  // namespace shell_home_blocks_test

TEST(PromoCardView, ShownOnlyWithADocumentNotDismissedAndRoom)
{
    HomeFixture f;
    EXPECT_FALSE(PromoCard(f.h.controller(), true).shown());   // no document
    promoDoc(f, 1);
    EXPECT_TRUE(PromoCard(f.h.controller(), true).shown());
    EXPECT_FALSE(PromoCard(f.h.controller(), false).shown());  // no room
    // The dismissal is kept under the document's id and version.
    const std::optional<ContentDoc> shownDoc = f.h.controller().serverDoc(QStringLiteral("home_promo"));
    ASSERT_TRUE(shownDoc);
    f.h.controller().dismissContent(*shownDoc);
    PromoCard dismissed(f.h.controller(), true);
    EXPECT_FALSE(dismissed.shown());
    EXPECT_TRUE(dismissed.isHidden());
    promoDoc(f, 2);
    PromoCard newer(f.h.controller(), true);
    EXPECT_TRUE(newer.shown());
    EXPECT_EQ(newer.findChild<QLabel*>("home_promo_title")->text(), "New");
    EXPECT_TRUE(newer.findChild<QWidget*>("home_promo_hide"));
}

TEST(ErrorBlock, FailedResetStillShowsAfterTheScreenRebuiltTheTile)
{
    ResetFixture f;
    OneShotSignal release;
    f.h.storage->park = QStringLiteral("remove settings");
    f.h.storage->parkRelease = &release;
    auto* screen = new HomeScreen(f.h.controller(), f.hooks(), &f.window, f.h.clock.timerFactory(),
                                  [&] { return f.now; });
    screen->resize(800, 600);
    f.window.show();
    QApplication::processEvents();
    screen->findChild<QAbstractButton*>("home_error_settings_reset")->click();
    QApplication::processEvents();
    ASSERT_TRUE(f.h.storage->parked);
    f.h->notifyListeners();   // the tile is made again
    QApplication::processEvents();
    release.fire();
    f.h.drain();
    QApplication::processEvents();
    EXPECT_TRUE(f.host->current());
}

inline namespace shell_home_blocks_test {

// The fade of the block under the state lines is the one animation the
// screen itself holds (the dial's and the lines' belong to their widgets).
QVariantAnimation* runningSlotFade(HomeScreen& screen)
{
    for (auto* a : screen.findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly))
        if (a->state() == QAbstractAnimation::Running)
            return a;
    return nullptr;
}

}  // namespace shell_home_blocks_test

TEST(ActionSlotView, OnlyANewKindFadesIn)
{
    HomeFixture f;
    HomeScreen screen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory(), [&] { return f.now; });
    screen.resize(1000, 800);
    screen.show();
    QApplication::processEvents();
    f.h->notifyListeners();
    QApplication::processEvents();   // the same kind again
    EXPECT_FALSE(runningSlotFade(screen));
    refuseTrial(f.h);
    f.h->notifyListeners();
    QApplication::processEvents();
    QVariantAnimation* fade = runningSlotFade(screen);
    ASSERT_TRUE(fade);
    // Part of the way in, the same kind again neither restarts the fade nor lifts the veil.
    fade->setCurrentTime(fade->duration() / 2);
    f.h->notifyListeners();
    QApplication::processEvents();
    EXPECT_EQ(runningSlotFade(screen), fade);
    EXPECT_GE(fade->currentTime(), fade->duration() / 2);
    const QList<VeilFade*> veils = screen.findChildren<VeilFade*>();
    // A veil lies over the block while it fades in.
    EXPECT_TRUE(std::any_of(veils.begin(), veils.end(), [](VeilFade* v) { return v->isVisible(); }));
}

// ---- notice bars -----------------------------------------------------------------------------------------

TEST(NoticeBar, AnActionThatDoesNotFitMovesIntoTheDetails)
{
    int details = 0;
    int actions = 0;
    NoticeBarScope scope(QStringLiteral("Close"), QStringLiteral("More"), 400, [&] { ++details; });
    NoticeBanner::Options o;
    o.title = QStringLiteral("Turn the extension off");
    o.text = QStringLiteral("  ");
    o.actionLabel = QStringLiteral("Open");
    o.onAction = [&] { ++actions; };
    auto* bar = new NoticeBanner(o, &scope);
    scope.resize(400, 48);
    scope.show();
    ASSERT_TRUE(drawnAsBar(*bar));
    EXPECT_EQ(bar->geometry(), scope.rect());
    auto* more = bar->findChild<QWidget*>("notice_bar_more");
    auto* inline_ = bar->findChild<QAbstractButton*>("notice_bar_action");
    ASSERT_TRUE(more && inline_);
    // More to read: the bar takes the hand pointer and a Tab stop.
    EXPECT_EQ(bar->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(bar->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(more->isHidden());
    EXPECT_TRUE(inline_->isHidden());
    EXPECT_EQ(more->toolTip(), "More");
    // A tap anywhere on the bar opens the details, which offer the action beside the close button.
    clickWidget(bar);
    auto* dialog = bar->window()->findChild<NoticeDialog*>("notice_bar_details");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(details, 1);
    EXPECT_EQ(dialog->titleLabel()->text(), "Turn the extension off");
    const QList<KitButton*> buttons = noticeDialogButtons(dialog);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Open");
    EXPECT_EQ(buttons[1]->text(), "Close");
    buttons[0]->click();
    EXPECT_EQ(actions, 1);

    // From 480 wide the action sits in the bar and nothing else is left to read.
    scope.setBarWidth(480);
    EXPECT_EQ(bar->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(more->isHidden());
    EXPECT_FALSE(inline_->isHidden());
    clickWidget(bar);
    EXPECT_EQ(details, 1);
}

TEST(NoticeBar, OnlyATitledBannerInAScopeIsABar)
{
    NoticeBarScope scope(QStringLiteral("Close"), QStringLiteral("More"), 560, {});
    NoticeBanner::Options plain;
    plain.text = QStringLiteral("Served from another location");
    EXPECT_FALSE(drawnAsBar(NoticeBanner(plain, &scope)));
    NoticeBanner::Options titled = plain;
    titled.title = QStringLiteral("Location changed");
    QWidget outside;
    EXPECT_FALSE(drawnAsBar(NoticeBanner(titled, &outside)));
    QWidget inner(&scope);
    EXPECT_TRUE(drawnAsBar(NoticeBanner(titled, &inner)));
}
