#include "core/quest_api.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/scripted_api_http.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The campaign of a reply whose "quest" holds an id and the given members.
QuestCampaign campaignWith(const std::string& members)
{
    const std::string comma = members.empty() ? "" : ",";
    const auto snapshot = parseQuestBody(QString::fromStdString(R"({"quest":{"id":"q1")" + comma + members + "}}"));
    EXPECT_TRUE(snapshot && snapshot->campaign) << members;
    return snapshot && snapshot->campaign ? *snapshot->campaign : QuestCampaign{};
}

QuestParticipation participationWith(const std::string& members)
{
    const auto snapshot =
        parseQuestBody(QString::fromStdString(R"({"quest":{"id":"q1"},"participation":{)" + members + "}}"));
    EXPECT_TRUE(snapshot && snapshot->participation) << members;
    return snapshot && snapshot->participation ? *snapshot->participation : QuestParticipation{};
}

std::string quoted(const QString& s)
{
    return Json(s.toStdString()).dump();
}

// --- Style readers ------------------------------------------------------------

struct ColorCase {
    const char* value;
    std::optional<QuestColor> expected;
};

TEST(QuestStyle, ColourReader)
{
    const ColorCase cases[] = {
        {R"(" #aBc0eF ")", 0xABC0EF}, {R"("#000000")", 0x000000}, {R"("#FFFFFF")", 0xFFFFFF},
        {R"("#abcde")", std::nullopt}, {R"("#abcdef0")", std::nullopt}, {R"("1abcdef")", std::nullopt},
        {R"("abcdef")", std::nullopt}, {R"("#abcdeg")", std::nullopt}, {R"("#-12345")", std::nullopt},
        {"11259375", std::nullopt},   {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const QuestCampaign q = campaignWith(std::string(R"("style":{"title":{"color":)") + c.value + "}}");
        EXPECT_EQ(q.style.title.color, c.expected) << c.value;
    }
}

TEST(QuestStyle, ScaleReader)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0.5", 0.8}, {"2", 1.6}, {"1.2", 1.2}, {"0", std::nullopt}, {"-1", std::nullopt}, {R"("1.2")", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        const QuestCampaign q = campaignWith(std::string(R"("style":{"task":{"scale":)") + value + "}}");
        EXPECT_EQ(q.style.task.scale, expected) << value;
    }
}

TEST(QuestStyle, RepeatReader)
{
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {R"(,"animRepeat":-5)", -1}, {R"(,"animRepeat":100)", 60}, {R"(,"animRepeat":2.7)", 2},
        {R"(,"animRepeat":-0.5)", 0}, {R"(,"animRepeat":"3")", 0},
    };
    for (const auto& [member, expected] : cases) {
        const QuestCampaign q = campaignWith(std::string(R"("cta":{"start":{"anim":"pulse")") + member + "}}");
        ASSERT_TRUE(q.cta.start) << member;
        EXPECT_EQ(q.cta.start->animRepeat, expected) << member;
    }
}

TEST(QuestStyle, PartWordsAndTheEmptyStyle)
{
    const QuestCampaign q = campaignWith(
        R"("style":{"title":{"size":"xl","weight":"bold","align":"left","accentDark":"#102030"},)"
        R"("intro":{"size":"XL","weight":700,"align":"right"},"task":"bold","reward":{"size":"sm"}})");
    EXPECT_EQ(q.style.title.size, QuestTextSize::xl);
    EXPECT_EQ(q.style.title.weight, QuestWeight::bold);
    EXPECT_EQ(q.style.title.align, QuestAlign::left);
    EXPECT_EQ(q.style.title.accentDark, 0x102030u);
    EXPECT_EQ(q.style.intro, QuestPartStyle{});
    EXPECT_EQ(q.style.task, QuestPartStyle{});
    EXPECT_EQ(campaignWith(R"("style":[1])").style, QuestStyle{});
}

TEST(QuestStyle, ButtonsWithoutALookAreDropped)
{
    const std::pair<const char*, bool> cases[] = {
        {"{}", false},
        {R"({"animSpeed":"fast"})", false},
        {R"({"animRepeat":3})", false},
        {R"({"kind":"TONAL","size":"xl","anim":"Pulse","text":"   "})", false},
        {R"({"size":"lg"})", true},
        {R"({"fgDark":"#010203"})", true},
        {R"({"text":" Go "})", true},
        {R"("lg")", false},
    };
    for (const auto& [start, kept] : cases) {
        const QuestCampaign q = campaignWith(std::string(R"("cta":{"start":)") + start + "}");
        EXPECT_EQ(q.cta.start.has_value(), kept) << start;
        EXPECT_FALSE(q.cta.submit);
    }
}

TEST(QuestStyle, ButtonFields)
{
    const QString longText = QStringLiteral("Начать   ") + QString(50, QLatin1Char('x'));
    const QuestCampaign q = campaignWith(
        R"("cta":{"start":{"kind":"TONAL","text":)" + quoted(longText) +
        R"(,"size":"xl","anim":"shine","animSpeed":"slow","bg":"#112233"},)"
        R"("submit":{"kind":"outlined","size":"lg","anim":"glow","animSpeed":"FAST"}})");
    ASSERT_TRUE(q.cta.start && q.cta.submit);
    EXPECT_EQ(q.cta.start->kind, QuestCtaKind::filled);
    EXPECT_EQ(q.cta.start->size, QuestCtaSize::md);
    EXPECT_EQ(q.cta.start->text, QStringLiteral("Начать ") + QString(33, QLatin1Char('x')));
    EXPECT_EQ(q.cta.start->anim, QuestAnim::shine);
    EXPECT_EQ(q.cta.start->animSpeed, QuestAnimSpeed::slow);
    EXPECT_EQ(q.cta.start->bg, 0x112233u);
    EXPECT_EQ(q.cta.submit->kind, QuestCtaKind::outlined);
    EXPECT_EQ(q.cta.submit->size, QuestCtaSize::lg);
    EXPECT_EQ(q.cta.submit->anim, QuestAnim::glow);
    EXPECT_EQ(q.cta.submit->animSpeed, QuestAnimSpeed::normal);
}

// --- Markup -------------------------------------------------------------------

struct RichCase {
    const char* text;
    QList<QuestSpan> spans;
};

TEST(QuestRich, WalksTheMarkers)
{
    const RichCase cases[] = {
        {"a **b** c", {{"a ", false, false}, {"b", true, false}, {" c", false, false}}},
        {"**a", {{"**a", false, false}}},
        {"a**", {{"a**", false, false}}},
        {"**a==b**c==", {{"a", true, false}, {"b", true, true}, {"c", false, true}}},
        {"", {}},
        {"****", {}},
        {"***a**", {{"*a", true, false}}},
        {"==x== and **y", {{"x", false, true}, {" and **y", false, false}}},
        {"==a**b==c**", {{"a", false, true}, {"b", true, true}, {"c", true, false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseQuestRich(QString::fromUtf8(c.text)), c.spans) << c.text;
    EXPECT_EQ(stripQuestRich(QStringLiteral("**Жми** ==сюда==, **друг")), QStringLiteral("Жми сюда, **друг"));
}

TEST(QuestRich, FindsWebAddresses)
{
    const std::pair<const char*, QList<QString>> cases[] = {
        {"Read https://a.example.com/x.", {"https://a.example.com/x"}},
        {"https://a.example.com https://b.example.com, http://c.example.com! https://d.example.com",
         {"https://a.example.com", "https://b.example.com", "http://c.example.com"}},
        {"https://a.example.com and again https://a.example.com?!", {"https://a.example.com"}},
        {"HTTPS://a.example.com Https://b.example.com", {}},
        {"https://localhost/x and https://ok.example.com", {"https://ok.example.com"}},
        {"(https://a.example.com/p)«https://b.example.com»", {"https://a.example.com/p", "https://b.example.com"}},
        {"**https://a.example.com**/tail", {"https://a.example.com/tail"}},
    };
    for (const auto& [text, urls] : cases)
        EXPECT_EQ(questTextUrls(QString::fromUtf8(text)), urls) << text;
}

TEST(QuestRich, LooksLikeHttpUrl)
{
    const std::pair<const char*, bool> cases[] = {
        {"example.com/x", false},      {"ftp://files.example.com", false}, {"http://example.com", true},
        {"https://a.b/c?d=1", true},   {"https://ex ample.com", false},    {"https://example.com/a b", false},
        {"https://localhost", false},  {"https://", false},                {"HTTPS://Example.com", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(looksLikeHttpUrl(QString::fromUtf8(text)), expected) << text;
}

TEST(QuestRich, Contrast)
{
    EXPECT_DOUBLE_EQ(questContrast(0xFFFFFF, 0x000000), 21.0);
    EXPECT_DOUBLE_EQ(questContrast(0x000000, 0xFFFFFF), 21.0);
    EXPECT_DOUBLE_EQ(questContrast(0x3366CC, 0x3366CC), 1.0);
    EXPECT_DOUBLE_EQ(questContrast(0x777777, 0xFFFFFF), questContrast(0xFFFFFF, 0x777777));
    EXPECT_NEAR(questContrast(0x777777, 0xFFFFFF), 4.48, 0.01);
}

// --- Campaign model -------------------------------------------------------------

TEST(QuestBody, WhatCountsAsNoCampaign)
{
    for (const char* body : {R"({"quest":null})", R"({"quest":{}})", R"({})", R"({"quest":{"id":"   "}})",
                             R"({"quest":{"id":7}})", R"({"quest":[{"id":"q1"}]})"}) {
        const auto snapshot = parseQuestBody(body);
        ASSERT_TRUE(snapshot) << body;
        EXPECT_FALSE(snapshot->campaign) << body;
        EXPECT_FALSE(snapshot->participation) << body;
    }
    for (const char* body : {"[]", "not json", "", R"("quest")"})
        EXPECT_FALSE(parseQuestBody(body)) << body;
}

TEST(QuestBody, CampaignFieldsAndTheirFallbacks)
{
    const QString longId(70, QLatin1Char('i'));
    const QuestCampaign q = parseQuestBody(QString::fromStdString(
        R"({"quest":{"id":)" + quoted(QStringLiteral("  ") + longId) +
        R"(,"rev":-2,"status":"ACTIVE","tab":"true","tabTitle":"  Очень   длинное название вкладки  ",)"
        R"("intro":" a\r\nb ","task":5,"endsAt":"2026-01-02T15:00:00+03:00","tabBadge":"new",)"
        R"("slotsLeft":3.9,"introRich":"**a**","reviewNote":"\t"}})"))->campaign.value();
    EXPECT_EQ(q.id, QString(64, QLatin1Char('i')));
    EXPECT_EQ(q.rev, 0);
    EXPECT_EQ(q.status, QuestStatus::paused);
    EXPECT_FALSE(q.tab);
    EXPECT_EQ(q.tabTitle, QStringLiteral("Очень длинное название в"));
    EXPECT_EQ(q.title, QString());
    EXPECT_EQ(q.intro, QStringLiteral("a\nb"));
    EXPECT_EQ(q.task, QString());
    EXPECT_EQ(q.endsAt, QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(q.tabBadge, QuestBadgeKind::fresh);
    EXPECT_EQ(q.slotsLeft, 3);
    EXPECT_EQ(q.introRich, QStringLiteral("**a**"));
    EXPECT_FALSE(q.taskRich);
    EXPECT_FALSE(q.reviewNote);

    const std::pair<const char*, QuestStatus> statuses[] = {
        {R"("active")", QuestStatus::active}, {R"("ended")", QuestStatus::ended}, {R"("Ended")", QuestStatus::paused},
        {"1", QuestStatus::paused},
    };
    for (const auto& [word, status] : statuses)
        EXPECT_EQ(campaignWith(std::string(R"("status":)") + word).status, status) << word;
    EXPECT_EQ(campaignWith(R"("tabBadge":"dot")").tabBadge, QuestBadgeKind::dot);
    EXPECT_EQ(campaignWith(R"("tabBadge":"fresh")").tabBadge, QuestBadgeKind::none);
}

TEST(QuestBody, ParticipationRules)
{
    const QuestParticipation none = parseQuestBody(R"({"quest":{"id":"q1"},"participation":"started"})")
                                        ->participation.value();
    EXPECT_EQ(none.state, QuestState::available);
    EXPECT_EQ(none.stateWord, "-");
    EXPECT_EQ(none.attempt, 1);

    const std::tuple<const char*, QuestState, const char*> states[] = {
        {R"("state":" started ")", QuestState::started, "started"},
        {R"("state":"approved")", QuestState::approved, "approved"},
        {R"("state":"")", QuestState::available, "-"},
        {R"("state":"on_hold")", QuestState::unknown, "on_hold"},
        {R"("state":"Started")", QuestState::unknown, "Started"},
        {R"("state":3)", QuestState::available, "-"},
    };
    for (const auto& [member, state, word] : states) {
        const QuestParticipation p = participationWith(member);
        EXPECT_EQ(p.state, state) << member;
        EXPECT_EQ(p.stateWord, word) << member;
    }
    const std::pair<const char*, int> attempts[] = {{"0", 1}, {"-3", 1}, {"2.9", 2}, {R"("4")", 1}, {"7", 7}};
    for (const auto& [value, attempt] : attempts)
        EXPECT_EQ(participationWith(std::string(R"("attempt":)") + value).attempt, attempt) << value;

    const QuestParticipation p = participationWith(
        R"("state":"rejected","submittedAt":"2026-01-01","report":{"link":" https://x.example ","n":3},)"
        R"("message":" Нет ссылки \r\n","reward":{"days":0,"until":"2026-02-01T00:00:00Z"})");
    EXPECT_EQ(p.report, (QuestTextMap{{"link", " https://x.example "}}));
    EXPECT_EQ(p.message, QStringLiteral("Нет ссылки"));
    ASSERT_TRUE(p.reward);
    EXPECT_FALSE(p.reward->days);
    EXPECT_EQ(p.reward->until, QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(p.submittedAt);
    EXPECT_FALSE(participationWith(R"("reward":5)").reward);
    EXPECT_EQ(participationWith(R"("reward":{"days":14.5})").reward->days, 14);
}

TEST(QuestBody, FormFields)
{
    std::string fields;
    for (int i = 0; i < 10; ++i)
        fields += R"({"key":"f)" + std::to_string(i) + R"(","label":"F"},)";
    const QuestCampaign ten = campaignWith(R"("form":{"fields":[)" + fields + R"("x"]})");
    ASSERT_EQ(ten.form.size(), 8);
    EXPECT_EQ(ten.form.last().key, "f7");

    const QuestCampaign q = campaignWith(
        R"("form":{"fields":[{"key":" link ","label":"Ссылка","kind":"url","required":true,"maxLen":0},)"
        R"({"key":"link","label":"Second","kind":"multiline"},)"
        R"({"key":"Name","label":"Capital"},{"key":"empty","label":"  "},{"key":"nolabel"},)"
        R"({"key":"note","label":"Note","kind":"multiline","maxLen":10000,"placeholder":" … "},)"
        R"({"key":"text","label":"Text","kind":"URL","maxLen":"12","required":1},)"
        R"({"key":"a_very_long_key_of_thirty_three__","label":"Long"}]})");
    ASSERT_EQ(q.form.size(), 3);
    EXPECT_EQ(q.form[0].key, "link");
    EXPECT_EQ(q.form[0].label, QStringLiteral("Ссылка"));
    EXPECT_EQ(q.form[0].kind, QuestFieldKind::url);
    EXPECT_TRUE(q.form[0].required);
    EXPECT_EQ(q.form[0].maxLen, 1);
    EXPECT_EQ(q.form[1].key, "note");
    EXPECT_EQ(q.form[1].kind, QuestFieldKind::multiline);
    EXPECT_EQ(q.form[1].maxLen, 4000);
    EXPECT_EQ(q.form[1].placeholder, QStringLiteral("…"));
    EXPECT_EQ(q.form[2].kind, QuestFieldKind::text);
    EXPECT_EQ(q.form[2].maxLen, 500);
    EXPECT_FALSE(q.form[2].required);
    EXPECT_TRUE(campaignWith(R"("form":[{"key":"a","label":"A"}])").form.isEmpty());
}

TEST(QuestBody, LinksAndServerTexts)
{
    std::string links;
    for (int i = 0; i < 5; ++i)
        links += R"({"label":"L)" + std::to_string(i) + R"(","url":"https://h)" + std::to_string(i) + R"(.example"},)";
    const QuestCampaign five = campaignWith(R"("links":[)" + links + R"(null])");
    ASSERT_EQ(five.links.size(), 4);
    EXPECT_EQ(five.links.last().url, QUrl("https://h3.example"));

    const QuestCampaign q = campaignWith(
        R"("links":[{"label":"Plain","url":"http://a.example"},{"label":"NoHost","url":"https:///path"},)"
        R"({"label":"","url":"https://b.example"},{"label":"Ok","url":" https://c.example/p?q=1 "},)"
        R"({"label":"Num","url":5}],)"
        R"("texts":{"queued":)" + quoted(QString(250, QLatin1Char('q'))) +
        R"(,"approved":" Готово\r\nУра ","rejected":"  ","paused":7,"other":"x","formEmpty":"Нет формы"})");
    ASSERT_EQ(q.links.size(), 1);
    EXPECT_EQ(q.links[0].label, "Ok");
    EXPECT_EQ(q.links[0].url, QUrl("https://c.example/p?q=1"));
    EXPECT_EQ(q.texts.items().size(), 3);
    EXPECT_EQ(q.textFor("queued"), QString(200, QLatin1Char('q')));
    EXPECT_EQ(q.textFor("approved"), QStringLiteral("Готово\nУра"));
    EXPECT_EQ(q.textFor("formEmpty"), QStringLiteral("Нет формы"));
    EXPECT_FALSE(q.textFor("rejected"));
    EXPECT_FALSE(q.textFor("other"));
}

TEST(QuestBody, CutsNeverSplitASurrogatePair)
{
    // 79 letters and one character outside the basic plane: 81 units.
    const QString title = QString(79, QLatin1Char('t')) + QString::fromUcs4(U"\U0001F600");
    const QuestCampaign q = campaignWith(R"("title":)" + quoted(title));
    EXPECT_EQ(q.title, QString(79, QLatin1Char('t')));
}

TEST(QuestReport, Validation)
{
    const QList<QuestField> fields = {
        {"link", QuestFieldKind::url, "Link", true, 30, std::nullopt},
        {"site", QuestFieldKind::url, "Site", false, 500, std::nullopt},
        {"note", QuestFieldKind::text, "Note", true, 5, std::nullopt},
    };
    const std::pair<QuestTextMap, QuestTextMap> cases[] = {
        {{{"link", "https://a.example"}, {"note", " abcde "}}, {}},
        {{{"link", "   "}, {"note", "x"}}, {{"link", "required"}}},
        {{{"link", "a.example/x"}, {"site", "   "}, {"note", "x"}}, {{"link", "invalid_url"}}},
        {{{"link", "https://a.example"}, {"site", "ftp://b.example"}, {"note", "abcdef"}},
         {{"site", "invalid_url"}, {"note", "too_long"}}},
        {{{"note", "x"}, {"link", "h" + QString(30, QLatin1Char('x'))}}, {{"link", "too_long"}}},
        {{}, {{"link", "required"}, {"note", "required"}}},
    };
    for (const auto& [answers, verdicts] : cases) {
        const QuestTextMap got = validateQuestReport(fields, answers);
        EXPECT_EQ(got, verdicts) << (got.isEmpty() ? "" : got.items().first().first.toStdString());
    }
}

TEST(QuestCampaignClock, AcceptsNow)
{
    const QDateTime end(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    QuestCampaign q;
    q.status = QuestStatus::active;
    EXPECT_TRUE(q.acceptsNow(end));
    q.slotsLeft = 0;
    EXPECT_FALSE(q.acceptsNow(end));
    q.slotsLeft = 1;
    q.endsAt = end;
    EXPECT_FALSE(q.endedByClock(end));
    EXPECT_TRUE(q.acceptsNow(end));
    EXPECT_TRUE(q.endedByClock(end.addSecs(1)));
    EXPECT_FALSE(q.acceptsNow(end.addSecs(1)));
    // The same instant in another zone.
    EXPECT_FALSE(q.acceptsNow(end.addSecs(1).toOffsetFromUtc(3 * 3600)));
    q.endsAt.reset();
    q.status = QuestStatus::paused;
    EXPECT_FALSE(q.acceptsNow(end));
}

// --- The client over a scripted pipeline ----------------------------------------------

struct QuestClient : ::testing::Test {
    FakeClock clock;
    ScriptedApiHttp http{clock.timerFactory()};
    QuestApiClient client{http.function(), "https://api.example.com", clock.timerFactory()};

    void SetUp() override { http.respond(200, R"({"quest":null})"); }
    void respond(int status, QString body) { http.respond(status, std::move(body)); }
    // The error a submit answered with `status` and `body` throws.
    QuestApiError refusal(int status, const QString& body)
    {
        respond(status, body);
        try {
            runTask(client.submit("tok", 1, "q1", {}));
        } catch (const QuestApiError& e) {
            return e;
        }
        ADD_FAILURE() << "no QuestApiError for " << status << " " << body.toStdString();
        return QuestApiError(QString(), status, std::nullopt, {});
    }
};

TEST_F(QuestClient, RefusalsCarryCodeFieldsAndMessage)
{
    const QuestApiError e = refusal(
        422, R"({"error":"  validation ","message":" Проверьте   ссылку ","fields":{"link":"  invalid_url ","note":" ","n":1}})");
    EXPECT_EQ(e.code(), "validation");
    EXPECT_EQ(e.http(), 422);
    EXPECT_EQ(e.detail(), "quest: HTTP 422 validation");
    EXPECT_EQ(e.toString(), "QuestApiError: quest: HTTP 422 validation");
    EXPECT_EQ(e.message(), QStringLiteral("Проверьте ссылку"));
    EXPECT_EQ(e.fields(), (QuestTextMap{{"link", "invalid_url"}}));
    EXPECT_TRUE(e.context().empty());

    const std::tuple<int, const char*, const char*, bool> cases[] = {
        {500, "<html>oops</html>", "http_500", false},
        {409, R"({"error":"state_conflict"})", "state_conflict", true},
        {409, R"({"error":"quest_not_active"})", "quest_not_active", true},
        {404, R"({"error":"quest_not_found"})", "quest_not_found", true},
        {403, R"({"error":"email_required","code":"x"})", "email_required", false},
        {429, R"({"error":"  ","code":"rate_limited"})", "http_429", false},
        {400, R"({"error":7})", "http_400", false},
    };
    for (const auto& [status, body, code, stale] : cases) {
        const QuestApiError error = refusal(status, body);
        EXPECT_EQ(error.code(), code) << body;
        EXPECT_EQ(error.staleState(), stale) << body;
        EXPECT_FALSE(error.message()) << body;
    }
}

TEST_F(QuestClient, WhatEachCallSends)
{
    runTask(client.fetch(std::nullopt));
    runTask(client.fetch(QStringLiteral("tok")));
    respond(200, R"({"quest":{"id":"q1"},"participation":{"state":"started"}})");
    const QuestSnapshot started = runTask(client.start("tok", "q1"));
    EXPECT_EQ(started.participation->state, QuestState::started);
    runTask(client.submit("tok", 2, "q1", {{"zeta", "z"}, {"alpha", ""}}));

    ASSERT_EQ(http.calls().size(), 4);
    EXPECT_EQ(http.calls()[0].method, "GET");
    EXPECT_EQ(http.calls()[0].url.toString(), "https://api.example.com/app/v1/quest");
    EXPECT_TRUE(http.calls()[0].headers.items().isEmpty());
    EXPECT_FALSE(http.calls()[0].body);
    EXPECT_EQ(http.calls()[1].headers.items(), (HttpHeaders{{"Authorization", "Bearer tok"}}.items()));
    EXPECT_EQ(http.calls()[2].method, "POST");
    EXPECT_EQ(http.calls()[2].url.toString(), "https://api.example.com/app/v1/quest/start");
    EXPECT_EQ(http.calls()[2].headers.items(),
              (HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}.items()));
    EXPECT_EQ(http.calls()[2].body, R"({"questId":"q1"})");
    EXPECT_EQ(http.calls()[3].url.toString(), "https://api.example.com/app/v1/quest/submit");
    EXPECT_EQ(http.calls()[3].body, R"({"questId":"q1","attempt":2,"report":{"zeta":"z","alpha":""}})");
}

TEST_F(QuestClient, AnswersByStatus)
{
    respond(200, "[]");
    try {
        runTask(client.fetch(std::nullopt));
        FAIL();
    } catch (const UpstreamError& e) {
        EXPECT_EQ(e.detail(), "GET /quest: invalid body");
    }
    try {
        runTask(client.start("tok", "q1"));
        FAIL();
    } catch (const UpstreamError& e) {
        EXPECT_EQ(e.detail(), "POST /quest/start: invalid body");
    }
    respond(401, R"({"code":"invalid_token","context":{"reason":"password_reset"}})");
    try {
        runTask(client.fetch(QStringLiteral("tok")));
        FAIL();
    } catch (const InvalidToken& e) {
        EXPECT_EQ(e.detail(), "quest: invalid token");
        ASSERT_TRUE(e.revocation());
        EXPECT_EQ(e.revocation()->reason(), "password_reset");
    }
    respond(401, "");
    try {
        runTask(client.submit("tok", 1, "q1", {}));
        FAIL();
    } catch (const InvalidToken& e) {
        EXPECT_FALSE(e.revocation());
    }
    respond(503, "");
    try {
        runTask(client.submit("tok", 1, "q1", {}));
        FAIL();
    } catch (const QuestApiError& e) {
        EXPECT_EQ(e.code(), "http_503");
    }
}

TEST_F(QuestClient, CallsRunOutAfterTwentySeconds)
{
    http.setHang(true);
    const std::pair<std::function<QCoro::Task<QuestSnapshot>()>, const char*> calls[] = {
        {[this] { return client.fetch(std::nullopt); }, "GET /quest timed out"},
        {[this] { return client.start("tok", "q1"); }, "POST /quest/start timed out"},
        {[this] { return client.submit("tok", 1, "q1", {}); }, "POST /quest/submit timed out"},
    };
    for (const auto& [call, detail] : calls) {
        auto outcome = startTask(call());
        clock.advance(19'999ms);
        drainPostedEvents();
        EXPECT_FALSE(outcome->done) << detail;
        clock.advance(1ms);
        drainPostedEvents();
        ASSERT_TRUE(outcome->done) << detail;
        EXPECT_EQ(failureText(outcome->error), std::string("ApiTimeout: ") + detail);
        // The late answer ends the abandoned request and is dropped.
        clock.advance(60s);
        drainPostedEvents();
    }
}

}  // namespace
