// The checks around a payment: the memory of the last payment and its
// repeat window, the plan-change preview and its log line, the amount
// verdict, and the step names of a failed embedded payment page.
#include "core/pay_checks.h"
#include "core/pay_page_trace.h"
#include "core/plan_change.h"
#include "platform/payment_webview_io.h"
#include "ui/strings.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QDateTime kPaidAt(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const QDateTime kUntil(QDate(2026, 4, 1), QTime(12, 0), Qt::UTC);

LastPayMemory paid(std::optional<QString> account = QStringLiteral("1001"))
{
    LastPayMemory m;
    m.record(account, kPaidAt, "personal_1m", "Личная", kUntil);
    return m;
}

TEST(LastPay, RecentWithinThirtyMinutesEitherWay)
{
    const struct {
        Millis after;
        std::optional<int> minutesAgo;
    } cases[] = {
        {20s, 1},   {59s, 1},          {29min, 29}, {29min + 59s, 29}, {30min, std::nullopt},
        {0s, 1},    {-29min, 1},       {-30min, std::nullopt},
    };
    const LastPayMemory memory = paid();
    for (const auto& c : cases) {
        const auto recent = memory.recentAt(kPaidAt.addMSecs(c.after.count()), QStringLiteral("1001"));
        EXPECT_EQ(recent ? std::optional(recent->minutesAgo) : std::nullopt, c.minutesAgo) << c.after.count();
    }
    const auto recent = memory.recentAt(kPaidAt.addSecs(120));
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->plan, "personal_1m");
    EXPECT_EQ(recent->family(), "personal");
    EXPECT_EQ(recent->title, "Личная");
    EXPECT_EQ(recent->until, kUntil);
    EXPECT_EQ(LastPayMemory().recentAt(kPaidAt), std::nullopt);
}

TEST(LastPay, AnotherAccountsPaymentDoesNotCount)
{
    const QDateTime soon = kPaidAt.addSecs(60);
    EXPECT_EQ(paid().recentAt(soon, QStringLiteral("2002")), std::nullopt);
    EXPECT_TRUE(paid().recentAt(soon, QStringLiteral(" 1001 ")));
    EXPECT_TRUE(paid().recentAt(soon, QStringLiteral("  ")));   // blank: no account to compare
    EXPECT_TRUE(paid(std::nullopt).recentAt(soon, QStringLiteral("2002")));
    EXPECT_TRUE(paid(QStringLiteral("   ")).recentAt(soon, QStringLiteral("2002")));
    EXPECT_EQ(paid().recentAt(kPaidAt.addSecs(90), QStringLiteral("1001"))->minutesAgo, 1);
    EXPECT_EQ(paid().recentAt(kPaidAt.addSecs(90 + 1800), QStringLiteral("1001")), std::nullopt);
}

TEST(LastPay, StoredFormAndRestore)
{
    EXPECT_EQ(LastPayMemory().toJson(), Json::object());
    const Json stored = paid(QStringLiteral(" 1001 ")).toJson();
    EXPECT_EQ(stored.dump(), R"({"at":"2026-03-01T12:00:00.000Z","plan":"personal_1m","title":"Личная",)"
                             R"("until":"2026-04-01T12:00:00.000Z","account":"1001"})");
    EXPECT_EQ(paid(std::nullopt).toJson().dump(),
              R"({"at":"2026-03-01T12:00:00.000Z","plan":"personal_1m","title":"Личная","until":"2026-04-01T12:00:00.000Z"})");

    LastPayMemory restored;
    restored.restore(stored);
    EXPECT_EQ(restored.toJson(), stored);
    EXPECT_EQ(restored.at(), kPaidAt);

    // Nothing changes for an older or unreadable value.
    for (const char* value : {R"({"at":"2026-02-01T12:00:00Z","plan":"old"})", R"({"at":"2026-03-01T12:00:00Z"})",
                              R"({"at":"yesterday","plan":"x"})", R"({"plan":"x"})", R"("2026-05-01T12:00:00Z")",
                              R"(null)"}) {
        restored.restore(Json::parse(value));
        EXPECT_EQ(restored.toJson(), stored) << value;
    }
    restored.restore(Json::parse(R"({"at":"2026-03-02T08:00:00+03:00","plan":5,"until":"later","account":"  "})"));
    EXPECT_EQ(restored.toJson().dump(), R"({"at":"2026-03-02T05:00:00.000Z","plan":"","title":""})");
    EXPECT_EQ(restored.at()->timeSpec(), Qt::UTC);
}

// --- The plan-change preview ------------------------------------------------

PlanChange change(PlanChangeKind kind, std::optional<QString> from, std::optional<QString> to)
{
    PlanChange c;
    c.kind = kind;
    c.fromPlan = std::move(from);
    c.toPlan = std::move(to);
    c.currentExpireAt = kUntil;
    c.remainingDays = 17;
    c.convertedDays = 11;
    c.fromDeviceLimit = 3;
    c.toDeviceLimit = 5;
    return c;
}

// "kind from→to src n/m", or "-" for no preview.
std::string brief(const std::optional<PlanChangePreview>& p)
{
    if (!p)
        return "-";
    return QStringLiteral("%1 %2→%3 %4")
        .arg(planChangeKindName(p->kind), p->fromPlan, p->toPlan,
             p->fromServer ? QStringLiteral("server") : QStringLiteral("local"))
        .toStdString();
}

TEST(PlanChangePreviewOf, TheServerDecidesForItsTargetElseALocalGuess)
{
    using K = PlanChangeKind;
    const DowngradeTest cheaper = [](const QString& from, const QString& to) {
        return from == "family" && to == "personal";
    };
    const struct {
        const char* name;
        std::optional<QString> current;
        bool guessAllowed;
        std::optional<PlanChange> server;
        QString target;
        const char* preview;
    } cases[] = {
        {"server upgrade", "personal", true, change(K::upgrade, "personal", "family"), "family",
         "upgrade personal→family server"},
        {"server says none", "personal", true, change(K::none, "personal", "family"), "family", "-"},
        {"server for another family", "personal", true, change(K::upgrade, "personal", "pro"), "family",
         "upgrade personal→family local"},
        {"same without from", "family", true, change(K::same, std::nullopt, std::nullopt), "family",
         "same family→family server"},
        {"downgrade from the current family", "family", false, change(K::downgrade, std::nullopt, "personal"),
         "personal", "downgrade family→personal server"},
        {"no from at all", std::nullopt, false, change(K::upgrade, std::nullopt, "family"), "family", "-"},
        {"local same", "family", true, std::nullopt, "family", "same family→family local"},
        {"local downgrade", "family", true, std::nullopt, "personal", "downgrade family→personal local"},
        {"local upgrade", "personal", true, std::nullopt, "family", "upgrade personal→family local"},
        {"no guess allowed", "personal", false, std::nullopt, "family", "-"},
        {"no current family", std::nullopt, true, std::nullopt, "family", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brief(planChangePreview(c.current, cheaper, c.guessAllowed, c.server, c.target)), c.preview)
            << c.name;

    const auto server = planChangePreview("personal", cheaper, true, change(K::upgrade, "personal", "family"), "family");
    EXPECT_EQ(server->expireAt, kUntil);
    EXPECT_EQ(server->remainingDays, 17);
    EXPECT_EQ(server->toDeviceLimit, 5);
    const auto guess = planChangePreview("personal", cheaper, true, std::nullopt, "family");
    EXPECT_EQ(guess->expireAt, std::nullopt);
    EXPECT_EQ(guess->convertedDays, std::nullopt);
}

TEST(PlanChangePreviewOf, APayAnswerGivesOnlyANamedMoveUpOrDown)
{
    using K = PlanChangeKind;
    EXPECT_EQ(brief(PlanChangePreview::fromPay(change(K::upgrade, "personal", "family"))),
              "upgrade personal→family server");
    EXPECT_EQ(brief(PlanChangePreview::fromPay(change(K::downgrade, "family", "personal"))),
              "downgrade family→personal server");
    EXPECT_EQ(PlanChangePreview::fromPay(change(K::same, "family", "family")), std::nullopt);
    EXPECT_EQ(PlanChangePreview::fromPay(change(K::none, "family", "personal")), std::nullopt);
    EXPECT_EQ(PlanChangePreview::fromPay(change(K::upgrade, std::nullopt, "family")), std::nullopt);
    EXPECT_EQ(PlanChangePreview::fromPay(change(K::upgrade, "personal", std::nullopt)), std::nullopt);
    EXPECT_EQ(PlanChangePreview::fromPay(std::nullopt), std::nullopt);
    EXPECT_EQ(PlanChangePreview::fromPay(change(K::upgrade, "personal", "family"))->convertedDays, 11);
}

TEST(PlanChangePreviewOf, LogLineShowsFiguresOnlyWhenAllAreThere)
{
    PlanChangePreview p = *PlanChangePreview::fromPay(change(PlanChangeKind::upgrade, "personal", "family"));
    EXPECT_EQ(p.logLine(), "plan_change_preview kind=upgrade n=17 m=11 src=server");
    p.expireAt.reset();
    EXPECT_EQ(p.logLine(), "plan_change_preview kind=upgrade n=- m=- src=server");
    const auto local = planChangePreview("family", {}, true, std::nullopt, "family");
    EXPECT_EQ(local->logLine(), "plan_change_preview kind=same n=- m=- src=none");
}

TEST(PlanChangePreviewOf, TheSentencesReadItsFigures)
{
    const Strings s(AppLanguage::ru);
    const auto server = PlanChangePreview::fromPay(change(PlanChangeKind::upgrade, "personal", "family"));
    const auto local = planChangePreview("personal", {}, true, std::nullopt, "family");
    const QString plain =
        s.fillAll("plan_change_other_plain", {{"from", QStringLiteral("Личная")}, {"to", QStringLiteral("Семейная")}});
    EXPECT_EQ(s.planChangeLine(*local, "Личная", "Семейная"), plain);
    const QString withFigures = s.planChangeLine(*server, "Личная", "Семейная");
    EXPECT_NE(withFigures, plain);
    EXPECT_TRUE(withFigures.contains("17")) << withFigures.toStdString();
    const QString downgrade = s.planChangeDowngradeBody(*server, "Семейная", "Личная");
    EXPECT_TRUE(downgrade.contains("3") && downgrade.contains("5")) << downgrade.toStdString();

    LastPayMemory m = paid();
    const auto recent = m.recentAt(kPaidAt.addSecs(5 * 60));
    EXPECT_EQ(s.payRepeatBody(*recent, "Личная", std::nullopt),
              "Вы уже оплатили тариф «Личная» 5 минут назад. Оплатить ещё раз?");
}

// --- Amount, log lines, the embedded page -----------------------------------

TEST(PayAmount, VerdictAndLogLines)
{
    EXPECT_EQ(payAmountVerdict(std::nullopt, 299), PayAmountVerdict::same);
    EXPECT_EQ(payAmountVerdict(299, 299), PayAmountVerdict::same);
    EXPECT_EQ(payAmountVerdict(300, 299), PayAmountVerdict::higher);
    EXPECT_EQ(payAmountVerdict(249, 299), PayAmountVerdict::lower);
    EXPECT_EQ(payPriceLowerLogLine(249, 299), "pay_price_lower shown=299 server=249 auto=1");
    EXPECT_EQ(payRepeatGuardLogLine(true), "pay_repeat_guard shown=1 choice=again");
    EXPECT_EQ(payRepeatGuardLogLine(false), "pay_repeat_guard shown=1 choice=cancel");
}

TEST(PayPage, FailureSlugsAndTheInertEmbeddedPage)
{
    const std::pair<const char*, const char*> cases[] = {
        {"timeout: 15 s", "page_open/inapp_engine_fail_timeout"},
        {"controller: no engine", "page_open/inapp_engine_fail_load"},
        {"load: 404", "page_open/inapp_engine_fail_load"},
        {"resource: script blocked", "page_open/inapp_engine_fail_resource"},
        {"Timeout: upper case", "page_open/inapp_engine_fail"},
        {"crashed", "page_open/inapp_engine_fail"},
        {"", "page_open/inapp_engine_fail"},
    };
    for (const auto& [text, slug] : cases)
        EXPECT_EQ(payInAppFailSlug(QString::fromUtf8(text)), slug) << text;
    EXPECT_FALSE(paymentWebViewSupported());
    EXPECT_FALSE(paymentWebViewSupported());
    EXPECT_EQ(paymentWebViewReason(), "не Windows (macos)");
}

}  // namespace
