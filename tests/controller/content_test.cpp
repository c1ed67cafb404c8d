// The controller's side of the content documents: the request environment,
// the refetch a heartbeat revision asks for, the guarded link opener, the
// direct "site" link and dismissal by state key.
#include "support/content_reply.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "tarnwick/build_settings.h"

#include <gtest/gtest.h>

namespace {

const QString kDevice = QStringLiteral("d").repeated(64);

// The harness with the link opener answering `opens`; every URL it is asked to open, in order.
struct Opener {
    QStringList asked;
    bool opens = true;

    ControllerHarness::Options options()
    {
        ControllerHarness::Options o;
        o.ports = [this](AppControllerPorts& p) {
            p.openUrlPort = [this](QString url) {
                asked << url;
                return AppControllerPorts::answer(opens);
            };
        };
        return o;
    }
};

int contentFetches(const ControllerHarness& h)
{
    int n = 0;
    for (const auto& call : h.apiCalls)
        n += call.url.path() == QLatin1String("/app/v1/content");
    return n;
}

HeartbeatSubRevChange revision(qint64 now, std::optional<qint64> before)
{
    return HeartbeatSubRevChange{now, before, QStringLiteral("пульс")};
}

}  // namespace

TEST(ContentController, TheEnvironmentNamesLanguageAccountStateAndIdentity)
{
    ControllerHarness h;
    EXPECT_EQ(h.contentEnv(), (Json{{"lang", "ru"}, {"ver", "0.1.10"}, {"sub", "none"}, {"token", nullptr},
                                     {"hwid", nullptr}}));

    h->setLanguage(AppLanguage::en);
    h.useDeviceId(kDevice);
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    const std::pair<AccountStatus, const char*> states[] = {{AccountStatus::trial, "trial"},
                                                           {AccountStatus::active, "active"},
                                                           {AccountStatus::expired, "expired"},
                                                           {AccountStatus::disabled, "disabled"}};
    for (const auto& [status, word] : states) {
        AccountInfo account;
        account.status = status;
        rereadAccount(h, account);
        const Json env = h.contentEnv();
        EXPECT_EQ(env, (Json{{"lang", "en"}, {"ver", "0.1.10"}, {"sub", word}, {"token", "tok"},
                             {"hwid", kDevice.toStdString()}}));
        // What the content service sends is this environment.
        const ContentEnv sent = contentEnvOf(env);
        EXPECT_EQ(sent.sub, word);
        EXPECT_EQ(sent.token, "tok");
    }
}

TEST(ContentController, AHeartbeatRevisionRefetchesUnlessTheCacheHoldsItAtStart)
{
    ControllerHarness h;
    ASSERT_TRUE(adoptContentReply(h, QStringLiteral(R"({"rev":7})")));

    // The first revision of the run equal to the cached one: nothing.
    h.onContentRevChanged(revision(7, std::nullopt));
    h.drain();
    EXPECT_EQ(contentFetches(h), 0);
    EXPECT_FALSE(h.logTexts().join('\n').contains("contentRev"));

    // A later change of it refetches past the time-to-live.
    h.onContentRevChanged(revision(8, 7));
    h.drain();
    EXPECT_TRUE(h.logged("content: contentRev 7 → 8 (кэш rev=7) — перечитываю мимо TTL"));
    EXPECT_EQ(contentFetches(h), 1);
}

TEST(ContentController, AFirstRevisionOtherThanTheCachedOneRefetches)
{
    ControllerHarness h;
    h.onContentRevChanged(revision(3, std::nullopt));
    h.drain();
    EXPECT_TRUE(h.logged("content: contentRev — → 3 (кэш rev=0) — перечитываю мимо TTL"));
    EXPECT_EQ(contentFetches(h), 1);
}

TEST(ContentController, TheHeartbeatsContentRevisionReachesTheRefetchAsTheControllerWiresIt)
{
    ControllerHarness h;
    ASSERT_TRUE(adoptContentReply(h, QStringLiteral(R"({"rev":7})")));
    h.heartbeat().noteContentRev(7, QStringLiteral("пульс"));
    h.drain();
    EXPECT_EQ(contentFetches(h), 0);
    h.heartbeat().noteContentRev(8, QStringLiteral("пульс"));
    h.drain();
    EXPECT_EQ(contentFetches(h), 1);
}

// The documents held were fetched in Russian: switching to English fetches
// them again at once, in English, instead of showing the Russian ones until
// their time-to-live ends; choosing the language they are in asks nothing.
TEST(ContentController, ALanguageSwitchFetchesTheDocumentsInTheNewLanguage)
{
    ControllerHarness h;
    ContentCacheEntry entry;
    entry.rev = 5;
    entry.fetchedAt = h.clock.wall()();
    entry.body = QStringLiteral(R"({"rev":5,"docs":{}})");
    entry.bucket = contentEnvOf(h.contentEnv()).bucket(QString::fromLatin1(build_settings::kPlatformTag));
    h.run(h.storage->write(QStringLiteral("content"), encodeContentCache(entry)));
    h.run(h->content().start());
    const auto turn = [&] {
        h.advance(Millis(0));
        h.drain();
    };
    turn();
    ASSERT_EQ(contentFetches(h), 0);

    h->setLanguage(AppLanguage::ru);
    turn();
    EXPECT_EQ(contentFetches(h), 0);

    h->setLanguage(AppLanguage::en);
    turn();
    ASSERT_EQ(contentFetches(h), 1);
    EXPECT_TRUE(h.apiCalls.back().url.query().endsWith(QStringLiteral("lang=en")));
}

TEST(ContentController, OnlyAllowedLinksReachTheBrowser)
{
    struct Case {
        const char* url;
        bool opens;           // what the browser hand-off answers
        bool result;
        const char* line;
    };
    const Case cases[] = {
        {"https://t.me/tarnwick", true, true, "content link launched: t.me"},
        {"https://t.me/help", false, false, "content link launch failed: t.me"},
        {"http://t.me/tarnwick", true, false, "content link blocked: t.me"},
        {"https://user@t.me/tarnwick", true, false, "content link blocked: t.me"},
        {"https://t.me:8443/tarnwick", true, false, "content link blocked: t.me"},
        {"https://evil.example/t.me", true, false, "content link blocked: evil.example"},
        {"not a link", true, false, "content link blocked: ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Opener opener;
        opener.opens = c.opens;
        ControllerHarness h(opener.options());
        EXPECT_EQ(h.run(h->openContentUrl(QString::fromUtf8(c.url))), c.result);
        EXPECT_TRUE(h.logged(QString::fromUtf8(c.line))) << h.logTexts().join('\n').toStdString();
        const bool allowed = QString::fromUtf8(c.line).contains("launch");
        EXPECT_EQ(opener.asked, allowed ? QStringList{QString::fromUtf8(c.url)} : QStringList{});
    }
}

TEST(ContentController, ASiteDocumentOfOneLinkOpensDirectly)
{
    const QString link = QStringLiteral(
        R"({"kind":"button","label":"Site","action":"open_url","url":"https://t.me/tarnwick"})");
    for (const bool single : {true, false}) {
        SCOPED_TRACE(single);
        Opener opener;
        ControllerHarness h(opener.options());
        const QString blocks = single ? QStringLiteral("[") + link + QStringLiteral("]")
                                      : QStringLiteral("[") + link + QStringLiteral(R"(,{"kind":"text","text":"More"}])");
        ASSERT_TRUE(adoptContentReply(h, QStringLiteral(R"({"rev":1,"docs":{"site":{"id":1,"blocks":)") +
                                                blocks + QStringLiteral("}}}")));
        h->openSiteDirect();
        h.drain();
        const QList<TelemetryEvent> clicks = h.events(TelemetryEventType::uiClick);
        if (single) {
            EXPECT_EQ(opener.asked, QStringList{"https://t.me/tarnwick"});
            ASSERT_EQ(clicks.size(), 1);
            EXPECT_EQ(*clicks[0].data, (Json{{"button", "site_open_url"}, {"screen", "screen_site"}}));
        } else {
            EXPECT_TRUE(opener.asked.isEmpty());
            EXPECT_TRUE(clicks.isEmpty());
        }
    }
}

TEST(ContentController, DismissalKeepsTheFortyNewestKeys)
{
    ControllerHarness h;
    for (int i = 1; i <= 41; ++i) {
        ContentDoc doc;
        doc.id = QStringLiteral("d:%1").arg(i);
        doc.ver = 2;
        h->dismissContent(doc);
        h->dismissContent(doc);   // twice: one key
    }
    h.drain();
    const Json settings = h.noticeSettings();
    QStringList kept;
    for (const Json& key : settings["contentDismissed"])
        kept << QString::fromStdString(key.get<std::string>());
    ASSERT_EQ(kept.size(), 40);
    EXPECT_EQ(kept.first(), "d:2:2");
    EXPECT_EQ(kept.last(), "d:41:2");

    ContentDoc newer;
    newer.id = QStringLiteral("d:41");
    newer.ver = 3;
    EXPECT_FALSE(h->isContentDismissed(newer)) << "a new version shows again";
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["contentDismissed"].size(), 40u);
}

TEST(ContentController, SlotGettersPaywallBlocksAndTheOpenedScreen)
{
    ControllerHarness h;
    h.activateTelemetry();
    ASSERT_TRUE(adoptContentReply(h, QStringLiteral(
        R"({"rev":1,"docs":{"tg":{"id":7,"title":"Telegram","blocks":[{"kind":"text","text":"Hi"}]},)"
        R"("paywall":{"id":8,"title":"Pay","blocks":[{"kind":"future_block"}]}}})")));
    EXPECT_TRUE(h->tgTabVisible());
    EXPECT_EQ(h->tgTabTitle(), "Telegram");
    EXPECT_FALSE(h->siteVisible());
    EXPECT_FALSE(h->device2Visible());
    EXPECT_TRUE(h->serverDoc(QStringLiteral("tg")).has_value());
    EXPECT_FALSE(h->paywallDoc().has_value()) << "a title without blocks is no paywall text";

    h->noteServerDocOpened(QStringLiteral("device2"));
    h->noteTgScreenOpened();
    h->noteServerDocAction(QStringLiteral("device2"), ContentAction::copyKey);
    const QList<TelemetryEvent> screens = h.events(TelemetryEventType::uiScreen);
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0].data->at("screen"), "screen_device2");
    EXPECT_EQ(screens[1].data->at("screen"), "tg");
    const QList<TelemetryEvent> clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(*clicks[0].data, (Json{{"button", "device2_copy_key"}, {"screen", "screen_device2"}}));
}
