// The telemetry records and their JSON forms, the sanitizer's limits, the
// app's redaction, the batch request, loss counters, and the small time,
// text and ordering helpers they stand on.
#include "core/serial_chain.h"
#include "core/telemetry.h"
#include "core/text_cut.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

const TelemetryRedaction kNoRedaction = [](const QString& text) { return text; };
const QStringList kHosts = {"api.example.net", "api2.example.net", "api3.example.org", "api4.example.io",
                            "api5.example.app"};

MicroTime at(const char* iso)
{
    return *parseIsoDateTime(QString::fromLatin1(iso));
}

QString textOf(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

Json parsed(const char* json)
{
    return Json::parse(json);
}

// A valid wire event with `data` (or none).
Json wireEvent(std::optional<Json> data = std::nullopt, QString message = "m")
{
    TelemetryEvent e{TelemetryEventType::uiClick, TelemetryLevel::info, at("2026-01-01T12:00:00Z"), message, data};
    return e.toJson(kNoRedaction);
}

TEST(TelemetryJson, EventWireJsonHasItsMembersInOrderAndDataOnlyWhenPresent)
{
    const TelemetryEvent withData{TelemetryEventType::connectFail, TelemetryLevel::error,
                                  at("2026-01-01T15:00:00.250001+03:00"), "failed", parsed(R"({"node":"de1","n":2})")};
    EXPECT_EQ(jsonCompact(withData.toJson(kNoRedaction)),
              R"({"ts":"2026-01-01T12:00:00.250001Z","level":"error","type":"connect_fail","message":"failed",)"
              R"("data":{"node":"de1","n":2}})");
    const TelemetryEvent bare{TelemetryEventType::tgProxyAdd, TelemetryLevel::warning, at("2026-01-01T12:00:00.250Z"),
                              "", std::nullopt};
    EXPECT_EQ(jsonCompact(bare.toJson(kNoRedaction)),
              R"({"ts":"2026-01-01T12:00:00.250Z","level":"warning","type":"tg_proxy_add","message":""})");
}

TEST(TelemetryJson, TypesHaveTheirWireWordsAndSevenAreCritical)
{
    EXPECT_EQ(telemetryTypeWire(TelemetryEventType::appStart), "app_start");
    EXPECT_EQ(telemetryTypeWire(TelemetryEventType::uninstallOfferDeclined), "uninstall_offer_declined");
    EXPECT_EQ(telemetryTypeWire(TelemetryEventType::uiClick), "ui_click");
    EXPECT_EQ(telemetryTypeOfWire("kill_switch_triggered"), TelemetryEventType::killSwitchTriggered);
    EXPECT_EQ(telemetryTypeOfWire("connect.fail"), std::nullopt);
    int critical = 0;
    for (int i = 0; i < kTelemetryEventTypeCount; ++i)
        critical += isCriticalTelemetryType(TelemetryEventType(i)) ? 1 : 0;
    EXPECT_EQ(critical, 7);
}

TEST(TelemetryJson, ContextKeepsOnlyTheDeviceHeadersAndReadsBackDefensively)
{
    const TelemetryContext context("account:7", "macos-legacy/0.1.10", "14.5.0 arm64",
                                   {{"X-HWID", "hw-1"},
                                    {"user-agent", "Tarnwick/0.1.10"},
                                    {"x-device-os", "macOS"},
                                    {"x-ver-os", "14.5\n"},
                                    {"x-device-model", QString(1025, 'm')},
                                    {"x-device-os", "macOS 14"}});
    EXPECT_EQ(context.jsonText(), R"({"owner":"account:7","app":"macos-legacy/0.1.10","os":"14.5.0 arm64",)"
                                  R"("headers":{"X-HWID":"hw-1","x-device-os":"macOS 14"}})");
    EXPECT_EQ(TelemetryContext::fromJson(context.toJson()), context);

    struct Case {
        const char* json;
        std::optional<QString> os;   // nothing: unreadable
    };
    const QString os513 = QString(513, 'o');
    const std::string long513 = R"({"owner":"anonymous","app":"a","os":")" + os513.toStdString() + R"("})";
    const Case cases[] = {
        {R"({"owner":"anonymous","app":"a"})", QString()},
        {R"({"owner":"anonymous","app":"a","os":5})", QString()},
        {long513.c_str(), std::nullopt},
        {R"({"owner":null,"app":"a"})", std::nullopt},
        {R"(["anonymous"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = TelemetryContext::fromJson(parsed(c.json));
        ASSERT_EQ(read.has_value(), c.os.has_value());
        if (read) {
            EXPECT_EQ(read->os(), *c.os);
        }
    }
    const auto headers =
        TelemetryContext::fromJson(parsed(R"({"owner":"o","app":"a","headers":{"x-hwid":"h","x-ver-os":1}})"));
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->headers(), (TelemetryContext::Headers{{"x-hwid", "h"}}));
}

TEST(TelemetryJson, StoredElementRoundTripsAndReadsOnlyWhatItMust)
{
    auto context = std::make_shared<const TelemetryContext>("anonymous", "macos-legacy/0.1.10", "");
    const StoredTelemetryEvent plain("1767268800000000-7-0", at("2026-01-01T12:00:00.000001Z"), context,
                                     wireEvent());
    EXPECT_EQ(Json::parse(plain.encoded().toStdString()).dump(),
              R"({"id":"1767268800000000-7-0","created":"2026-01-01T12:00:00.000001Z",)"
              R"("context":{"owner":"anonymous","app":"macos-legacy/0.1.10","os":"","headers":{}},)"
              R"("event":{"ts":"2026-01-01T12:00:00.000Z","level":"info","type":"ui_click","message":"m"}})");
    EXPECT_EQ(plain.encodedBytes(), qint64(Json::parse(plain.encoded().toStdString()).dump().size()));
    EXPECT_EQ(plain.wireBytes(), qint64(wireEvent().dump().size()));

    const StoredTelemetryEvent summary("source:log:0", at("2026-01-01T12:00:00Z"), context, wireEvent(), "log", true);
    const Json element = Json::parse(summary.encoded().toStdString());
    EXPECT_EQ(element["source"], "log");
    EXPECT_EQ(element["drop_summary"], true);
    const auto back = StoredTelemetryEvent::fromJson(element);
    ASSERT_TRUE(back);
    EXPECT_EQ(Json::parse(back->encoded().toStdString()), element);

    Json noSummary = element;
    noSummary["drop_summary"] = "true";
    noSummary["source"] = 5;
    const auto lenient = StoredTelemetryEvent::fromJson(noSummary);
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->isDropSummary());
    EXPECT_FALSE(Json::parse(lenient->encoded().toStdString()).contains("source"));

    for (const auto& [member, value] : std::initializer_list<std::pair<const char*, Json>>{
             {"id", Json(std::string(513, 'i'))}, {"event", Json("x")}, {"created", Json("yesterday")},
             {"context", Json::object()}}) {
        SCOPED_TRACE(member);
        Json broken = element;
        broken[member] = value;
        EXPECT_FALSE(StoredTelemetryEvent::fromJson(broken));
    }
}

TEST(TelemetryJson, BatchBodyIsSentAtThenEvents)
{
    EXPECT_EQ(telemetryBody({wireEvent()}, at("2026-01-01T12:00:01.5Z")),
              R"({"sentAt":"2026-01-01T12:00:01.500Z","events":[{"ts":"2026-01-01T12:00:00.000Z","level":"info",)"
              R"("type":"ui_click","message":"m"}]})");
}

// --- The sanitizer ---------------------------------------------------------

// data {"a0": [64 ints], ..., "last": [n ints]}: 6 values outside data's
// children, so `total` values in all.
Json eventWithValues(int total)
{
    Json data = Json::object();
    int left = total - 6;
    for (int list = 0; left > 0; ++list) {
        const int items = std::min(64, left - 1);
        data["a" + std::to_string(list)] = Json(std::vector<int>(size_t(items), 1));
        left -= items + 1;
    }
    return wireEvent(data);
}

// An event whose compact JSON is exactly `bytes` long, within every other limit.
Json eventOfBytes(qint64 bytes)
{
    const qint64 base = jsonCompactBytes(wireEvent(parsed(R"({"a":""})"))).size();
    const qint64 wide = (bytes - base) / 2;   // "é" is two bytes
    const QString text = QString(wide, QChar(0xE9)) + QString((bytes - base) % 2, 'x');
    Json data = Json::object();
    data["a"] = jsonText(text);
    return wireEvent(data);
}

TEST(TelemetrySanitizer, LimitsAtTheirEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Json event;
        bool accepted;
    };
    const Case cases[] = {
        {"depth 4", wireEvent(parsed(R"({"x":{"y":{"z":1}}})")), true},
        {"depth 5", wireEvent(parsed(R"({"x":{"y":{"z":{"w":1}}}})")), false},
        {"1,024 values", eventWithValues(1024), true},
        {"1,025 values", eventWithValues(1025), false},
        {"NaN", wireEvent(Json{{"v", nan}}), false},
        {"infinity", wireEvent(Json{{"v", -inf}}), false},
        {"0.5", wireEvent(Json{{"v", 0.5}}), true},
        {"32,768 bytes", eventOfBytes(32'768), true},
        {"32,769 bytes", eventOfBytes(32'769), false},
        {"text of 16,384", wireEvent(Json{{"v", std::string(16'384, 't')}}), true},
        {"text of 16,385", wireEvent(Json{{"v", std::string(16'385, 't')}}), false},
        {"key of 129", wireEvent(Json{{std::string(129, 'k'), 1}}), false},
        {"64 items", wireEvent(Json{{"v", std::vector<int>(64, 0)}}), true},
        {"65 items", wireEvent(Json{{"v", std::vector<int>(65, 0)}}), false},
        {"type declared but never reported", parsed(R"({"ts":"2026-01-01T12:00:00Z","level":"info",)"
                                                    R"("type":"app_stop","message":""})"),
         true},
        {"unknown type", parsed(R"({"ts":"2026-01-01T12:00:00Z","level":"info","type":"connect.fail","message":""})"),
         false},
        {"unknown level", parsed(R"({"ts":"2026-01-01T12:00:00Z","level":"debug","type":"ui_click","message":""})"),
         false},
        {"time that is no date", parsed(R"({"ts":"soon","level":"info","type":"ui_click","message":""})"), false},
        {"message that is no text", parsed(R"({"ts":"2026-01-01T12:00:00Z","level":"info","type":"ui_click","message":1})"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TelemetryQueue::sanitize(c.event, kNoRedaction).has_value(), c.accepted);
    }
}

TEST(TelemetrySanitizer, MessagesAreRedactedThenCutAt500)
{
    const TelemetryRedactor redactor(kHosts, {});
    const TelemetryRedaction redact = redactor.function();
    const QString secret = "token=abcdefghijklmnopqrstuvwxyz ";
    const TelemetryEvent event{TelemetryEventType::appLog, TelemetryLevel::info, at("2026-01-01T12:00:00Z"),
                               secret + QString(600, 'm'), std::nullopt};
    const QString expected = QString("token=abcd\u2026secret ") + QString(500 - 18, 'm');
    EXPECT_EQ(textOf(event.toJson(redact)["message"]), expected);
    // The queue sanitizes what toJson gave; redacting twice changes nothing.
    EXPECT_EQ(textOf((*TelemetryQueue::sanitize(event.toJson(redact), redact))["message"]), expected);

    for (int length : {500, 501}) {
        const Json cleaned = *TelemetryQueue::sanitize(wireEvent(std::nullopt, QString(length, 'a')), kNoRedaction);
        EXPECT_EQ(textOf(cleaned["message"]).size(), 500);
    }
    // Texts inside data are redacted too; the result keeps the input's order.
    const Json cleaned = *TelemetryQueue::sanitize(
        wireEvent(parsed(R"({"z":"Bearer abcdefghijkl","a":[{"host":"api3.example.org"}]})")), redact);
    EXPECT_EQ(cleaned["data"].dump(), R"({"z":"Bearer abcd…secret","a":[{"host":"reserve-2"}]})");
}

TEST(TelemetrySanitizer, DataThatIsNotAMapDoesNotRefuseTheEvent)
{
    Json event = wireEvent();
    event["data"] = "text";
    const std::optional<Json> cleaned = TelemetryQueue::sanitize(event, kNoRedaction);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ((*cleaned)["type"], "ui_click");
}

// --- Redaction ---------------------------------------------------------------

TEST(TelemetryRedaction, LiveSecretsWholeHomeFoldersAndTheWireRules)
{
    TelemetryRedactor redactor(kHosts, {"/var/lib/tw-home/", "/"});
    const TelemetryRedaction redact = redactor.function();
    redactor.setLiveSecrets({"s3ss10n", "https://sub.example.com/s/s3ss10n", ""});
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"token s3ss10n used", "token \u2026secret used"},
        {"fetch https://sub.example.com/s/s3ss10n failed", "fetch \u2026secret failed"},
        {"open /home/alice/Library/x and /Users/bob/y", "open /home/<user>/Library/x and /Users/<user>/y"},
        {"log at /var/lib/tw-home/Library/Logs", "log at ~/Library/Logs"},
        {"not /var/lib/tw-home2/x", "not /var/lib/tw-home2/x"},
        {"Authorization: Bearer 0123456789abcdef", "Authorization: Bearer 0123\u2026secret"},
        {"host api4.example.io down", "host reserve-3 down"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redact(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// --- The batch request ---------------------------------------------------------

TEST(TelemetryRequest, HeadersInTheirOrder)
{
    auto signedIn = std::make_shared<const TelemetryContext>(
        "account:7", "macos-legacy/0.1.10", "14.5.0 arm64",
        TelemetryContext::Headers{{"x-device-os", "macOS"}, {"x-device-model", "Mac14,2"}});
    const TelemetryRequest request =
        telemetryBatchRequest({signedIn, {wireEvent()}}, "hw-1", "tok", at("2026-01-01T12:00:00Z"));
    EXPECT_EQ(request.headers.items(), (QList<std::pair<QString, QString>>{{"x-device-os", "macOS"},
                                                                           {"x-device-model", "Mac14,2"},
                                                                           {"x-hwid", "hw-1"},
                                                                           {"Content-Type", "application/json"},
                                                                           {"X-Tw-App", "macos-legacy/0.1.10"},
                                                                           {"X-Tw-OS", "14.5.0 arm64"},
                                                                           {"Authorization", "Bearer tok"}}));
    EXPECT_EQ(request.body, telemetryBody({wireEvent()}, at("2026-01-01T12:00:00Z")));

    // The context's own device id wins; no OS header without an OS; no bearer for anonymous.
    auto anonymous = std::make_shared<const TelemetryContext>("anonymous", "macos-legacy/0.1.10", "",
                                                              TelemetryContext::Headers{{"X-HWID", "mine"}});
    EXPECT_EQ(telemetryBatchRequest({anonymous, {}}, "hw-1", "tok", at("2026-01-01T12:00:00Z")).headers.items(),
              (QList<std::pair<QString, QString>>{
                  {"X-HWID", "mine"}, {"Content-Type", "application/json"}, {"X-Tw-App", "macos-legacy/0.1.10"}}));
}

TEST(TelemetryRequest, RetryAfterAsSecondsOrAsADate)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(telemetryRetryAfter(QString("120"), now), Millis(120'000));
    EXPECT_EQ(telemetryRetryAfter(QString("Sat, 03 Jan 2026 12:00:00 GMT"), now), Millis(48 * 3600'000LL));
    EXPECT_EQ(telemetryRetryAfter(QString("soon"), now), std::nullopt);
    EXPECT_EQ(telemetryRetryAfter(std::nullopt, now), std::nullopt);
}

struct CannedHttp {
    HttpResult answer;
    QList<HttpHeaders> sent;
};

QCoro::Task<HttpResult> cannedCall(CannedHttp* http, HttpHeaders headers)
{
    http->sent.append(headers);
    co_return http->answer;
}

TEST(TelemetryRequest, StatusesOutside2xxBecomeSendExceptions)
{
    CannedHttp http;
    const ApiHttpFunction fn = [&http](QString, QUrl, HttpHeaders headers, std::optional<QString>) {
        return cannedCall(&http, headers);
    };
    auto context = std::make_shared<const TelemetryContext>("anonymous", "macos-legacy/0.1.10");
    const WallClock clock = [] { return QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc()); };

    http.answer = HttpResult{204, {}, {}};
    runTask(sendTelemetryBatch(fn, QUrl("https://api.example.net/app/v1/telemetry"), {context, {}}, "hw", {}, clock));
    EXPECT_EQ(http.sent.size(), 1);

    http.answer = HttpResult{429, {}, {{"retry-after", "30"}}};
    try {
        runTask(sendTelemetryBatch(fn, QUrl("https://api.example.net/app/v1/telemetry"), {context, {}}, "hw", {},
                                   clock));
        ADD_FAILURE() << "no exception";
    } catch (const TelemetrySendException& e) {
        EXPECT_EQ(e.status(), 429);
        EXPECT_EQ(e.retryAfter(), Millis(30'000));
    }
}

// --- Retention posts -----------------------------------------------------------

TEST(RetentionTelemetry, OneSanitizedEventOrNothing)
{
    const TelemetryRedactor redactor(kHosts, {});
    const auto body = retentionTelemetryBody(TelemetryEventType::uninstallOfferTaken, QString("c-1"),
                                             parsed(R"({"plan":"p","note":"Bearer abcdefghijkl"})"),
                                             redactor.function(), at("2026-01-01T12:00:00Z"), "0.1.10");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, QString::fromUtf8(
                         R"({"sentAt":"2026-01-01T12:00:00.000Z","events":[{"ts":"2026-01-01T12:00:00.000Z",)"
                         R"("level":"info","type":"uninstall_offer_taken","message":"","data":{"build":"modern",)"
                         R"("version":"0.1.10","campaign_id":"c-1","plan":"p","note":"Bearer abcd…secret"}}]})"));
    EXPECT_FALSE(retentionTelemetryBody(TelemetryEventType::uninstallCompleted, std::nullopt,
                                        Json{{"v", std::numeric_limits<double>::infinity()}}, redactor.function(),
                                        at("2026-01-01T12:00:00Z"), "0.1.10"));
    EXPECT_EQ(retentionTelemetryHeaders(QString("tok"), QString("hw"), "0.1.10").items(),
              (QList<std::pair<QString, QString>>{{"Content-Type", "application/json"},
                                                  {"Authorization", "Bearer tok"},
                                                  {"user-agent", "Tarnwick/0.1.10 (macOS; modern)"},
                                                  {"x-hwid", "hw"}}));

    EXPECT_TRUE(retentionTelemetryAllowed(false, std::nullopt));
    EXPECT_TRUE(retentionTelemetryAllowed(false, QString(R"({"telemetry":"no"})")));
    EXPECT_FALSE(retentionTelemetryAllowed(false, QString(R"({"telemetry":false})")));
    EXPECT_FALSE(retentionTelemetryAllowed(true, std::nullopt));
}

QCoro::Task<HttpResult> neverAnswers(std::shared_ptr<SharedTaskSignal> never)
{
    co_await qCoro(never.get(), &SharedTaskSignal::finished);
    co_return HttpResult{};
}

TEST(RetentionTelemetry, PostsOnceAndWaitsAtMostThreeSeconds)
{
    FakeClock clock;
    const TelemetryRedactor redactor(kHosts, {});
    int posts = 0;
    auto never = std::make_shared<SharedTaskSignal>();
    const ApiHttpFunction http = [&posts, never](QString, QUrl, HttpHeaders, std::optional<QString>) {
        ++posts;
        return neverAnswers(never);
    };
    auto post = startTask(postRetentionTelemetry(http, QUrl("https://api.example.net/app/v1/telemetry"),
                                                 TelemetryEventType::uninstallStarted, std::nullopt, Json::object(),
                                                 std::nullopt, std::nullopt, redactor.function(),
                                                 clock.timerFactory(), clock.wall()));
    EXPECT_EQ(posts, 1);
    clock.advance(2'999ms);
    EXPECT_FALSE(post->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return post->done; }));
    EXPECT_FALSE(post->error);

    // An event the sanitizer refuses is not posted at all.
    runTask(postRetentionTelemetry(http, QUrl("https://api.example.net/app/v1/telemetry"),
                                   TelemetryEventType::uninstallCompleted, std::nullopt,
                                   Json{{"v", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt, std::nullopt,
                                   redactor.function(), clock.timerFactory(), clock.wall()));
    EXPECT_EQ(posts, 1);
}

// --- Loss counters ---------------------------------------------------------------

TEST(TelemetryLosses, ClassesCountsAndTheirTextForms)
{
    EXPECT_EQ(telemetryLossClass(Json("connect_fail")), TelemetryLossClass::critical);
    EXPECT_EQ(telemetryLossClass(Json("ui_click")), TelemetryLossClass::ordinary);
    EXPECT_EQ(telemetryLossClass(Json("no.such.type")), TelemetryLossClass::ordinary);
    EXPECT_EQ(telemetryLossClass(Json("")), TelemetryLossClass::unknown);
    EXPECT_EQ(telemetryLossClass(Json(5)), TelemetryLossClass::unknown);

    TelemetryLossCounters counters;
    for (int i = 0; i < 3; ++i)
        counters.record(TelemetryLossReason::capacity, TelemetryLossClass::ordinary);
    counters.record(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
    EXPECT_EQ(counters.droppedRecords(), 3);
    EXPECT_EQ(counters.compact(), "invalid=0/0/0 capacity=3/0/0 expired=0/0/0 corrupt=0/0/1 storage=0/0/0");
    EXPECT_EQ(counters.toJson().dump(),
              R"({"invalid":[0,0,0],"capacity":[3,0,0],"expired":[0,0,0],"corrupt":[0,0,1],"storage":[0,0,0]})");

    constexpr qint64 kCounterCap = 2'147'483'647;
    TelemetryLossCounters big;
    big.record(TelemetryLossReason::invalid, TelemetryLossClass::critical);
    for (int i = 0; i < 30; ++i)
        big = big.combined(big);
    EXPECT_EQ(big.count(TelemetryLossReason::invalid, TelemetryLossClass::critical), 1LL << 30);
    big = big.combined(big);
    EXPECT_EQ(big.count(TelemetryLossReason::invalid, TelemetryLossClass::critical), kCounterCap);
    big.record(TelemetryLossReason::invalid, TelemetryLossClass::critical);
    EXPECT_EQ(big.count(TelemetryLossReason::invalid, TelemetryLossClass::critical), kCounterCap);
}

// --- Helpers ---------------------------------------------------------------------

TEST(TelemetryHelpers, IsoTextAndParsing)
{
    EXPECT_EQ(isoUtcText(at("2026-01-01T12:00:00Z")), "2026-01-01T12:00:00.000Z");
    EXPECT_EQ(isoUtcText(at("2026-01-01T12:00:00.123400Z")), "2026-01-01T12:00:00.123400Z");
    EXPECT_EQ(isoUtcText(at("2026-01-01T12:00:00.123Z")), "2026-01-01T12:00:00.123Z");
    EXPECT_EQ(isoUtcText(at("1969-12-31T23:59:59.999999Z")), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(at("20260101T150000+0300"), at("2026-01-01T12:00:00Z"));
    EXPECT_EQ(at("2026-01-01 11:00:00.5-01:00"), at("2026-01-01T12:00:00.500Z"));
    for (const char* bad : {"2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z", "soon", "2026-01-01T12:00:00Zjunk", ""})
        EXPECT_FALSE(parseIsoDateTime(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(parseIsoDateTime("2026-01-01"));   // a date alone, local midnight
}

TEST(TelemetryHelpers, CutNeverSplitsASurrogatePair)
{
    const QString pair = QString::fromUtf8("\U0001F600");
    EXPECT_EQ(cutUtf16("abcd", 3), "abc");
    EXPECT_EQ(cutUtf16("ab" + pair, 3), "ab");
    EXPECT_EQ(cutUtf16("ab" + pair, 4), "ab" + pair);
    EXPECT_EQ(cutUtf16("a" + pair + "b", 3), "a" + pair);
}

QCoro::Task<int> step(QList<int>* order, int n, bool fail, std::shared_ptr<SharedTaskSignal> gate)
{
    if (gate)
        co_await qCoro(gate.get(), &SharedTaskSignal::finished);
    order->append(n);
    if (fail)
        throw std::runtime_error("step failed");
    co_return n;
}

TEST(SerialChainOrder, StepsRunInOrderAndAFailureStopsOnlyItsOwnCaller)
{
    SerialChain chain;
    QList<int> order;
    auto gate = std::make_shared<SharedTaskSignal>();
    auto first = startTask(chain.run<int>([&] { return step(&order, 1, false, gate); }));
    auto second = startTask(chain.run<int>([&] { return step(&order, 2, true, nullptr); }));
    auto third = startTask(chain.run<int>([&] { return step(&order, 3, false, nullptr); }));
    auto idle = startTask(chain.idle());
    EXPECT_TRUE(order.isEmpty());
    EXPECT_FALSE(idle->done);
    emit gate->finished();
    ASSERT_TRUE(processEventsUntil([&] { return third->done; }));
    EXPECT_EQ(order, (QList<int>{1, 2, 3}));
    EXPECT_EQ(*first->value, 1);
    EXPECT_TRUE(second->error);
    EXPECT_EQ(*third->value, 3);
    EXPECT_TRUE(processEventsUntil([&] { return idle->done; }));
}

}  // namespace
