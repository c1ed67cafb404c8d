// Subscription notices from the heartbeat: one toast per notice, kept 30 s
// from the previous toast, the settled reasons, failed and pending toasts,
// clicks after a session change, the local bell card, and the system's
// notification permission.
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The toast port as a script: each call takes the next answer (the last one
// repeats); a missing answer throws as a broken channel would.
struct ToastScript {
    QList<std::optional<SystemToastResult>> answers{SystemToastResult{true}};
    QStringList titles;
    std::function<void()> lastClick;
};

QCoro::Task<SystemToastResult> toastAnswer(std::optional<SystemToastResult> answer)
{
    if (!answer)
        throw std::runtime_error("channel gone");
    co_return *answer;
}

QCoro::Task<TaskbarFlashResult> flashed()
{
    co_return TaskbarFlashResult{true, QString()};
}

QCoro::Task<std::optional<NotificationAuth>> authAnswer(std::optional<NotificationAuth> auth)
{
    co_return auth;
}

QCoro::Task<bool> focusAnswer(bool focused)
{
    co_return focused;
}

NotificationAuth authOf(const QString& status, std::optional<bool> asked = std::nullopt)
{
    NotificationAuth auth;
    auth.status = status;
    auth.asked = asked;
    return auth;
}

ControllerHarness::Options toasting(const std::shared_ptr<ToastScript>& script)
{
    ControllerHarness::Options options;
    options.ports = [script](AppControllerPorts& ports) {
        ports.showSystemToastPort = [script](QString title, QString, std::function<void()> onClick) {
            script->titles << title;
            script->lastClick = std::move(onClick);
            const qsizetype at = std::min(script->titles.size() - 1, script->answers.size() - 1);
            return toastAnswer(script->answers.at(at));
        };
        ports.flashTaskbarPort = [] { return flashed(); };
    };
    return options;
}

// A harness with a session on the fake clock, settings restored.
void prepare(ControllerHarness& h)
{
    h.ensureSettingsRestored();
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), QStringLiteral("https://sub.example/s/1"));
    // What the restore asked of the backend is not the notices' own.
    h.apiCalls.clear();
}

ServiceNotice expiring(const QString& id, const QDateTime& now, bool trial = false)
{
    ServiceNotice notice;
    notice.id = id;
    notice.kind = ServiceNoticeKind::subscriptionExpiring;
    notice.createdAt = now;
    notice.accessUntil = now.addDays(2);
    notice.trial = trial;
    return notice;
}

ServiceNotice ended(const QString& id, const QDateTime& createdAt, qint64 untilAfterS, bool trial = false)
{
    ServiceNotice notice;
    notice.id = id;
    notice.kind = ServiceNoticeKind::subscriptionEnded;
    notice.createdAt = createdAt;
    notice.accessUntil = createdAt.addSecs(untilAfterS);
    notice.trial = trial;
    return notice;
}

QStringList reports(const ControllerHarness& h)
{
    QStringList out;
    for (const QString& text : h.logTexts())
        if (text.startsWith(QStringLiteral("sub_notice kind=")))
            out << text;
    return out;
}

}  // namespace

// ---- toasts -----------------------------------------------------------------------------

TEST(SubNoticeToast, SecondNewNoticeWaitsThirtySecondsForTheNextAnswer)
{
    auto script = std::make_shared<ToastScript>();
    ControllerHarness h(toasting(script));
    prepare(h);
    const QDateTime now = h.clock.wall()();
    const QList<ServiceNotice> answer{expiring(QStringLiteral("a"), now), expiring(QStringLiteral("b"), now)};
    h.receiveServiceNotices(answer);
    EXPECT_EQ(script->titles.size(), 1);
    EXPECT_TRUE(h.logged(QStringLiteral("sub_notice: балун занят — повод b подождёт следующего пульса")));
    EXPECT_EQ(reports(h), QStringList{QStringLiteral("sub_notice kind=paid_soon shown=true reason=server_notice days_left=2")});

    h.advance(29'999ms);
    h.receiveServiceNotices(answer);
    EXPECT_EQ(script->titles.size(), 1);
    h.advance(1ms);
    h.receiveServiceNotices(answer);
    EXPECT_EQ(script->titles.size(), 2);
    EXPECT_EQ(h.subNoticeLedger().toastDone(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// The heartbeat's own answer, as the controller wires it, brings a notice to its toast.
TEST(SubNoticeToast, ANoticeInAHeartbeatAnswerIsToasted)
{
    auto script = std::make_shared<ToastScript>();
    ControllerHarness::Options options = toasting(script);
    options.pulseHttp = [](QString, QUrl, HttpHeaders, std::optional<QString>) {
        return AppControllerPorts::answer(HttpResult{
            200,
            QStringLiteral(R"({"notices":[{"kind":"subscription_expiring","id":"s1",)"
                           R"("data":{"accessUntil":"2026-01-03T12:00:00Z"}}]})"),
            {}});
    };
    ControllerHarness h(std::move(options));
    prepare(h);
    h.activateTelemetry();
    h.useDeviceId(QStringLiteral("d").repeated(64));
    h.run(h.heartbeat().beat());
    h.settleNow();
    EXPECT_EQ(script->titles.size(), 1);
    EXPECT_EQ(reports(h), QStringList{QStringLiteral("sub_notice kind=paid_soon shown=true reason=server_notice days_left=2")});
}

TEST(SubNoticeToast, NoticeInEveryAnswerIsToastedOnceAndDedupReportedOncePerRun)
{
    auto script = std::make_shared<ToastScript>();
    ControllerHarness h(toasting(script));
    prepare(h);
    const ServiceNotice notice = expiring(QStringLiteral("a"), h.clock.wall()());
    for (int i = 0; i < 3; ++i) {
        h.receiveServiceNotices({notice});
        h.advance(31s);
    }
    EXPECT_EQ(script->titles.size(), 1);
    EXPECT_EQ(reports(h).filter(QStringLiteral("reason=dedup")).size(), 1);

    // Forgotten (another account signs in): the notice is new again.
    h.run(h->signOut());
    answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("acc-2"), std::nullopt);
    ASSERT_TRUE(h.run(signInWithEmail(h)));
    EXPECT_TRUE(h.subNoticeLedger().isEmpty());
    h.receiveServiceNotices({notice});
    EXPECT_EQ(script->titles.size(), 2);
}

TEST(SubNoticeToast, SettledWithoutAToast)
{
    struct Case {
        const char* name;
        std::function<ServiceNotice(ControllerHarness&, const QDateTime&)> setUp;
        std::optional<QString> reason;   // none: toasted
    };
    const Case cases[] = {
        {"pay stub: 59 s", [](ControllerHarness&, const QDateTime& now) { return ended("p", now, 59); },
         QStringLiteral("pay_stub")},
        {"60 s is no pay stub", [](ControllerHarness&, const QDateTime& now) { return ended("p", now, 60); },
         std::nullopt},
        {"renewed 61 s later",
         [](ControllerHarness& h, const QDateTime& now) {
             ServiceNotice notice = expiring("r", now);
             AccountInfo info;
             info.status = AccountStatus::active;
             info.expiry = notice.accessUntil->addSecs(61);
             rereadAccount(h, info);
             return notice;
         },
         QStringLiteral("renewed")},
        {"60 s later is not renewed",
         [](ControllerHarness& h, const QDateTime& now) {
             ServiceNotice notice = expiring("r", now);
             AccountInfo info;
             info.status = AccountStatus::active;
             info.expiry = notice.accessUntil->addSecs(60);
             rereadAccount(h, info);
             return notice;
         },
         std::nullopt},
        {"local trial notice given",
         [](ControllerHarness& h, const QDateTime& now) {
             // An earlier run gave the ended notice of the trial that ended a day ago.
             TrialNoticeState given;
             given.noteTrial(now.addDays(-1));
             given.ended = true;
             h.restoreTrialNotices(given);
             return ended("t", now.addDays(-1), 3'600, true);
         },
         QStringLiteral("local_shown")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<ToastScript>();
        ControllerHarness h(toasting(script));
        prepare(h);
        const ServiceNotice notice = c.setUp(h, h.clock.wall()());
        h.receiveServiceNotices({notice});
        h.drain();
        EXPECT_EQ(script->titles.size(), c.reason ? 0 : 1);
        if (c.reason) {
            EXPECT_EQ(reports(h).filter(QStringLiteral(" reason=") + *c.reason + QLatin1Char(' ')).size(), 1);
        }
        EXPECT_TRUE(h.subNoticeLedger().toastDone().contains(notice.id));
    }
}

TEST(SubNoticeToast, FailedToastsAreRetriedTwiceThenGivenUpAndAPendingOneIsAccepted)
{
    auto script = std::make_shared<ToastScript>();
    SystemToastResult unconfirmed;
    unconfirmed.detail = QStringLiteral("no answer");
    script->answers = {std::nullopt, unconfirmed, unconfirmed};
    ControllerHarness h(toasting(script));
    prepare(h);
    const ServiceNotice notice = expiring(QStringLiteral("a"), h.clock.wall()());
    for (int i = 0; i < 4; ++i) {
        h.receiveServiceNotices({notice});
        h.advance(30s);
    }
    EXPECT_EQ(script->titles.size(), 3);
    const QStringList lines = reports(h);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("sub_notice kind=paid_soon shown=false reason=exception days_left=2"));
    EXPECT_EQ(lines[1], QStringLiteral("sub_notice kind=paid_soon shown=false reason=unconfirmed days_left=2 (no answer)"));
    EXPECT_EQ(lines[2], QStringLiteral("sub_notice kind=paid_soon shown=false reason=attempts days_left=2"));
    EXPECT_EQ(h.logTexts().filter(QStringLiteral("system toast НЕ показан: ")).size(), 1);

    auto pending = std::make_shared<ToastScript>();
    SystemToastResult asking;
    asking.accepted = true;
    asking.pending = true;
    asking.detail = QStringLiteral("permission");
    pending->answers = {asking};
    ControllerHarness p(toasting(pending));
    prepare(p);
    p.receiveServiceNotices({expiring(QStringLiteral("b"), p.clock.wall()())});
    EXPECT_EQ(reports(p), QStringList{QStringLiteral(
                              "sub_notice kind=paid_soon shown=false reason=accepted days_left=2 (permission)")});
    EXPECT_TRUE(p.subNoticeLedger().toastDone().contains(QStringLiteral("b")));
}

TEST(SubNoticeToast, ClickAfterSignOutDoesNothingAndAClickReportsOnce)
{
    auto script = std::make_shared<ToastScript>();
    ControllerHarness h(toasting(script));
    prepare(h);
    h.receiveServiceNotices({expiring(QStringLiteral("a"), h.clock.wall()())});
    ASSERT_TRUE(script->lastClick);
    script->lastClick();
    script->lastClick();
    EXPECT_EQ(h.logTexts().filter(QStringLiteral("sub_notice_click kind=paid_soon id=a")).size(), 2);
    EXPECT_EQ(reports(h).filter(QStringLiteral("reason=click")).size(), 0);   // reported as shown already

    auto other = std::make_shared<ToastScript>();
    ControllerHarness s(toasting(other));
    prepare(s);
    s.receiveServiceNotices({expiring(QStringLiteral("a"), s.clock.wall()())});
    s.run(s->signOut());
    other->lastClick();
    EXPECT_TRUE(s.logTexts().filter(QStringLiteral("sub_notice_click")).isEmpty());
}

TEST(SubNoticeToast, EndedNoticeRefreshesTheAccountOncePerIdPerRun)
{
    auto script = std::make_shared<ToastScript>();
    ControllerHarness h(toasting(script));
    prepare(h);
    const ServiceNotice notice = ended(QStringLiteral("e"), h.clock.wall()().addDays(-1), 3'600);
    for (int i = 0; i < 2; ++i) {
        h.receiveServiceNotices({notice});
        h.drain();
    }
    int meCalls = 0;
    for (const auto& call : h.apiCalls)
        if (call.url.path() == QStringLiteral("/app/v1/me"))
            ++meCalls;
    EXPECT_EQ(meCalls, 1);
}

// ---- the local bell card -------------------------------------------------------------------

TEST(SubNoticeBellCard, ReportedOncePerExpiryDate)
{
    ControllerHarness h;
    prepare(h);
    const QDateTime now = h.clock.wall()();
    AccountInfo info;
    info.status = AccountStatus::active;
    info.autoRenew = false;
    info.daysLeft = 2;
    info.expiry = now.addDays(2);
    // Each /me answer reports the card: twice, one report.
    rereadAccount(h, info);
    rereadAccount(h, info);
    EXPECT_EQ(reports(h), QStringList{QStringLiteral("sub_notice kind=paid_soon shown=false reason=bell_card days_left=2")});
    EXPECT_TRUE(h.subNoticeLedger().localReported().contains(
        QStringLiteral("l:sub_expiring:") + info.expiry->toString(Qt::ISODate).left(10)));

    info.daysLeft = 1;
    info.expiry = now.addDays(1).addSecs(-60);
    rereadAccount(h, info);
    EXPECT_EQ(reports(h).size(), 2);
    EXPECT_TRUE(reports(h).last().startsWith(QStringLiteral("sub_notice kind=paid_last_day shown=false reason=bell_card")));

    // Without an expiry date the key is the local date.
    ControllerHarness d;
    prepare(d);
    info.expiry.reset();
    rereadAccount(d, info);
    const QDate today = d.clock.wall()().date();
    EXPECT_TRUE(d.subNoticeLedger().localReported().contains(
        QStringLiteral("l:sub_expiring:%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day())));

    // Auto-renewal on: nothing.
    ControllerHarness a;
    prepare(a);
    info.autoRenew = true;
    rereadAccount(a, info);
    EXPECT_TRUE(reports(a).isEmpty());
}

// ---- the notification permission ----------------------------------------------------------

TEST(NotificationPermission, DeniedAtStartThenGrantedOnFocusFlipsOnce)
{
    auto current = std::make_shared<std::optional<NotificationAuth>>(authOf(QStringLiteral("denied")));
    auto reads = std::make_shared<int>(0);
    ControllerHarness::Options options;
    options.ports = [current, reads](AppControllerPorts& ports) {
        ports.notificationAuthHooks.read = [current, reads] {
            ++*reads;
            return authAnswer(*current);
        };
    };
    ControllerHarness h(options);
    h.drain();
    // Every value of the blocked flag a change notification showed, repeats left out.
    QList<bool> seen{h->notificationsBlocked()};
    QObject::connect(&h.controller(), &AppController::changed, [&seen, &h] {
        if (seen.last() != h->notificationsBlocked())
            seen << h->notificationsBlocked();
    });
    h.run(h.readNotificationAuth(QStringLiteral("start")));
    h.drain();
    EXPECT_TRUE(h->notificationsBlocked());
    EXPECT_TRUE(h.logged(QStringLiteral("notify_auth start: ") + authOf(QStringLiteral("denied")).wire()));
    const int readsAtStart = *reads;

    // Granted in the system settings; the focus while blocked reads it again.
    *current = authOf(QStringLiteral("authorized"));
    h->onWindowFocused();
    h.drain();
    EXPECT_EQ(*reads, readsAtStart + 1);
    EXPECT_FALSE(h->notificationsBlocked());
    EXPECT_TRUE(h.logged(QStringLiteral("notify_auth focus: ") + authOf(QStringLiteral("authorized")).wire() +
                         QStringLiteral(" (было denied)")));
    // Allowed now: a focus reads nothing.
    h->onWindowFocused();
    h.drain();
    EXPECT_EQ(*reads, readsAtStart + 1);
    // The same state read again: nothing logged, nothing flips.
    const qsizetype lines = h.logTexts().filter(QStringLiteral("notify_auth")).size();
    h.run(h.readNotificationAuth(QStringLiteral("focus")));
    EXPECT_EQ(h.logTexts().filter(QStringLiteral("notify_auth")).size(), lines);
    EXPECT_EQ(seen, (QList<bool>{false, true, false}));
}

TEST(NotificationPermission, AskedOnceARunAndOnlyWithFocus)
{
    auto focused = std::make_shared<bool>(false);
    auto requests = std::make_shared<int>(0);
    ControllerHarness::Options options;
    options.ports = [focused, requests](AppControllerPorts& ports) {
        ports.isWindowFocusedPort = [focused] { return focusAnswer(*focused); };
        ports.notificationAuthHooks.request = [requests] {
            ++*requests;
            return authAnswer(authOf(QStringLiteral("authorized"), false));
        };
    };
    ControllerHarness h(options);
    h.run(h.maybeAskNotificationAuth());
    EXPECT_EQ(*requests, 0);
    *focused = true;
    h.run(h.maybeAskNotificationAuth());
    h.run(h.maybeAskNotificationAuth());
    EXPECT_EQ(*requests, 1);
    EXPECT_TRUE(h.logged(QStringLiteral("notify_auth ask: ") + authOf(QStringLiteral("authorized"), false).wire() +
                         QStringLiteral(" — уже разрешено, не спрашиваем")));
}

TEST(NotificationPermission, SilentPluginIsLoggedAndChangesNothing)
{
    ControllerHarness::Options options;
    options.ports = [](AppControllerPorts& ports) {
        ports.isWindowFocusedPort = [] { return focusAnswer(true); };
        ports.notificationAuthHooks.read = [] { return authAnswer(std::nullopt); };
        ports.notificationAuthHooks.request = [] { return authAnswer(std::nullopt); };
    };
    ControllerHarness h(options);
    h.run(h.readNotificationAuth(QStringLiteral("start")));
    h.run(h.readNotificationAuth(QStringLiteral("focus")));
    h.run(h.maybeAskNotificationAuth());
    EXPECT_EQ(h.logTexts().filter(QStringLiteral("notify_auth")),
              (QStringList{QStringLiteral("notify_auth start: плагин не ответил"),
                           QStringLiteral("notify_auth ask: плагин не ответил")}));
    EXPECT_FALSE(h->notificationsBlocked());

    // The answer event sets the state too.
    NotificationAuthAnswer answer;
    answer.auth = authOf(QStringLiteral("denied"));
    h.onNotificationAuthAnswer(answer);
    EXPECT_TRUE(h->notificationsBlocked());
    EXPECT_TRUE(h.logged(QStringLiteral("notify_auth answer: ") + answer.wire()));
}
