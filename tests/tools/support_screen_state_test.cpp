// The support tab's state over the controller harness, talking HTTPS to the
// backend double's support endpoints, on the harness's fake clock: the poll
// cadence, merging the feed, read marks and the session reset; sending with
// attachments and every kind of refusal; action buttons; picture bytes and
// saving files.
#include "core/heartbeat.h"
#include "backend_double/account_endpoints.h"
#include "backend_double/backend_double.h"
#include "backend_double/support_endpoints.h"
#include "backend_double/test_certificate_authority.h"
#include "api_wire.h"
#include "core/file_system_error.h"
#include "platform/file_save_io.h"
#include "ui/screens/support_screen_state.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/not_opened.h"
#include "ui/state/app_controller/signals_facade.h"

#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <algorithm>
#include <set>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::SupportEndpoints;
using backend_double::TestCertificateAuthority;

inline namespace support_screen_state_test_local {

const QString kMessages = "/app/v1/chat/messages";
const QString kRead = "/app/v1/chat/read";
const QString kUploads = "/app/v1/chat/attachments";

class FakeView : public SupportScreenView {
public:
    std::optional<double> distance;
    int scrolls = 0;
    QString composer;
    int focuses = 0;
    bool snackHost = true;

    std::optional<double> feedDistanceToEnd() const override { return distance; }
    void scrollFeedToEnd() override { ++scrolls; }
    QString composerText() const override { return composer; }
    void setComposerText(const QString& text) override { composer = text; }
    void focusComposer() override { ++focuses; }
    bool hasSnackHost() const override { return snackHost; }
};

Json message(qint64 id, const char* author = "support", const char* text = "hi")
{
    return Json{{"id", id}, {"author", author}, {"text", text}, {"ts", "2026-01-01T11:00:00Z"}};
}

QByteArray png(qsizetype size = 64)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    b.append(QByteArray(size - 8, 'p'));
    return b;
}

QByteArray pdf()
{
    return QByteArray("%PDF-1.4\n") + QByteArray(40, 'd');
}

// Takes one from the count when it goes, however the wait ends.
struct CountDown {
    std::shared_ptr<int> n;
    ~CountDown() { --*n; }
};

// The visibility answer once `hold` fires; `waiting` counts the asks held meanwhile.
QCoro::Task<bool> heldAnswer(std::shared_ptr<OneShotSignal> hold, bool answer, std::shared_ptr<int> waiting)
{
    ++*waiting;
    const CountDown done{waiting};
    co_await hold->wait();
    co_return answer;
}

// The controller's run of an action, once `hold` fires: done, with its text.
QCoro::Task<std::optional<ChatActionOutcome>> heldOutcome(std::shared_ptr<OneShotSignal> hold, ChatAction a,
                                                             std::function<void()> prompt)
{
    co_await hold->wait();
    ChatActionOutcome out{ChatActionReport(a.id, a.kind, "done", ""), "Логи отправлены", std::move(prompt), false};
    co_return out;
}

// The state's timers, run by the harness's fake clock, each kept with the
// period it was started for: a test reads which tick is armed from them.
class ArmedTimers {
public:
    TimerFactory wrap(TimerFactory inner)
    {
        return [inner = std::move(inner), live = live_](Millis period,
                                                        std::function<void()> fire) -> std::unique_ptr<OneShotTimer> {
            return std::make_unique<Watched>(inner(period, std::move(fire)), period, live);
        };
    }
    // Whether a timer started for `period` is still to fire.
    bool armed(Millis period) const
    {
        return std::any_of(live_->begin(), live_->end(),
                           [period](const Watched* t) { return t->period == period && t->isActive(); });
    }

private:
    struct Watched : OneShotTimer {
        Watched(std::unique_ptr<OneShotTimer> timer, Millis period, std::shared_ptr<std::set<Watched*>> live)
            : timer(std::move(timer)), period(period), live(std::move(live))
        {
            this->live->insert(this);
        }
        ~Watched() override { live->erase(this); }
        void cancel() override { timer->cancel(); }
        bool isActive() const override { return timer->isActive(); }

        std::unique_ptr<OneShotTimer> timer;
        Millis period;
        std::shared_ptr<std::set<Watched*>> live;
    };
    std::shared_ptr<std::set<Watched*>> live_ = std::make_shared<std::set<Watched*>>();
};

struct SupportTab : ::testing::Test {
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<BackendDouble> server;
    std::unique_ptr<SupportEndpoints> endpoints;
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;
    FakeView view;
    std::optional<AppLifecycleState> lifecycle = AppLifecycleState::resumed;
    bool windowVisible = true;
    bool windowFocused = true;
    std::shared_ptr<OneShotSignal> visibleHold;   // while set, the visibility answer waits
    std::shared_ptr<int> visibilityWaits = std::make_shared<int>(0);   // asks held by it now
    TempFolder folder;
    std::deque<QString> pickPaths;   // what the open dialog answers, in turn
    int dialogs = 0;
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    std::deque<std::optional<QString>> saveChoices;
    QStringList offeredNames;   // the names the save dialog was opened with
    bool writeFails = false;
    QList<std::pair<QString, QByteArray>> written;
    std::function<QCoro::Task<std::optional<ChatActionOutcome>>(ChatAction)> runAction;
    // Leaves the actions to the controller, as the shell does.
    bool controllerActions = false;
    std::unique_ptr<SupportScreenState> state;
    ArmedTimers timers;
    int changes = 0;

    void SetUp() override
    {
        ControllerHarness::Options options;
        const CallsToTheDouble routed = callsToTheDouble(calls, io, hosts);
        options.apiHttp = routed.http;
        options.apiHttpBytes = routed.bytes;
        options.ports = [this](AppControllerPorts& p) {
            p.isWindowVisiblePort = [this]() -> QCoro::Task<bool> {
                if (visibleHold)
                    return heldAnswer(visibleHold, windowVisible, visibilityWaits);
                return AppControllerPorts::answer(windowVisible);
            };
            p.isWindowFocusedPort = [this] { return AppControllerPorts::answer(windowFocused); };
        };
        h = std::make_unique<ControllerHarness>(std::move(options));
        server = std::make_unique<BackendDouble>(TestCertificateAuthority::shared(), h->clock.timerFactory());
        ASSERT_TRUE(server->listen(QHostAddress("127.0.0.2")));
        endpoints = std::make_unique<SupportEndpoints>(*server);
        hosts = wireHosts(*server, h->clock);
        io = wirePipeline(hosts, h->clock);
        if (startsSignedIn())
            h->seedSession("session-1", std::nullopt);
    }
    // A session of an earlier run is held from the start.
    virtual bool startsSignedIn() const { return true; }

    void TearDown() override
    {
        state.reset();
        server->refuseAll();
        server->closeConnections();
        EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
        h.reset();
    }

    void makeState()
    {
        SupportScreenEnv env;
        env.timers = timers.wrap(h->clock.timerFactory());
        env.uptime = h->clock.uptime();
        env.lifecycle = [this] { return lifecycle; };
        env.openFile = [this](QStringList) -> QCoro::Task<std::optional<QString>> {
            ++dialogs;
            std::optional<QString> next;
            if (!pickPaths.empty()) {
                next = pickPaths.front();
                pickPaths.pop_front();
            }
            co_return next;
        };
        if (runAction || !controllerActions)
            env.runChatAction = [this](ChatAction a) { return runAction(std::move(a)); };
        SupportFileSaver saver;
        saver.chooseLocation = [this](QString name) -> QCoro::Task<std::optional<QString>> {
            offeredNames << name;
            std::optional<QString> next = saveChoices.empty() ? std::nullopt : saveChoices.front();
            if (!saveChoices.empty())
                saveChoices.pop_front();
            co_return next;
        };
        saver.writeFile = [this](QString path, QByteArray bytes) -> QCoro::Task<> {
            if (writeFails)
                throw FileSystemError("disk full", path);
            written.append({path, bytes});
            co_return;
        };
        saver.revealFile = [this](QString path) { return revealInFolder(std::move(path), runner); };
        state = std::make_unique<SupportScreenState>(h->controller(), saver, &view, env);
        QObject::connect(state.get(), &SupportScreenState::changed, [this] { ++changes; });
    }

    int fetches() const { return server->count("GET", kMessages); }
    // The 4 s tick of the shown tab and the 40 s one of a tab in the background.
    bool shownTick() const { return timers.armed(Millis{4'000}); }
    bool backgroundTick() const { return timers.armed(Millis{40'000}); }
    QString lastAfterId() const
    {
        for (auto it = server->requests().crbegin(); it != server->requests().crend(); ++it) {
            if (it->method == "GET" && it->path == kMessages)
                return QUrlQuery(it->query).queryItemValue("afterId");
        }
        return {};
    }
    // Waits until the running pass (if any) has ended and nothing more is
    // queued: a pass waits only on the window's visibility and calls to the double.
    void settle()
    {
        ASSERT_TRUE(processEventsUntil([this] {
            return *visibilityWaits == 0 && !state->sending() && calls.allEnded();
        }));
        drainPostedEvents();
    }
    // Shows the tab and lets its immediate fetch run.
    void open()
    {
        state->build(true);
        drainPostedEvents();
        settle();
    }
    void advance(Millis by)
    {
        h->clock.advance(by);
        drainPostedEvents();
        settle();
    }
    void run(QCoro::Task<> task) { runTask(std::move(task), 20s); }
    // Runs a task that also waits on the controller's fake timers (a new
    // trial session refreshes its subscription before the trial call ends):
    // time moves on to the next timer only while no request is on the wire,
    // so no request runs into its time limit.
    void runOnClock(QCoro::Task<> task)
    {
        const auto quiet = [this] { return calls.allEnded(); };
        auto out = startTask(std::move(task));
        for (int step = 0; step < 500 && !out->done; ++step) {
            drainPostedEvents();
            if (out->done)
                break;
            if (!quiet()) {
                ASSERT_TRUE(processEventsUntil([&] { return out->done || quiet(); }, 20s));
                continue;
            }
            const std::optional<Millis> due = h->clock.nextDue();
            ASSERT_TRUE(due.has_value()) << "the task waits for neither a request nor a timer";
            h->clock.advance(*due);
        }
        ASSERT_TRUE(out->done);
        if (out->error)
            std::rethrow_exception(out->error);
    }
    // Puts a file into the composer through the attach button.
    void attachFile(const QString& name, const QByteArray& bytes)
    {
        pickPaths.push_back(folder.write(name, bytes));
        run(state->attach());
    }
};

}  // namespace support_screen_state_test_local

// ---- cadence ----------------------------------------------------------------------------

TEST_F(SupportTab, CadenceFollowsTheTabAndTheLifeCycle)
{
    makeState();
    EXPECT_FALSE(shownTick());
    EXPECT_TRUE(backgroundTick());
    open();
    EXPECT_EQ(fetches(), 1);   // at once on opening
    EXPECT_TRUE(h->controller().supportScreenVisible());
    EXPECT_TRUE(shownTick());
    EXPECT_FALSE(backgroundTick());
    advance(3'999ms);
    EXPECT_EQ(fetches(), 1);
    advance(1ms);
    EXPECT_EQ(fetches(), 2);
    advance(4s);
    EXPECT_EQ(fetches(), 3);

    // Another tab: the 40 s tick, silent while the heartbeat carries the counters.
    state->build(false);
    drainPostedEvents();
    EXPECT_FALSE(shownTick());
    EXPECT_TRUE(backgroundTick());
    EXPECT_FALSE(h->controller().supportScreenVisible());
    advance(80s);
    EXPECT_EQ(fetches(), 3);
    h->heartbeat().enabled = false;
    advance(40s);
    EXPECT_EQ(fetches(), 4);

    // Selected but hidden: nothing runs; shown again: the 4 s tick and a fetch at once.
    state->build(true);
    drainPostedEvents();
    settle();
    EXPECT_EQ(fetches(), 5);
    lifecycle = AppLifecycleState::hidden;
    h->controller().windowFocusSignal().bump();
    EXPECT_FALSE(shownTick());
    EXPECT_FALSE(backgroundTick());
    advance(120s);
    EXPECT_EQ(fetches(), 5);
    lifecycle = AppLifecycleState::resumed;
    h->controller().windowFocusSignal().bump();
    settle();
    EXPECT_EQ(fetches(), 6);
    EXPECT_TRUE(shownTick());
}

TEST_F(SupportTab, AWindowAnsweringHiddenFetchesNothingUntilFocus)
{
    makeState();
    open();
    ASSERT_EQ(fetches(), 1);
    windowVisible = false;
    advance(4s);
    advance(4s);
    EXPECT_EQ(fetches(), 1);
    EXPECT_TRUE(shownTick());
    windowVisible = true;
    h->controller().windowFocusSignal().bump();
    settle();
    EXPECT_EQ(fetches(), 2);
}

// The heartbeat telling of newer support messages asks for a pass at once;
// two more such words during that pass give one extra pass, not two.
TEST_F(SupportTab, TwoRepliesToldDuringAPassGiveOneExtraPass)
{
    makeState();
    open();
    ASSERT_EQ(fetches(), 1);
    visibleHold = std::make_shared<OneShotSignal>();
    const auto told = [this](qint64 lastId) {
        HeartbeatNotices notices;
        notices.supportLastMessageId = lastId;
        h->controller().handlePulseNotices(notices, QStringLiteral("pulse"));
    };
    told(100);
    ASSERT_EQ(*visibilityWaits, 1) << "the pass waits on the window's visibility";
    told(101);
    told(102);
    auto hold = visibleHold;
    visibleHold.reset();
    hold->fire();
    settle();
    EXPECT_EQ(fetches(), 3);
}

// ---- merging ----------------------------------------------------------------------------

TEST_F(SupportTab, MergesInIdOrderAndAsksPastTheHighestId)
{
    endpoints->messages = {message(5)};
    makeState();
    open();
    ASSERT_EQ(state->messages().size(), 1);
    server->answerOnce("GET", kMessages,
                       Answer::json(200, QByteArray::fromStdString(
                                             Json{{"messages", Json::array({message(7), message(5), message(9)})}}.dump())));
    advance(4s);
    QList<qint64> ids;
    for (const ChatMessage& m : state->messages())
        ids << m.id;
    EXPECT_EQ(ids, (QList<qint64>{5, 7, 9}));
    advance(4s);
    EXPECT_EQ(lastAfterId(), "9");
}

TEST_F(SupportTab, AnEmptyFirstFetchEndsTheLoadAndKnownIdsChangeNothing)
{
    makeState();
    EXPECT_FALSE(state->loaded());
    open();
    EXPECT_TRUE(state->loaded());
    EXPECT_FALSE(state->offline());
    endpoints->messages = {message(3)};
    advance(4s);
    ASSERT_EQ(state->messages().size(), 1);
    const int before = changes;
    const int scrolls = view.scrolls;
    server->answerOnce("GET", kMessages,
                       Answer::json(200, QByteArray::fromStdString(Json{{"messages", Json::array({message(3)})}}.dump())));
    advance(4s);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(view.scrolls, scrolls);
}

TEST_F(SupportTab, AMalformedMessageDoesNotStopTheChat)
{
    endpoints->messages = {message(4), Json{{"id", 9}, {"author", "support"}, {"ts", "not a time"}}};
    makeState();
    open();
    EXPECT_EQ(state->messages().size(), 1);
    EXPECT_FALSE(state->offline());
    endpoints->messages.append(message(10));
    advance(4s);
    EXPECT_EQ(lastAfterId(), "9");
    EXPECT_EQ(state->messages().size(), 2);
}

TEST_F(SupportTab, UnreadDotOnceForASupportReplyInTheBackground)
{
    h->heartbeat().enabled = false;
    makeState();
    open();
    state->build(false);
    endpoints->messages = {message(1, "user")};
    advance(40s);
    EXPECT_FALSE(h->controller().supportUnread());
    endpoints->messages.append(message(2));
    int controllerChanges = 0;
    QObject::connect(&h->controller(), &AppController::changed, [&] { ++controllerChanges; });
    advance(40s);
    EXPECT_TRUE(h->controller().supportUnread());
    const int afterFirst = controllerChanges;
    endpoints->messages.append(message(3));
    advance(40s);
    EXPECT_EQ(controllerChanges, afterFirst);   // already set: no second notification
    // Opening the tab clears it.
    state->build(true);
    drainPostedEvents();
    settle();
    EXPECT_FALSE(h->controller().supportUnread());
}

TEST_F(SupportTab, ScrollsOnlyWhenTheFeedWasNearItsEnd)
{
    makeState();
    open();
    struct Case {
        std::optional<double> distance;
        int scrolls;
    };
    const Case cases[] = {{std::nullopt, 1}, {79.9, 1}, {80, 0}};
    qint64 id = 1;
    for (const Case& c : cases) {
        view.distance = c.distance;
        const int before = view.scrolls;
        endpoints->messages.append(message(id++));
        advance(4s);
        EXPECT_EQ(view.scrolls - before, c.scrolls) << c.distance.value_or(-1);
    }
}

TEST_F(SupportTab, OneReadMarkPerHigherIdWithTheWindowFocused)
{
    makeState();
    open();
    EXPECT_EQ(server->count("POST", kRead), 0);   // last id 0
    endpoints->messages = {message(12)};
    windowFocused = false;
    advance(4s);
    EXPECT_EQ(server->count("POST", kRead), 0);
    windowFocused = true;
    advance(4s);
    EXPECT_EQ(server->count("POST", kRead), 1);
    EXPECT_EQ(endpoints->lastReadId, 12);
    advance(4s);
    EXPECT_EQ(server->count("POST", kRead), 1);
}

TEST_F(SupportTab, ANewSessionResetsTheFeed)
{
    endpoints->messages = {message(4), message(6)};
    makeState();
    open();
    advance(4s);
    ASSERT_EQ(lastAfterId(), "6");
    server->answerOnce("POST", kMessages, SupportEndpoints::errorCode(500, "server_error"));
    run(state->send("lost"));
    ASSERT_EQ(state->failed().size(), 1);
    endpoints->sessionToken = "session-2";
    endpoints->messages = {message(1, "support", "welcome")};
    h->seedSession("session-2", std::nullopt);
    advance(4s);
    EXPECT_EQ(lastAfterId(), "0");
    ASSERT_EQ(state->messages().size(), 1);
    EXPECT_EQ(state->messages()[0].text, "welcome");
    EXPECT_TRUE(state->failed().isEmpty());
}

// ---- sending ----------------------------------------------------------------------------

TEST_F(SupportTab, SendsTrimmedTextWithinTheLimit)
{
    makeState();
    open();
    run(state->send("   "));
    EXPECT_EQ(server->count("POST", kMessages), 0);
    view.composer = "  hello  ";
    run(state->send("  hello  "));
    EXPECT_EQ(Json::parse(server->requests().back().body.toStdString())["text"], "hello");
    EXPECT_EQ(view.composer, "");
    ASSERT_FALSE(state->messages().isEmpty());
    EXPECT_EQ(state->messages().last().text, "hello");
    EXPECT_TRUE(state->messages().last().fromUser());

    run(state->send(QString(2000, 'a')));
    EXPECT_EQ(server->count("POST", kMessages), 2);
    view.composer = QString(2001, 'a');
    run(state->send(QString(2001, 'a')));
    EXPECT_EQ(server->count("POST", kMessages), 2);
    EXPECT_EQ(state->note(), SupportScreenState::AttachNote::of("support_text_too_long"));
    EXPECT_EQ(view.composer, QString(2001, 'a'));
    EXPECT_TRUE(h->logged("support send refused — text too long"));
}

TEST_F(SupportTab, TheSignedOutBarrierSendsNothing)
{
    makeState();
    h->run(h->controller().signOut());
    restoreBarrier(*h);
    view.composer = "help";
    run(state->send("help"));
    EXPECT_EQ(server->count("POST", kMessages), 0);
    EXPECT_EQ(view.composer, "help");
    EXPECT_TRUE(h->logged("support send refused — signed-out barrier"));
}

// A first start: no session and no barrier.
struct SupportTabNewUser : SupportTab {
    bool startsSignedIn() const override { return false; }
};

TEST_F(SupportTabNewUser, ANewUserGetsATrialFirst)
{
    backend_double::AccountEndpoints account(*server);
    makeState();
    view.composer = "help";
    runOnClock(state->send("help"));
    EXPECT_EQ(h->controller().clientToken(), QString("session-1"));
    qsizetype trialAt = -1;
    qsizetype sentAt = -1;
    for (qsizetype i = 0; i < server->requests().size(); ++i) {
        const auto& r = server->requests()[i];
        if (r.method == "POST" && r.path == "/app/v1/trial" && trialAt < 0)
            trialAt = i;
        if (r.method == "POST" && r.path == kMessages && sentAt < 0)
            sentAt = i;
    }
    ASSERT_GE(trialAt, 0);
    ASSERT_GT(sentAt, trialAt);
    ASSERT_FALSE(state->messages().isEmpty());
    EXPECT_EQ(state->messages().last().text, "help");
}

TEST_F(SupportTab, APictureAndAPdfGoOutAndShowWithoutADownload)
{
    makeState();
    open();
    auto pictureAttachment = std::make_shared<SupportScreenState::PendingAttachment>(
        SupportScreenState::PendingAttachment{"shot.png", png(), ChatFileKind::png, std::nullopt});
    auto pdfAttachment = std::make_shared<SupportScreenState::PendingAttachment>(
        SupportScreenState::PendingAttachment{"report.pdf", pdf(), ChatFileKind::pdf, std::nullopt});
    auto message = std::make_shared<SupportScreenState::PendingMessage>(
        SupportScreenState::PendingMessage{"see", {pictureAttachment, pdfAttachment}, std::nullopt});
    // The server gives no size or type for the PDF.
    int uploads = 0;
    server->answerWith("POST", kUploads, [&](const backend_double::RecordedRequest& r) {
        ++uploads;
        const bool named = r.body.contains("filename=");
        Json reply{{"id", uploads == 1 ? "att_p1" : "att_d1"}, {"kind", "file"}, {"bytes", named ? 0 : 64}};
        if (!named)
            reply["mime"] = "image/png";
        endpoints->uploads.append({QString::fromStdString(reply["id"].get<std::string>()), std::nullopt, {}});
        return Answer::json(200, QByteArray::fromStdString(reply.dump()));
    });
    run(state->sendPending(message, false));
    ASSERT_EQ(server->count("POST", kUploads), 2);
    QList<QByteArray> bodies;
    for (const auto& r : server->requests())
        if (r.path == kUploads)
            bodies << r.body;
    EXPECT_FALSE(bodies[0].contains("filename="));
    EXPECT_TRUE(bodies[1].contains("filename=\"report.pdf\""));
    const ChatMessage& sent = state->messages().last();
    ASSERT_EQ(sent.attachments.size(), 1);
    ASSERT_EQ(sent.files.size(), 1);
    EXPECT_EQ(sent.files[0].bytes, pdf().size());
    EXPECT_EQ(sent.files[0].mime, "application/pdf");
    EXPECT_EQ(sent.files[0].name, "report.pdf");
    const int before = server->count("GET", kUploads + "/att_p1");
    EXPECT_EQ(runTask(state->attachmentBytes(sent.attachments[0])), png());
    EXPECT_EQ(server->count("GET", kUploads + "/att_p1"), before);
}

// A picture goes out without its name, yet saving it back offers the name it
// had when the user picked it; a picture support sent without a name gets the
// made-up one.
TEST_F(SupportTab, ASentPictureIsOfferedUnderItsOwnName)
{
    makeState();
    open();
    auto picture = std::make_shared<SupportScreenState::PendingAttachment>(
        SupportScreenState::PendingAttachment{"Снимок экрана 2026-12-19.png", png(), ChatFileKind::png, std::nullopt});
    server->answerWith("POST", kUploads, [&](const backend_double::RecordedRequest&) {
        endpoints->uploads.append({"att_p7", std::nullopt, {}});
        return Answer::json(200, R"({"id": "att_p7", "kind": "image", "bytes": 64, "mime": "image/png"})");
    });
    run(state->sendPending(std::make_shared<SupportScreenState::PendingMessage>(
                               SupportScreenState::PendingMessage{"", {picture}, std::nullopt}),
                           false));
    ASSERT_EQ(state->messages().last().attachments.size(), 1);
    const ChatAttachment sent = state->messages().last().attachments[0];
    EXPECT_FALSE(sent.name);
    const ChatAttachment fromSupport{"att_s1", 64, "image/png", 10, 10, std::nullopt, true};
    for (const ChatAttachment& a : {sent, fromSupport}) {
        saveChoices = {std::nullopt};
        run(state->saveFile(AppLanguage::en, a));
    }
    EXPECT_EQ(offeredNames, (QStringList{"Снимок экрана 2026-12-19.png", "file.png"}));
}

TEST_F(SupportTab, AFailedSendKeepsItsFilesAndTheRetryUploadsOnlyTheMissingOne)
{
    makeState();
    open();
    attachFile("a.pdf", pdf());
    attachFile("b.pdf", pdf());
    ASSERT_EQ(state->attachments().size(), 2);
    const auto a = state->attachments()[0];
    // The first file went up with an earlier try; the second meets a server error.
    a->uploaded = ChatAttachment{"att_pre", 49, "application/pdf", std::nullopt, std::nullopt, std::nullopt, true};
    endpoints->uploads.append({"att_pre", std::nullopt, pdf()});
    server->answerOnce("POST", kUploads, Answer::json(500, R"({"code":"server_error","detail":"x"})"));
    view.composer = "two files";
    run(state->send(view.composer));
    ASSERT_EQ(state->failed().size(), 1);
    EXPECT_TRUE(state->attachments().isEmpty());   // they now live in the failed bubble
    EXPECT_EQ(state->failed()[0]->attachments.size(), 2);
    EXPECT_EQ(server->count("POST", kUploads), 1);
    run(state->sendPending(state->failed()[0], false));
    EXPECT_EQ(server->count("POST", kUploads), 2);   // only the second again
    EXPECT_TRUE(state->failed().isEmpty());
    EXPECT_EQ(state->messages().last().files.size(), 2);

    // A retried message that fails again stays once in the list.
    auto lone = std::make_shared<SupportScreenState::PendingMessage>(
        SupportScreenState::PendingMessage{"again", {}, std::nullopt});
    server->answerOnce("POST", kMessages, SupportEndpoints::errorCode(500, "server_error"));
    run(state->sendPending(lone, false));
    server->answerOnce("POST", kMessages, SupportEndpoints::errorCode(500, "server_error"));
    run(state->sendPending(lone, false));
    EXPECT_EQ(state->failed().size(), 1);
}

TEST_F(SupportTab, ABadAttachmentRefusalUploadsEveryFileAgainOnce)
{
    makeState();
    open();
    auto a = std::make_shared<SupportScreenState::PendingAttachment>(
        SupportScreenState::PendingAttachment{"a.pdf", pdf(), ChatFileKind::pdf, std::nullopt});
    auto message = std::make_shared<SupportScreenState::PendingMessage>(
        SupportScreenState::PendingMessage{"x", {a}, std::nullopt});
    server->answerOnce("POST", kMessages, SupportEndpoints::errorCode(422, "bad_attachment"));
    run(state->sendPending(message, false));
    EXPECT_EQ(server->count("POST", kUploads), 2);
    EXPECT_EQ(server->count("POST", kMessages), 2);
    EXPECT_TRUE(state->failed().isEmpty());

    auto again = std::make_shared<SupportScreenState::PendingMessage>(
        SupportScreenState::PendingMessage{"y", {a}, std::nullopt});
    server->answerOnce("POST", kMessages, SupportEndpoints::errorCode(422, "bad_attachment"));
    server->answerOnce("POST", kMessages, SupportEndpoints::errorCode(422, "bad_attachment"));
    run(state->sendPending(again, false));
    EXPECT_EQ(state->failed().size(), 1);
}

TEST_F(SupportTab, AServerRefusalOfOneFileDropsOnlyThatFile)
{
    makeState();
    open();
    attachFile("a.pdf", pdf());
    attachFile("b.pdf", pdf());
    ASSERT_EQ(state->attachments().size(), 2);
    const auto b = state->attachments()[1];
    view.composer = "with files";
    server->answerOnce("POST", kUploads, SupportEndpoints::tooLargeHtml());
    run(state->send(view.composer));
    ASSERT_TRUE(state->note());
    EXPECT_EQ(state->note()->text(AppLanguage::ru), "Файл больше лимита сервера");
    ASSERT_EQ(state->attachments().size(), 1);
    EXPECT_EQ(state->attachments()[0], b);
    EXPECT_EQ(view.composer, "with files");
    EXPECT_TRUE(state->failed().isEmpty());
}

TEST_F(SupportTab, SupportClosedWhileSendingAppliesTheGateAndRestoresTheText)
{
    makeState();
    open();
    view.composer = "are you there";
    server->answerOnce("POST", kMessages,
                       SupportEndpoints::supportDisabled(Json{{"title", "Поддержка на паузе"}, {"rev", 3}}));
    const int focuses = view.focuses;
    run(state->send(view.composer));
    EXPECT_TRUE(h->controller().supportBlocked());
    EXPECT_EQ(view.composer, "are you there");
    EXPECT_EQ(view.focuses, focuses);
    EXPECT_TRUE(state->failed().isEmpty());
    // Closed: sending does nothing.
    run(state->send("more"));
    EXPECT_EQ(server->count("POST", kMessages), 1);
}

// ---- attaching --------------------------------------------------------------------------

TEST_F(SupportTab, AttachRefusesAFourthFileAndAnOversizedPicture)
{
    makeState();
    for (int i = 0; i < 3; ++i)
        attachFile(QString("f%1.pdf").arg(i), pdf());
    ASSERT_EQ(state->attachments().size(), 3);
    EXPECT_FALSE(state->note());
    run(state->attach());
    EXPECT_EQ(dialogs, 3);   // no dialog for the fourth
    EXPECT_EQ(state->note(), SupportScreenState::AttachNote::of("support_attach_limit"));
    EXPECT_EQ(state->note()->text(AppLanguage::en), "You can attach up to three files");

    state->removePending(0);
    EXPECT_FALSE(state->note());
    attachFile("big.png", png(9 * 1'048'576));
    EXPECT_EQ(state->attachments().size(), 2);
    EXPECT_EQ(state->note(), SupportScreenState::AttachNote::of("support_attach_too_large", 8));
    EXPECT_EQ(state->note()->text(AppLanguage::en), "The file is larger than 8 MB");
}

// ---- actions ----------------------------------------------------------------------------

TEST_F(SupportTab, ActionStatesAndAnOutcomeSentWithItsReport)
{
    makeState();
    open();
    ChatAction done{"a1", "send_logs", std::nullopt, QString("done"), std::nullopt};
    ChatAction logs{"a2", "send_logs", std::nullopt, std::nullopt, std::nullopt};
    ChatAction offer{"a3", "open_offer", std::nullopt, std::nullopt, QString("spring")};
    ChatAction remembered{"a4", "mode_full", std::nullopt, std::nullopt, std::nullopt};
    // Remembered from an earlier run, as the settings hand it over.
    h->supportTopic().restoreSettings(SettingsReader(Json{{"chatActionsDone", {{"a4", "unavailable"}}}}, {}, {}));
    using S = SupportScreenState::ChatActionState;
    EXPECT_EQ(state->actionStateOf(done), S::done);
    EXPECT_EQ(state->actionStateOf(logs), S::ready);
    EXPECT_EQ(state->actionStateOf(remembered), S::unavailable);

    auto hold = std::make_shared<OneShotSignal>();
    int offersPrompted = 0;
    runAction = [hold, &offersPrompted](ChatAction a) {
        std::function<void()> prompt;
        if (a.kind == "open_offer")
            prompt = [&offersPrompted] { ++offersPrompted; };
        return heldOutcome(hold, std::move(a), std::move(prompt));
    };
    auto running = startTask(state->runAction(logs));
    EXPECT_EQ(state->actionStateOf(logs), S::busy);
    EXPECT_EQ(state->actionStateOf(offer), S::disabled);
    run(state->runAction(offer));   // not ready: nothing
    hold->fire();
    ASSERT_TRUE(processEventsUntil([&] { return running->done; }));
    settle();
    EXPECT_EQ(state->actionStateOf(logs), S::done);
    const Json sent = Json::parse(server->requests().back().body.toStdString());
    EXPECT_EQ(sent["text"], "Логи отправлены");
    EXPECT_EQ(sent["action"], (Json{{"id", "a2"}, {"kind", "send_logs"}, {"result", "done"}, {"detail", ""}}));
    EXPECT_EQ(state->messages().last().text, "Логи отправлены");

    run(state->runAction(offer));
    EXPECT_EQ(offersPrompted, 1);
    EXPECT_EQ(state->actionStateOf(offer), S::done);
}

TEST_F(SupportTab, AnActionRunsThroughTheControllerAndItsOutcomeGoesToSupport)
{
    controllerActions = true;
    makeState();
    open();
    ChatAction mode{"m1", "mode_full", std::nullopt, std::nullopt, std::nullopt};
    run(state->runAction(mode));
    settle();
    using S = SupportScreenState::ChatActionState;
    EXPECT_EQ(state->actionStateOf(mode), S::unavailable);
    EXPECT_EQ(h->controller().chatActionResult("m1"), QString("unavailable"));
    const Json sent = Json::parse(server->requests().back().body.toStdString());
    EXPECT_EQ(sent["action"],
              (Json{{"id", "m1"}, {"kind", "mode_full"}, {"result", "unavailable"}, {"detail", "single_mode"}}));
    EXPECT_TRUE(QString::fromStdString(sent["text"].get<std::string>()).startsWith("✖ Режим не переключён"));
}

// ---- pictures and files -----------------------------------------------------------------

TEST_F(SupportTab, OneDownloadPerPictureAndAFailureRememberedForAMinute)
{
    makeState();
    endpoints->addAttachment("att_9", png());
    const ChatAttachment picture{"att_9", 64, "image/png", 10, 10, std::nullopt, true};
    auto first = startTask(state->attachmentBytes(picture));
    auto second = startTask(state->attachmentBytes(picture));
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(*first->value, png());
    EXPECT_EQ(*second->value, png());
    EXPECT_EQ(server->count("GET", kUploads + "/att_9"), 1);

    const ChatAttachment gone{"att_404", 64, "image/png", 10, 10, std::nullopt, true};
    EXPECT_TRUE(failureOf(state->attachmentBytes(gone)));
    EXPECT_TRUE(failureOf(state->attachmentBytes(gone)));
    EXPECT_EQ(server->count("GET", kUploads + "/att_404"), 1);
    h->clock.advance(60s);
    EXPECT_TRUE(failureOf(state->attachmentBytes(gone)));
    EXPECT_EQ(server->count("GET", kUploads + "/att_404"), 2);
}

TEST_F(SupportTab, SavingAFile)
{
    makeState();
    endpoints->addAttachment("att_5", pdf());
    const ChatAttachment file{"att_5", pdf().size(), "application/pdf", std::nullopt, std::nullopt, QString("r.pdf"), true};

    // Cancelled: nothing shown, nothing downloaded.
    saveChoices = {std::nullopt};
    run(state->saveFile(AppLanguage::en, file));
    EXPECT_FALSE(state->snack());
    EXPECT_EQ(server->count("GET", kUploads + "/att_5"), 0);

    // A failed write: its snack and the error type in the log.
    saveChoices = {QString("/tmp/out/r.pdf")};
    writeFails = true;
    run(state->saveFile(AppLanguage::en, file));
    ASSERT_TRUE(state->snack());
    EXPECT_EQ(state->snack()->id, "support_file_snack_support_file_write_failed");
    EXPECT_EQ(state->snack()->text, "Could not save the file");
    EXPECT_TRUE(h->logged("support file write failed (FileSystemError)"));
    EXPECT_FALSE(state->savingId());

    // One save at a time.
    writeFails = false;
    saveChoices = {QString("/tmp/out/r.pdf"), QString("/tmp/out/other.pdf")};
    auto saving = startTask(state->saveFile(AppLanguage::en, file));
    ASSERT_TRUE(state->savingId());
    run(state->saveFile(AppLanguage::en, file));   // ignored
    ASSERT_TRUE(processEventsUntil([&] { return saving->done; }));
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0], std::make_pair(QString("/tmp/out/r.pdf"), pdf()));
    ASSERT_TRUE(state->snack());
    EXPECT_EQ(state->snack()->id, "support_file_snack_support_file_saved");
    EXPECT_EQ(state->snack()->revealPath, "/tmp/out/r.pdf");
    EXPECT_EQ(state->snack()->actionLabel, "Show in folder");

    // The snack's action reveals the file; a refusal is logged.
    run(state->revealSaved(*state->snack()->revealPath));
    ASSERT_EQ(runner->runs.size(), 1);
    EXPECT_EQ(runner->runs[0].args, QStringList({"-R", "/tmp/out/r.pdf"}));
    runner->defaultOutcome = FakeProcessRunner::exited(1);
    run(state->revealSaved("/tmp/out/r.pdf"));
    EXPECT_TRUE(h->logged("support file folder not opened"));
    // The window's bar offers the folder's path, the folder it says did not open.
    const std::optional<NotOpened> told = facadeOf<SignalsFacade>(h->controller()).takeNotOpened();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->what, NotOpened::What::folder);
    EXPECT_EQ(told->target, "/tmp/out");

    // Gone after 6 s.
    h->clock.advance(6s);
    EXPECT_FALSE(state->snack());
}
