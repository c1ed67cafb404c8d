// The attribution outbox over a store in a temporary folder and a scripted
// backend: identity capture, first open with its attempts and waits, bind,
// and the funnel's staging rules and delivery passes on fake time.
#include "core/attribution_outbox.h"
#include "core/format_exception.h"
#include "platform/attribution_store_io.h"

#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QCoro/QCoroSignal>
#include <QDir>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

inline namespace core_attribution_outbox_test {

// The backend as the client sees it: answers in order (nothing: the request
// fails), then the standing answer; every request recorded.
struct ScriptedBackend {
    std::deque<std::optional<HttpResult>> once;
    std::optional<HttpResult> standing = HttpResult{200, R"({"accepted":true})", {}};
    struct Sent {
        QString path;
        HttpHeaders headers;
        Json body;
    };
    QList<Sent> sent;

    static QCoro::Task<HttpResult> answer(ScriptedBackend* self, QUrl url, HttpHeaders headers,
                                          std::optional<QString> body)
    {
        self->sent.append({url.path(), headers, json_read::parse(body.value_or(QString()).toUtf8()).value_or(Json())});
        std::optional<HttpResult> next = self->standing;
        if (!self->once.empty()) {
            next = self->once.front();
            self->once.pop_front();
        }
        if (!next)
            throw std::runtime_error("connection refused");
        co_return *next;
    }
    ApiHttpFunction http()
    {
        return [this](QString, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            return answer(this, std::move(url), std::move(headers), std::move(body));
        };
    }
    QList<Sent> to(const QString& path) const
    {
        QList<Sent> out;
        for (const Sent& s : sent)
            if (s.path == path)
                out.append(s);
        return out;
    }
};

const QString kEvents = "/app/v1/attribution/events";
const QString kBind = "/app/v1/attribution/bind";

QCoro::Task<> noteWait(QList<Millis>* into, Millis d)
{
    into->append(d);
    co_return;
}

QCoro::Task<MacInstallToken> probeAnswer(MacInstallToken token)
{
    co_return token;
}

QCoro::Task<MacInstallToken> heldProbe(SharedTaskSignal* done)
{
    co_await qCoro(done, &SharedTaskSignal::finished);
    co_return MacInstallToken{"held", std::nullopt};
}

struct AttributionOutboxRig : ::testing::Test {
    TempFolder temp;
    ScriptedBackend backend;
    QStringList logs;
    QList<Millis> waits;
    MicroTime now = *parseIsoDateTime("2026-01-01T23:59:00Z");
    int ids = 0;
    const AttributionFirstOpenContext context = AttributionFirstOpenContext::fromOsHeader("14.5.0 arm64");

    std::unique_ptr<AttributionOutbox> outbox = make();

    // A new run of the app on the same folder.
    std::unique_ptr<AttributionOutbox> make()
    {
        AttributionOutboxFunctions fn;
        fn.newEventId = [this] { return QString("%1-0000-4000-8000-000000000000").arg(++ids, 8, 10, QChar('0')); };
        fn.now = [this] { return now; };
        fn.wait = [this](Millis d) { return noteWait(&waits, d); };
        fn.random = [] { return 0.0; };
        fn.timers = defaultTimerFactory();
        return std::make_unique<AttributionOutbox>(
            std::make_shared<ProgramDataAttributionStore>(temp.path() + "/attribution", nullptr),
            std::make_shared<AttributionApiClient>(backend.http(), "https://api.example/"), [this](const QString& l) {
                logs << l;
            },
            fn);
    }
    AttributionOutboxOutcome record(AttributionFunnelKind kind, std::optional<QString> campaign = std::nullopt)
    {
        return runTask(outbox->recordFunnelEvent(kind, context, std::move(campaign)));
    }
    int pendingFiles() const { return QDir(temp.path() + "/attribution/events").entryList({"*.json"}, QDir::Files).size(); }
};

const HttpResult k503{503, "", {}};

}  // namespace core_attribution_outbox_test

TEST_F(AttributionOutboxRig, ACapturedTokenMakesTheIdentityAndFirstOpenCarriesIt)
{
    EXPECT_EQ(runTask(outbox->captureFirstTouch([] { return probeAnswer({"url", QString("abcd2345wxyz")}); })),
              "captured source=url");
    EXPECT_EQ(runTask(outbox->captureFirstTouch([] { return probeAnswer({"other", std::nullopt}); })),
              "captured source=url");
    EXPECT_EQ(runTask(outbox->identityKind()), "none");
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    const auto sent = backend.to(kEvents);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body["install_token"], "abcd2345wxyz");
    EXPECT_EQ(sent[0].body["event_name"], "first_open");
    EXPECT_EQ(sent[0].headers.value("Idempotency-Key"), sent[0].body["event_id"].get<std::string>().c_str());
    EXPECT_EQ(runTask(make()->identityKind()), "ad");
}

TEST_F(AttributionOutboxRig, AShortAliasIsNotStoredAndTheIdentityHasNoToken)
{
    EXPECT_EQ(runTask(outbox->captureFirstTouch([] { return probeAnswer({"image", QString("abc2345")}); })),
              "no_token source=image");
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    EXPECT_TRUE(backend.to(kEvents)[0].body["install_token"].is_null());
    EXPECT_EQ(runTask(make()->identityKind()), "organic");
}

TEST_F(AttributionOutboxRig, FirstOpenTriesFourTimesThenKeepsItsEventIdForTheNextStart)
{
    backend.standing = k503;
    backend.once = {std::nullopt, HttpResult{429, R"({"context":{"retry_after_s":300}})", {}}};
    ASSERT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::pendingRetry);
    // 5 s after the first, the server's 300 s after the second, 20 s after the third.
    EXPECT_EQ(waits, (QList<Millis>{5s, 300s, 20s}));
    EXPECT_EQ(backend.to(kEvents).size(), 4);
    EXPECT_TRUE(logs.contains("attribution first_open event=00000002 install=00000001 attempt=2 outcome=rate_limited"));

    backend.standing = HttpResult{200, R"({"accepted":true,"attributed":false,"duplicate":true})", {}};
    outbox = make();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    const auto sent = backend.to(kEvents);
    ASSERT_EQ(sent.size(), 5);
    EXPECT_EQ(sent[4].body["event_id"], sent[0].body["event_id"]);
    EXPECT_TRUE(logs.last().endsWith("attempt=1 outcome=accepted attributed=false duplicate=true"));

    outbox = make();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(backend.to(kEvents).size(), 5);
}

TEST_F(AttributionOutboxRig, APendingFirstOpenOfAnotherInstallIsReplacedAndSent)
{
    ASSERT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    // The identity file is damaged: the next start makes a new identity.
    temp.write("attribution/install.json", "{broken");
    outbox = make();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    const auto sent = backend.to(kEvents);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body["install_id"], runTask(outbox->payInstallId())->toStdString());
}

TEST_F(AttributionOutboxRig, FlushStillRefusesAPendingFirstOpenOfAnotherInstall)
{
    ASSERT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    temp.write("attribution/install.json",
               R"({"schema":1,"install_id":"99999999-0000-4000-8000-000000000000","install_token":null})");
    EXPECT_EQ(runTask(make()->flushFirstOpen()), AttributionOutboxOutcome::storageMismatch);
    EXPECT_TRUE(backend.sent.isEmpty());
}

TEST_F(AttributionOutboxRig, ASecondStageWhileOneRunsSharesItsResult)
{
    // A capture still asking the probe holds the first run in flight.
    SharedTaskSignal probeDone;
    auto capture = outbox->captureFirstTouch([&probeDone] { return heldProbe(&probeDone); });
    auto first = outbox->stageFirstOpen(context);
    auto second = outbox->stageFirstOpen(context);
    emit probeDone.finished();
    EXPECT_EQ(runTask(std::move(capture)), "no_token source=held");
    EXPECT_EQ(runTask(std::move(first)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(std::move(second)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(logs.filter("outcome=staged").size(), 1);
}

TEST_F(AttributionOutboxRig, BindRetriesOnceAndStopsOnARefusedBearer)
{
    EXPECT_EQ(runTask(outbox->bindAuthenticated("tok")), AttributionBindOutcome::noIdentity);
    runTask(outbox->stageFirstOpen(context));
    backend.standing = k503;
    EXPECT_EQ(runTask(outbox->bindAuthenticated("tok")), AttributionBindOutcome::pendingRetry);
    EXPECT_EQ(backend.to(kBind).size(), 2);
    EXPECT_EQ(waits, QList<Millis>{5s});
    backend.once = {HttpResult{401, "", {}}};
    EXPECT_EQ(runTask(outbox->bindAuthenticated("tok")), AttributionBindOutcome::permanentFailure);
    EXPECT_EQ(backend.to(kBind).size(), 3);
    backend.once = {HttpResult{204, "", {}}};
    EXPECT_EQ(runTask(outbox->bindAuthenticated("tok")), AttributionBindOutcome::bound);
    EXPECT_EQ(backend.to(kBind).last().headers.value("Authorization"), QString("Bearer tok"));
    EXPECT_THROW(runTask(outbox->bindAuthenticated("")), FormatException);
}

TEST_F(AttributionOutboxRig, DailyEventsStageOncePerUtcDay)
{
    using K = AttributionFunnelKind;
    EXPECT_EQ(record(K::appActive), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::appActive), AttributionOutboxOutcome::deduplicated);
    EXPECT_EQ(record(K::offerShown, "c1"), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::offerShown, "c2"), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::offerShown, "c1"), AttributionOutboxOutcome::deduplicated);
    EXPECT_EQ(record(K::offerAccepted, "c1"), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::offerAccepted, "c1"), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::offerShown), AttributionOutboxOutcome::storageUnavailable);
    EXPECT_EQ(record(K::connectionSuccess, "c1"), AttributionOutboxOutcome::storageUnavailable);
    EXPECT_EQ(record(K::installCompleted), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::installCompleted), AttributionOutboxOutcome::deduplicated);
    now += 59s;   // 23:59:59 UTC: still the same day
    EXPECT_EQ(record(K::appActive), AttributionOutboxOutcome::deduplicated);
    now += 1s;    // 00:00 UTC
    EXPECT_EQ(record(K::appActive), AttributionOutboxOutcome::staged);
    EXPECT_EQ(record(K::installCompleted), AttributionOutboxOutcome::deduplicated);
    EXPECT_EQ(pendingFiles(), 7);
    EXPECT_TRUE(logs.contains("attribution funnel event=app_active outcome=deduplicated"));
}

TEST_F(AttributionOutboxRig, AFullQueueRefusesButPlansViewedEverIsSet)
{
    using K = AttributionFunnelKind;
    ASSERT_EQ(record(K::checkoutStarted), AttributionOutboxOutcome::staged);
    // The rest of the queue written straight to the folder, as earlier runs would have left it.
    const QString installId = *runTask(outbox->payInstallId());
    for (int i = 1; i < 256; ++i) {
        const QString id = QString("%1-1111-4000-8000-000000000000").arg(i, 8, 10, QChar('0'));
        Json file = Json{{"schema", 1}};
        file.update(AttributionFunnelEvent(K::checkoutStarted, id, now, installId, "macos-legacy", "arm64", "0.1.10",
                                           "macOS 14", std::nullopt)
                        .toJson());
        temp.write("attribution/events/" + id + ".json", jsonCompactBytes(file));
    }
    EXPECT_FALSE(runTask(outbox->plansViewedEver()));
    EXPECT_EQ(record(K::plansViewed), AttributionOutboxOutcome::storageUnavailable);
    EXPECT_TRUE(logs.contains("attribution funnel event=plans_viewed outcome=queue_full"));
    EXPECT_TRUE(runTask(outbox->plansViewedEver()));
    EXPECT_EQ(pendingFiles(), 256);
    // Drained, the refused event stages on the same day.
    EXPECT_EQ(runTask(outbox->flushFunnelEvents()), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(record(K::plansViewed), AttributionOutboxOutcome::staged);
}

TEST_F(AttributionOutboxRig, APassEndsAtItsFourthRetryKeepingEveryEvent)
{
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(record(AttributionFunnelKind::checkoutStarted), AttributionOutboxOutcome::staged);
        now += 1s;
    }
    backend.standing = std::nullopt;   // unreachable
    EXPECT_EQ(runTask(outbox->flushFunnelEvents()), AttributionOutboxOutcome::pendingRetry);
    const auto sent = backend.to(kEvents);
    ASSERT_EQ(sent.size(), 4);
    for (const auto& s : sent)
        EXPECT_EQ(s.body["event_id"], sent[0].body["event_id"]);
    EXPECT_EQ(waits, (QList<Millis>{5s, 10s, 20s}));
    EXPECT_EQ(pendingFiles(), 5);
}

TEST_F(AttributionOutboxRig, APassSendsOldestFirstAndDropsWhatIsPermanentlyRefused)
{
    record(AttributionFunnelKind::checkoutStarted);
    now += 1s;
    record(AttributionFunnelKind::connectionSuccess);
    backend.once = {HttpResult{422, "", {}}};
    outbox->deviceHwid(QString("hw-1"));
    EXPECT_EQ(runTask(outbox->flushFunnelEvents()), AttributionOutboxOutcome::permanentFailure);
    const auto sent = backend.to(kEvents);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].body["event_name"], "checkout_started");
    EXPECT_EQ(sent[1].headers.value("X-Hwid"), QString("hw-1"));
    EXPECT_FALSE(sent[1].headers.contains("Authorization"));
    EXPECT_EQ(pendingFiles(), 0);
}

TEST_F(AttributionOutboxRig, EventsOlderThan30DaysAreDroppedBeforeAPass)
{
    record(AttributionFunnelKind::checkoutStarted);
    now += 24h * 31;
    record(AttributionFunnelKind::connectionSuccess);
    EXPECT_EQ(runTask(outbox->flushFunnelEvents()), AttributionOutboxOutcome::delivered);
    ASSERT_EQ(backend.to(kEvents).size(), 1);
    EXPECT_EQ(backend.to(kEvents)[0].body["event_name"], "connection_success");
    EXPECT_TRUE(logs.contains("attribution funnel event=checkout_started id=00000002 outcome=expired"));
    EXPECT_EQ(pendingFiles(), 0);
}
