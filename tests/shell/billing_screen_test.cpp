// The saved-cards page over a controller whose billing calls go over real
// HTTPS to the backend double: the page without a session, the card rows,
// the auto-renew switch with its override and its refusals, the removal of
// a card, the failed first read, and the trust lines.
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/screens/billing_screen.h"
#include "ui/state/app_controller.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/text_label.h"

#include "backend_double/billing_endpoints.h"

#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/dialog_buttons.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include "over_https.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BillingEndpoints;

inline namespace shell_billing_screen_test {

const char* const kBillingPath = "/app/v1/billing";
const char* const kAutoRenewPath = "/app/v1/autorenew";

Json card(qint64 id, const char* brand, const char* last4, bool isDefault = false)
{
    return Json{{"id", id}, {"kind", "card"}, {"isDefault", isDefault}, {"brand", brand}, {"last4", last4},
                {"expMonth", 3}, {"expYear", 2027}};
}

QByteArray billingBody(bool autoRenew, Json methods = Json::array())
{
    return QByteArray::fromStdString(
        Json{{"methods", std::move(methods)}, {"recurrentsAvailable", true}, {"autoRenew", autoRenew}}.dump());
}

struct BillingPage : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    OverHttps wire;
    std::unique_ptr<BillingEndpoints> billing;
    std::unique_ptr<ControllerHarness> h;
    FakeClock snackClock;
    QWidget window;
    MessageHost* host = nullptr;
    QPointer<BillingScreen> screen;
    int readsBeforeOpen = 0;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        billing = std::make_unique<BillingEndpoints>(wire.backend.server);
        h = wire.harness();
        window.resize(900, 760);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        host = MessageHost::install(&window, snackClock.timerFactory());
        window.show();
    }
    void TearDown() override
    {
        // Nothing may still be on the wire for a controller about to go
        // (the account re-read after an auto-renew change runs detached).
        if (h)
            wire.until(*h, [this] { return *wire.onWire == 0; });
        delete screen.data();
        h.reset();
    }
    void signIn(std::optional<bool> accountAutoRenew = std::nullopt)
    {
        h->seedSession(billing->sessionToken, std::nullopt);
        AccountInfo account;
        account.status = AccountStatus::active;
        account.expiry = QDateTime(QDate(2026, 2, 1), QTime(12, 0), Qt::UTC);
        account.autoRenew = accountAutoRenew;
        h->setAccount(account);
    }
    void open()
    {
        readsBeforeOpen = wire.sent("GET", kBillingPath);
        screen = new BillingScreen(h->controller());
        window.layout()->addWidget(screen);
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            h->drain();
    }
    bool until(const std::function<bool()>& done) { return wire.until(*h, done); }
    // Every request the page made has had its answer.
    bool answered() const { return *wire.onWire == 0; }
    // The page's first read has been answered.
    bool readDone()
    {
        return until([this] { return wire.sent("GET", kBillingPath) > readsBeforeOpen && answered(); });
    }
    // Turns the auto-renew switch and waits for the server's answer to it
    // (the ring that stands in for the switch meanwhile is gone).
    void flipSwitch()
    {
        auto* toggle = find<QAbstractButton>("billing_autorenew_switch");
        ASSERT_NE(toggle, nullptr);
        const int posts = wire.sent("POST", kAutoRenewPath);
        toggle->click();
        ASSERT_TRUE(until([&] {
            return wire.sent("POST", kAutoRenewPath) == posts + 1 && find("billing_autorenew_busy") == nullptr;
        }));
        settle();
    }
    // The switch as shown; nothing while a ring stands in its place.
    std::optional<bool> shownSwitch() const
    {
        auto* toggle = find<QAbstractButton>("billing_autorenew_switch");
        return toggle ? std::optional<bool>(toggle->isChecked()) : std::nullopt;
    }
    template <typename T = QWidget>
    T* find(const QString& key, QWidget* in = nullptr) const
    {
        for (T* w : (in ? in : screen.data())->findChildren<T*>(key))
            if (w->isVisibleTo(screen))
                return w;
        return nullptr;
    }
    template <typename T = QWidget>
    QList<T*> all(const QString& key) const
    {
        QList<T*> out;
        for (T* w : screen->findChildren<T*>(key))
            if (w->isVisibleTo(screen))
                out << w;
        return out;
    }
    QString subtitle() const
    {
        QWidget* row = find("billing_autorenew_row");
        return row ? row->property("subtitle").toString() : QString();
    }
    QString snack() const
    {
        QWidget* bar = host->current();
        if (!bar)
            return {};
        auto* text = bar->findChild<TextLabel*>("snack_bar_text");
        return text ? text->text() : QString();
    }
    G1ConfirmDialog* dialog() const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    QString text(const char* key) const { return h->controller().strings().get(QString::fromLatin1(key)); }
};

}  // namespace shell_billing_screen_test

TEST_F(BillingPage, WithoutASessionItSaysSignInAndRequestsNothing)
{
    open();
    settle();
    QWidget* row = find("billing_no_session");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<TextLabel*>()->text(), text("pay_err_no_session"));
    EXPECT_EQ(find("billing_methods_busy"), nullptr);
    EXPECT_EQ(find("billing_methods_loading"), nullptr);
    EXPECT_EQ(subtitle(), text("autorenew_no_session"));
    auto* toggle = find<QAbstractButton>("billing_autorenew_switch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isEnabled());
    toggle->click();
    settle();
    EXPECT_EQ(wire.sent("GET", kBillingPath), 0);
    EXPECT_EQ(wire.sent("POST", kAutoRenewPath), 0);
}

TEST_F(BillingPage, CardRowsShowBrandDigitsExpiryAndTheDefaultPill)
{
    billing->cards = {card(11, "visa", "4242", true), card(12, " jcb ", "0005"), card(13, "DISCOVER", "")};
    billing->cards[2].erase("expYear");
    signIn(false);
    open();
    ASSERT_TRUE(readDone());
    settle();
    const QList<QWidget*> rows = all("billing_card");
    ASSERT_EQ(rows.size(), 3);
    const struct {
        const char* title;
        const char* badge;
        bool expiry;
        bool isDefault;
    } cases[] = {
        {"VISA •• 4242", "VISA", true, true},
        {"JCB •• 0005", "JCB", true, false},
        {"DISCOVER", "DISC", false, false},   // no digits: the card's own label
    };
    for (int i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(find("billing_card_title", rows[i])->property("text").toString(), QString::fromUtf8(c.title)) << i;
        EXPECT_EQ(find("billing_card_brand", rows[i])->property("label").toString(), QString::fromUtf8(c.badge)) << i;
        EXPECT_EQ(find("billing_card_default", rows[i]) != nullptr, c.isDefault) << i;
        auto* expires = find<TextLabel>("billing_card_expires", rows[i]);
        EXPECT_EQ(expires != nullptr, c.expiry) << i;
        if (expires && c.expiry) {
            EXPECT_EQ(expires->text(), g1s(h->controller().strings(), "g1_card_expires",
                                           {{"mm", QStringLiteral("03")}, {"yy", QStringLiteral("27")}}));
        }
        auto* remove = find<QAbstractButton>("billing_card_detach", rows[i]);
        ASSERT_NE(remove, nullptr);
        EXPECT_TRUE(remove->isEnabled());
    }
}

TEST_F(BillingPage, ShortBrands)
{
    const struct {
        const char* kind;
        const char* brand;
        AppLanguage language;
        const char* label;
    } cases[] = {
        {"sbp", "visa", AppLanguage::ru, "СБП"},
        {"card", "mir", AppLanguage::ru, "МИР"},
        {"card", " Mir", AppLanguage::en, "Mir"},
        {"card", "Visa", AppLanguage::en, "VISA"},
        {"card", "mastercard", AppLanguage::ru, "MC"},
        {"card", "mc", AppLanguage::ru, "MC"},
        {"card", "UnionPay", AppLanguage::ru, "UP"},
        {"card", "  ", AppLanguage::ru, "••"},
        {"card", " jcb ", AppLanguage::ru, "JCB"},
        {"card", "discover", AppLanguage::ru, "DISC"},
    };
    signIn(false);
    for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::ru ? "ru" : "en");
        billing->cards.clear();
        QStringList expected;
        for (const auto& c : cases) {
            if (c.language != language)
                continue;
            Json method = card(qint64(billing->cards.size() + 1), c.brand, "4242");
            method["kind"] = c.kind;
            billing->cards << method;
            expected << QString::fromUtf8(c.label);
        }
        h->controller().setLanguage(language);
        open();
        ASSERT_TRUE(readDone());
        settle();
        QStringList shown;
        for (QWidget* row : all("billing_card"))
            shown << find("billing_card_brand", row)->property("label").toString();
        EXPECT_EQ(shown, expected);
        delete screen.data();
    }

    // A method with neither brand nor digits has the unnamed title.
    billing->cards = {Json{{"id", 21}, {"kind", "card"}}};
    open();
    ASSERT_TRUE(readDone());
    settle();
    QWidget* title = find("billing_card_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), text("billing_method_unnamed"));
}

TEST_F(BillingPage, SubtitleSaysWhatTheNextChargeIs)
{
    const QDateTime charge(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC);
    const QDateTime expiry(QDate(2026, 2, 1), QTime(12, 0), Qt::UTC);
    const struct {
        const char* name;
        bool recurrents;
        bool autoRenew;
        std::optional<qint64> price;
        bool withDate;
        QString (*expected)(const Strings&, const QDateTime&, const QDateTime&);
    } cases[] = {
        {"unavailable", false, true, 299, true,
         [](const Strings& s, const QDateTime&, const QDateTime&) { return s.get("autorenew_err_unavailable"); }},
        {"off", true, false, 299, true,
         [](const Strings& s, const QDateTime&, const QDateTime&) { return s.get("billing_autorenew_off"); }},
        {"full", true, true, 299, true,
         [](const Strings& s, const QDateTime& c, const QDateTime&) {
             return s.fillAll("billing_autorenew_on_full", {{"price", formatRub(299)}, {"date", s.date(c)}});
         }},
        {"price only, the account's expiry as the date", true, true, 299, false,
         [](const Strings& s, const QDateTime&, const QDateTime& e) {
             return s.fillAll("billing_autorenew_on_full", {{"price", formatRub(299)}, {"date", s.date(e)}});
         }},
        {"date only", true, true, std::nullopt, true,
         [](const Strings& s, const QDateTime& c, const QDateTime&) {
             return s.fill("billing_autorenew_on_next", "date", s.date(c));
         }},
    };
    signIn();
    for (const auto& c : cases) {
        billing->recurrentsAvailable = c.recurrents;
        billing->autoRenew = c.autoRenew;
        billing->nextChargeRub = c.price;
        billing->nextChargeAt = c.withDate ? std::optional<QString>("2026-03-05T09:00:00Z") : std::nullopt;
        open();
        ASSERT_TRUE(readDone()) << c.name;
        settle();
        EXPECT_EQ(subtitle(), c.expected(h->controller().strings(), charge, expiry)) << c.name;
        delete screen.data();
    }
    // An account without an expiry: a price alone, then neither a price nor a date.
    h->setAccount(AccountInfo{});
    billing->nextChargeAt.reset();
    for (const std::optional<qint64> price : {std::optional<qint64>(299), std::optional<qint64>()}) {
        billing->nextChargeRub = price;
        open();
        ASSERT_TRUE(readDone());
        settle();
        EXPECT_EQ(subtitle(), price ? h->controller().strings().fill("billing_autorenew_on_price", "price", formatRub(299))
                                    : text("billing_autorenew_on_no_date"));
        delete screen.data();
    }
}

TEST_F(BillingPage, SwitchingOnShowsOnThenARingAndANoCardRefusalFlipsItBack)
{
    signIn(false);
    open();
    ASSERT_TRUE(readDone());
    settle();
    EXPECT_EQ(subtitle(), text("billing_autorenew_off"));
    // No saved card: the double refuses with "no_card", a second late.
    wire.backend.server.answerOnce("POST", kAutoRenewPath,
                                   BillingEndpoints::error(409, "no_card", "no saved card").after(1s));
    auto* toggle = find<QAbstractButton>("billing_autorenew_switch");
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(toggle->isEnabled());
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(until([this] { return wire.sent("POST", kAutoRenewPath) == 1; }));
    settle();
    EXPECT_NE(find("billing_autorenew_busy"), nullptr);
    EXPECT_EQ(find("billing_autorenew_switch"), nullptr);

    wire.backend.clock.advance(1s);
    ASSERT_TRUE(until([this] { return find("billing_autorenew_busy") == nullptr; }));
    settle();
    toggle = find<QAbstractButton>("billing_autorenew_switch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(snack(), text("autorenew_err_no_card"));
    // Only a successful change re-reads.
    EXPECT_EQ(wire.sent("GET", kBillingPath), 1);
    snackClock.advance(5999ms);
    EXPECT_EQ(snack(), text("autorenew_err_no_card"));
    snackClock.advance(1ms);
    EXPECT_EQ(snack(), QString());
}

TEST_F(BillingPage, SwitchRefusalsGiveTheirTexts)
{
    billing->cards = {card(11, "visa", "4242")};
    signIn(false);
    open();
    ASSERT_TRUE(readDone());
    const Strings s = h->controller().strings();
    const struct {
        const char* name;
        Answer answer;
        QString text;
    } cases[] = {
        {"unavailable", BillingEndpoints::error(409, "recurrents_disabled", "off"), s.get("autorenew_err_unavailable")},
        {"no subscription", BillingEndpoints::error(404, "sub_not_found", "none"), s.get("autorenew_err_no_sub")},
        {"other code", BillingEndpoints::error(400, "whatever", "no"), s.get("autorenew_err_generic")},
        {"rate limited", BillingEndpoints::error(403, "rate_limited", "later", Json{{"retry_after_s", 30}}),
         s.rateLimited(30)},
        {"session refused", BillingEndpoints::error(401, "invalid_token", "who"), s.get("auth_err_session")},
        {"upstream", BillingEndpoints::htmlError(502), s.get("trial_err_upstream")},
    };
    for (const auto& c : cases) {
        wire.backend.server.answerOnce("POST", kAutoRenewPath, c.answer);
        flipSwitch();
        EXPECT_EQ(snack(), c.text) << c.name;
        EXPECT_EQ(shownSwitch(), std::optional<bool>(false)) << c.name;
    }
    // Success: "on" for 2 s, then the account and the facts are read again.
    const int reads = wire.sent("GET", kBillingPath);
    flipSwitch();
    EXPECT_EQ(snack(), s.get("autorenew_on_toast"));
    ASSERT_TRUE(until([&] { return wire.sent("GET", kBillingPath) == reads + 1 && answered(); }));
    settle();
    EXPECT_TRUE(billing->autoRenew);
    EXPECT_EQ(shownSwitch(), std::optional<bool>(true)) << "as read again";
    snackClock.advance(1999ms);
    EXPECT_EQ(snack(), s.get("autorenew_on_toast"));
    snackClock.advance(1ms);
    EXPECT_EQ(snack(), QString());
}

TEST_F(BillingPage, AReadFromBeforeASwitchKeepsItAReadAfterItClearsTheOverride)
{
    billing->cards = {card(11, "visa", "4242")};
    billing->refreshCardPaths();
    const Json methods = Json::array({billing->cards[0]});
    // The first read answers late, with the old value.
    wire.backend.server.answerOnce("GET", kBillingPath, Answer::json(200, billingBody(false, methods)).after(1s));
    signIn(false);
    open();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 1; }));
    ASSERT_FALSE(answered());

    flipSwitch();
    EXPECT_TRUE(billing->autoRenew);
    // The change asked for a read while one runs: it comes after the late
    // one, and is held too, so the page can be seen between the two.
    wire.backend.server.answerOnce("GET", kBillingPath, Answer::json(200, billingBody(true, methods)).after(1s));
    wire.backend.clock.advance(1s);
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 2; }));
    settle();
    // The late read said off; the switch keeps the user's on.
    ASSERT_FALSE(answered());
    EXPECT_EQ(shownSwitch(), std::optional<bool>(true));
    wire.backend.clock.advance(1s);
    ASSERT_TRUE(until([this] { return answered(); }));
    settle();
    EXPECT_EQ(shownSwitch(), std::optional<bool>(true));

    EXPECT_EQ(wire.sent("GET", kBillingPath), 2);
    // The server's word now rules: a later read (the one after a removal)
    // that says off shows off.
    billing->autoRenew = false;
    find<QAbstractButton>("billing_card_detach", all("billing_card")[0])->click();
    settle();
    ASSERT_NE(dialog(), nullptr);
    buttonOfKind(dialog(), KitButtonKind::filled)->click();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 3 && answered(); }));
    settle();
    EXPECT_EQ(shownSwitch(), std::optional<bool>(false));
}

TEST_F(BillingPage, OneRemovalAtATimeItsRowWithARing)
{
    billing->cards = {card(11, "visa", "4242", true), card(12, "mir", "1234")};
    billing->refreshCardPaths();
    signIn(true);
    open();
    ASSERT_TRUE(readDone());
    settle();
    wire.backend.server.answerOnce("DELETE", "/app/v1/cards/11", Answer::empty(204).after(1s));
    find<QAbstractButton>("billing_card_detach", all("billing_card")[0])->click();
    settle();
    G1ConfirmDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(buttonOfKind(d, KitButtonKind::filled)->objectName(), "billing_detach_confirm");
    buttonOfKind(d, KitButtonKind::filled)->click();
    ASSERT_TRUE(until([this] { return wire.sent("DELETE", "/app/v1/cards/11") == 1; }));
    settle();
    QList<QWidget*> rows = all("billing_card");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_NE(find("billing_card_busy", rows[0]), nullptr);
    EXPECT_EQ(find("billing_card_detach", rows[0]), nullptr);
    EXPECT_FALSE(find<QAbstractButton>("billing_card_detach", rows[1])->isEnabled());
    // A second removal meanwhile asks nothing.
    find<QAbstractButton>("billing_card_detach", rows[1])->click();
    settle();
    EXPECT_EQ(dialog(), nullptr);

    wire.backend.clock.advance(1s);
    ASSERT_TRUE(until([this] { return !find("billing_card_busy") && answered() && !snack().isEmpty(); }));
    EXPECT_EQ(snack(), text("billing_detach_done"));
    EXPECT_EQ(wire.sent("GET", kBillingPath), 2);

    // A refusal reloads the list anyway and says so.
    find<QAbstractButton>("billing_card_detach", all("billing_card")[1])->click();
    settle();
    ASSERT_NE(dialog(), nullptr);
    wire.backend.server.answerOnce("DELETE", "/app/v1/cards/12", BillingEndpoints::error(404, "card_not_found", "gone"));
    buttonOfKind(dialog(), KitButtonKind::filled)->click();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 3 && answered(); }));
    settle();
    EXPECT_EQ(snack(), text("billing_detach_failed"));
    // A cancelled dialog removes nothing.
    find<QAbstractButton>("billing_card_detach", all("billing_card")[1])->click();
    settle();
    ASSERT_NE(dialog(), nullptr);
    buttonOfKind(dialog(), KitButtonKind::text)->click();
    settle();
    EXPECT_EQ(wire.sent("DELETE", "/app/v1/cards/12"), 1);
    EXPECT_EQ(find("billing_card_busy"), nullptr);
    for (QWidget* row : all("billing_card"))
        EXPECT_TRUE(find<QAbstractButton>("billing_card_detach", row)->isEnabled());
}

TEST_F(BillingPage, AFailedFirstReadOffersARetry)
{
    billing->cards = {card(11, "visa", "4242")};
    wire.backend.server.answerOnce("GET", kBillingPath, BillingEndpoints::error(500, "internal", "down"));
    signIn();
    open();
    ASSERT_TRUE(readDone());
    settle();
    QWidget* offline = find("billing_methods_offline");
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(subtitle(), text("autorenew_unknown"));
    auto* retry = find<QAbstractButton>("billing_retry");
    ASSERT_NE(retry, nullptr);
    retry->click();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 2 && answered(); }));
    settle();
    EXPECT_EQ(find("billing_methods_offline"), nullptr);
    EXPECT_EQ(all("billing_card").size(), 1);

    // A later failure (the read after a switch) keeps the list.
    wire.backend.server.answerOnce("GET", kBillingPath, BillingEndpoints::error(500, "internal", "down"));
    flipSwitch();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 3 && answered(); }));
    settle();
    EXPECT_EQ(find("billing_methods_offline"), nullptr);
    EXPECT_EQ(all("billing_card").size(), 1);
}

TEST_F(BillingPage, TrustLinesKeepTheLastTwoWordsOfEachLineTogether)
{
    const QChar nbsp(0x00A0);
    const struct {
        AppLanguage language;
        QStringList lines;
    } cases[] = {
        {AppLanguage::ru,
         {QStringLiteral("Платежи проходят через защищённую платёжную систему; данные карты хранятся у неё, а не у") +
              nbsp + QStringLiteral("нас"),
          QStringLiteral("Вопросы о возврате оплаты решает") + nbsp + QStringLiteral("поддержка")}},
        {AppLanguage::en,
         {QStringLiteral("Payments go through a secure payment provider; your card details stay with them, not with") +
              nbsp + QStringLiteral("us"),
          QStringLiteral("For refund questions, please message") + nbsp + QStringLiteral("support")}},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language == AppLanguage::ru ? "ru" : "en");
        h->controller().setLanguage(c.language);
        open();
        QStringList shown;
        for (TextLabel* line : all<TextLabel>("billing_trust_line"))
            shown << line->text();
        EXPECT_EQ(shown, c.lines);
        EXPECT_EQ(all("billing_trust_lock").size(), 1) << "the lock leads the first line only";
        delete screen.data();
    }
}

// The centred trust note wraps into lines of even length at every width:
// no last line of a word or two ("у нас") under a long one.
TEST_F(BillingPage, TrustLinesWrapEvenlyWithoutALoneLastLine)
{
    signIn();
    open();
    int wrapped = 0;
    for (int width = 420; width <= 1100; width += 20) {
        SCOPED_TRACE(width);
        window.resize(width, 760);
        settle();
        for (TextLabel* label : all<TextLabel>("billing_trust_line")) {
            const QStringList lines = label->shownLines(label->contentsRect().width());
            if (lines.size() < 2)
                continue;
            ++wrapped;
            const QFontMetricsF fm(label->style().font(UiScaleBox::scaleOf(label)));
            double widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, fm.horizontalAdvance(line));
            EXPECT_GE(fm.horizontalAdvance(lines.last()), 0.5 * widest)
                << lines.join(" | ").toStdString();
            // Beside the lock the text's box is as wide as its widest line: the lock stays at its side.
            if (label->parentWidget()->findChild<QWidget*>("billing_trust_lock")) {
                EXPECT_LE(label->contentsRect().width() - widest, 4.0) << lines.join(" | ").toStdString();
            }
        }
    }
    EXPECT_GT(wrapped, 0) << "some width wraps the note";
}

TEST_F(BillingPage, AnswersArrivingAfterThePageClosedTouchNothing)
{
    billing->cards = {card(11, "visa", "4242")};
    signIn(false);
    wire.backend.server.answerOnce("GET", kBillingPath, Answer::json(200, billingBody(false)).after(1s));
    open();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kBillingPath) == 1; }));
    wire.backend.server.answerOnce("POST", kAutoRenewPath, Answer::empty(204).after(1s));
    find<QAbstractButton>("billing_autorenew_switch")->click();
    ASSERT_TRUE(until([this] { return wire.sent("POST", kAutoRenewPath) == 1; }));
    delete screen.data();
    wire.backend.clock.advance(1s);
    settle();
    ASSERT_TRUE(until([this] { return *wire.onWire == 0; }));
    // Neither the reload nor a snack bar of the closed page.
    EXPECT_EQ(wire.sent("GET", kBillingPath), 1);
    EXPECT_EQ(snack(), QString());
}

// In the narrow window the auto-renew line and the expiry wrap: each text
// gets the height of all its lines, inside its card, in both languages.
TEST_F(BillingPage, TextsThatWrapAtTheNarrowWidthAreDrawnWhole)
{
    billing->cards = {card(11, "visa", "4242", true)};
    signIn(false);
    window.resize(360, 760);
    for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
        h->controller().setLanguage(language);
        open();
        ASSERT_TRUE(readDone());
        settle();
        QWidget* list = find("billing_card_list");
        ASSERT_NE(list, nullptr);
        QWidget* row = find("billing_autorenew_row");
        ASSERT_NE(row, nullptr);
        auto* line = [&]() -> TextLabel* {
            for (auto* l : row->findChildren<TextLabel*>())
                if (l->text() == text("billing_autorenew_off"))
                    return l;
            return nullptr;
        }();
        ASSERT_NE(line, nullptr);
        ASSERT_GT(line->shownLines(line->width()).size(), 1) << "the case needs a line that wraps";
        for (TextLabel* label : list->findChildren<TextLabel*>()) {
            if (!label->isVisibleTo(screen))
                continue;
            const QStringList lines = label->shownLines(label->width());
            EXPECT_GE(label->height() + 1, int(lines.size() * label->lineHeight())) << label->text().toStdString();
            EXPECT_FALSE(lines.join(u' ').endsWith(QChar(0x2026))) << label->text().toStdString();
            const QRect box(label->mapTo(list, QPoint(0, 0)), label->size());
            EXPECT_TRUE(list->rect().contains(box)) << label->text().toStdString();
        }
        delete screen.data();
    }
}
