#include "platform/mac/helper_client.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/scripted_helper_server.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

template <typename E>
E errorAs(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    throw std::logic_error("unexpected error type");
}

QString whatOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

class HelperClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        QObject::connect(&client, &HelperClient::events, &client, [this](const Json& e) { events.append(e); });
    }

    QStringList eventWords() const
    {
        QStringList words;
        for (const Json& e : events)
            words << QString::fromStdString(e.value("ev", ""));
        return words;
    }

    // Starts a request and waits until the server has it.
    QCoro::Task<Json> asked(const QString& cmd, Json params = Json::object(), Millis timeout = kHelperReplyTimeout)
    {
        const qsizetype before = server.requestsOf(cmd).size();
        QCoro::Task<Json> task = client.request(cmd, std::move(params), timeout);
        EXPECT_TRUE(server.waitForRequests(cmd, static_cast<int>(before + 1)));
        return task;
    }

    TempFolder folder;
    FakeClock clock;
    ScriptedHelperServer server{folder.file("helper.sock")};
    HelperClient client{server.path(), clock.timerFactory()};
    QList<Json> events;
};

TEST_F(HelperClientTest, SplitsTheStreamIntoLinesWhateverTheChunks)
{
    runTask(client.ensureConnected());
    ASSERT_TRUE(server.waitForClients(1));
    // Two lines in one chunk, and the start of a third that ends inside a character.
    server.send("{\"ev\":\"a\"}\n{\"ev\":\"b\"}\n{\"ev\":\"c\",\"text\":\"sp\xE2\x9C");
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 2; }));
    // The rest of it, CR LF, blank lines and one more line.
    server.send("\x93lit\"}\r\n\n   \r\n\t\n{\"ev\":\"d\"}\n");
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(eventWords(), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(events[2]["text"], "sp\u2713lit");
}

TEST_F(HelperClientTest, RepliesFindTheirRequestsByIdAmongEvents)
{
    QCoro::Task<Json> first = asked("first");
    QCoro::Task<Json> second = asked("second");
    QCoro::Task<Json> third = asked("third", Json{{"x", 1}});
    ASSERT_EQ(server.requests.size(), 3);
    EXPECT_EQ(server.requests[0]["id"], 1);
    EXPECT_EQ(server.requests[2]["id"], 3);

    server.send("{\"ok\":true,\"id\":3,\"n\":\"three\"}\n"
                "{\"ev\":\"out\",\"line\":\"x\"}\n"
                "{\"ok\":true,\"id\":1,\"ev\":\"exit\",\"n\":\"one\"}\n"   // a pending id wins over "ev"
                "{\"ok\":true,\"id\":77}\n"                               // nothing waits for it
                "not json\n[1,2]\n\"text\"\n"
                "{\"ok\":true,\"id\":2,\"n\":\"two\"}\n");
    EXPECT_EQ(runTask(std::move(first))["n"], "one");
    EXPECT_EQ(runTask(std::move(second))["n"], "two");
    const Json reply = runTask(std::move(third));
    EXPECT_EQ(reply, Json::parse(R"({"ok":true,"id":3,"n":"three"})"));
    EXPECT_EQ(eventWords(), QStringList({"out"}));
}

TEST_F(HelperClientTest, AReplyAfterTheTimeLimitIsDroppedAndItsIdNeverComesBack)
{
    QCoro::Task<Json> late = asked("late");
    clock.advance(kHelperReplyTimeout);
    const auto error = errorAs<HelperUnresponsive>(failureOf(std::move(late)));
    EXPECT_EQ(error.message, "late: no reply in 10s");
    EXPECT_FALSE(error.linkLost);

    server.answer(server.requestsOf("late")[0], Json{{"ok", true}, {"n", "too late"}});
    QCoro::Task<Json> next = asked("next");
    EXPECT_EQ(server.requestsOf("next")[0]["id"], 2);
    server.answer(server.requestsOf("next")[0], Json{{"ok", true}, {"n", "in time"}});
    EXPECT_EQ(runTask(std::move(next))["n"], "in time");
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(HelperClientTest, TheTimeOutNamesItsLimitInWholeSeconds)
{
    const std::pair<Millis, const char*> cases[] = {
        {kHelperReplyTimeout, "start: no reply in 10s"},
        {60'000ms, "start: no reply in 60s"},
        {1'500ms, "start: no reply in 1s"},
    };
    for (const auto& [limit, text] : cases) {
        QCoro::Task<Json> task = asked("start", Json::object(), limit);
        clock.advance(limit - 1ms);
        EXPECT_FALSE(task.isReady());
        clock.advance(1ms);
        EXPECT_EQ(errorAs<HelperUnresponsive>(failureOf(std::move(task))).message, text);
    }
}

TEST_F(HelperClientTest, TheRequestLineIsTheParametersThenIdAndCommand)
{
    QCoro::Task<Json> plain = asked("status", Json{{"b", 2}, {"a", "x"}});
    QCoro::Task<Json> clashing = asked("start", Json{{"cmd", "other"}, {"runId", "r"}, {"id", "mine"}});
    EXPECT_EQ(server.requests[0].dump(), R"({"b":2,"a":"x","id":1,"cmd":"status"})");
    EXPECT_EQ(server.requests[1].dump(), R"({"cmd":"start","runId":"r","id":2})");
}

TEST_F(HelperClientTest, ARefusalBecomesHelperCommandFailedWithCodeAndDetail)
{
    const std::pair<Json, const char*> cases[] = {
        {Json{{"ok", false}, {"error", "busy"}, {"detail", "mac-1-2-3"}}, "HelperCommandFailed: busy (mac-1-2-3)"},
        {Json{{"ok", false}, {"error", "core_missing"}, {"detail", ""}}, "HelperCommandFailed: core_missing"},
        {Json{{"ok", false}}, "HelperCommandFailed: unknown"},
        {Json{{"ok", "true"}, {"error", 7}}, "HelperCommandFailed: 7"},
    };
    for (const auto& [reply, text] : cases) {
        QCoro::Task<Json> task = asked("start");
        server.answer(server.requests.last(), reply);
        EXPECT_EQ(whatOf(failureOf(std::move(task))), text);
    }
    QCoro::Task<Json> task = asked("start");
    server.answer(server.requests.last(), Json{{"ok", false}, {"error", "busy"}, {"detail", "r"}});
    const auto failed = errorAs<HelperCommandFailed>(failureOf(std::move(task)));
    EXPECT_EQ(failed.code, "busy");
    EXPECT_EQ(failed.detail, "r");
}

TEST_F(HelperClientTest, ALostLinkFailsEveryWaitingRequestAndSaysWhy)
{
    QCoro::Task<Json> a = asked("a");
    QCoro::Task<Json> b = asked("b");
    server.dropClients();
    for (QCoro::Task<Json>* task : {&a, &b}) {
        const auto error = errorAs<HelperUnresponsive>(failureOf(std::move(*task)));
        EXPECT_EQ(error.message, "link lost: closed");
        EXPECT_TRUE(error.linkLost);
    }
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], Json::parse(R"({"ev":"disconnected","reason":"closed"})"));

    // The next request opens a new link; ids go on.
    QCoro::Task<Json> c = asked("c");
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(server.requestsOf("c")[0]["id"], 3);
}

TEST_F(HelperClientTest, AUserTheHelperDoesNotAuthorizeIsToldApart)
{
    QCoro::Task<Json> waiting = asked("hello");
    server.sendLine(Json{{"ev", "denied"}, {"reason", "not_authorized"}});
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 1; }));
    server.dropClients();
    EXPECT_EQ(whatOf(failureOf(std::move(waiting))), "HelperUnavailable: denied: not_authorized");
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], Json::parse(R"({"ev":"disconnected","reason":"denied"})"));
}

TEST_F(HelperClientTest, ADeniedClientFailsWithDeniedUntilANewLinkOpens)
{
    QCoro::Task<Json> waiting = asked("hello");
    server.sendLine(Json{{"ev", "denied"}, {"reason", "bad signature"}});
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 1; }));
    server.dropClients();

    const std::exception_ptr error = failureOf(std::move(waiting));
    EXPECT_EQ(whatOf(error), "HelperUnavailable: denied");
    EXPECT_THROW(std::rethrow_exception(error), HelperUnavailable);
    EXPECT_FALSE([&] {
        try {
            std::rethrow_exception(error);
        } catch (const HelperUnresponsive&) {
            return true;
        } catch (...) {
            return false;
        }
    }());
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0]["ev"], "denied");
    EXPECT_EQ(events[1], Json::parse(R"({"ev":"disconnected","reason":"denied"})"));

    server.reply("hello", Json{{"protocol", 1}});
    EXPECT_EQ(runTask(client.request("hello"))["protocol"], 1);   // the new link is no longer denied
}

TEST_F(HelperClientTest, ConnectFailuresCarryTheSystemsMessage)
{
    // A socket file nobody listens on refuses.
    const QString refusing = folder.file("refusing.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(refusing);
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::pair<QString, const char*> cases[] = {
        {refusing, "HelperUnavailable: connect: Connection refused"},
        {folder.file("missing.sock"), "HelperUnavailable: connect: No such file or directory"},
        {folder.file(QString(120, 'x')), "HelperUnavailable: connect: File name too long"},
    };
    for (const auto& [path, text] : cases) {
        HelperClient failing(path, clock.timerFactory());
        EXPECT_EQ(whatOf(failureOf(failing.request("hello"))), text);
    }
    ::close(fd);

    // Anything but a socket error passes through unchanged.
    HelperClient odd([]() -> QCoro::Task<std::unique_ptr<HelperSocket>> { throw std::runtime_error("odd"); },
                     clock.timerFactory());
    EXPECT_EQ(whatOf(failureOf(odd.ensureConnected())), "odd");
}

TEST_F(HelperClientTest, MalformedUtf8EndsTheLink)
{
    const char* malformed[] = {
        "\xFF\n",
        "{\"ev\":\"\xC0\xAF\"}\n",           // overlong "/"
        "{\"ev\":\"\xED\xA0\x80\"}\n",       // a surrogate
        "{\"ev\":\"\xF4\x90\x80\x80\"}\n",   // above U+10FFFF
        "{\"ev\":\"\xE2\x9C\x41\"}\n",       // a character cut short
    };
    int links = 0;
    for (const char* bytes : malformed) {
        QCoro::Task<Json> waiting = asked("status");
        ++links;
        server.send(bytes);
        EXPECT_EQ(errorAs<HelperUnresponsive>(failureOf(std::move(waiting))).message, "link lost: error:malformed_utf8")
            << bytes;
        EXPECT_EQ(events.last(), Json::parse(R"({"ev":"disconnected","reason":"error:malformed_utf8"})"));
    }
    EXPECT_EQ(server.accepted(), links);
}

TEST(HelperClientLimits, AnOverlongLineEndsTheLink)
{
    TempFolder folder;
    FakeClock clock;
    ScriptedHelperServer server(folder.file("helper.sock"));
    HelperClient client(helperSocketConnect(server.path()), clock.timerFactory(), 1024);

    QCoro::Task<Json> ok = client.request("a");
    ASSERT_TRUE(server.waitForRequests("a"));
    // Exactly at the limit the line waits for its end.
    server.send("{\"ok\":true,\"id\":1,\"pad\":\"" + QByteArray(1024 - 25, 'p'));
    server.send("\"}\n");
    EXPECT_EQ(runTask(std::move(ok))["pad"].get<std::string>().size(), 1024u - 25);

    QCoro::Task<Json> cut = client.request("b");
    ASSERT_TRUE(server.waitForRequests("b"));
    server.send(QByteArray(1025, 'x'));
    EXPECT_EQ(errorAs<HelperUnresponsive>(failureOf(std::move(cut))).message, "link lost: error:line_too_long");
}

TEST_F(HelperClientTest, CloseForgetsTheLinkWithoutFailingWaitingRequests)
{
    QCoro::Task<Json> waiting = asked("status");
    runTask(client.close());
    EXPECT_FALSE(waiting.isReady());
    EXPECT_TRUE(events.isEmpty());
    clock.advance(kHelperReplyTimeout);
    EXPECT_EQ(errorAs<HelperUnresponsive>(failureOf(std::move(waiting))).message, "status: no reply in 10s");
    EXPECT_TRUE(events.isEmpty());
    // The link is gone: the next use opens a new one.
    runTask(client.ensureConnected());
    EXPECT_TRUE(server.waitForClients(2));
}

TEST_F(HelperClientTest, ConcurrentCallersShareOneConnectAttempt)
{
    QCoro::Task<> first = client.ensureConnected();
    QCoro::Task<> second = client.ensureConnected();
    runTask(std::move(first));
    runTask(std::move(second));
    server.reply("status");
    runTask(client.request("status"));
    EXPECT_EQ(server.accepted(), 1);
}

}  // namespace
