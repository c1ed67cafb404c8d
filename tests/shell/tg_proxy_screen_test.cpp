// The Telegram tab offscreen over the controller harness: the "tg" document
// sorted around the add button, and the status card of the real add with
// the Telegram ports scripted.
#include "support/account_states.h"
#include "support/subscription_blocks.h"
#include "support/content_reply.h"
#include "support/glyph_ink.h"
#include "device_pages_fixture.h"

#include "core/one_shot_signal.h"
#include "platform/telegram_socks_io.h"
#include "support/telegram_ports_turn.h"
#include "support/test_links.h"
#include "ui/format.h"
#include "ui/screens/tg_proxy_screen.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/text_label.h"

#include <QImage>
#include <QLabel>

using namespace device_pages;
using namespace std::chrono_literals;

inline namespace shell_tg_proxy_screen_test {

QCoro::Task<bool> heldAnswer(std::shared_ptr<OneShotSignal> gate, bool value)
{
    co_await gate->wait();
    co_return value;
}

ContentBlockPtr calloutBlock(const char* id)
{
    auto block = std::make_shared<ContentCalloutBlock>();
    block->id = QString::fromLatin1(id);
    return block;
}

ContentBlockPtr textBlock(const char* id)
{
    auto block = std::make_shared<ContentTextBlock>();
    block->id = QString::fromLatin1(id);
    return block;
}

class TgTabTest : public DevicePagesTest {
protected:
    TgProxyScreen* open() { return show(new TgProxyScreen(h.controller(), true)); }
    QString busyText() const
    {
        auto* label = find<TextLabel>("tg_add_busy_text");
        return label ? label->text() : QString();
    }
    QWidget* card() const { return find("tg_status_card"); }
    QString cardText(const char* what) const { return card() ? card()->property(what).toString() : QString(); }
    // The texts the status card shows on screen.
    QString cardDrawn() const
    {
        QStringList out;
        if (card())
            for (TextLabel* label : card()->findChildren<TextLabel*>())
                if (label->isVisible())
                    out << label->text();
        return out.join(u'\n');
    }
    Strings s() { return Strings(h->language()); }
    // Presses the add button and lets the add run to its end, the fake clock
    // moving from timer to timer while it waits.
    void pressAdd(TgProxyScreen* page)
    {
        device_pages::click(find("tg_add_button"));
        for (int step = 0; step < 10'000 && page->adding(); ++step) {
            h.drain();
            if (!page->adding())
                break;
            const std::optional<Millis> due = h.clock.nextDue();
            if (!due)
                break;
            h.clock.advanceStepwise(*due);
        }
        EXPECT_FALSE(page->adding()) << "the add ends";
        settle();
    }
};

}  // namespace shell_tg_proxy_screen_test

TEST(TgProxyScreenParts, FixCalloutsShowOnlyWithTheNotice)
{
    const QList<ContentBlockPtr> blocks{textBlock("a"), calloutBlock("fix"), calloutBlock("other"), textBlock("fix")};
    const auto ids = [](const QList<ContentBlockPtr>& list) {
        QStringList out;
        for (const ContentBlockPtr& b : list)
            out << b->id;
        return out;
    };
    EXPECT_EQ(ids(TgProxyScreen::visibleBlocks(blocks, false)), (QStringList{"a", "other", "fix"}));
    EXPECT_EQ(ids(TgProxyScreen::visibleBlocks(blocks, true)), (QStringList{"a", "fix", "other", "fix"}));
}

TEST_F(TgTabTest, WithoutADocumentOnlyTheHeadingShows)
{
    open();
    auto* title = find<TextLabel>("tg_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), s().get("tg_title"));
    EXPECT_NE(find("tg_lead"), nullptr);
    EXPECT_EQ(find("tg_add_button"), nullptr);
    EXPECT_EQ(screens(), QStringList{"tg"});
}

TEST_F(TgTabTest, WithoutAnAddButtonThereIsNoIntroAndTheTextStaysInTheRest)
{
    setDoc("tg", Json::array({lead("Lead"), text("Words"), button("Plans", "open_plans")}), QStringLiteral("TG"));
    open();
    EXPECT_EQ(find<TextLabel>("tg_title")->text(), "TG");
    EXPECT_EQ(find("tg_add_button"), nullptr);
    EXPECT_EQ(find("tg_intro"), nullptr);
    EXPECT_EQ(findAll("tg_fine").size(), 1);
    EXPECT_EQ(findAll<ContentBlocksView>("tg_rest").size(), 1);
    EXPECT_EQ(card(), nullptr);
}

TEST_F(TgTabTest, ATitleBeforeTheAddButtonIsTheIntroAndASecondAddButtonStaysInTheRest)
{
    setDoc("tg", Json::array({title("Set it up"), text("Before"), button("Add", "tg_add_proxy"), steps({"One", "Two"}),
                              callout("note", "Mind this"), button("Add again", "tg_add_proxy")}));
    open();
    auto* intro = find("tg_intro");
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->findChild<TextLabel*>()->text(), "Set it up");
    EXPECT_EQ(labels("tg_add_button"), QStringList{"Add"});
    EXPECT_NE(find("tg_steps"), nullptr);
    EXPECT_NE(find("tg_callouts"), nullptr);
    // "Before" is fine print; the second add button is drawn by the blocks view and adds too.
    EXPECT_EQ(findAll("tg_fine").size(), 1);
    auto* rest = find<ContentBlocksView>("tg_rest");
    ASSERT_NE(rest, nullptr);
    auto* again = rest->findChild<QAbstractButton*>();
    ASSERT_NE(again, nullptr);
    again->click();
    settle();
    EXPECT_TRUE(clicks().contains("tg_add_click@tg"));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(cardText("title"), s().get("tg_add_no_telegram"));
}

TEST_F(TgTabTest, FixCalloutsFollowTheNoticeFlag)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy"), callout("fix", "Telegram goes around")}));
    open();
    EXPECT_EQ(find("tg_callouts"), nullptr) << "the flag is false while not connected";
}

TEST_F(TgTabTest, EachOutcomeGivesItsCard)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy")}));
    auto* page = open();
    // Without Telegram: neutral, no port, and no word of a VPN failure: the add
    // stopped before it would connect.
    pressAdd(page);
    EXPECT_EQ(cardText("title"), s().get("tg_add_no_telegram"));
    EXPECT_EQ(cardText("tone"), "G2Tone.neutral");
    EXPECT_EQ(cardText("body"), QString());
    EXPECT_TRUE(cardDrawn().contains(s().get("tg_add_no_telegram")));
    EXPECT_FALSE(cardDrawn().contains(s().fill("tg_add_vpn_failed", "reason", QString()).trimmed()));
    EXPECT_FALSE(page->adding());

    // Connected: success, the settings line, then the manual line with the port and the login.
    h.ensureSettingsRestored();
    h.subscribe({kLinkA});
    h.markConnected();
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    h.autostartSwitchOk = true;
    pressAdd(page);
    const int port = h->telegramSocksPort();
    ASSERT_GT(port, 0);
    const SocksCredentials login = *h->telegramSocksCredentials();
    EXPECT_EQ(cardText("title"), s().get("tg_add_done"));
    EXPECT_EQ(cardText("tone"), "G2Tone.success");
    const QString manual = s().fillAll("tg_add_manual", {{"port", port}, {"user", login.username}, {"pass", login.password}});
    EXPECT_EQ(cardText("body"), s().get("tg_add_settings_on") + "\n" + manual);
    EXPECT_TRUE(manual.contains(login.username) && manual.contains(login.password) &&
                manual.contains(QString::number(port)));
    for (const QString& line : h.logTexts())
        EXPECT_FALSE(line.contains(login.password)) << line.toStdString();
}

TEST_F(TgTabTest, OpenedAfterAFailedConnectLeadsWithTheReason)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy")}));
    h.subscribe({kLinkA});
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    h.autostartSwitchOk = true;
    h.connectGateAnswer = false;
    auto* page = open();
    pressAdd(page);
    EXPECT_EQ(cardText("title"), s().get("tg_add_done_no_vpn"));
    EXPECT_EQ(cardText("tone"), "G2Tone.neutral");
    const QString reason = asSentence(h->signInNotice().value_or(h->connectFailureText()));
    const QStringList lines = cardText("body").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], s().fill("tg_add_vpn_failed", "reason", reason));
    EXPECT_TRUE(cardDrawn().contains(lines[0]));   // a connect was tried: its failure is told
    EXPECT_EQ(lines[1], s().get("tg_add_settings_on"));
    ASSERT_GT(h->telegramSocksPort(), 0);
    EXPECT_TRUE(lines[2].contains(QString::number(h->telegramSocksPort())));
}

// Signed out with no session, the add opens Telegram without trying the VPN:
// the card says the VPN is off, but no connect failure the user never asked for.
TEST_F(TgTabTest, OpenedWithoutAConnectTellsNoConnectFailure)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy")}));
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    h.autostartSwitchOk = true;
    restoreBarrier(h);
    auto* page = open();
    pressAdd(page);
    EXPECT_EQ(cardText("title"), s().get("tg_add_done_no_vpn"));
    const QStringList lines = cardText("body").split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], s().get("tg_add_settings_on"));
    // No drawn line begins like the failure line or carries a connect failure's reason.
    const QString failed = s().fill("tg_add_vpn_failed", "reason", QString()).trimmed();
    for (const QString& line : cardDrawn().split(u'\n')) {
        EXPECT_FALSE(line.startsWith(failed)) << line.toStdString();
        EXPECT_FALSE(line.contains(h->connectFailureText())) << line.toStdString();
    }
}

// The questions under the steps: the heading's drawn text stands in the
// middle of the column, over the centred row of its buttons.
TEST_F(TgTabTest, TheHeadingOfTheFurtherQuestionsStandsCentredOverItsButtons)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy"), steps({"One", "Two"}), title("More questions"),
                              button("Ask support", "open_support"), button("On the site", "open_url", false,
                                                                            allowedUrl("/faq"))}));
    auto* page = open();
    auto* rest = find("tg_rest");
    ASSERT_NE(rest, nullptr);
    QLabel* heading = nullptr;
    for (QLabel* label : rest->findChildren<QLabel*>())
        if (label->text() == "More questions")
            heading = label;
    QWidget* actions = nullptr;
    for (QWidget* w : rest->findChildren<QWidget*>())
        if (w->property("contentKind").toString() == "actions")
            actions = w;
    ASSERT_TRUE(heading && actions);
    const QImage image = page->grab().toImage();
    const QRect box(heading->mapTo(page, QPoint()), heading->size());
    const auto [left, right] = drawnColumns(image, box, box.topLeft(), 60);
    ASSERT_GE(left, 0) << "the heading is drawn";
    const double column = QRect(rest->mapTo(page, QPoint()), rest->size()).center().x();
    EXPECT_NEAR((left + right) / 2.0, column, 3.0);
    EXPECT_NEAR(QRect(actions->mapTo(page, QPoint()), actions->size()).center().x(), column, 2.0);
}

// The callout's box is drawn across the page's column, edge to edge with the
// steps card under it, not hugging its text at the column's start edge.
TEST_F(TgTabTest, TheCalloutBoxSpansItsColumnLikeTheCardsAroundIt)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy"), callout("note", "Mind this"), steps({"One", "Two"})}));
    auto* page = open();
    QWidget* callouts = find("tg_callouts");
    QWidget* steps = find("tg_steps");
    ASSERT_TRUE(callouts && steps);
    QWidget* box = nullptr;
    for (QWidget* w : callouts->findChildren<QWidget*>())
        if (w->property("contentKind").toString() == "callout")
            box = w;
    ASSERT_NE(box, nullptr);
    const QImage image = page->grab().toImage();
    const QRect stepsBox(steps->mapTo(page, QPoint()), steps->size());
    const QRect calloutBox(box->mapTo(page, QPoint()), box->size());
    // Read from the drawing: the callout's fill against the page ground beside it.
    const QRect row(stepsBox.left() - 8, calloutBox.top(), stepsBox.width() + 16, calloutBox.height());
    const auto [left, right] = drawnColumns(image, row, row.topLeft(), 6);
    ASSERT_GE(left, 0) << "the callout is drawn";
    EXPECT_NEAR(left, stepsBox.left(), 2);
    EXPECT_NEAR(right, stepsBox.right(), 2);
}

TEST_F(TgTabTest, AnAddDroppedForThePaywallShowsNoCard)
{
    setDoc("tg", Json::array({button("Add", "tg_add_proxy")}));
    h.subscribe({kLinkA});
    h.telegramInstalled = true;
    h.telegramLinkOpens = true;
    h.connectGateAnswer = false;
    blockSubscription(h, SubscriptionBlockKind::trialDisabled);
    auto* page = open();
    pressAdd(page);
    EXPECT_FALSE(h.logTexts().filter(QStringLiteral("tg_proxy_add_dropped reason=paywall")).isEmpty());
    EXPECT_EQ(card(), nullptr);
}

TEST(TgProxyScreenHeld, WhileAddingTheButtonWaitsAndTheLineNamesTheStep)
{
    auto gate = std::make_shared<OneShotSignal>();
    auto installed = std::make_shared<bool>(false);
    ControllerHarness::Options options;
    options.ports = [gate, installed](AppControllerPorts& p) {
        p.telegramDesktopInstalledPort = [gate, installed] { return heldAnswer(gate, *installed); };
    };
    ControllerHarness h(options);
    const auto flush = [&h] {
        h.drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    {
        TgProxyScreen page(h.controller(), true);
        page.resize(800, 700);
        page.show();
        ASSERT_TRUE(adoptContentReply(h, QString::fromStdString(
            Json{{"rev", 1}, {"docs", {{"tg", {{"id", "tg"}, {"ver", 1}, {"blocks", Json::array({button("Add", "tg_add_proxy")})}}}}}}
                .dump())));
        h->notifyListeners();
        flush();
        auto* add = page.findChild<KitButton*>("tg_add_button");
        ASSERT_NE(add, nullptr);
        add->click();
        flush();
        EXPECT_TRUE(page.adding());
        const Strings s(h->language());
        const auto busy = [&page] {
            auto* label = page.findChild<TextLabel*>("tg_add_busy_text");
            return label ? label->text() : QString();
        };
        EXPECT_EQ(busy(), s.get("tg_add_opening"));
        auto* disabled = page.findChild<KitButton*>("tg_add_button");
        ASSERT_NE(disabled, nullptr);
        EXPECT_FALSE(disabled->isEnabled());
        gate->fire();
        flush();
        flush();
        EXPECT_FALSE(page.adding());
        auto* card = page.findChild<QWidget*>("tg_status_card");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->property("title").toString(), s.get("tg_add_no_telegram"));

        // With Telegram there and the VPN down, the set-up connects first and the line says so.
        TelegramPortsTurn portsTurn;
        *installed = true;
        h.autostartSwitchOk = true;
        h.connectGateHold = std::make_shared<OneShotSignal>();
        page.findChild<KitButton*>("tg_add_button")->click();
        flush();
        EXPECT_TRUE(page.adding());
        EXPECT_EQ(busy(), s.get("tg_add_connecting"));
        h.connectGateAnswer = false;
        h.connectGateHold->fire();
        flush();
        h.advance(1s);
        flush();
        EXPECT_FALSE(page.adding());
    }
}
