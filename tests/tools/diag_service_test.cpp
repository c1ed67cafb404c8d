// The diagnostic service end to end: packages collected, spooled in a
// temporary folder, uploaded through the diagnostic transport over HTTPS to
// the backend double, and the double's answers applied to the quota and the
// spool, on a clock the test moves by hand.
#include "backend_double/backend_double.h"
#include "backend_double/telemetry_endpoints.h"
#include "core/diag_service.h"
#include "core/one_shot_signal.h"
#include "core/state_error.h"
#include "platform/diag_collect_io.h"
#include "platform/diag_store_io.h"
#include "platform/diagnostic_http_io.h"

#include "support/fake_clock.h"
#include "support/lock_holder.h"
#include "support/run_task.h"
#include "support/temp_folder.h"
#include "support/watched_http_clients.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::DiagEndpoints;
using backend_double::TestCertificateAuthority;

inline namespace diag_service_test_local {

MicroTime at(const char* iso)
{
    return *parseIsoDateTime(QString::fromLatin1(iso));
}

struct Hooks {
    int collects = 0;
    std::function<void()> duringCollect;
    std::shared_ptr<OneShotSignal> hold;
};

QCoro::Task<DiagCollection> collectWithHooks(std::shared_ptr<Hooks> hooks, DiagCollectInput input)
{
    ++hooks->collects;
    if (hooks->duringCollect)
        hooks->duringCollect();
    if (hooks->hold)
        co_await hooks->hold->wait();
    const DiagRedaction asIs = [](const QString& line) { return line; };
    DiagCollection collection = co_await collectDiagParts(input, asIs);
    co_return collection;
}

struct Service : ::testing::Test {
    BackendDouble server{TestCertificateAuthority::shared()};
    DiagEndpoints diag{server};
    TempFolder folder;
    MicroTime now = at("2026-12-15T07:33:31Z");
    bool telemetry = true;
    bool lever = true;
    std::optional<QString> scope = QStringLiteral("account:7");
    int cancels = 0;
    QStringList log;
    std::shared_ptr<Hooks> hooks = std::make_shared<Hooks>();
    std::unique_ptr<DiagnosticHttpTransport> transport;
    std::unique_ptr<DiagUploader> uploader;
    std::shared_ptr<FileDiagSpool> spool;
    std::shared_ptr<FileDiagQuotaStore> quota;
    std::unique_ptr<DiagService> service;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        transport = std::make_unique<DiagnosticHttpTransport>(
            DiagnosticHttpOptions{DiagnosticHttpTransport::kDiagnosticTimeout, DiagnosticHttpOptions{}.maxResponseBytes,
                                  {}, defaultTimerFactory(), [](const QUrl& url) { return url; }});
        DiagnosticHttpTransport* t = transport.get();
        uploader = std::make_unique<DiagUploader>(
            QStringLiteral("https://127.0.0.1:%1").arg(server.port()),
            [t](QString method, QUrl url, HttpHeaders headers, std::optional<QByteArray> body) {
                return t->callBytes(method, url, headers, body);
            },
            [] { return HttpHeaders{{"X-Tw-App", "macos-legacy/0.1.10"}, {"Authorization", "Bearer tok"}}; },
            [this] { return now; });
        spool = std::make_shared<FileDiagSpool>(folder.path() + "/diag", [this] { return now; });
        quota = std::make_shared<FileDiagQuotaStore>(folder.path() + "/diag");
        DiagService::Options o;
        o.collect = [h = hooks](DiagCollectInput input) { return collectWithHooks(h, std::move(input)); };
        // The controller's gate: the package's owner must still be the current one.
        o.upload = [this](DiagUploadRequest request) {
            if (!telemetry || request.ownerScope != scope)
                throw StateError("diagnostic session changed");
            return uploader->upload(std::move(request));
        };
        o.quotaStore = quota;
        o.spool = spool;
        o.log = [this](const QString& line) { log.append(line); };
        o.leverAllowed = [this] { return lever; };
        o.telemetryOn = [this] { return telemetry; };
        o.now = [this] { return now; };
        o.appVersion = "0.1.10";
        o.appBuild = "macos-legacy";
        o.osVersion = "14.5 arm64";
        o.ownerScope = [this] { return scope; };
        o.cancel = [this] {
            ++cancels;
            transport->cancel();
        };
        service = std::make_unique<DiagService>(std::move(o));
    }

    DiagSendReport send(const QString& kind, const QString& attempt = "try-1")
    {
        return runTask(service->maybeSend({"line one", "line two"}, attempt, QStringLiteral("core says hi\n"),
                                          EnvReport::placeholder(), kind, "summary\r\nhere"));
    }
    void retry() { runTask(service->retryPending()); }
    int spooled() { return int(runTask(spool->list()).size()); }
    DiagQuotaState quotaState() { return runTask(quota->load()); }
};

}  // namespace diag_service_test_local

TEST_F(Service, SendsAPackageAndKeepsItsKindQuietForADay)
{
    const DiagSendReport report = send("manual", "try #1");
    EXPECT_EQ(report, (DiagSendReport{"sent", QStringLiteral("diag_1"), ""}));
    ASSERT_EQ(diag.received().size(), 1);
    const auto& upload = diag.received().first();
    EXPECT_EQ(upload.fields,
              (QList<QPair<QString, QString>>{{"kind", "manual"},
                                              {"attempt", "try__1"},
                                              {"ts_client", "2026-12-15T07:33:31.000Z"},
                                              {"summary", "summary here"},
                                              {"app_build", "macos-legacy"},
                                              {"app_version", "0.1.10"}}));
    EXPECT_EQ(upload.fileName, "manual-try__1.zip");
    EXPECT_EQ(upload.fileContentType, "application/zip");
    EXPECT_TRUE(looksLikeZip(upload.zip));
    EXPECT_EQ(upload.request.header("Authorization").value_or(QByteArray()), "Bearer tok");
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0], QStringLiteral("diag_package kind=manual attempt=try__1 outcome=sent bytes=%1 id=diag_1 ms=")
                              .arg(upload.zip.size()) +
                          log[0].section("ms=", 1));
    EXPECT_EQ(spooled(), 0);
    EXPECT_EQ(quotaState().dayCount, 1);

    now += 23h;
    EXPECT_EQ(send("manual"), (DiagSendReport{"skipped_quota", std::nullopt, "kindWindow"}));
    EXPECT_TRUE(log.last().endsWith(" reason=kindWindow"));
    EXPECT_EQ(send("core_exit").outcome, "sent");
    now += 1h;
    EXPECT_EQ(send("manual").outcome, "sent");
    EXPECT_EQ(diag.received().size(), 3);
}

TEST_F(Service, RefusesWithoutUploadingWhenItMayNot)
{
    EXPECT_EQ(send("Manual"), (DiagSendReport{"rejected", std::nullopt, "bad_kind"}));
    EXPECT_TRUE(log.last().contains(" outcome=rejected bytes=0 id=-"));
    EXPECT_TRUE(log.last().endsWith(" reason=bad_kind"));

    lever = false;
    EXPECT_EQ(send("core_exit").outcome, "skipped_lever");
    telemetry = false;
    EXPECT_EQ(send("manual").outcome, "skipped_telemetry_off");
    telemetry = true;
    scope.reset();
    EXPECT_EQ(send("manual"), (DiagSendReport{"net_error", std::nullopt, "permission_changed"}));
    EXPECT_EQ(log.size(), 3);
    EXPECT_EQ(hooks->collects, 0);
    EXPECT_EQ(diag.requests(), 0);

    // A manual package ignores the lever.
    scope = "anonymous";
    EXPECT_EQ(send("manual").outcome, "sent");
}

TEST_F(Service, ASecondSendWhileOneRunsIsSkippedAsBusy)
{
    hooks->hold = std::make_shared<OneShotSignal>();
    auto first = watchTask(service->maybeSend({}, "a", std::nullopt, EnvReport::placeholder(), "manual", "s"));
    EXPECT_EQ(send("core_exit"), (DiagSendReport{"skipped_busy", std::nullopt, ""}));
    retry();   // returns at once
    hooks->hold->fire();
    ASSERT_TRUE(processEventsUntil([&] { return first->has_value(); }));
    EXPECT_EQ((*first)->outcome, "sent");
    EXPECT_EQ(diag.requests(), 1);
    // Once it ended the next one is no longer turned away as busy (the
    // daily quota answers it instead).
    hooks->hold.reset();
    EXPECT_EQ(send("manual").outcome, "skipped_quota");
}

TEST_F(Service, SigningOutDuringCollectionStopsTheUpload)
{
    hooks->duringCollect = [this] { scope.reset(); };
    EXPECT_EQ(send("manual"), (DiagSendReport{"net_error", std::nullopt, "permission_changed"}));
    EXPECT_EQ(hooks->collects, 1);
    EXPECT_EQ(diag.requests(), 0);
    EXPECT_TRUE(log.isEmpty());
    // The collection still counts for the kind.
    scope = "account:7";
    EXPECT_EQ(send("manual").detail, "kindWindow");
}

TEST_F(Service, ANetworkErrorLeavesThePackageForOneLaterRetry)
{
    diag.refuseOnce(503);
    EXPECT_EQ(send("core_exit"), (DiagSendReport{"net_error", std::nullopt, "http_503"}));
    EXPECT_TRUE(log.last().endsWith(" detail=http_503"));
    EXPECT_EQ(spooled(), 1);
    EXPECT_EQ(quotaState().dayCount, 0);

    now += 1h;
    retry();
    EXPECT_EQ(diag.requests(), 2);
    EXPECT_EQ(diag.storedIds(), QStringList{"diag_1"});
    EXPECT_TRUE(log.last().contains("outcome=sent"));
    EXPECT_TRUE(log.last().endsWith(" retry=1"));
    EXPECT_EQ(spooled(), 0);
    // The retry carries the package as it was made.
    EXPECT_EQ(diag.received()[1].zip, diag.received()[0].zip);
    EXPECT_EQ(diag.received()[1].fields, diag.received()[0].fields);
    retry();
    EXPECT_EQ(diag.requests(), 2);
}

TEST_F(Service, AServerQuotaBacksOffToMidnight)
{
    diag.refuseOnce(503);
    send("core_exit");
    diag.refuseOnce(429);
    EXPECT_EQ(send("tun_fail"), (DiagSendReport{"quota_server", std::nullopt, "refused"}));
    EXPECT_EQ(quotaState().backoffUntil, at("2026-12-16T00:00:00Z"));

    now = at("2026-12-15T23:59:59.999Z");
    EXPECT_EQ(send("manual").detail, "backoff");
    retry();
    EXPECT_EQ(diag.requests(), 2);
    EXPECT_EQ(spooled(), 1);

    now = at("2026-12-16T00:00:00Z");
    retry();
    EXPECT_EQ(diag.requests(), 3);
    EXPECT_EQ(spooled(), 0);
    EXPECT_EQ(send("manual").outcome, "sent");
}

TEST_F(Service, AnUntrustedAcknowledgementCountsAndIsNotResentPastTheDayLimit)
{
    diag.acknowledgeWithStatusAll(200);
    EXPECT_EQ(send("manual"), (DiagSendReport{"net_error", std::nullopt, "invalid_ack"}));
    EXPECT_EQ(quotaState().dayCount, 1);
    EXPECT_EQ(spooled(), 1);
    for (int i = 0; i < 7; ++i)
        retry();
    EXPECT_EQ(diag.requests(), 6);
    EXPECT_EQ(quotaState().dayCount, 6);
    EXPECT_EQ(spooled(), 1);
    EXPECT_EQ(send("tun_fail").detail, "dayLimit");

    // A new window: the package goes again once.
    diag.recover();
    now += 24h;
    retry();
    EXPECT_EQ(diag.requests(), 7);
    EXPECT_EQ(spooled(), 0);
}

TEST_F(Service, InvalidationAndShutdownEndEverythingWaiting)
{
    diag.refuseOnce(502);
    send("core_exit");
    EXPECT_EQ(spooled(), 1);
    EXPECT_TRUE(runTask(service->invalidatePending()));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(spooled(), 0);

    // Spooled under another owner: never retried for this one.
    diag.refuseOnce(502);
    send("tun_fail");
    scope = "account:8";
    retry();
    EXPECT_EQ(diag.requests(), 2);

    runTask(service->shutdown());
    EXPECT_EQ(cancels, 2);
    scope = "account:7";
    EXPECT_EQ(send("all_nodes_failed"), (DiagSendReport{"net_error", std::nullopt, "permission_changed"}));
    retry();
    EXPECT_EQ(diag.requests(), 2);
}

TEST_F(Service, ASpooledPackageOlderThanAWeekIsDroppedUnsent)
{
    diag.refuseOnce(503);
    send("core_exit");
    now += 604'800s + 1us;
    retry();
    EXPECT_EQ(diag.requests(), 1);
    EXPECT_EQ(spooled(), 0);
}

TEST(DiagDouble, RefusesAFormThatIsNotExactlyTheUploadForm)
{
    backend_double::RecordedRequest request;
    request.headers = {{"Content-Type", "multipart/form-data; boundary=B"}};
    DiagUploadRequest r;
    r.kind = "manual";
    r.attempt = "a";
    r.zip = QByteArray("PK\x03\x04zzzz", 8);
    request.body = buildDiagMultipart(r, "B");
    const auto parsed = backend_double::parseDiagUpload(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->zip, r.zip);
    EXPECT_EQ(parsed->fields.size(), 6);

    request.body.replace("name=\"summary\"", "name=\"summery\"");
    EXPECT_FALSE(backend_double::parseDiagUpload(request));
    request.body = buildDiagMultipart(r, "B") + "extra";
    EXPECT_FALSE(backend_double::parseDiagUpload(request));
    request.headers = {{"Content-Type", "multipart/form-data; boundary=C"}};
    request.body = buildDiagMultipart(r, "B");
    EXPECT_FALSE(backend_double::parseDiagUpload(request));
}

TEST(DiagUploadOverHttps, TheDoublesRefusalsAndSilenceBecomeDecisions)
{
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared()};
    DiagEndpoints diag{server};
    ASSERT_TRUE(server.listen());
    WatchedHttpClients clients;
    DiagnosticHttpTransport transport(DiagnosticHttpOptions{DiagnosticHttpTransport::kDiagnosticTimeout,
                                                            DiagnosticHttpOptions{}.maxResponseBytes,
                                                            clients.factory(),
                                                            clock.timerFactory(),
                                                            [](const QUrl& url) { return url; }});
    DiagnosticHttpTransport* t = &transport;
    const MicroTime now = at("2026-12-15T07:33:31Z");
    DiagUploader uploader(
        QStringLiteral("https://127.0.0.1:%1").arg(server.port()),
        [t](QString method, QUrl url, HttpHeaders headers, std::optional<QByteArray> body) {
            return t->callBytes(method, url, headers, body);
        },
        {}, [now] { return now; }, clock.timerFactory());
    DiagUploadRequest request;
    request.kind = "manual";
    request.attempt = "a";
    request.tsClient = now;
    request.zip = writeStoredZip({{"a.txt", "hello"}}, now);

    struct Case {
        int status;
        const char* outcome;
        const char* detail;
    };
    for (const Case& c : {Case{404, "unsupported", "http_404"}, Case{405, "unsupported", "http_405"},
                          Case{413, "too_large", "refused"}, Case{415, "not_zip", "refused"},
                          Case{429, "quota_server", "refused"}, Case{500, "net_error", "http_500"}}) {
        diag.refuseOnce(c.status);
        const DiagUploadDecision d = runTask(uploader.upload(request));
        EXPECT_EQ(diagUploadOutcomeWire(d.outcome), c.outcome) << c.status;
        EXPECT_EQ(d.detail, c.detail) << c.status;
        ASSERT_TRUE(processEventsUntil([&] { return clients.allReleased(); }));
    }
    diag.acknowledgeWithStatusOnce(200);
    EXPECT_EQ(runTask(uploader.upload(request)).detail, "invalid_ack");
    ASSERT_TRUE(processEventsUntil([&] { return clients.allReleased(); }));

    diag.hangOnce();
    auto hung = watchTask(uploader.upload(request));
    ASSERT_TRUE(processEventsUntil([&] { return diag.received().size() == 8; }));
    clock.advance(90'000ms);
    ASSERT_TRUE(processEventsUntil([&] { return hung->has_value(); }));
    EXPECT_EQ((*hung)->detail, "timeout");
    EXPECT_EQ(diag.received().last().zip, request.zip);
}

TEST_F(Service, AFailedInvalidationIsRepeatedBeforeTheNextSend)
{
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/diag"));
    {
        LockHolder other(folder.path() + "/diag/spool-writer.lock");
        ASSERT_TRUE(other.locked());
        EXPECT_FALSE(runTask(service->invalidatePending()));
        EXPECT_EQ(send("manual"), (DiagSendReport{"net_error", std::nullopt, "permission_changed"}));
        retry();
        EXPECT_EQ(hooks->collects, 0);
    }
    EXPECT_EQ(send("manual").outcome, "sent");
    // Asked, then tried again by the send, the retry and the last send.
    EXPECT_EQ(cancels, 4);
}
