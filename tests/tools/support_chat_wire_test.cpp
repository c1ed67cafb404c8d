// The support chat client over real HTTPS against the backend double: the
// request of each operation, the feed with its gate and a malformed message,
// the refusals as they come off the wire, and the transfer time limit on
// fake timers; and the support contacts reply.
#include "backend_double/backend_double.h"
#include "backend_double/support_endpoints.h"
#include "core/invalid_argument.h"
#include "core/support_chat_api.h"
#include "core/support_contacts.h"
#include "api_wire.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::RecordedRequest;
using backend_double::SupportEndpoints;
using backend_double::TestCertificateAuthority;

inline namespace support_chat_wire_test_local {

std::string chatFailure(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const InvalidToken& x) {
        return x.toString().toStdString() +
               (x.revocation() ? " revocation=" + x.revocation()->reason().toStdString() : " revocation=none");
    } catch (const RateLimited& x) {
        return x.toString().toStdString() + " retryAfterS=" +
               (x.retryAfterS() ? std::to_string(*x.retryAfterS()) : std::string("none"));
    } catch (const ApiError& x) {
        return x.toString().toStdString() + " code=" + x.code().toStdString() + " status=" + std::to_string(x.status());
    } catch (const TrialApiException& x) {
        return x.toString().toStdString();
    } catch (const std::exception& x) {
        return x.what();
    }
}

struct SupportWire : ApiWireTest {
    SupportEndpoints endpoints{server};
    std::optional<SupportChatApi> api;

    void SetUp() override
    {
        ApiWireTest::SetUp();
        ApiHttpIo* pipeline = io.get();
        ApiHttpBytesFunction bytes = [pipeline](QString method, QUrl url, std::optional<QByteArray> body,
                                                HttpHeaders headers) {
            return pipeline->apiHttpBytes(std::move(method), std::move(url), std::move(body), std::move(headers));
        };
        // Byte calls are counted too: an upload abandoned at its limit must end
        // before the network client goes.
        api.emplace(calls.wrap(io->httpFunction()), calls.wrapBytes(bytes), hosts->apiBase(), clock.timerFactory(),
                    clock.wall());
    }

    const RecordedRequest& last() const { return server.requests().back(); }
};

}  // namespace support_chat_wire_test_local

TEST_F(SupportWire, FeedWithGateAndAMalformedMessage)
{
    endpoints.messages = {
        Json::parse(R"({"id": 4, "author": "support", "text": "old", "ts": "2026-01-01T10:00:00Z"})"),
        Json::parse(R"({"id": 5, "author": "support", "text": "Привет", "ts": "2026-01-01T11:00:00Z",
            "actions": [{"id": "b1", "kind": "send_logs", "label": "Логи"}]})"),
        Json::parse(R"({"id": 9, "author": "support", "text": "broken", "ts": "not a time"})"),
        Json::parse(R"({"id": 7, "author": "user", "text": "ok", "ts": "2026-01-01T11:30:00Z"})"),
    };
    endpoints.support = Json::parse(R"({"enabled": true, "rev": 2, "title": "Поддержка"})");
    const ChatMessagePage page = runTask(api->fetchMessages("session-1", 4));
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().path, "/app/v1/chat/messages");
    EXPECT_EQ(last().query, "afterId=4");
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"Authorization", "Bearer session-1"}}));
    ASSERT_EQ(page.messages.size(), 2);
    EXPECT_EQ(page.messages[0].id, 5);
    EXPECT_EQ(page.messages[0].actions.size(), 1);
    EXPECT_EQ(page.messages[1].id, 7);
    // The skipped message still moves the next poll past it.
    EXPECT_EQ(page.highestId, 9);
    ASSERT_TRUE(api->lastGate());
    EXPECT_EQ(api->lastGate()->rev, 2);

    // A malformed "support" keeps the old gate; a "messages" that is no list is an empty page.
    server.answerOnce("GET", "/app/v1/chat/messages", Answer::json(200, R"({"messages": 3, "support": 1})"));
    const ChatMessagePage empty = runTask(api->fetchMessages("session-1", 9));
    EXPECT_TRUE(empty.messages.isEmpty());
    EXPECT_FALSE(empty.highestId);
    EXPECT_EQ(api->lastGate()->rev, 2);
}

TEST_F(SupportWire, ReadMarkSendUploadAndDownload)
{
    EXPECT_FALSE(runTask(api->markRead("session-1", 0)));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(runTask(api->markRead("session-1", 12)));
    EXPECT_EQ(last().path, "/app/v1/chat/read");
    EXPECT_EQ(last().body, R"({"lastReadId":12})");
    EXPECT_EQ(chosenHeaders(last()),
              (HeaderItems{{"Authorization", "Bearer session-1"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(endpoints.lastReadId, 12);
    for (int status : {404, 405}) {
        server.answerOnce("POST", "/app/v1/chat/read", Answer::json(status, "{}"));
        EXPECT_FALSE(runTask(api->markRead("session-1", 13))) << status;
    }

    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(70'000, '\0');
    const ChatAttachment uploaded = runTask(api->uploadAttachment("session-1", png, QString("my \"shot\".png")));
    EXPECT_EQ(last().path, "/app/v1/chat/attachments");
    static const QRegularExpression kType(QStringLiteral("^multipart/form-data; boundary=tarnwick-[A-Za-z0-9]{24}$"));
    EXPECT_TRUE(kType.match(QString::fromLatin1(last().header("Content-Type").value_or(""))).hasMatch());
    ASSERT_EQ(endpoints.uploads.size(), 1);
    EXPECT_EQ(endpoints.uploads[0].fileName, QString("my _shot_.png"));
    EXPECT_EQ(endpoints.uploads[0].bytes, png);
    EXPECT_EQ(uploaded.id, "att_1");
    EXPECT_EQ(uploaded.bytes, png.size());

    const QDateTime sentAfter = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
    const SentMessage sent = runTask(api->sendMessage("session-1", "", std::nullopt, {uploaded.id}));
    EXPECT_EQ(last().body, R"({"text":"","attachmentIds":["att_1"]})");
    // Sent now, as the server says: stamped between the call and its answer
    // (in whole seconds, as the text keeps them).
    EXPECT_GE(sent.ts, sentAfter) << "sent now, as the server says";
    EXPECT_LE(sent.ts, QDateTime::currentDateTimeUtc()) << "sent now, as the server says";
    ASSERT_EQ(endpoints.messages.size(), 1);
    EXPECT_EQ(sent.ts, QDateTime::fromString(QString::fromStdString(endpoints.messages[0]["ts"].get<std::string>()),
                                             Qt::ISODate));
    // The picture comes back as the message's photo, not as a file.
    ASSERT_TRUE(endpoints.messages[0].contains("attachments"));
    EXPECT_EQ(endpoints.messages[0]["attachments"][0]["mime"], "image/png");
    EXPECT_FALSE(endpoints.messages[0].contains("files"));
    EXPECT_EQ(sent.id, 1);

    EXPECT_EQ(runTask(api->fetchAttachmentBytes("session-1", uploaded.id, png.size())), png);
    EXPECT_EQ(last().path, "/app/v1/chat/attachments/att_1");
    const auto before = server.requests().size();
    EXPECT_THROW(runTask(api->fetchAttachmentBytes("session-1", "../x")), InvalidArgument);
    EXPECT_THROW(runTask(api->sendMessage("session-1", "", std::nullopt, {})), InvalidArgument);
    EXPECT_THROW(runTask(api->uploadAttachment("session-1", QByteArray(20'971'521, 'x'), std::nullopt)),
                 InvalidArgument);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(SupportWire, Refusals)
{
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        Answer answer;
        std::function<QCoro::Task<>(SupportChatApi&)> call;
        std::string error;
    };
    const auto fetch = [](SupportChatApi& a) -> QCoro::Task<> { co_await a.fetchMessages("session-1", 0); };
    const auto send = [](SupportChatApi& a) -> QCoro::Task<> {
        co_await a.sendMessage("session-1", "hi", std::nullopt, {});
    };
    const auto upload = [](SupportChatApi& a) -> QCoro::Task<> {
        co_await a.uploadAttachment("session-1", "data", QString("a.txt"));
    };
    const auto download = [](SupportChatApi& a) -> QCoro::Task<> {
        co_await a.fetchAttachmentBytes("session-1", "att_404");
    };
    const auto mark = [](SupportChatApi& a) -> QCoro::Task<> { co_await a.markRead("session-1", 3); };
    const char* messages = "/app/v1/chat/messages";
    const char* attachments = "/app/v1/chat/attachments";
    std::vector<Case> cases = {
        {"429", "GET", messages, SupportEndpoints::rateLimited(12.7), fetch,
         "RateLimited: slow down retryAfterS=12"},
        {"rate_limited code on 400", "POST", messages,
         Answer::json(400, R"({"code": "rate_limited", "detail": "wait"})"), send, "RateLimited: wait retryAfterS=none"},
        {"401 revocation", "GET", messages, Answer::json(401, jsonCompactBytes(endpoints.revokedBody)), fetch,
         "InvalidToken: " + jsonCompact(endpoints.revokedBody).toStdString() + " revocation=session_limit"},
        {"422 with code", "POST", messages, SupportEndpoints::errorCode(422, "text_too_long"), send,
         "ApiError: text_too_long code=text_too_long status=422"},
        {"413 html", "POST", attachments, SupportEndpoints::tooLargeHtml(), upload,
         "ApiError: файл больше лимита сервера code=too_large status=413"},
        {"413 json", "POST", attachments, SupportEndpoints::errorCode(413, "bad_file"), upload,
         "ApiError: bad_file code=bad_file status=413"},
        {"upload 404", "POST", attachments, Answer::json(404, "{}"), upload,
         "AttachmentsUnavailable: сервер ещё не поддерживает вложения code=attachments_unavailable status=404"},
        {"upload 405", "POST", attachments, Answer::text(405, "nope"), upload,
         "AttachmentsUnavailable: сервер ещё не поддерживает вложения code=attachments_unavailable status=405"},
        {"download 405", "GET", "/app/v1/chat/attachments/att_404", Answer::text(405, "nope"), download,
         "AttachmentsUnavailable: сервер ещё не поддерживает вложения code=attachments_unavailable status=405"},
        {"200 not json", "GET", messages, Answer::text(200, "<html>"), fetch, "UpstreamError: invalid JSON (HTTP 200)"},
        {"200 json array", "POST", messages, Answer::json(200, "[1]"), send, "UpstreamError: invalid JSON (HTTP 200)"},
        {"500", "POST", "/app/v1/chat/read", Answer::json(500, R"({"detail": "db down"})"), mark,
         "UpstreamError: db down"},
        {"detail of the wrong type", "GET", messages, Answer::json(400, R"({"detail": 5})"), fetch,
         "UpstreamError: malformed error reply (HTTP 400)"},
    };
    for (Case& c : cases) {
        server.answerOnce(c.method, c.path, c.answer);
        EXPECT_EQ(chatFailure(failureOf(c.call(*api))), c.error) << c.name;
    }
    // A download of a file that is gone is the server's own refusal.
    EXPECT_EQ(chatFailure(failureOf(download(*api))), "ApiError: no script for this path code=not_found status=404");
    EXPECT_FALSE(api->lastGate());
}

TEST_F(SupportWire, SupportDisabledClosesTheGate)
{
    server.answerOnce("POST", "/app/v1/chat/messages",
                      SupportEndpoints::supportDisabled(Json{{"title", "Поддержка на каникулах"}}));
    EXPECT_EQ(chatFailure(failureOf(api->sendMessage("session-1", "hi", std::nullopt, {}))),
              "ApiError: support is closed code=support_disabled status=403");
    ASSERT_TRUE(api->lastGate());
    EXPECT_FALSE(api->lastGate()->enabled);
    EXPECT_TRUE(api->lastGate()->allowRead);
    EXPECT_EQ(api->lastGate()->title, QString("Поддержка на каникулах"));

    // Another bearer: the double's revocation.
    EXPECT_EQ(chatFailure(failureOf(api->fetchMessages("other", 0))).substr(0, 13), "InvalidToken:");
}

TEST_F(SupportWire, HangingUploadEndsAtItsTransferLimit)
{
    server.answerOnce("POST", "/app/v1/chat/attachments", Answer::of(Answer::Kind::hang));
    const auto upload = startTask(api->uploadAttachment("session-1", QByteArray(20'971'520, 'p'), std::nullopt));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1; }, 60s));
    clock.advance(379s);
    drainPostedEvents();
    EXPECT_FALSE(upload->done);
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return upload->done; }));
    EXPECT_EQ(chatFailure(upload->error), "ApiTimeout: upload attachment timed out");

    server.answerOnce("GET", "/app/v1/chat/attachments/att_9", Answer::of(Answer::Kind::hang));
    const auto download = startTask(api->fetchAttachmentBytes("session-1", "att_9", 65'536));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 2; }));
    clock.advance(60s);
    drainPostedEvents();
    EXPECT_FALSE(download->done);
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return download->done; }));
    EXPECT_EQ(chatFailure(download->error), "ApiTimeout: fetch attachment timed out");
}

TEST_F(SupportWire, ContactsReplies)
{
    SupportContactsApi contacts(io->httpFunction(), hosts->apiBase(), ClientIdentity{"0.1.10", "macos-legacy"},
                                clock.timerFactory());
    const SupportContactsFetchResult good = runTask(contacts.fetch());
    EXPECT_EQ(good.kind, SupportContactsFetchKind::ok);
    EXPECT_EQ(good.body.toUtf8(), endpoints.contactsBody);
    EXPECT_EQ(last().path, "/app/v1/contacts");
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"}}));
    const auto parsed = parseSupportContactsBody(good.body);
    ASSERT_TRUE(parsed && parsed->telegram && parsed->email);
    EXPECT_EQ(parsed->telegram->label, "@tarnwick_help");

    backend_double::Answer bare;
    bare.status = 200;
    bare.body = R"({"hours": "h"})";
    struct Case {
        const char* name;
        Answer answer;
        SupportContactsFetchKind kind;
        const char* detail;
    };
    const Case cases[] = {
        {"too big", Answer::json(200, "\"" + QByteArray(16'383, 'a') + "\""), SupportContactsFetchKind::failed,
         "too big"},
        {"exactly the limit", Answer::json(200, "\"" + QByteArray(16'382, 'a') + "\""), SupportContactsFetchKind::ok,
         ""},
        {"html", Answer::text(200, "{}", "text/html"), SupportContactsFetchKind::failed, "content-type"},
        {"json with charset", Answer::text(200, "{}", "Application/JSON; charset=utf-8"), SupportContactsFetchKind::ok,
         ""},
        {"not modified", Answer::empty(304), SupportContactsFetchKind::failed, "http 304"},
        {"no content type", bare, SupportContactsFetchKind::ok, ""},
    };
    for (const Case& c : cases) {
        server.answerOnce("GET", "/app/v1/contacts", c.answer);
        const SupportContactsFetchResult r = runTask(contacts.fetch());
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.detail, c.detail) << c.name;
    }

    server.answerOnce("GET", "/app/v1/contacts", Answer::of(Answer::Kind::hang));
    const auto hanging = startTask(contacts.fetch());
    const int armed = clock.pendingTimers();
    // The double has the request, and the client has seen it go out: its
    // connect limit, as long as the fetch's own, has ended. (A busy machine
    // can show the double the request before the client hears it was sent.)
    ASSERT_TRUE(processEventsUntil(
        [&] { return server.count("GET", "/app/v1/contacts") == 8 && clock.pendingTimers() < armed; }));
    clock.advance(10s);
    ASSERT_TRUE(processEventsUntil([&] { return hanging->done; }));
    EXPECT_EQ(hanging->value->kind, SupportContactsFetchKind::failed);
    EXPECT_EQ(hanging->value->detail, "timed out");
}
