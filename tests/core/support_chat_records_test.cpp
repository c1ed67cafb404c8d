// The support chat's records and rules without a network: the gate's
// fields, the message, attachment and action readers, the send checks and
// the exact bytes of a send body and of an upload body, the transfer time
// limits and the window verdict of the life-cycle state.
#include "core/invalid_argument.h"
#include "core/support_chat_api.h"
#include "core/support_chat_poll.h"
#include "core/support_gate.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/thrown_text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace std::chrono_literals;

namespace {

Json parsed(const char* text)
{
    return Json::parse(text);
}

// The argument name and message of a refusal, or "passed".
template <typename F>
std::string refusal(F&& call)
{
    try {
        call();
    } catch (const InvalidArgument& e) {
        return refusedArgument(e).toStdString();
    }
    return "passed";
}

QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

// A chat server that keeps each posted body and accepts it.
QCoro::Task<HttpResult> acceptPost(QStringList* bodies, std::optional<QString> body)
{
    bodies->append(body.value_or(QString()));
    co_return HttpResult{200, QStringLiteral(R"({"id":1,"ts":"2026-01-01T12:00:00Z"})"), {}};
}

QCoro::Task<HttpBytesResult> noBytes()
{
    co_return HttpBytesResult{500, {}, {}};
}

struct ChatSender {
    QStringList bodies;
    SupportChatApi api{[this](QString, QUrl, HttpHeaders, std::optional<QString> body) { return acceptPost(&bodies, std::move(body)); },
                       [](QString, QUrl, std::optional<QByteArray>, HttpHeaders) { return noBytes(); },
                       QStringLiteral("https://api.example.com")};

    void send(QString text, std::optional<ChatActionReport> action, QStringList ids)
    {
        runTask(api.sendMessage(QStringLiteral("session-1"), std::move(text), std::move(action), std::move(ids)));
    }
};

}  // namespace

// --- Gate ------------------------------------------------------------------------

TEST(SupportGateFields, TitleCutsAndTidying)
{
    const QString a50 = repeated('a', 50);
    struct Case {
        const char* name;
        QString title;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"blank at 50 cuts there", a50 + " " + repeated('b', 19), a50 + "…"},
        {"no blank cuts at 60", repeated('c', 70), repeated('c', 60) + "…"},
        {"blank at 20 stays mid-word", repeated('d', 20) + " " + repeated('e', 49), repeated('d', 20) + " " +
                                                                                        repeated('e', 39) + "…"},
        {"exactly 60 kept", repeated('f', 60), repeated('f', 60)},
        {"blanks only", "   \n  ", std::nullopt},
        {"whitespace runs", "a\n\n b", QString("a b")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupportGate::tidy(Json(c.title.toStdString()), SupportGate::kTitleLimit), c.expected) << c.name;
    EXPECT_FALSE(SupportGate::tidy(Json(5), 60));
}

TEST(SupportGateFields, ParseFlagsRevisionAndUntil)
{
    FakeClock clock;
    const WallClock wall = clock.wall();
    EXPECT_FALSE(SupportGate::parse(parsed("{}"), wall));
    EXPECT_FALSE(SupportGate::parse(parsed(R"({"support": true})"), wall));
    struct Case {
        const char* support;
        bool enabled;
        qint64 rev;
    };
    const Case cases[] = {
        {R"({"enabled": "false", "rev": 3.9})", true, 3},
        {R"({"enabled": false, "rev": -1})", false, 0},
        {R"({"rev": "7"})", true, 0},
        {R"({"rev": 1e400})", true, 0},
    };
    for (const Case& c : cases) {
        Json reply = Json::object();
        reply["support"] = Json::parse(c.support, nullptr, false);
        if (reply["support"].is_discarded())
            reply["support"] = Json{{"rev", 0}};
        const auto gate = SupportGate::parse(reply, wall);
        ASSERT_TRUE(gate) << c.support;
        EXPECT_EQ(gate->enabled, c.enabled) << c.support;
        EXPECT_EQ(gate->rev, c.rev) << c.support;
        EXPECT_TRUE(gate->allowRead);
    }
    // 12:00 UTC now: one minute ago is dropped; an offset is kept as the same instant.
    EXPECT_FALSE(SupportGate::parseUntil(Json("2026-01-01T11:59:00Z"), clock.wall()()));
    EXPECT_EQ(SupportGate::parseUntil(Json("2026-01-01T15:30:00+03:00"), clock.wall()()),
              QDateTime(QDate(2026, 1, 1), QTime(12, 30), Qt::UTC));
}

TEST(SupportGateFields, ErrorContextAndDiffers)
{
    FakeClock clock;
    const SupportGate bare = SupportGate::fromErrorContext(Json::object(), clock.wall());
    EXPECT_FALSE(bare.enabled);
    EXPECT_TRUE(bare.allowRead);
    EXPECT_EQ(bare.rev, 0);
    EXPECT_FALSE(bare.title || bare.message || bare.until);
    const SupportGate titled = SupportGate::fromErrorContext(
        parsed(R"({"title": " Закрыто ", "until": "2026-01-02T00:00:00Z", "rev": 9})"), clock.wall());
    EXPECT_EQ(titled.title, QString("Закрыто"));
    EXPECT_TRUE(titled.until);
    EXPECT_EQ(titled.rev, 0);

    SupportGate later = titled;
    later.until = titled.until->addSecs(1);
    EXPECT_TRUE(SupportGate::differs(titled, later));
    EXPECT_FALSE(SupportGate::differs(titled, titled));
    EXPECT_TRUE(SupportGate::differs(std::nullopt, titled));
    // The same instant in another zone is no change.
    SupportGate shifted = titled;
    shifted.until = titled.until->toOffsetFromUtc(3 * 3600);
    EXPECT_FALSE(SupportGate::differs(titled, shifted));
}

// --- Records -----------------------------------------------------------------------

TEST(ChatRecords, ActionFromJson)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<ChatAction> expected;
    };
    const QString label41 = repeated('l', 41);
    const Case cases[] = {
        {"minimal", R"({"id": "a1", "kind": "mode_full"})", ChatAction{"a1", "mode_full", {}, {}, {}}},
        {"unknown kind", R"({"id": "a1", "kind": "reboot"})", std::nullopt},
        {"bad id", R"({"id": "a 1", "kind": "send_logs"})", std::nullopt},
        {"id of 33", R"({"id": "123456789012345678901234567890123", "kind": "send_logs"})", std::nullopt},
        {"label breaks", "{\"id\": \"a\", \"kind\": \"send_logs\", \"label\": \"a\\r\\n\\tb \"}",
         ChatAction{"a", "send_logs", QString("a b"), {}, {}}},
        {"blank label", R"({"id": "a", "kind": "send_logs", "label": " \t "})", ChatAction{"a", "send_logs", {}, {}, {}}},
        {"label not text", R"({"id": "a", "kind": "send_logs", "label": 4})", ChatAction{"a", "send_logs", {}, {}, {}}},
        {"done word", R"({"id": "a", "kind": "send_logs", "done": "failed"})",
         ChatAction{"a", "send_logs", {}, QString("failed"), {}}},
        {"unknown done", R"({"id": "a", "kind": "send_logs", "done": "ok"})", ChatAction{"a", "send_logs", {}, {}, {}}},
        {"offer with campaign", R"({"id": "o", "kind": "open_offer", "campaignId": " spring "})",
         ChatAction{"o", "open_offer", {}, {}, QString("spring")}},
        {"offer without campaign", R"({"id": "o", "kind": "open_offer"})", ChatAction{"o", "open_offer", {}, {}, {}}},
        {"offer with empty campaign", R"({"id": "o", "kind": "open_offer", "campaignId": ""})", std::nullopt},
        {"offer with numeric campaign", R"({"id": "o", "kind": "open_offer", "campaignId": 5})", std::nullopt},
        {"campaign ignored for other kinds", R"({"id": "m", "kind": "mode_browser", "campaignId": 5})",
         ChatAction{"m", "mode_browser", {}, {}, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatAction::fromJson(parsed(c.json)), c.expected) << c.name;

    Json long_label{{"id", "a"}, {"kind", "send_logs"}, {"label", label41.toStdString()}};
    EXPECT_EQ(ChatAction::fromJson(long_label)->label, repeated('l', 40));
    Json campaign129{{"id", "o"}, {"kind", "open_offer"}, {"campaignId", std::string(129, 'c')}};
    EXPECT_FALSE(ChatAction::fromJson(campaign129));
}

TEST(ChatRecords, MessageListsOfActionsAndAttachments)
{
    const auto message = ChatMessage::fromJson(parsed(R"({"id": 7.9, "author": "support", "text": "",
        "ts": "2026-01-01T12:00:00+02:00",
        "actions": [5, {"id": "x", "kind": "nope"}, {"id": "a", "kind": "mode_full"}, {"id": "a", "kind": "send_logs"},
                    {"id": "b", "kind": "send_logs"}, {"id": "c", "kind": "open_offer"}, {"id": "d", "kind": "mode_full"}],
        "attachments": [{"id": "p1", "bytes": 10, "mime": "image/png", "width": 3.5, "height": 4, "available": null},
                        {"id": "a/b"}, {"id": "123456789012345678901234567890123456789012345678901234567890abcde"},
                        {"id": "p2", "bytes": "10"}, "p3", {"id": 4}, {"id": "p1", "name": "", "available": false}],
        "files": {"id": "f1"}})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 7);
    EXPECT_FALSE(message->fromUser());
    EXPECT_EQ(message->ts, QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
    QStringList actions;
    for (const ChatAction& a : message->actions)
        actions << a.id + ":" + a.kind;
    EXPECT_EQ(actions, (QStringList{"a:mode_full", "b:send_logs", "c:open_offer"}));
    ASSERT_EQ(message->attachments.size(), 2);
    EXPECT_EQ(message->attachments[0], (ChatAttachment{"p1", 10, "image/png", 3, 4, std::nullopt, true}));
    EXPECT_EQ(message->attachments[1], (ChatAttachment{"p1", 0, "", std::nullopt, std::nullopt, std::nullopt, false}));
    EXPECT_TRUE(message->files.isEmpty());

    // A user's actions are never read.
    const auto mine = ChatMessage::fromJson(parsed(R"({"id": 1, "author": "user", "text": "hi",
        "ts": "2026-01-01T12:00:00Z", "actions": [{"id": "a", "kind": "mode_full"}], "files": [{"id": "f1", "name": "a.pdf"}]})"));
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->fromUser());
    EXPECT_TRUE(mine->actions.isEmpty());
    ASSERT_EQ(mine->files.size(), 1);
    EXPECT_EQ(mine->files[0].name, QString("a.pdf"));

    for (const char* bad : {R"({"author": "user", "text": "", "ts": "2026-01-01T12:00:00Z"})",
                            R"({"id": "1", "author": "user", "text": "", "ts": "2026-01-01T12:00:00Z"})",
                            R"({"id": 1, "author": "user", "ts": "2026-01-01T12:00:00Z"})",
                            R"({"id": 1, "author": "user", "text": "", "ts": "yesterday"})", R"([1])"})
        EXPECT_FALSE(ChatMessage::fromJson(parsed(bad))) << bad;
}

// --- Sending ----------------------------------------------------------------------

TEST(ChatSend, ArgumentChecks)
{
    ChatSender sender;
    qsizetype posted = 0;
    const auto check = [&](QString text, QStringList ids) {
        const std::string verdict = refusal([&] { sender.send(text, std::nullopt, ids); });
        // A refused message never becomes a request.
        EXPECT_EQ(sender.bodies.size() - posted, verdict == "passed" ? 1 : 0) << verdict;
        posted = sender.bodies.size();
        return verdict;
    };
    EXPECT_EQ(check(repeated('x', 2000), {}), "passed");
    EXPECT_EQ(check(repeated('x', 2001), {}), "text: длина превышает лимит 2000");
    EXPECT_EQ(check("hi", {"a", "b", "c"}), "passed");
    EXPECT_EQ(check("hi", {"a", "b", "c", "d"}), "attachmentIds: больше лимита 3");
    EXPECT_EQ(check("hi", {"a", "b/c"}), "attachmentIds: кривой id вложения");
    EXPECT_EQ(check("", {"a"}), "passed");
    EXPECT_EQ(check("", {}), "text: пустой текст допустим только при непустых вложениях");
    // The text is not trimmed: blanks alone are a text.
    EXPECT_EQ(check(" ", {}), "passed");
}

TEST(ChatSend, BodyBytes)
{
    ChatSender sender;
    sender.send("", std::nullopt, {"att_1"});
    const ChatActionReport report("b1", "send_logs", "done", "diag:abc-1");
    sender.send(" Привет ", report, {});
    EXPECT_EQ(sender.bodies,
              (QStringList{R"({"text":"","attachmentIds":["att_1"]})",
                           R"({"text":" Привет ","action":{"id":"b1","kind":"send_logs","result":"done","detail":"diag:abc-1"}})"}));
}

TEST(ChatUpload, MultipartBytesAndBoundary)
{
    const QByteArray bytes("\x00\x01\r\n", 4);
    EXPECT_EQ(buildAttachmentMultipart(bytes, "tarnwick-B", QString("a\"b\\c\r\nd.png")),
              QByteArray("--tarnwick-B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a_b_c__d.png\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n") +
                  bytes + "\r\n--tarnwick-B--\r\n");
    const QByteArray unnamed("--b\r\nContent-Disposition: form-data; name=\"file\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nxy\r\n--b--\r\n");
    EXPECT_EQ(buildAttachmentMultipart("xy", "b", QString()), unnamed);
    EXPECT_EQ(buildAttachmentMultipart("xy", "b", std::nullopt), unnamed);

    static const QRegularExpression kShape(QStringLiteral("^tarnwick-[A-Za-z0-9]{24}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString b = generateAttachmentBoundary();
        EXPECT_TRUE(kShape.match(b).hasMatch()) << b.toStdString();
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(ChatUpload, TransferTimeLimit)
{
    const std::pair<qint64, Millis> cases[] = {
        {-5, 60s}, {0, 60s}, {65'535, 60s}, {65'536, 61s}, {20'971'520, 380s},
    };
    for (const auto& [bytes, limit] : cases)
        EXPECT_EQ(attachmentTimeoutFor(bytes), limit) << bytes;
    EXPECT_TRUE(isValidAttachmentId(repeated('a', 64)));
    EXPECT_FALSE(isValidAttachmentId(repeated('a', 65)));
    EXPECT_FALSE(isValidAttachmentId(""));
}

TEST(ChatPoll, WindowVerdictOfTheLifeCycle)
{
    EXPECT_EQ(supportChatWindowShown(AppLifecycleState::hidden), false);
    EXPECT_EQ(supportChatWindowShown(AppLifecycleState::paused), false);
    EXPECT_EQ(supportChatWindowShown(AppLifecycleState::detached), false);
    EXPECT_EQ(supportChatWindowShown(AppLifecycleState::resumed), std::nullopt);
    EXPECT_EQ(supportChatWindowShown(AppLifecycleState::inactive), std::nullopt);
    EXPECT_EQ(supportChatWindowShown(std::nullopt), std::nullopt);
    EXPECT_EQ(lifecycleStateOf(Qt::ApplicationActive), AppLifecycleState::resumed);
    EXPECT_EQ(lifecycleStateOf(Qt::ApplicationSuspended), AppLifecycleState::paused);
    EXPECT_EQ(lifecycleStateOf(Qt::ApplicationHidden), AppLifecycleState::hidden);
}
