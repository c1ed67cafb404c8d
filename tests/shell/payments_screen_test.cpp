// The payment history: the texts of a row, the arrangement by the list's
// width, and the page over a controller whose history reads go over real
// HTTPS to the backend double (pages with a cursor, failures of the first
// and of a further page, the empty page's way to the Plans tab).
#include "ui/format.h"
#include "ui/screens/payments_screen.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include "backend_double/billing_endpoints.h"

#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/raise_count.h"
#include "support/run_task.h"

#include "over_https.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BillingEndpoints;

inline namespace shell_payments_screen_test {

const char* const kPaymentsPath = "/app/v1/payments";

Json paid(int n)
{
    return Json{{"id", "p" + std::to_string(n)}, {"kind", "subscription"}, {"status", "succeeded"},
                {"planTitle", "Личная"}, {"periodCode", "1m"}, {"amountRub", 299},
                {"paidAt", "2026-01-10T10:00:00Z"}};
}

// `details` as the row prints it: each part kept whole on one line.
QString keptWhole(const QString& details)
{
    QStringList parts = details.split(QStringLiteral(" · "), Qt::SkipEmptyParts);
    for (QString& part : parts)
        part = g1Unbroken(part);
    return parts.join(QStringLiteral(" · "));
}

}  // namespace shell_payments_screen_test

TEST(PaymentRowTexts, MethodLabels)
{
    const struct {
        AppLanguage language;
        Json method;
        const char* label;
    } cases[] = {
        {AppLanguage::ru, {{"kind", "card"}, {"brand", "MASTER-CARD"}, {"last4", "1234"}}, "Mastercard •• 1234"},
        {AppLanguage::ru, {{"kind", "card"}, {"brand", "master_card"}}, "Mastercard"},
        {AppLanguage::ru, {{"kind", "card"}, {"brand", " maestro "}, {"last4", "0001"}}, "maestro •• 0001"},
        {AppLanguage::ru, {{"kind", "card"}, {"brand", "visa"}}, "Visa"},
        {AppLanguage::ru, {{"kind", "card"}, {"brand", "MC"}}, "Mastercard"},
        {AppLanguage::ru, {{"kind", "card"}, {"brand", "Union Pay"}}, "UnionPay"},
        {AppLanguage::ru, {{"kind", "card"}, {"brand", "mir"}}, "МИР"},
        {AppLanguage::en, {{"kind", "card"}, {"brand", "mir"}}, "Mir"},
        {AppLanguage::en, {{"kind", "card"}, {"last4", "9876"}}, "Card •• 9876"},
        {AppLanguage::ru, {{"kind", "card"}}, "Карта"},
        {AppLanguage::en, {{"kind", "sbp"}}, "SBP"},
    };
    for (const auto& c : cases) {
        const std::optional<PaymentMethod> method = PaymentMethod::fromJson(c.method);
        ASSERT_TRUE(method) << c.label;
        EXPECT_EQ(paymentMethodLabel(Strings(c.language), *method), QString::fromUtf8(c.label));
    }
    EXPECT_EQ(cardBrandName(Strings(), std::nullopt), std::nullopt);
    EXPECT_EQ(cardBrandName(Strings(), QStringLiteral("  ")), std::nullopt);
}

inline namespace shell_payments_screen_test {

struct HistoryPage : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    OverHttps wire;
    std::unique_ptr<BillingEndpoints> billing;
    std::unique_ptr<ControllerHarness> h;
    QWidget window;
    RouteStack* routes = nullptr;
    QPointer<PaymentsScreen> screen;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        billing = std::make_unique<BillingEndpoints>(wire.backend.server);
        h = wire.harness();
        window.resize(1000, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        routes = new RouteStack(new QWidget);
        layout->addWidget(routes);
        window.show();
    }
    void TearDown() override
    {
        // Nothing may still be on the wire for a controller about to go
        // (the account re-read after an auto-renew change runs detached).
        if (h)
            wire.until(*h, [this] { return *wire.onWire == 0; });
        delete routes;
        h.reset();
    }
    void signIn() { h->seedSession(billing->sessionToken, std::nullopt); }
    void open()
    {
        screen = new PaymentsScreen(h->controller());
        routes->push(new DetailRoute(QStringLiteral("Back"), screen.data()));
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            h->drain();
    }
    bool until(const std::function<bool()>& done) { return wire.until(*h, done); }
    // The first read has ended once its ring gives way to the list, the empty card or the failure card.
    bool readDone()
    {
        return until([this] { return find("payments_loading") == nullptr; });
    }
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        for (T* w : screen->findChildren<T*>(key))
            if (w->isVisibleTo(screen))
                return w;
        return nullptr;
    }
    int rows() const { return int(shownRows().size()); }
    // The rows of the arrangement shown, in the list's order.
    QList<QWidget*> shownRows() const
    {
        QList<QWidget*> out;
        for (QWidget* w : screen->findChildren<QWidget*>("g1_payment_row"))
            if (w->isVisibleTo(screen))
                out << w;
        return out;
    }
    // The page signed in and opened over `entries`, all on its first page.
    void openWith(const QList<Json>& entries)
    {
        billing->history.clear();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            Json entry = entries[i];
            entry["id"] = "p" + std::to_string(i);
            billing->history << entry;
        }
        billing->pageSize = int(entries.size());
        signIn();
        open();
        ASSERT_TRUE(readDone());
        settle();
    }
};

}  // namespace shell_payments_screen_test

TEST_F(HistoryPage, RowsShowTheirTitleDetailsAndStatus)
{
    h->controller().setLanguage(AppLanguage::ru);
    const Strings s(AppLanguage::ru);
    const QString buy = g1s(s, "g1_pay_kind_buy");
    const struct {
        const char* name;
        Json entry;
        QString title;
        QString details;
        const char* status;
        G1Tone tone;
    } cases[] = {
        {"months code", Json{{"kind", "subscription"}, {"planTitle", "Личная"}, {"periodCode", "12m"}},
         QStringLiteral("Личная · ") + s.monthsLabel(12), buy, "g1_pay_status_paid", G1Tone::success},
        {"bare number", Json{{"kind", "subscription"}, {"planTitle", "Личная"}, {"periodCode", "12"}}, "Личная", buy,
         "g1_pay_status_paid", G1Tone::success},
        {"years code", Json{{"kind", "subscription"}, {"planTitle", "Личная"}, {"periodCode", "1y"}}, "Личная", buy,
         "g1_pay_status_paid", G1Tone::success},
        {"no title: the kind, not repeated",
         Json{{"kind", "auto_renewal"}, {"status", "pending"}, {"method", {{"kind", "sbp"}}}},
         g1s(s, "g1_pay_kind_renew"), g1s(s, "g1_pay_method_sbp"), "g1_pay_status_pending", G1Tone::warn},
        {"a top-up keeps its kind out of the details",
         Json{{"kind", "traffic_topup"}, {"planTitle", "50 ГБ"}, {"status", "canceled"}}, "50 ГБ", "",
         "g1_pay_status_canceled", G1Tone::neutral},
        {"pending refund beats the refunded sum",
         Json{{"kind", "manual_renewal"}, {"refundPending", true}, {"refundedAmountRub", 100}, {"discountRub", 50}},
         g1s(s, "g1_pay_kind_renew"),
         g1s(s, "g1_pay_discount", {{"p", formatRub(50)}}) + " · " + g1s(s, "g1_pay_refunded_sum", {{"p", formatRub(100)}}),
         "g1_pay_status_refund_pending", G1Tone::warn},
        {"refunded", Json{{"kind", "other"}, {"status", "pending"}, {"refundedAmountRub", 100}},
         g1s(s, "g1_pay_kind_other"), g1s(s, "g1_pay_refunded_sum", {{"p", formatRub(100)}}), "g1_pay_status_refund",
         G1Tone::neutral},
        {"card method", Json{{"kind", "subscription"}, {"method", {{"kind", "card"}, {"brand", "master-card"}, {"last4", "4444"}}}},
         buy, "Mastercard •• 4444", "g1_pay_status_paid", G1Tone::success},
    };
    QList<Json> entries;
    for (const auto& c : cases)
        entries << c.entry;
    openWith(entries);
    const QList<QWidget*> shown = shownRows();
    ASSERT_EQ(shown.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const auto& c = cases[i];
        QWidget* row = shown[i];
        auto* title = row->findChild<TextLabel*>("payment_title");
        ASSERT_NE(title, nullptr) << c.name;
        EXPECT_EQ(title->text(), c.title) << c.name;
        auto* line = row->findChild<TextLabel*>("payment_second_line");
        EXPECT_EQ(line ? line->text() : QString(), keptWhole(c.details)) << c.name;
        QWidget* status = row->findChild<QWidget*>("payment_status");
        ASSERT_NE(status, nullptr) << c.name;
        EXPECT_EQ(status->property("text").toString(), g1s(s, c.status)) << c.name;
        EXPECT_EQ(status->property("tone").toString(), textOf(c.tone)) << c.name;
    }
}

TEST_F(HistoryPage, TheDateMovesIntoTheSecondLineBelowSixHundred)
{
    h->controller().setLanguage(AppLanguage::ru);
    const Strings s(AppLanguage::ru);
    Json value = paid(1);
    value["method"] = {{"kind", "sbp"}};
    value.erase("paidAt");
    value["createdAt"] = "2026-01-09T10:00:00Z";
    openWith({value});
    // Created, as the entry was never paid, in local time.
    const QString date = s.date(QDateTime(QDate(2026, 1, 9), QTime(10, 0), Qt::UTC).toLocalTime());
    // The kind, then the method.
    const QString details = g1s(s, "g1_pay_kind_buy") + " · " + g1s(s, "g1_pay_method_sbp");

    QWidget* list = find("g1_payments_list");
    ASSERT_NE(list, nullptr);
    // Below the page's widest the list takes the window less fixed padding.
    window.resize(700, 760);
    settle();
    const int margin = window.width() - list->width();
    const struct {
        int width;
        bool wide;
        QString second;
    } cases[] = {{599, false, g1Unbroken(date) + " · " + details}, {600, true, details}};
    for (const auto& c : cases) {
        window.resize(c.width + margin, 760);
        settle();
        ASSERT_EQ(list->width(), c.width);
        const QList<QWidget*> shown = shownRows();
        ASSERT_EQ(shown.size(), 1) << c.width;
        QWidget* row = shown.first();
        EXPECT_EQ(row->property("wide").toBool(), c.wide) << c.width;
        EXPECT_EQ(row->findChild<TextLabel*>("payment_second_line")->text(), c.second) << c.width;
        QWidget* dateColumn = row->findChild<QWidget*>("payment_date");
        EXPECT_EQ(dateColumn != nullptr, c.wide) << c.width;
        if (dateColumn) {
            EXPECT_EQ(dateColumn->property("text").toString(), date);
        }
        EXPECT_EQ(row->findChild<QWidget*>("payment_amount")->property("text").toString(), formatRub(299));
    }
}

TEST_F(HistoryPage, PagesFollowTheCursorUntilTheServerStops)
{
    for (int i = 0; i < 3; ++i)
        billing->history << paid(i);
    signIn();
    screen = new PaymentsScreen(h->controller());
    routes->push(new DetailRoute(QStringLiteral("Back"), screen.data()));
    // Looked at before the events run, so no answer can have come yet.
    EXPECT_NE(find("payments_loading"), nullptr);
    settle();
    ASSERT_TRUE(readDone());
    settle();
    EXPECT_EQ(rows(), 2);
    EXPECT_NE(find("g1_payments_list"), nullptr);
    auto* more = find<QAbstractButton>("payments_show_more");
    ASSERT_NE(more, nullptr);
    // The first page was asked without a cursor, with the session's bearer.
    const auto first = wire.backend.server.requestsTo("GET", kPaymentsPath);
    ASSERT_EQ(first.size(), 1);
    EXPECT_FALSE(first[0].query.contains("cursor"));
    EXPECT_EQ(first[0].header("Authorization"), std::optional<QByteArray>("Bearer session-1"));

    more->click();
    ASSERT_TRUE(until([this] { return rows() == 3; }));
    settle();
    EXPECT_EQ(wire.sent("GET", kPaymentsPath), 2);
    EXPECT_EQ(find("payments_show_more"), nullptr);
    EXPECT_TRUE(wire.backend.server.requestsTo("GET", kPaymentsPath)[1].query.contains("cursor=2"));
}

TEST_F(HistoryPage, MoreWithoutACursorShowsNoButton)
{
    const QByteArray page = QByteArray::fromStdString(Json{{"payments", {paid(1)}}, {"hasMore", true}}.dump());
    wire.backend.server.answerOnce("GET", kPaymentsPath, Answer::json(200, page));
    signIn();
    open();
    ASSERT_TRUE(readDone());
    settle();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(find("payments_show_more"), nullptr);
}

TEST_F(HistoryPage, AFailedFirstPageOffersARetryAFailedFurtherPageIsSilent)
{
    for (int i = 0; i < 3; ++i)
        billing->history << paid(i);
    // Without a session the request goes out without a bearer and ends in the failure card.
    open();
    ASSERT_TRUE(readDone());
    settle();
    ASSERT_NE(find("payments_load_failed"), nullptr);
    EXPECT_FALSE(wire.backend.server.requestsTo("GET", kPaymentsPath)[0].header("Authorization").has_value());

    signIn();
    find<QAbstractButton>("payments_retry")->click();
    ASSERT_TRUE(until([this] { return rows() == 2; }));
    settle();
    EXPECT_EQ(wire.sent("GET", kPaymentsPath), 2);
    EXPECT_EQ(find("payments_load_failed"), nullptr);

    wire.backend.server.answerOnce("GET", kPaymentsPath, BillingEndpoints::error(400, "bad_cursor", "unknown cursor"));
    // The page is made again for the read and after it: a button other than the
    // one pressed means the read has ended.
    const QPointer<QAbstractButton> pressed = find<QAbstractButton>("payments_show_more");
    pressed->click();
    ASSERT_TRUE(until([&] {
        auto* shown = find<QAbstractButton>("payments_show_more");
        return shown != nullptr && shown != pressed.data();
    }));
    settle();
    EXPECT_EQ(wire.sent("GET", kPaymentsPath), 3);
    EXPECT_EQ(find("payments_load_failed"), nullptr);
    EXPECT_EQ(rows(), 2);
    ASSERT_NE(find("payments_show_more"), nullptr);
}

TEST_F(HistoryPage, TheEmptyPagesButtonLeavesForThePlansTab)
{
    signIn();
    open();
    ASSERT_TRUE(readDone());
    settle();
    ASSERT_NE(find("g1_payments_empty"), nullptr);
    ASSERT_EQ(routes->depth(), 2);
    const RaiseCount before(h->controller().plansTabSignal());
    find<QAbstractButton>("g1_payments_to_plans")->click();
    settle();
    EXPECT_EQ(routes->depth(), 1);
    EXPECT_EQ(before.count(), 1);
}

TEST_F(HistoryPage, APageThatArrivesAfterTheScreenClosedTouchesNothing)
{
    billing->history << paid(1);
    wire.backend.server.answerOnce(
        "GET", kPaymentsPath,
        Answer::json(200, QByteArray::fromStdString(Json{{"payments", {paid(1)}}, {"hasMore", false}}.dump())).after(1s));
    signIn();
    open();
    ASSERT_TRUE(until([this] { return wire.sent("GET", kPaymentsPath) == 1; }));
    ASSERT_TRUE(routes->pop());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(screen.isNull());
    wire.backend.clock.advance(1s);
    EXPECT_TRUE(until([this] { return *wire.onWire == 0; }));
    settle();
}
