// The counters of the heartbeat and the push link: the support toast and
// dot, the one toast per answer, the skip line's telemetry pace, the dot
// after a restart, and the home screen's subscription notice.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/session_seed.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace controller_pulse_notices_test {

struct Toasts {
    QStringList titles;
    QStringList bodies;
    int flashes = 0;
    int flashStops = 0;
};

QCoro::Task<SystemToastResult> shownToast()
{
    co_return SystemToastResult{true};
}

QCoro::Task<TaskbarFlashResult> flashAnswer()
{
    co_return TaskbarFlashResult{true, QString()};
}

QCoro::Task<> flashStopped()
{
    co_return;
}

QCoro::Task<bool> focusAnswer(bool focused)
{
    co_return focused;
}

ControllerHarness::Options recording(const std::shared_ptr<Toasts>& toasts, const std::shared_ptr<bool>& focused)
{
    ControllerHarness::Options options;
    options.ports = [toasts, focused](AppControllerPorts& ports) {
        ports.showSystemToastPort = [toasts](QString title, QString body, std::function<void()>) {
            toasts->titles << title;
            toasts->bodies << body;
            return shownToast();
        };
        ports.flashTaskbarPort = [toasts] {
            ++toasts->flashes;
            return flashAnswer();
        };
        ports.stopTaskbarFlashPort = [toasts] {
            ++toasts->flashStops;
            return flashStopped();
        };
        ports.isWindowFocusedPort = [focused] { return focusAnswer(*focused); };
    };
    return options;
}

HeartbeatNotices counters(std::optional<qint64> unread, std::optional<qint64> lastId,
                          std::optional<QString> preview = std::nullopt)
{
    HeartbeatNotices n;
    n.supportUnread = unread;
    n.supportLastMessageId = lastId;
    n.supportPreview = std::move(preview);
    return n;
}

struct PulseNotices : ::testing::Test {
    std::shared_ptr<Toasts> toasts = std::make_shared<Toasts>();
    std::shared_ptr<bool> focused = std::make_shared<bool>(false);
    ControllerHarness h{recording(toasts, focused)};

    void SetUp() override { h.ensureSettingsRestored(); }
    void answer(const HeartbeatNotices& n, const QString& source = QStringLiteral("пульс"))
    {
        h->handlePulseNotices(n, source);
        h.drain();
    }
    qsizetype logCount(const QString& text) const { return h.logTexts().count(text); }
    qsizetype sentCount(const QString& text)
    {
        qsizetype n = 0;
        for (const TelemetryEvent& e : h.events(TelemetryEventType::appLog))
            n += e.message == text ? 1 : 0;
        return n;
    }
};

}  // namespace controller_pulse_notices_test

TEST_F(PulseNotices, AReplyWhileTheChatIsReadWithFocusGivesNeitherDotNorToast)
{
    h->setSupportScreenVisible(true);
    *focused = true;
    answer(counters(1, 5));
    EXPECT_TRUE(toasts->titles.isEmpty());
    EXPECT_FALSE(h->supportUnread());
    EXPECT_TRUE(h.logged(QStringLiteral("notices: человек читает чат — ни бейджа, ни тоста не нужно")));
    EXPECT_EQ(h->supportLastMessageId(), std::optional<qint64>(5));
}

TEST_F(PulseNotices, AReplyInTheBackgroundLightsTheDotAndToastsOnce)
{
    answer(counters(1, 5, QStringLiteral("Здравствуйте!")), QStringLiteral("сокет"));
    EXPECT_TRUE(h->supportUnread());
    ASSERT_EQ(toasts->titles.size(), 1);
    EXPECT_EQ(toasts->titles[0], QStringLiteral("Ответ поддержки"));
    EXPECT_EQ(toasts->bodies[0], QStringLiteral("Здравствуйте!"));
    EXPECT_EQ(toasts->flashes, 1);
    EXPECT_TRUE(h.logged(QStringLiteral("notices: показываю тост поддержки (повод: новый ответ #5, пришёл сокетом)")));
    EXPECT_TRUE(h.logged(QStringLiteral("notices: мигание кнопки — запрошено")));

    // The same counters: no second toast; the skip line reaches telemetry once per 900 s.
    const QString skip = QStringLiteral("notices: тоста поддержки нет — про ответ #5 уже уведомляли");
    answer(counters(1, 5));
    answer(counters(1, 5));
    h.advance(899s);
    answer(counters(1, 5));
    EXPECT_EQ(sentCount(skip), 1);
    h.advance(1s);
    answer(counters(1, 5));
    EXPECT_EQ(toasts->titles.size(), 1);
    EXPECT_EQ(logCount(skip), 4);
    EXPECT_EQ(sentCount(skip), 2);
}

TEST_F(PulseNotices, ACountThatGrowsWithoutAnIdToastsWithTheStandardBody)
{
    answer(counters(2, std::nullopt));
    ASSERT_EQ(toasts->bodies.size(), 1);
    EXPECT_EQ(toasts->bodies[0], QStringLiteral("Откройте чат, чтобы прочитать ответ"));
    EXPECT_TRUE(h.logged(QStringLiteral("notices: показываю тост поддержки (повод: рост счётчика)")));
    answer(counters(1, std::nullopt));
    EXPECT_EQ(toasts->bodies.size(), 1);
    EXPECT_TRUE(h.logged(QStringLiteral("notices: тоста поддержки нет — счётчик не вырос (2 → 1)")));
}

TEST_F(PulseNotices, SupportAndOfferInOneAnswerToastOnlySupportTheOfferFollows)
{
    HeartbeatNotices both = counters(1, 5);
    both.offerPending = true;
    both.offerCampaignId = QStringLiteral("c1");
    answer(both);
    ASSERT_EQ(toasts->titles.size(), 1);
    EXPECT_EQ(toasts->titles[0], QStringLiteral("Ответ поддержки"));
    // The held-back campaign is not remembered as toasted in what the settings keep.
    EXPECT_EQ(h.noticeSettings()["sysToasts"]["offerCampaigns"], Json::array());
    EXPECT_TRUE(h.logged(QStringLiteral(
        "notices: тост акции отложен до следующего пульса — в этом ударе уже показан тост поддержки")));

    answer(both);
    ASSERT_EQ(toasts->titles.size(), 2);
    EXPECT_EQ(toasts->titles[1], QStringLiteral("Для вас есть предложение"));
    EXPECT_TRUE(h.logged(QStringLiteral("notices: показываю тост акции (кампания c1, режим once_per_campaign)")));
    answer(both);
    EXPECT_EQ(toasts->titles.size(), 2);
}

TEST_F(PulseNotices, AfterARestartTheDotIsLitWithoutAToast)
{
    // What the earlier run notified, as the settings brought it back.
    h.restoreNoticeSettings({{"sysToasts", {{"supportUnread", 1}, {"supportNotifiedId", 5}}}});
    answer(counters(1, 5));
    EXPECT_TRUE(toasts->titles.isEmpty());
    EXPECT_TRUE(h->supportUnread());
    EXPECT_TRUE(h.logged(QStringLiteral(
        "notices: непрочитанный ответ оператора #5 — точка на «Поддержке» включена без тоста (ответ не новый)")));

    // Read, then the same counters again: the dot stays off.
    h->clearSupportUnread();
    answer(counters(1, 5));
    EXPECT_FALSE(h->supportUnread());
}

TEST_F(PulseNotices, ClearingTheDotEndsTheDockFlashOnce)
{
    h->markSupportUnread();
    h->clearSupportUnread();
    h.drain();
    EXPECT_FALSE(h->supportUnread());
    EXPECT_EQ(toasts->flashStops, 1);
    h->clearSupportUnread();
    h.drain();
    EXPECT_EQ(toasts->flashStops, 1);
}

// ---- the home screen's notice ----------------------------------------------------------------

TEST(HomeSubNotice, EndedNoticesGiveWayToTheAccessBlock)
{
    struct Case {
        const char* name;
        std::optional<ServiceNoticeKind> kind;   // none: no notice heard
        std::optional<AccountStatus> status;
        std::optional<SubscriptionBlockKind> block;
        bool shown;
    };
    const Case cases[] = {
        {"nothing heard", std::nullopt, AccountStatus::active, std::nullopt, false},
        {"expiring", ServiceNoticeKind::subscriptionExpiring, AccountStatus::expired, SubscriptionBlockKind::expired,
         true},
        {"ended, account active", ServiceNoticeKind::subscriptionEnded, AccountStatus::active, std::nullopt, true},
        {"ended, no account yet", ServiceNoticeKind::subscriptionEnded, std::nullopt, std::nullopt, true},
        {"ended, account expired", ServiceNoticeKind::subscriptionEnded, AccountStatus::expired, std::nullopt, false},
        {"ended, account disabled", ServiceNoticeKind::subscriptionEnded, AccountStatus::disabled, std::nullopt,
         false},
        {"ended, block expired", ServiceNoticeKind::subscriptionEnded, AccountStatus::active,
         SubscriptionBlockKind::expired, false},
        {"ended, block trial ended", ServiceNoticeKind::subscriptionEnded, AccountStatus::trial,
         SubscriptionBlockKind::trialEnded, false},
        {"ended, block denied", ServiceNoticeKind::subscriptionEnded, AccountStatus::active,
         SubscriptionBlockKind::denied, false},
        {"ended, device limit", ServiceNoticeKind::subscriptionEnded, AccountStatus::active,
         SubscriptionBlockKind::deviceLimit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        const QDateTime now = h.clock.wall()();
        if (c.status) {
            AccountInfo info;
            info.status = *c.status;
            rereadAccount(h, info);
        }
        if (c.block)
            blockSubscription(h, *c.block);
        ServiceNotice notice;
        if (c.kind) {
            notice.id = QStringLiteral("n1");
            notice.kind = *c.kind;
            notice.createdAt = now.addDays(-1);
            notice.accessUntil = *c.kind == ServiceNoticeKind::subscriptionEnded ? now.addSecs(-3'600) : now.addDays(2);
            h.rememberSubNotice(notice);
        }
        const std::optional<ServiceNotice> shown = h->homeSubNotice();
        EXPECT_EQ(shown.has_value(), c.shown);
        if (shown) {
            EXPECT_EQ(*shown, notice);
        }
    }
}
