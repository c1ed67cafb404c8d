// Support's action buttons as the controller runs them: each id once and one
// at a time, the outcome of every kind with its log line, memory and event,
// the offer check bound to the session; and the contacts store told about
// network changes.
#include "support/controller_harness.h"
#include "support/raise_count.h"
#include "support/offer_fixtures.h"
#include "support/session_seed.h"
#include "ui/state/support_contacts_store.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

ChatAction action(const char* id, const char* kind, std::optional<QString> campaign = std::nullopt)
{
    return ChatAction{id, kind, std::nullopt, std::nullopt, std::move(campaign)};
}

QCoro::Task<HttpResult> heldAnswer(std::shared_ptr<OneShotSignal> gate, HttpResult result)
{
    co_await gate->wait();
    co_return result;
}

// The public offer endpoint answers `status` with `body` (the device has no session).
void answerOffer(ControllerHarness& h, int status, const QString& body)
{
    h.api["/app/v1/offer/public"] = [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

QString publicOffer(const QString& campaign, std::optional<QDateTime> validUntil = std::nullopt)
{
    OfferFixture f;
    f.campaign = campaign;
    f.personal = false;
    f.validUntil = validUntil;
    return f.body();
}

}  // namespace

TEST(ChatActionRun, EveryKindGivesItsOutcomeOnceAndIsRemembered)
{
    struct Case {
        const char* kind;
        int status;     // the offer endpoint's answer
        QString body;
        const char* result;
        const char* detail;
        bool openPlans;
        bool prompts;
    };
    const QString live = publicOffer(QStringLiteral("spring"));
    const QString ended = publicOffer(QStringLiteral("spring"), QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    const Case cases[] = {
        {"mode_full", 503, {}, "unavailable", "single_mode", false, false},
        {"mode_browser", 503, {}, "unavailable", "single_mode", false, false},
        {"open_offer", 200, live, "done", "", false, true},
        {"open_offer", 200, ended, "unavailable", "offer_gone", true, false},
        {"open_offer", 200, noOfferBody(), "unavailable", "offer_gone", true, false},
        {"open_offer", 503, {}, "failed", "offer_net_error", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.result);
        ControllerHarness h;
        answerOffer(h, c.status, c.body);
        int changes = 0;
        QObject::connect(&h.controller(), &AppController::changed, [&] { ++changes; });
        const std::optional<ChatActionOutcome> out = h.run(h->runChatAction(action("b1", c.kind)));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->report.result(), c.result);
        EXPECT_EQ(out->report.detail(), c.detail);
        EXPECT_EQ(out->openPlans, c.openPlans);
        EXPECT_EQ(bool(out->promptOffer), c.prompts);
        if (out->promptOffer) {
            const RaiseCount prompts(h->offerPromptSignal());
            out->promptOffer();
            EXPECT_EQ(prompts.count(), 1);
        }
        EXPECT_FALSE(h->chatActionRunning());
        // The run and its end are announced on the loop's turns (several
        // changes of one turn come out as one).
        h.drain();
        EXPECT_GE(changes, 1);
        EXPECT_EQ(h->chatActionResult("b1"), QString(c.result));
        EXPECT_TRUE(h.logged(QString("chat_action %1 result=%2 detail=%3 id=b1").arg(c.kind, c.result, c.detail)));
        const QList<TelemetryEvent> events = h.events(TelemetryEventType::chatAction);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].message, "chat_action");
        EXPECT_EQ(*events[0].data, (Json{{"kind", c.kind}, {"result", c.result}, {"detail", c.detail}}));
        h.drain();
        const std::optional<Json> stored = h.storedSettings();
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)["chatActionsDone"], (Json{{"b1", c.result}}));

        // The same button again does nothing.
        EXPECT_FALSE(h.run(h->runChatAction(action("b1", c.kind))));
        EXPECT_EQ(h.events(TelemetryEventType::chatAction).size(), 1);
    }
}

TEST(ChatActionRun, TheOfferCheckLogsWhatItFoundAndMatchesTheCampaign)
{
    ControllerHarness h;
    answerOffer(h, 200, publicOffer(QStringLiteral("summer")));
    const auto other = h.run(h->runChatAction(action("c1", "open_offer", QString("spring"))));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->report.result(), "unavailable");
    EXPECT_TRUE(h.logged("chat_action open_offer: кнопка кампания spring, /offer — кампания summer"));
    const auto same = h.run(h->runChatAction(action("c2", "open_offer", QString("summer"))));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->report.result(), "done");
    EXPECT_TRUE(same->promptOffer);
}

TEST(ChatActionRun, SendLogsSendsAManualPackage)
{
    ControllerHarness h;
    h.activateTelemetry();
    const auto out = h.run(h->runChatAction(action("d1", "send_logs")));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "✔ Логи отправлены");
    EXPECT_EQ(out->report.detail(), "diag:diag_1");
    ASSERT_EQ(h.diagUploads.size(), 1);
    EXPECT_EQ(h.diagUploads[0].kind, "manual");
    EXPECT_EQ(h.diagUploads[0].summary, "manual chat_action id=d1 state=disconnected os=14.5");
    EXPECT_EQ(h.diagUploads[0].ownerScope, QStringLiteral("anonymous"));
    // The server keeps its own copy: nothing waits in the spool.
    EXPECT_TRUE(h.run(h.diagSpool->list()).isEmpty());
}

TEST(ChatActionRun, OneAtATimeUnknownKindsAndASessionChangeRunNothing)
{
    auto gate = std::make_shared<OneShotSignal>();
    ControllerHarness h;
    h.api["/app/v1/offer/public"] = [gate] { return heldAnswer(gate, HttpResult{200, noOfferBody(), {}}); };
    h.ensureSettingsRestored();
    EXPECT_FALSE(h.run(h->runChatAction(action("e0", "reboot"))));
    EXPECT_FALSE(h->chatActionRunning());

    QCoro::Task<std::optional<ChatActionOutcome>> first = h->runChatAction(action("e1", "open_offer"));
    auto running = startTask(std::move(first));
    h.drain();
    EXPECT_TRUE(h->chatActionRunning());
    EXPECT_FALSE(h.run(h->runChatAction(action("e2", "mode_full"))));

    // A sign-in commits a new session while the offer is checked: nothing is recorded.
    answerNewSession(h, QStringLiteral("other"), QStringLiteral("2002"), std::nullopt);
    ASSERT_TRUE(h.run(signInWithEmail(h)));
    gate->fire();
    h.drain();
    ASSERT_TRUE(running->done);
    EXPECT_FALSE(running->value && *running->value);
    EXPECT_FALSE(h->chatActionRunning());
    EXPECT_EQ(h->chatActionResult("e1"), std::nullopt);
    EXPECT_TRUE(h.events(TelemetryEventType::chatAction).isEmpty());
}

TEST(ChatActionRun, TheHundredNewestResultsOutliveARestart)
{
    ControllerHarness h;
    for (int i = 0; i < 101; ++i)
        ASSERT_TRUE(h.run(h->runChatAction(action(qPrintable(QStringLiteral("a%1").arg(i)), "mode_full"))));
    h.drain();
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);

    ControllerHarness::Options options;
    options.settings = QString::fromStdString(stored->dump());
    ControllerHarness next(std::move(options));
    next.ensureSettingsRestored();
    EXPECT_FALSE(next->chatActionResult("a0")) << "the oldest is dropped";
    EXPECT_EQ(next->chatActionResult("a1"), QString("unavailable"));
    EXPECT_EQ(next->chatActionResult("a100"), QString("unavailable"));
    EXPECT_FALSE(next.run(next->runChatAction(action("a100", "mode_full")))) << "a remembered button stays done";
}

TEST(SupportGateApply, ARevisionCountsOpeningsAndTheFirstClosingOnly)
{
    const auto gate = [](bool enabled, qint64 rev, const char* message = nullptr) {
        SupportGate g;
        g.enabled = enabled;
        g.rev = rev;
        if (message)
            g.message = QString::fromUtf8(message);
        return g;
    };
    struct Step {
        const char* name;
        SupportGate gate;
        int gateRev;
        const char* line;   // the log line it adds; none when nothing changed
    };
    const Step steps[] = {
        {"open from unknown", gate(true, 1), 1, "support gate open rev=1"},
        {"the same gate", gate(true, 1), 1, nullptr},
        {"closed", gate(false, 2), 2, "support gate closed rev=2"},
        {"closed, other words", gate(false, 2, "Back at 10"), 2, "support gate closed rev=2"},
        {"open again", gate(true, 3), 3, "support gate open rev=3"},
        {"open, other revision", gate(true, 4), 4, "support gate open rev=4"},
    };
    ControllerHarness h;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const qsizetype lines = h.logTexts().size();
        h->applySupportGate(step.gate);
        EXPECT_EQ(h->supportGateRev(), step.gateRev);
        EXPECT_EQ(h->supportBlocked(), !step.gate.enabled);
        const QStringList added = h.logTexts().mid(lines);
        EXPECT_EQ(added, step.line ? QStringList{QString::fromUtf8(step.line)} : QStringList{});
    }

    // A chat first seen closed counts that closing.
    ControllerHarness closed;
    closed->applySupportGate(gate(false, 7));
    EXPECT_EQ(closed->supportGateRev(), 1);
    EXPECT_TRUE(closed->supportBlocked());
}

TEST(SupportContactsTrigger, ANetworkChangeAsksTheContactsStoreToRefresh)
{
    int fetches = 0;
    ControllerHarness::Options options;
    options.apiHttp = [&fetches](QString, QUrl url, HttpHeaders, std::optional<QString>) {
        if (url.path() == "/app/v1/contacts")
            ++fetches;
        return AppControllerPorts::answer(HttpResult{503, QString(), {}});
    };
    ControllerHarness h(std::move(options));
    h.run(h->supportContacts().start());
    EXPECT_EQ(fetches, 1);
    h.advance(300s);
    h.drain();
    EXPECT_EQ(fetches, 2);   // the back-off timer; the next one waits 600 s
    h.advance(400s);
    h.drain();
    EXPECT_EQ(fetches, 2);
    h.network->onChange();
    h.drain();
    EXPECT_EQ(fetches, 3);
}

// The unread dot is told when it goes up and when it goes down, once each.
TEST(SupportUnread, TheDotIsToldOncePerChange)
{
    ControllerHarness h;
    QList<bool> told;
    QObject::connect(&h.supportTopic(), &SupportTopic::supportUnreadChanged, [&told](bool unread) { told << unread; });
    h->markSupportUnread();
    h->markSupportUnread();
    h->clearSupportUnread();
    h->clearSupportUnread();
    EXPECT_EQ(told, (QList<bool>{true, false}));
}
