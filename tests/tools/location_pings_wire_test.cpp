// The controller's ping reports and location requests over real HTTPS to
// the backend double on 127.0.0.2: the report pacing, the mutes a refused
// report sets, and the outcomes of a location request.
//
// Network answers arrive in real time while the controller's timers run on
// the harness's fake clock; the tests wait for the double and move the
// controller's time by hand.
#include "account_backend.h"

#include "support/controller_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;

namespace {

const QString kPingPath = QStringLiteral("/app/v1/locations/ping");
const QString kRequestPath = QStringLiteral("/app/v1/locations/request");
// A usable device id, as the storage cache hands it to the controller.
const QString kHwid = QStringLiteral("a1").repeated(32);

LocationsCatalog catalogue()
{
    ServerLocation de;
    de.code = QStringLiteral("de");
    de.nameRu = QStringLiteral("Германия");
    de.nodes = {LocationNode{QStringLiteral("a.example.com"), 443}};
    return LocationsCatalog({de}, true);
}

PingRound theRound()
{
    PingRound round;
    round.countries << CountryPing{QStringLiteral("de"), {NodePing{QStringLiteral("a.example.com"), 40, {}}}};
    return round;
}

QCoro::Task<std::optional<PingRound>> oneRound()
{
    co_return theRound();
}

struct LocationWire {
    AccountBackend backend;
    backend_double::BackendDouble& server = backend.server;
    std::unique_ptr<ControllerHarness> harness;

    bool start()
    {
        if (!backend.start())
            return false;
        ControllerHarness::Options options;
        options.apiHttp = [this](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            url.setHost(QStringLiteral("127.0.0.2"));
            url.setPort(server.port());
            return backend.io->apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        harness = std::make_unique<ControllerHarness>(std::move(options));
        ControllerHarness& h = *harness;
        h.seedSession(QStringLiteral("token-1"), std::nullopt);
        h.useDeviceId(kHwid);
        h.restoreLocations(catalogue());
        h.pinger = [](QList<ServerLocation>, bool, QString) { return oneRound(); };
        return true;
    }

    ~LocationWire() { harness.reset(); }

    static bool waitUntil(const std::function<bool()>& done, int ms = 5000)
    {
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return done();
    }

    int reports() const { return server.count(QStringLiteral("POST"), kPingPath); }

    // Runs a round that reports; answers whether it was reported (waits for
    // the report's own log line, as long as a loaded machine needs).
    bool round(bool force, const QString& expectLine = QStringLiteral("loc_ping report ok"))
    {
        const int before = reports();
        const qsizetype lines = harness->logTexts().filter(expectLine).size();
        harness->run(harness->controller().measureLocationPings(QStringLiteral("окно"), force), 0ms);
        const bool sent = waitUntil([&] { return harness->logTexts().filter(expectLine).size() > lines; });
        return sent && reports() == before + 1;
    }

    // Runs a round that must not report; answers whether it stayed silent.
    // The report is decided as the round ends and sent from there, so a
    // while of turning the loop is enough to see one that was sent by
    // mistake; a slow machine can only hide such a fault, never fail a
    // sound client.
    bool silentRound(bool force)
    {
        const int before = reports();
        harness->run(harness->controller().measureLocationPings(QStringLiteral("окно"), force), 0ms);
        waitUntil([] { return false; }, 700);
        return reports() == before;
    }
};

}  // namespace

TEST(LocationPingsWire, ReportsAreSentAtMostEveryHalfHourUnlessForced)
{
    LocationWire w;
    ASSERT_TRUE(w.start());
    w.server.answer(QStringLiteral("POST"), kPingPath, Answer::empty(204));
    ControllerHarness& h = *w.harness;
    ASSERT_TRUE(w.round(false)) << h.logTexts().join('\n').toStdString();
    const auto sent = w.server.requestsTo(QStringLiteral("POST"), kPingPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("authorization"), QByteArray("Bearer token-1"));
    EXPECT_EQ(sent[0].header("x-hwid"), kHwid.toUtf8());
    EXPECT_EQ(json_read::parse(sent[0].body), std::optional<Json>(theRound().toReportJson()));

    h.advance(1'799'999ms);
    EXPECT_TRUE(w.silentRound(false));
    EXPECT_EQ(w.reports(), 1);
    // A forced round reports at once and starts the half hour anew.
    EXPECT_TRUE(w.round(true));
    h.advance(1'800'000ms);
    EXPECT_TRUE(w.round(false));
    EXPECT_EQ(w.reports(), 3);
}

TEST(LocationPingsWire, ARefusedReportMutesTheNextOnesEvenForced)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        const char* line;
        Millis mute;
    };
    for (const Case& c : {Case{"429 without retry-after", 429, R"({"code":"rate_limited"})",
                               "loc_ping report 429 mute=30m", 1'800'000ms},
                          Case{"429 after 60 s", 429, R"({"code":"rate_limited","context":{"retry_after_s":60}})",
                               "loc_ping report 429 mute=5m", 300'000ms},
                          Case{"400", 400, R"({"code":"bad_report"})", "loc_ping report 400 mute=360m",
                               21'600'000ms}}) {
        LocationWire w;
        ASSERT_TRUE(w.start());
        ControllerHarness& h = *w.harness;
        w.server.answerOnce(QStringLiteral("POST"), kPingPath, Answer::json(c.status, c.body));
        w.server.answer(QStringLiteral("POST"), kPingPath, Answer::empty(204));
        ASSERT_TRUE(w.round(true, QString::fromLatin1(c.line))) << c.name << "\n"
                                                                << h.logTexts().join('\n').toStdString();
        h.advance(c.mute - 1ms);
        EXPECT_TRUE(w.silentRound(true)) << c.name;
        EXPECT_EQ(w.reports(), 1) << c.name;
        h.advance(1ms);
        EXPECT_TRUE(w.round(true)) << c.name;
    }
}

TEST(LocationRequestWire, EachAnswerBecomesAnOutcomeAndAClickRecord)
{
    LocationWire w;
    ASSERT_TRUE(w.start());
    ControllerHarness& h = *w.harness;
    LocationRequestInput input;
    input.country = QStringLiteral("Япония");
    input.code = QStringLiteral("JP");
    input.reasonKind = LocationReasonKind::games;
    input.reason = QStringLiteral("пинг");

    // Bad input: nothing sent, nothing recorded.
    LocationRequestInput bad = input;
    bad.country.clear();
    EXPECT_EQ(h.run(h->requestLocation(bad), 0ms), LocationRequestOutcome::rejected);
    EXPECT_TRUE(h.events(TelemetryEventType::uiClick).isEmpty());

    w.server.answerOnce(QStringLiteral("POST"), kRequestPath, Answer::json(429, R"({"code":"rate_limited"})"));
    EXPECT_EQ(h.run(h->requestLocation(input), 0ms), LocationRequestOutcome::rateLimited);
    EXPECT_TRUE(h.logged("location_request rate_limited"));

    w.server.answerOnce(QStringLiteral("POST"), kRequestPath, Answer::json(422, R"({"code":"validation"})"));
    EXPECT_EQ(h.run(h->requestLocation(input), 0ms), LocationRequestOutcome::rejected);

    w.server.answerOnce(QStringLiteral("POST"), kRequestPath, Answer::empty(204));
    EXPECT_EQ(h.run(h->requestLocation(input), 0ms), LocationRequestOutcome::ok);
    EXPECT_TRUE(h.logged("location_request ok code=jp kind=games")) << h.logTexts().join('\n').toStdString();
    const auto sent = w.server.requestsTo(QStringLiteral("POST"), kRequestPath);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].header("authorization"), QByteArray("Bearer token-1"));

    h.run(h->signOut());
    EXPECT_EQ(h.run(h->requestLocation(input), 0ms), LocationRequestOutcome::unavailable);
    EXPECT_EQ(w.server.count(QStringLiteral("POST"), kRequestPath), 3);

    QStringList results;
    for (const TelemetryEvent& click : h.events(TelemetryEventType::uiClick)) {
        ASSERT_TRUE(click.data);
        EXPECT_EQ((*click.data)["button"], "location_request");
        EXPECT_EQ((*click.data)["screen"], "home");
        EXPECT_EQ((*click.data)["code"], "jp");
        EXPECT_EQ((*click.data)["kind"], "games");
        results << QString::fromStdString((*click.data)["result"].get<std::string>());
    }
    EXPECT_EQ(results, (QStringList{"rate_limited", "rejected", "ok", "unavailable"}));
}
