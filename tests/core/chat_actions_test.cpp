// Support's action buttons: the report's checks, the outcome of each kind as
// a table, and the memory of the actions that ran.
#include "core/chat_action_memory.h"
#include "core/chat_actions.h"
#include "core/diag_service.h"
#include "core/invalid_argument.h"

#include "support/thrown_text.h"

#include <gtest/gtest.h>

namespace {

ChatAction action(const char* kind, std::optional<QString> campaign = std::nullopt)
{
    return ChatAction{"b1", kind, std::nullopt, std::nullopt, std::move(campaign)};
}

std::string reportOf(const ChatActionVerdict& v)
{
    return (v.report.result() + "/" + v.report.detail()).toStdString();
}

}  // namespace

TEST(ChatActionReportChecks, EachPartIsChecked)
{
    struct Case {
        const char* id;
        const char* kind;
        const char* result;
        QString detail;
        const char* refused;   // "" when it passes
    };
    const Case cases[] = {
        {"b1", "send_logs", "done", "", ""},
        {"b1", "send_logs", "done", "diag:x-1.2_a", ""},
        {"b1", "send_logs", "done", "Diag", "detail: не slug контракта"},
        {"b1", "send_logs", "done", QString(64, 'd'), ""},
        {"b1", "send_logs", "done", QString(65, 'd'), "detail: не slug контракта"},
        {"b 1", "send_logs", "done", "", "id: кривой id кнопки"},
        {"b1", "reboot", "done", "", "kind: слово не из словаря"},
        {"b1", "send_logs", "ok", "", "result: слово не из словаря"},
        // The first bad part is named.
        {"", "reboot", "ok", "X", "id: кривой id кнопки"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            const ChatActionReport report(c.id, c.kind, c.result, c.detail);
            EXPECT_EQ(report.toJson().dump(), "{\"id\":\"" + std::string(c.id) + "\",\"kind\":\"" + c.kind +
                                                  "\",\"result\":\"" + c.result + "\",\"detail\":\"" +
                                                  c.detail.toStdString() + "\"}");
        } catch (const InvalidArgument& e) {
            got = refusedArgument(e).toStdString();
        }
        EXPECT_EQ(got, c.refused) << c.id << " " << c.kind << " " << c.result << " " << c.detail.toStdString();
    }
}

TEST(ChatActionOutcomes, DiagnosticPackage)
{
    struct Case {
        DiagSendReport diag;
        std::string report;
        const char* text;
    };
    const Case cases[] = {
        {{"sent", QString("pkg-20260101-ab12"), ""}, "done/diag:pkg-20260101-ab12", "✔ Логи отправлены"},
        {{"sent", QString("Pkg-1"), ""}, "done/diag", "✔ Логи отправлены"},
        {{"sent", std::nullopt, ""}, "done/diag", "✔ Логи отправлены"},
        {{"sent", QString(70, 'a'), ""}, "done/diag", "✔ Логи отправлены"},
        {{"skipped_quota", {}, ""}, "failed/diag_quota", "✖ Логи не отправлены: сегодняшний лимит пакетов исчерпан"},
        {{"quota_server", {}, ""}, "failed/diag_quota", "✖ Логи не отправлены: сегодняшний лимит пакетов исчерпан"},
        {{"skipped_telemetry_off", {}, ""}, "failed/diag_disabled",
         "✖ Логи не отправлены: отчёты об ошибках выключены в настройках"},
        {{"net_error", {}, "permission_changed"}, "failed/diag_net_error", "✖ Не удалось отправить логи"},
        {{"net_error", {}, "timeout"}, "failed/diag_net_error",
         "✖ Не удалось отправить логи — нет связи; отправим при следующем запуске"},
        {{"collect_failed", {}, ""}, "failed/diag_collect_failed", "✖ Не удалось отправить логи"},
        {{"Disk Full Now", {}, ""}, "failed/diag_disk_full_now", "✖ Не удалось отправить логи"},
        {{QString(60, 'w'), {}, ""}, "failed/diag_" + std::string(40, 'w'), "✖ Не удалось отправить логи"},
    };
    for (const Case& c : cases) {
        const ChatActionVerdict v = chatActionFromDiag(action("send_logs"), c.diag.outcome, c.diag.id, c.diag.detail);
        EXPECT_EQ(reportOf(v), c.report) << c.diag.outcome.toStdString();
        EXPECT_EQ(v.text, QString(c.text)) << c.diag.outcome.toStdString();
        EXPECT_EQ(v.report.toJson()["id"], "b1");
        EXPECT_EQ(v.report.kind(), "send_logs");
        EXPECT_FALSE(v.opensOffer || v.openPlans);
    }
}

TEST(ChatActionOutcomes, ModesAndOffers)
{
    for (const char* kind : {"mode_full", "mode_browser"}) {
        const ChatActionVerdict v = chatActionSingleMode(action(kind));
        EXPECT_EQ(reportOf(v), "unavailable/single_mode");
        EXPECT_EQ(v.report.kind(), kind);
        EXPECT_LE(v.text.size(), 120);
        EXPECT_FALSE(v.opensOffer || v.openPlans);
    }
    struct Case {
        const char* name;
        std::optional<QString> campaign;   // the button's
        bool answered;
        std::optional<QString> live;       // the campaign of the offer whose discount is on
        const char* report;
        bool opensOffer;
        bool openPlans;
    };
    const Case cases[] = {
        {"no answer", std::nullopt, false, QString("B"), "failed/offer_net_error", false, false},
        {"no campaign, live offer", std::nullopt, true, QString("B"), "done/", true, false},
        {"same campaign", QString("B"), true, QString("B"), "done/", true, false},
        {"another campaign", QString("A"), true, QString("B"), "unavailable/offer_gone", false, true},
        {"no live offer", std::nullopt, true, std::nullopt, "unavailable/offer_gone", false, true},
    };
    for (const Case& c : cases) {
        const ChatActionVerdict v = chatActionFromOffer(action("open_offer", c.campaign), c.answered, c.live);
        EXPECT_EQ(reportOf(v), c.report) << c.name;
        EXPECT_EQ(v.opensOffer, c.opensOffer) << c.name;
        EXPECT_EQ(v.openPlans, c.openPlans) << c.name;
    }
    EXPECT_EQ(ChatActionTexts::cap(QString(121, 'x')).size(), 120);
    EXPECT_EQ(ChatActionDetails::diagOutcome("net_error"), "diag_net_error");
}

TEST(ChatActionMemoryTest, KeepsTheLastHundredInOrder)
{
    ChatActionMemory memory;
    EXPECT_TRUE(memory.isEmpty());
    for (int i = 1; i <= 101; ++i)
        memory.note(QStringLiteral("a%1").arg(i), "done");
    EXPECT_FALSE(memory.contains("a1"));
    EXPECT_TRUE(memory.contains("a2"));
    memory.note("a2", "failed");
    const Json stored = memory.toJson();
    EXPECT_EQ(stored.size(), 100u);
    EXPECT_EQ(stored.begin().key(), "a3");
    EXPECT_EQ((--stored.end()).key(), "a2");
    EXPECT_EQ(memory.result("a2"), QString("failed"));
    EXPECT_EQ(memory.result("zz"), std::nullopt);
}

TEST(ChatActionMemoryTest, RestoreDropsWhatIsNotValid)
{
    ChatActionMemory memory;
    memory.note("old", "done");
    memory.restore(Json::parse(R"({"a1": "done", "a 2": "done", "a3": "ok", "a4": 1, "a5": "unavailable"})"));
    EXPECT_EQ(memory.toJson().dump(), R"({"a1":"done","a5":"unavailable"})");
    memory.restore(Json::array());
    EXPECT_TRUE(memory.isEmpty());
    Json many = Json::object();
    for (int i = 0; i < 105; ++i)
        many["k" + std::to_string(i)] = "done";
    memory.restore(many);
    EXPECT_EQ(memory.toJson().size(), 100u);
    EXPECT_FALSE(memory.contains("k4"));
    EXPECT_TRUE(memory.contains("k5"));
}
