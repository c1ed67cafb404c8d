// The diagnostic upload without a network: the request's derived texts, the
// multipart body byte for byte, the boundary, the classification of answers
// and failures, and the upload around a scripted send.
#include "core/diag_upload.h"
#include "core/format_exception.h"
#include "core/one_shot_signal.h"
#include "core/state_error.h"
#include "core/trial_api.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

MicroTime at(const char* iso)
{
    return *parseIsoDateTime(QString::fromLatin1(iso));
}

DiagUploadRequest sampleRequest()
{
    DiagUploadRequest r;
    r.kind = "manual";
    r.attempt = "a#1 ü";
    r.tsClient = at("2026-12-15T07:33:32.123Z");
    r.summary = "line one\r\n\r\nline\ttwo ";
    r.appVersion = "0.1.10";
    r.appBuild = "macos-legacy";
    r.zip = QByteArray("PK\x03\x04zip!", 8);
    return r;
}

}  // namespace

TEST(DiagRequest, AttemptAndSummaryAreClipped)
{
    EXPECT_EQ(DiagUploadRequest::clipAttempt("a#b c\u00e4d.e-f_g"), "a_b_c_d.e-f_g");
    EXPECT_EQ(DiagUploadRequest::clipAttempt(QString::fromUtf8("x\xF0\x9F\x98\x80y")), "x__y");
    EXPECT_EQ(DiagUploadRequest::clipAttempt(QString(40, 'a')), QString(32, 'a'));
    EXPECT_EQ(DiagUploadRequest::clipSummary("one\r\n\r\ntwo three\tfour "), "one two three four");
    EXPECT_EQ(DiagUploadRequest::clipSummary(QString(5000, 's')).size(), 2000);

    DiagUploadRequest r = sampleRequest();
    r.attempt = QString(40, 'b');
    EXPECT_EQ(r.fileName(), "manual-" + QString(32, 'b') + ".zip");
}

TEST(DiagRequest, MultipartBodyIsExactlyTheFieldsTheFileAndTheClose)
{
    DiagUploadRequest r = sampleRequest();
    const QByteArray expected =
        "--B\r\nContent-Disposition: form-data; name=\"kind\"\r\n\r\nmanual\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"attempt\"\r\n\r\na_1__\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"ts_client\"\r\n\r\n2026-12-15T07:33:32.123Z\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"summary\"\r\n\r\nline one line two\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"app_build\"\r\n\r\nmacos-legacy\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"app_version\"\r\n\r\n0.1.10\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"manual-a_1__.zip\"\r\n"
        "Content-Type: application/zip\r\n\r\n" +
        QByteArray("PK\x03\x04zip!", 8) + "\r\n--B--\r\n";
    EXPECT_EQ(buildDiagMultipart(r, "B"), expected);

    r.summary.clear();
    EXPECT_TRUE(buildDiagMultipart(r, "B").contains("name=\"summary\"\r\n\r\n\r\n--B"));
    // A kind that is no kind cannot break the header line.
    r.kind = "a\"b\\c\r\nd";
    EXPECT_TRUE(buildDiagMultipart(r, "B").contains("filename=\"a_b_c__d-a_1__.zip\"\r\n"));
}

TEST(DiagRequest, BoundaryDrawsEvenlyAndThrowsAwayTheUnevenTop)
{
    QList<quint32> draws{0, 61, 62, 4'294'967'292U, 4'294'967'295U, 25, 26, 51, 52};
    for (int i = 0; i < 30; ++i)
        draws.append(quint32(i));
    qsizetype next = 0;
    const QString boundary = generateDiagBoundary([&] { return draws.at(next++); });
    EXPECT_EQ(boundary.size(), 38);
    // The two draws at or above 62 × 69,273,666 were skipped.
    EXPECT_EQ(boundary, "tarnwick-diag-" "A9A" "Zaz0" "ABCDEFGHIJKLMNOPQ");

    const QString real = generateDiagBoundary();
    static const QRegularExpression shape("\\Atarnwick-diag-[A-Za-z0-9]{24}\\z");
    EXPECT_TRUE(shape.match(real).hasMatch()) << real.toStdString();
    EXPECT_NE(real, generateDiagBoundary());
}

TEST(DiagDecision, AnswersAreClassifiedByStatusAndBody)
{
    const MicroTime now = at("2026-12-15T07:33:31Z");
    const qint64 zip = 1024;
    struct Case {
        const char* what;
        int status;
        const char* body;
        DiagUploadOutcome outcome;
        const char* detail;
        bool counts;
    };
    const Case cases[] = {
        {"ack", 201, R"({"id":"diag_Ab-9_","bytes":1024})", DiagUploadOutcome::sent, "", false},
        {"ack with status 200", 200, R"({"id":"diag_Ab","bytes":1024})", DiagUploadOutcome::netError, "invalid_ack",
         true},
        {"bytes one more", 201, R"({"id":"diag_x","bytes":1025})", DiagUploadOutcome::netError, "invalid_ack", true},
        {"bytes one less", 201, R"({"id":"diag_x","bytes":1023})", DiagUploadOutcome::netError, "invalid_ack", true},
        {"bytes 1024.0", 201, R"({"id":"diag_x","bytes":1024.0})", DiagUploadOutcome::netError, "invalid_ack", true},
        {"bytes as text", 201, R"({"id":"diag_x","bytes":"1024"})", DiagUploadOutcome::netError, "invalid_ack",
         true},
        {"id diag_ alone", 201, R"({"id":"diag_","bytes":1024})", DiagUploadOutcome::netError, "invalid_ack", true},
        {"id with a dot", 201, R"({"id":"diag_a.b","bytes":1024})", DiagUploadOutcome::netError, "invalid_ack", true},
        {"id with a blank", 201, R"({"id":"diag_a b","bytes":1024})", DiagUploadOutcome::netError, "invalid_ack",
         true},
        {"not JSON", 201, "stored", DiagUploadOutcome::netError, "invalid_ack", true},
        {"413 empty", 413, "", DiagUploadOutcome::tooLarge, "http_413", false},
        {"413 word", 413, R"({"error":"too big!"})", DiagUploadOutcome::tooLarge, "too_big_", false},
        {"413 long word", 413, R"({"error":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
         DiagUploadOutcome::tooLarge, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"415 not JSON", 415, "<html>", DiagUploadOutcome::notZip, "http_415", false},
        {"415 word", 415, R"({"code":"bad_zip"})", DiagUploadOutcome::notZip, "bad_zip", false},
        {"429 empty", 429, "", DiagUploadOutcome::quotaServer, "quota", false},
        {"400 not JSON", 400, "nope", DiagUploadOutcome::rejected, "http_400", false},
        {"403 error null, code word", 403, R"({"error":null,"code":"banned"})", DiagUploadOutcome::rejected, "banned",
         false},
        {"403 error a number", 403, R"({"error":5,"code":"banned"})", DiagUploadOutcome::rejected, "http_403", false},
        {"403 empty error", 403, R"({"error":""})", DiagUploadOutcome::rejected, "http_403", false},
        {"502", 502, R"({"error":"bad gateway"})", DiagUploadOutcome::netError, "http_502", false},
        {"302", 302, "", DiagUploadOutcome::rejected, "http_302", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DiagUploadDecision d = DiagUploadDecision::fromResponse(QString::fromUtf8(c.body), zip, now, c.status);
        EXPECT_EQ(diagUploadOutcomeWire(d.outcome), diagUploadOutcomeWire(c.outcome));
        EXPECT_EQ(d.detail, c.detail);
        EXPECT_EQ(d.countsAsSent, c.counts);
        EXPECT_EQ(d.id.has_value(), c.outcome == DiagUploadOutcome::sent);
        if (c.status != 429) {
            EXPECT_FALSE(d.backoffUntil);
        }
    }
    const DiagUploadDecision sent =
        DiagUploadDecision::fromResponse(R"({"id":"diag_Ab","bytes":1024})", zip, now, 201);
    EXPECT_EQ(sent.id, "diag_Ab");
    EXPECT_EQ(sent.bytes, 1024);
    const QString longId = "diag_" + QString(129, 'a');
    EXPECT_EQ(DiagUploadDecision::fromResponse(R"({"id":")" + longId + R"(","bytes":1024})", zip, now, 201).detail,
              "invalid_ack");
    EXPECT_EQ(DiagUploadDecision::fromResponse(R"({"id":")" + longId.chopped(1) + R"(","bytes":1024})", zip, now, 201)
                  .outcome,
              DiagUploadOutcome::sent);
    for (qint64 bytes : {0LL, 8'388'609LL})
        EXPECT_EQ(DiagUploadDecision::fromResponse(
                      QStringLiteral(R"({"id":"diag_x","bytes":%1})").arg(bytes), bytes, now, 201)
                      .detail,
                  "invalid_ack");
}

TEST(DiagDecision, BackOffsRunADayOrToMidnight)
{
    const MicroTime now = at("2026-12-15T07:33:31.5Z");
    for (int status : {404, 405}) {
        const DiagUploadDecision d = DiagUploadDecision::fromResponse("", 10, now, status);
        EXPECT_EQ(d.outcome, DiagUploadOutcome::unsupported);
        EXPECT_EQ(d.detail, QStringLiteral("http_%1").arg(status));
        EXPECT_EQ(d.backoffUntil, now + 86'400s);
    }
    EXPECT_EQ(DiagUploadDecision::fromResponse("", 10, now, 429).backoffUntil, at("2026-12-16T00:00:00Z"));
}

TEST(DiagDecision, FailuresAreNetErrorsNamedByKind)
{
    struct Case {
        std::exception_ptr error;
        const char* detail;
    };
    const Case cases[] = {
        {std::make_exception_ptr(ApiUnreachable("diagnostic request cancelled", nullptr)), "unreachable"},
        {std::make_exception_ptr(ApiTimeout("diag upload")), "timeout"},
        {std::make_exception_ptr(StateError("diagnostic transport busy")), "StateError"},
        {std::make_exception_ptr(FormatException("diagnostic response cap")), "FormatException"},
        {std::make_exception_ptr(std::runtime_error("x")), "runtime_error"},
    };
    for (const Case& c : cases) {
        const DiagUploadDecision d = DiagUploadDecision::fromError(c.error);
        EXPECT_EQ(d.outcome, DiagUploadOutcome::netError);
        EXPECT_EQ(d.detail, c.detail);
        EXPECT_FALSE(d.countsAsSent);
        EXPECT_FALSE(d.backoffUntil);
    }
}

namespace {

struct SentRequest {
    QString method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
};

QCoro::Task<HttpBytesResult> answerWith(std::shared_ptr<QList<SentRequest>> sent, HttpBytesResult result,
                                        std::shared_ptr<OneShotSignal> hold, SentRequest request)
{
    sent->append(request);
    if (hold)
        co_await hold->wait();
    co_return result;
}

}  // namespace

TEST(DiagUploaderTest, PostsTheFormWithTheProvidersHeadersAndReadsTheAnswer)
{
    auto sent = std::make_shared<QList<SentRequest>>();
    HttpBytesResult ack{201, R"({"id":"diag_7","bytes":8})", {}};
    quint32 draw = 0;
    DiagUploader uploader(
        "https://api.example", [sent, ack](QString m, QUrl u, HttpHeaders h, std::optional<QByteArray> b) {
            return answerWith(sent, ack, nullptr, SentRequest{m, u, h, b.value_or(QByteArray())});
        },
        [] { return HttpHeaders{{"X-Tw-App", "macos-legacy/0.1.10"}, {"content-type", "text/plain"}}; },
        [] { return at("2026-12-15T07:33:31Z"); }, defaultTimerFactory(), [&draw] { return draw++; });

    const DiagUploadDecision d = runTask(uploader.upload(sampleRequest()));
    EXPECT_EQ(d.outcome, DiagUploadOutcome::sent);
    EXPECT_EQ(d.id, "diag_7");
    ASSERT_EQ(sent->size(), 1);
    const SentRequest& r = sent->first();
    const QString boundary = "tarnwick-diag-ABCDEFGHIJKLMNOPQRSTUVWX";
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, QUrl("https://api.example/app/v1/diag"));
    EXPECT_EQ(r.headers.items(),
              (QList<std::pair<QString, QString>>{{"X-Tw-App", "macos-legacy/0.1.10"},
                                                  {"Content-Type", "multipart/form-data; boundary=" + boundary}}));
    EXPECT_EQ(r.body, buildDiagMultipart(sampleRequest(), boundary));
    // A fresh boundary for the next upload.
    runTask(uploader.upload(sampleRequest()));
    EXPECT_FALSE(sent->at(1).body.contains(boundary.toUtf8()));
}

TEST(DiagUploaderTest, FailuresAndTheNinetySecondLimitBecomeDecisions)
{
    FakeClock clock;
    auto sent = std::make_shared<QList<SentRequest>>();
    auto hold = std::make_shared<OneShotSignal>();
    DiagUploader hanging(
        "https://api.example", [sent, hold](QString m, QUrl u, HttpHeaders h, std::optional<QByteArray> b) {
            return answerWith(sent, HttpBytesResult{201, {}, {}}, hold, SentRequest{m, u, h, b.value_or(QByteArray())});
        },
        DiagUploader::HeaderProvider(), [] { return at("2026-12-15T07:33:31Z"); }, clock.timerFactory());
    auto decision = watchTask(hanging.upload(sampleRequest()));
    clock.advance(89'999ms);
    EXPECT_FALSE(decision->has_value());
    clock.advance(1ms);
    drainPostedEvents();
    ASSERT_TRUE(decision->has_value());
    EXPECT_EQ((*decision)->detail, "timeout");
    hold->fire();

    DiagUploader throwing(
        "https://api.example",
        [](QString, QUrl, HttpHeaders, std::optional<QByteArray>) -> QCoro::Task<HttpBytesResult> {
            throw StateError("diagnostic transport busy");
        },
        DiagUploader::HeaderProvider(), [] { return at("2026-12-15T07:33:31Z"); }, clock.timerFactory());
    EXPECT_EQ(runTask(throwing.upload(sampleRequest())).detail, "StateError");

    DiagUploader badHeaders(
        "https://api.example", {}, []() -> HttpHeaders { throw std::logic_error("no device id"); },
        [] { return at("2026-12-15T07:33:31Z"); }, clock.timerFactory());
    EXPECT_EQ(runTask(badHeaders.upload(sampleRequest())).detail, "logic_error");
}
