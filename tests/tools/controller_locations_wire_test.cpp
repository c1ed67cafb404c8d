// The controller's locations catalogue over real HTTPS against the backend
// double: the ETag and its 304, a 404 that empties the catalogue, and a bad
// body or a server error that keep the last catalogue with a clear failure
// line. The controller's pacing runs on the harness's fake clock; the double
// answers in real time.
#include "account_backend.h"
#include "backend_double/subscription_routes.h"

#include "support/controller_harness.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;

namespace {

const QByteArray kCatalogue =
    R"({"locations":[{"code":"de","name":{"ru":"Германия","en":"Germany"},"status":"ok","nodes":[{"host":"a.example.com","port":443}]},)"
    R"({"code":"nl","name":{"ru":"Нидерланды","en":"Netherlands"},"status":"ok","nodes":[]}],"request":{"enabled":true}})";
const QString kPath = QStringLiteral("/app/v1/locations");
// Past the five minutes a fetched catalogue counts as fresh.
constexpr Millis kPastFresh{300'000};
// A usable device id, as the storage cache hands it to the controller.
const QString kHwid = QStringLiteral("a1").repeated(32);

struct LocationsWire {
    AccountBackend backend;
    std::unique_ptr<ControllerHarness> harness;

    bool start()
    {
        if (!backend.start())
            return false;
        ControllerHarness::Options options;
        options.apiHttp = [this](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            url.setHost(QStringLiteral("127.0.0.2"));
            url.setPort(backend.server.port());
            return backend.io->apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        harness = std::make_unique<ControllerHarness>(std::move(options));
        harness->seedSession(QStringLiteral("token-1"), std::nullopt);
        harness->useDeviceId(kHwid);
        return true;
    }
    ~LocationsWire() { harness.reset(); }

    void refresh(const QString& source)
    {
        // A zero limit: the harness waits for real events, never for its timers.
        harness->run(harness->controller().refreshLocations(source), 0ms);
    }
    QStringList lines(const QString& pattern) const
    {
        return harness->logTexts().filter(QRegularExpression(pattern));
    }
    qsizetype catalogueSize() { return harness->locations().catalog().locations().size(); }
};

}  // namespace

TEST(ControllerLocationsWire, TheEtagIsSentAgainAndANotModifiedKeepsTheCatalogue)
{
    LocationsWire w;
    ASSERT_TRUE(w.start());
    backend_double::serveLocations(w.backend.server, kCatalogue, "\"loc-7\"");
    w.refresh(QStringLiteral("старт"));
    EXPECT_EQ(w.lines("^locations ok n=2 request=1 src=старт$").size(), 1) << w.harness->logTexts().join('\n').toStdString();

    w.harness->advance(kPastFresh);
    w.refresh(QStringLiteral("подписка"));
    const auto requests = w.backend.server.requestsTo(QStringLiteral("GET"), kPath);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0].header("If-None-Match").has_value());
    EXPECT_EQ(requests[1].header("If-None-Match").value_or(""), "\"loc-7\"");
    EXPECT_EQ(requests[1].header("x-hwid").value_or(""), kHwid.toUtf8());
    // Not modified: no second "ok" line, the catalogue stays.
    EXPECT_EQ(w.lines("^locations ok ").size(), 1);
    EXPECT_EQ(w.catalogueSize(), 2);
}

TEST(ControllerLocationsWire, FailedFetchesKeepTheLastCatalogueAndA404EmptiesIt)
{
    struct Case {
        const char* name;
        Answer answer;
        QString line;   // the log line of the fetch
        qsizetype left;   // locations left afterwards
    };
    const std::vector<Case> cases{
        {"bad body", Answer::json(200, "{\"locations\": [1, 2"), "locations fail UpstreamError src=подписка", 2},
        {"server error", Answer::json(502, "{}"), "locations fail UpstreamError src=подписка", 2},
        // The service answers 404 where it offers no locations: the picker goes away.
        {"not found", Answer::json(404, "{\"error\":\"not_found\"}"), "locations ok n=0 request=0 src=подписка", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocationsWire w;
        ASSERT_TRUE(w.start());
        backend_double::serveLocations(w.backend.server, kCatalogue, "\"loc-7\"");
        w.refresh(QStringLiteral("старт"));
        ASSERT_EQ(w.catalogueSize(), 2);

        w.backend.server.answer(QStringLiteral("GET"), kPath, c.answer);
        w.harness->advance(kPastFresh);
        w.refresh(QStringLiteral("подписка"));
        EXPECT_TRUE(w.harness->logged(c.line)) << w.harness->logTexts().join('\n').toStdString();
        EXPECT_EQ(w.catalogueSize(), c.left);
        if (c.left > 0) {
            // A failure does not count as a fetch: the next call asks again at once.
            w.refresh(QStringLiteral("окно"));
            EXPECT_EQ(w.backend.server.count(QStringLiteral("GET"), kPath), 3);
        }
    }
}
