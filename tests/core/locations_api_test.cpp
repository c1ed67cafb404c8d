#include "core/locations_api.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString location(const QString& code, const QString& nameJson = QStringLiteral("\"Германия\""),
                 const QString& extra = QString())
{
    return QStringLiteral(R"({"code":"%1","name":%2%3})").arg(code, nameJson, extra);
}

QString body(const QStringList& entries, const QString& tail = QString())
{
    return QStringLiteral(R"({"locations":[%1]%2})").arg(entries.join(','), tail);
}

QString code(int i)
{
    return QString(QChar('a' + i / 26)) + QChar('a' + i % 26);
}

TEST(LocationsBody, SizeLimitIsExactly32768Characters)
{
    QString text = body({location("de")});
    text += QString(kMaxLocationsBodyChars - text.size(), QLatin1Char(' '));
    ASSERT_EQ(text.size(), kMaxLocationsBodyChars);
    EXPECT_TRUE(parseLocationsBody(text).has_value());
    EXPECT_FALSE(parseLocationsBody(text + QLatin1Char(' ')).has_value());
    EXPECT_FALSE(parseLocationsBody("[]").has_value());
    EXPECT_FALSE(parseLocationsBody("{not json").has_value());
    const auto empty = parseLocationsBody(R"({"locations":"none"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->locations().isEmpty());
}

TEST(LocationsBody, KeepsTheFirstSixtyValidLocations)
{
    QStringList entries{QStringLiteral(R"({"code":"x1","name":"bad"})")};
    for (int i = 0; i < 61; ++i)
        entries.append(location(code(i)));
    const auto catalog = parseLocationsBody(body(entries));
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->locations().size(), 60);
    EXPECT_EQ(catalog->locations().first().code, "aa");
    EXPECT_EQ(catalog->locations().last().code, code(59));
}

TEST(LocationsBody, ARepeatedCodeIsSkippedEvenWhenItsFirstEntryWasDropped)
{
    const auto catalog = parseLocationsBody(body({R"({"code":"de"})", location("de"), location(" FR "),
                                                  location("fr", "\"Second\""), location("usa"), location("d1")}));
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->locations().size(), 1);
    EXPECT_EQ(catalog->locations()[0].code, "fr");
    EXPECT_EQ(catalog->locations()[0].nameRu, "Германия");
    EXPECT_FALSE(catalog->byCode(std::nullopt));
    EXPECT_FALSE(catalog->byCode(QStringLiteral("FR")));
    EXPECT_TRUE(catalog->byCode(QStringLiteral("fr")));
}

TEST(LocationsBody, NamesCitiesStatusAndLoad)
{
    const QString longName(60, QLatin1Char('x'));
    const auto catalog = parseLocationsBody(body({
        location("de", R"({"en":"Germany"})", R"(,"city":{"en":"Berlin"},"status":"maintenance","load":"heavy")"),
        location("fr", "\"  Франция\\n  и   ещё\\u00a0 \"", R"(,"status":null,"load":"mid")"),
        location("nl", "\"" + longName + "\"", R"(,"status":"busy","city":"Амстердам")"),
        location("us", R"({"ru":"США","en":"USA"})", R"(,"status":3)"),
    }));
    ASSERT_TRUE(catalog);
    const auto& l = catalog->locations();
    ASSERT_EQ(l.size(), 4);
    EXPECT_EQ(l[0].nameRu, "Germany");
    EXPECT_EQ(l[0].nameEn, "Germany");
    EXPECT_EQ(l[0].cityRu, "Berlin");
    EXPECT_EQ(l[0].status, LocationStatus::down);
    EXPECT_FALSE(l[0].load);
    EXPECT_EQ(l[1].nameRu, "Франция и ещё");
    EXPECT_EQ(l[1].status, LocationStatus::ok);
    EXPECT_EQ(l[1].load, LocationLoad::mid);
    EXPECT_EQ(l[2].nameRu.size(), 48);
    EXPECT_EQ(l[2].status, LocationStatus::busy);
    EXPECT_EQ(l[2].cityRu, "Амстердам");
    EXPECT_FALSE(l[2].cityEn);
    EXPECT_EQ(l[3].nameEn, "USA");
    EXPECT_EQ(l[3].status, LocationStatus::down);
}

TEST(LocationsBody, NodeRules)
{
    QStringList nodes{R"({"host":"A.Example.COM.","port":443})", R"({"host":"a.example.com","port":8443})",
                      R"({"host":"b.example.com","port":443.0})", R"({"host":"c.example.com","port":"443"})",
                      R"({"host":"d.example.com","port":0})",     R"({"host":"::1","port":443})",
                      R"({"host":"e.example.com","port":65536})", R"("x")"};
    for (int i = 0; i < 17; ++i)
        nodes.append(QStringLiteral(R"({"host":"10.0.0.%1","port":%2})").arg(i).arg(1000 + i));
    const auto catalog =
        parseLocationsBody(body({location("de", "\"D\"", ",\"nodes\":[" + nodes.join(',') + "]"), location("fr")}));
    ASSERT_TRUE(catalog);
    const auto& n = catalog->locations()[0].nodes;
    ASSERT_EQ(n.size(), 16);
    EXPECT_EQ(n[0], (LocationNode{"a.example.com", 443}));
    EXPECT_EQ(n[1], (LocationNode{"10.0.0.0", 1000}));
    EXPECT_EQ(n[15].host, "10.0.0.14");
    EXPECT_TRUE(catalog->hasNodes());
    EXPECT_EQ(catalog->countryOfHost(" A.EXAMPLE.com."), "de");
    EXPECT_FALSE(catalog->countryOfHost("10.0.0.16"));
    EXPECT_FALSE(catalog->countryOfHost("bad host"));
}

TEST(LocationsBody, RequestIsEnabledOnlyByJsonTrue)
{
    EXPECT_TRUE(parseLocationsBody(body({}, R"(,"request":{"enabled":true})"))->requestEnabled());
    EXPECT_FALSE(parseLocationsBody(body({}, R"(,"request":{"enabled":"true"})"))->requestEnabled());
    EXPECT_FALSE(parseLocationsBody(body({}, R"(,"request":true)"))->requestEnabled());
}

TEST(LocationCodes, Normalization)
{
    EXPECT_EQ(normalizeLocationCode(QStringLiteral(" DE ")), "de");
    EXPECT_FALSE(normalizeLocationCode(QStringLiteral("deu")));
    EXPECT_FALSE(normalizeLocationCode(QStringLiteral("d1")));
    EXPECT_FALSE(normalizeLocationCode(Json(12)));
    EXPECT_EQ(normalizeNodeHost(QStringLiteral("Node-1.Example.com..")), "node-1.example.com");
    EXPECT_FALSE(normalizeNodeHost(QStringLiteral("-a.example.com")));
    EXPECT_FALSE(normalizeNodeHost(QStringLiteral("[2001:db8::1]")));
    EXPECT_FALSE(normalizeNodeHost(QString(254, QLatin1Char('a'))));
    EXPECT_FALSE(normalizeNodeHost(std::nullopt));
}

TEST(ServedLocationHeaders, ReadsCodeAutoAndFallback)
{
    EXPECT_EQ(ServedLocation::parse({{"X-TW-Location", " AUTO "}}).locServed, "auto");
    EXPECT_EQ(ServedLocation::parse({{"x-tw-location", "DE"}}).locServed, "de");
    EXPECT_FALSE(ServedLocation::parse({{"x-tw-location", "germany"}}).locServed);
    EXPECT_FALSE(ServedLocation::parse({}).locServed);
    EXPECT_EQ(ServedLocation::parse({{"x-tw-location-fallback", "Down"}}).fallback, LocationFallback::down);
    EXPECT_EQ(ServedLocation::parse({{"x-tw-location-fallback", "empty"}}).fallback, LocationFallback::empty);
    EXPECT_EQ(ServedLocation::parse({{"x-tw-location-fallback", "busy"}}).fallback, LocationFallback::other);
    EXPECT_FALSE(ServedLocation::parse({{"x-tw-location-fallback", " "}}).fallback);
}

TEST(LocationRequestForm, ProblemsAndJson)
{
    LocationRequestInput input{"  Новая   Зеландия ", QStringLiteral("NZ"), LocationReasonKind::games, "  "};
    EXPECT_FALSE(input.problem());
    EXPECT_EQ(jsonCompact(input.toJson()), R"({"country":"Новая Зеландия","code":"nz","reasonKind":"games"})");
    input.code = QStringLiteral("nzl");
    input.reason = QStringLiteral(" fast ");
    EXPECT_EQ(jsonCompact(input.toJson()),
              R"({"country":"Новая Зеландия","code":null,"reasonKind":"games","reason":"fast"})");

    struct Case {
        QString country;
        std::optional<LocationReasonKind> kind;
        QString reason;
        std::optional<LocationRequestProblem> problem;
    };
    const Case cases[] = {
        {" ", LocationReasonKind::games, "", LocationRequestProblem::noCountry},
        {QString(65, 'x'), LocationReasonKind::games, "", LocationRequestProblem::countryTooLong},
        {"NZ", std::nullopt, "", LocationRequestProblem::noReason},
        {"NZ", LocationReasonKind::other, " ok ", LocationRequestProblem::noReasonText},
        {"NZ", LocationReasonKind::speed, QString(501, 'r'), LocationRequestProblem::reasonTooLong},
        {"NZ", LocationReasonKind::other, "why", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ((LocationRequestInput{c.country, std::nullopt, c.kind, c.reason}.problem()), c.problem)
            << c.country.toStdString();
}

// --- The client over a scripted HTTP function ---------------------------------

struct Scripted {
    HttpResult next;
    bool hang = false;
    TimerFactory timers;
    QList<std::pair<QUrl, HttpHeaders>> calls;
    QList<std::optional<QString>> bodies;
};

QCoro::Task<HttpResult> answer(Scripted* s, QUrl url, HttpHeaders headers, std::optional<QString> body)
{
    s->calls.append({url, headers});
    s->bodies.append(body);
    if (s->hang)
        co_await waitFor(s->timers, Millis(3'600'000));
    HttpResult copy = s->next;   // GCC 12 moves from any co_return operand
    co_return copy;
}

struct LocationsClient : ::testing::Test {
    FakeClock clock;
    Scripted script;
    LocationsApiClient client{"https://api.example.com",
                              [this](QString, QUrl url, HttpHeaders headers, std::optional<QString> body) {
                                  return answer(&script, url, headers, body);
                              },
                              "macos-legacy/0.1.10", clock.timerFactory()};

    void SetUp() override { script.timers = clock.timerFactory(); }

    void respond(int status, QString body = {}, QMap<QString, QString> headers = {})
    {
        script.next = HttpResult{status, std::move(body), std::move(headers)};
    }
};

TEST_F(LocationsClient, FetchSendsHeadersAndReadsTheEtag)
{
    respond(200, body({location("de")}), {{"etag", "\"v2\""}});
    const LocationsFetch f = runTask(client.fetch(QStringLiteral("\"v1\""), "hw", "tok"));
    ASSERT_TRUE(f.catalog);
    EXPECT_FALSE(f.notModified);
    EXPECT_EQ(f.etag, "\"v2\"");
    EXPECT_EQ(f.body, body({location("de")}));
    const auto& [url, headers] = script.calls.first();
    EXPECT_EQ(url.toString(), "https://api.example.com/app/v1/locations");
    EXPECT_EQ(headers.value("X-Tw-App"), "macos-legacy/0.1.10");
    EXPECT_EQ(headers.value("x-hwid"), "hw");
    EXPECT_EQ(headers.value("Authorization"), "Bearer tok");
    EXPECT_EQ(headers.value("If-None-Match"), "\"v1\"");

    respond(304);
    const LocationsFetch same = runTask(client.fetch(QString(), "", ""));
    EXPECT_TRUE(same.notModified);
    EXPECT_FALSE(same.catalog);
    EXPECT_FALSE(script.calls.last().second.contains("If-None-Match"));
    EXPECT_FALSE(script.calls.last().second.contains("Authorization"));
    EXPECT_FALSE(script.calls.last().second.contains("x-hwid"));

    respond(404);
    const LocationsFetch none = runTask(client.fetch(std::nullopt, "", ""));
    ASSERT_TRUE(none.catalog);
    EXPECT_TRUE(none.catalog->locations().isEmpty());
    EXPECT_FALSE(none.etag);
}

TEST_F(LocationsClient, FetchFailures)
{
    respond(401, R"({"code":"invalid_token"})");
    try {
        runTask(client.fetch(std::nullopt, "", "tok"));
        FAIL();
    } catch (const UpstreamError& e) {
        EXPECT_EQ(e.detail(), "GET /locations: HTTP 401");
    }
    respond(200, "[]");
    EXPECT_THROW(runTask(client.fetch(std::nullopt, "", "")), UpstreamError);

    script.hang = true;
    auto task = client.fetch(std::nullopt, "", "");
    ASSERT_TRUE(processEventsUntil([&] { return !script.calls.isEmpty(); }));
    clock.advance(20s);
    try {
        runTask(std::move(task));
        FAIL();
    } catch (const ApiTimeout& e) {
        EXPECT_EQ(e.detail(), "GET /locations timed out");
    }
}

TEST_F(LocationsClient, PostErrorRule)
{
    respond(429, R"({"code":" ","context":{"retryAfterS":90000.7}})");
    try {
        runTask(client.request("tok", LocationRequestInput{"NZ", {}, LocationReasonKind::work, ""}, ""));
        FAIL();
    } catch (const LocationsApiError& e) {
        EXPECT_EQ(e.code(), "rate_limited");
        EXPECT_EQ(e.status(), 429);
        EXPECT_EQ(e.retryAfterS(), 86'400);
        EXPECT_STREQ(e.what(), "LocationsApiError: locations: HTTP 429 rate_limited");
    }
    EXPECT_EQ(script.calls.last().first.path(), "/app/v1/locations/request");
    EXPECT_EQ(script.calls.last().second.value("Content-Type"), "application/json");
    EXPECT_EQ(script.bodies.last(), R"({"country":"NZ","code":null,"reasonKind":"work"})");

    struct Case {
        int status;
        QString body;
        QString code;
        std::optional<int> retryAfter;
    };
    const Case cases[] = {
        {422, "not json", "validation", std::nullopt},
        {409, R"({"error":" taken ","context":{"retry_after_s":-1}})", "taken", std::nullopt},
        {409, R"({"code":null,"error":"dup","context":{"retry_after_s":null,"retryAfterS":12.9}})", "dup", 12},
        {400, R"([1])", "http_400", std::nullopt},
    };
    for (const Case& c : cases) {
        const LocationsApiError e = LocationsApiError::fromAnswer(c.status, c.body);
        EXPECT_EQ(e.code(), c.code) << c.body.toStdString();
        EXPECT_EQ(e.retryAfterS(), c.retryAfter) << c.body.toStdString();
    }

    respond(401, R"({"code":"invalid_token"})");
    try {
        runTask(client.reportPings("tok", Json::object(), "hw"));
        FAIL();
    } catch (const InvalidToken& e) {
        EXPECT_EQ(e.detail(), "locations/ping: invalid token");
    }
    respond(502);
    try {
        runTask(client.reportPings("tok", Json::object(), "hw"));
        FAIL();
    } catch (const UpstreamError& e) {
        EXPECT_EQ(e.detail(), "POST /locations/ping: HTTP 502");
    }
    respond(204);
    EXPECT_NO_THROW(runTask(client.reportPings("tok", Json::object(), "")));
}

}  // namespace
