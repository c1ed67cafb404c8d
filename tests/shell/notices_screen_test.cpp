// The notices screen offscreen over the harness: new and earlier groups that
// keep what was unread at the opening, the empty state, the actions and the
// document actions, dismissal, the badges and the ages; and the home
// header's bell that opens it.
#include "support/content_reply.h"
#include "support/raise_count.h"
#include "support/fill_recorder.h"
#include "support/session_seed.h"
#include "shell/home_fixture.h"
#include "ui/content/content_store.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/notices_screen.h"
#include "ui/widgets/bell_button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <gtest/gtest.h>

inline namespace shell_notices_screen_test {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

struct ScreenFixture {
    ControllerHarness h;
    QWidget home;
    RouteStack* stack;
    QWidget window;

    ScreenFixture()
    {
        h.ensureSettingsRestored();
        stack = new RouteStack(new QWidget, &window);
        window.resize(900, 700);
        stack->resize(900, 700);
        window.show();
    }
    void trialEnding()
    {
        AccountInfo a;
        a.status = AccountStatus::trial;
        a.daysLeft = 1;
        a.accountId = QStringLiteral("acc");
        a.expiry = h.clock.wall()().addDays(1);
        rereadAccount(h, a);
    }
    NoticesScreen* open()
    {
        auto* screen = new NoticesScreen(h.controller(), nullptr, h.clock.wall());
        stack->push(new DetailRoute(h->strings().get("back"), screen, stack));
        settle();
        return screen;
    }
    // The card ids listed, top to bottom, under the new group's label or
    // under the earlier one's (with no new cards, the list has no labels and
    // every card is an earlier one).
    QStringList tilesUnder(NoticesScreen* screen, bool fresh)
    {
        QStringList ids;
        auto* cards = screen->findChild<QWidget*>(QStringLiteral("notices_cards"));
        if (!cards || !cards->layout())
            return ids;
        bool inFresh = false;
        for (int i = 0; i < cards->layout()->count(); ++i) {
            QWidget* w = cards->layout()->itemAt(i)->widget();
            if (!w)
                continue;
            if (w->objectName() == QLatin1String("notices_group_new"))
                inFresh = true;
            else if (w->objectName() == QLatin1String("notices_group_earlier"))
                inFresh = false;
            else if (w->objectName().startsWith(QLatin1String("notice_")) && inFresh == fresh)
                ids << w->objectName().mid(int(qstrlen("notice_")));
        }
        return ids;
    }
};

template <class T = QWidget>
T* child(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

}  // namespace shell_notices_screen_test

TEST(NoticesScreenView, UnreadCardsStayNewWhileOpenAndAreEarlierWhenReopened)
{
    ScreenFixture f;
    f.h->hasUnreadNotices();   // the first look: nothing unread
    f.trialEnding();
    f.h->markSupportUnread();
    ASSERT_TRUE(f.h->hasUnreadNotices());
    NoticesScreen* screen = f.open();
    const QList<NoticeCard> cards = f.h->notices();
    ASSERT_EQ(cards.size(), 2);
    // markNoticesSeen ran after the first frame; the cards are still new.
    for (const NoticeCard& c : cards)
        EXPECT_TRUE(f.h->isNoticeRead(c.id));
    EXPECT_TRUE(child(screen, "notices_group_new"));
    EXPECT_FALSE(child(screen, "notices_group_earlier"));
    for (const NoticeCard& c : cards) {
        QWidget* tile = child(screen, "notice_" + c.id);
        ASSERT_TRUE(tile) << c.id.toStdString();
        EXPECT_TRUE(child(tile, "notice_new_dot"));
    }
    EXPECT_EQ(f.tilesUnder(screen, true).size(), 2);

    // A card that arrives while the screen is open is new too.
    ServiceNotice n;
    n.id = QStringLiteral("late");
    n.accessUntil = f.h.clock.wall()().addDays(3);
    f.h.rememberSubNotice(n);
    f.h->notifyListeners();
    settle();
    EXPECT_TRUE(f.tilesUnder(screen, true).contains("s:late"));
    ASSERT_TRUE(child(screen, "notice_s:late"));

    f.stack->pop();
    settle();
    // Reopened: the two cards seen before are earlier; the one that came while
    // the page was open was never marked seen, so it is still new.
    NoticesScreen* again = f.open();
    EXPECT_EQ(f.tilesUnder(again, true), QStringList{"s:late"});
    // The server notice hides the local trial card: of the first two only the support reply is left.
    QStringList support;
    for (const NoticeCard& c : cards) {
        if (c.id.startsWith("l:support_reply:"))
            support << c.id;
    }
    EXPECT_EQ(f.tilesUnder(again, false), support);
    for (const NoticeCard& c : f.h->notices()) {
        if (c.id == "s:late")
            continue;
        QWidget* tile = child(again, "notice_" + c.id);
        ASSERT_TRUE(tile) << c.id.toStdString();
        EXPECT_FALSE(child(tile, "notice_new_dot"));
    }
    EXPECT_TRUE(child(again, "notices_group_new"));
    EXPECT_TRUE(child(again, "notices_group_earlier"));
    EXPECT_TRUE(child(again, "notices_list"));
}

TEST(NoticesScreenView, TheEmptyState)
{
    ScreenFixture f;
    NoticesScreen* screen = f.open();
    EXPECT_TRUE(child(screen, "notices_empty"));
    EXPECT_FALSE(child(screen, "notices_list"));
}

// Made before it is pushed, the list still takes the form of a page under a
// back pill: its title row stands fixed above the list, beside the pill and
// clear of it, and stays in sight when the list scrolls.
TEST(NoticesScreenView, UnderTheBackPillTheTitleStaysAboveTheList)
{
    ScreenFixture f;
    f.trialEnding();
    for (const int width : {665, 900}) {
        SCOPED_TRACE(width);
        f.window.resize(width, 420);
        f.stack->resize(width, 420);
        NoticesScreen* screen = f.open();
        auto* list = child<QScrollArea>(screen, "notices_list");
        ASSERT_NE(list, nullptr);
        G3TitleRow* title = nullptr;
        for (G3TitleRow* row : screen->findChildren<G3TitleRow*>())
            if (row->isVisible())
                title = row;
        ASSERT_NE(title, nullptr);
        QWidget* pill = nullptr;
        for (QWidget* w : f.window.findChildren<QWidget*>("detail_back"))
            if (w->isVisible())
                pill = w;
        ASSERT_NE(pill, nullptr);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        settle();
        const auto inWindow = [&f](QWidget* w) { return QRect(w->mapTo(&f.window, QPoint()), w->size()); };
        const QRect viewport = inWindow(list->viewport());
        EXPECT_FALSE(list->viewport()->isAncestorOf(title));
        EXPECT_LE(inWindow(title).bottom(), viewport.top());
        EXPECT_GE(inWindow(title).top(), 0);
        QWidget* titleText = title->findChild<TextLabel*>();
        EXPECT_FALSE(inWindow(titleText ? titleText : title).intersects(inWindow(pill)));
        f.stack->pop();
        settle();
    }
}

// The title does not move when the first notice comes (or the last goes):
// the empty state holds it where the list's pinned title row stands.
TEST(NoticesScreenView, TheTitleStandsInOnePlaceEmptyOrListed)
{
    ScreenFixture f;
    NoticesScreen* screen = f.open();
    ASSERT_TRUE(child(screen, "notices_empty"));
    const auto titleTop = [&] {
        for (G3TitleRow* row : screen->findChildren<G3TitleRow*>())
            if (row->isVisible())
                if (auto* text = row->findChild<TextLabel*>())
                    return text->mapTo(&f.window, QPoint()).y();
        return -1;
    };
    const int empty = titleTop();
    ASSERT_GE(empty, 0);
    f.trialEnding();
    settle();
    ASSERT_TRUE(child(screen, "notices_list"));
    EXPECT_EQ(titleTop(), empty);
}

TEST(NoticesScreenView, GroupOrders)
{
    ScreenFixture f;
    f.h->hasUnreadNotices();
    const QDateTime now = f.h.clock.wall()();
    QList<BroadcastNotice> list;
    const auto add = [&](const char* id, BroadcastTone tone, std::optional<QDateTime> at) {
        BroadcastNotice b;
        b.id = id;
        b.title = id;
        b.spans = {BroadcastSpan{QStringLiteral("t")}};
        b.tone = tone;
        b.createdAt = at;
        list << b;
    };
    add("normal-today", BroadcastTone::info, now);
    add("critical-old", BroadcastTone::danger, now.addDays(-7));
    add("undated-x", BroadcastTone::info, std::nullopt);
    add("undated-a", BroadcastTone::info, std::nullopt);
    f.h->handleBroadcastNotices(list, true, QStringLiteral("пульс"));
    f.h.drain();
    NoticesScreen* screen = f.open();
    EXPECT_EQ(f.tilesUnder(screen, true),
              (QStringList{"b:critical-old", "b:normal-today", "b:undated-a", "b:undated-x"}));
    f.stack->pop();
    NoticesScreen* again = f.open();
    EXPECT_EQ(f.tilesUnder(again, false),
              (QStringList{"b:normal-today", "b:critical-old", "b:undated-a", "b:undated-x"}));
}

// The closing line stands apart from the last card, further than the cards
// from one another, rather than tucked under it.
TEST(NoticesScreenView, TheClosingLineStandsApartFromTheLastCard)
{
    ScreenFixture f;
    BroadcastNotice b;
    b.id = QStringLiteral("one");
    b.title = QStringLiteral("News");
    b.spans = {BroadcastSpan{QStringLiteral("t")}};
    b.createdAt = f.h.clock.wall()();
    f.h->handleBroadcastNotices({b}, true, QStringLiteral("пульс"));
    f.h.drain();
    NoticesScreen* screen = f.open();
    QWidget* card = child(screen, QStringLiteral("notice_b:one"));
    auto* end = child<TextLabel>(screen, QStringLiteral("notices_end"));
    ASSERT_TRUE(card && end);
    const int cardBottom = card->mapTo(screen, QPoint(0, card->height())).y();
    const int textTop = end->mapTo(screen, end->contentsRect().topLeft()).y();
    auto* cards = child(screen, QStringLiteral("notices_cards"));
    ASSERT_NE(cards, nullptr);
    EXPECT_GT(textTop - cardBottom, cards->layout()->spacing()) << "closer than two cards stand";
}

TEST(NoticesScreenView, CardActionsCloseThePageExceptABroadcastOpeningAUrl)
{
    ScreenFixture f;
    f.trialEnding();
    f.h->markSupportUnread();
    BroadcastNotice web;
    web.id = QStringLiteral("web");
    web.title = QStringLiteral("Web");
    web.spans = {BroadcastSpan{QStringLiteral("t")}};
    BroadcastButton button;
    button.label = QStringLiteral("Open");
    button.action = BroadcastAction::openUrl;
    button.url = QStringLiteral("https://example.com/x");
    web.button = button;
    f.h->handleBroadcastNotices({web}, true, QStringLiteral("пульс"));
    f.h.drain();

    NoticesScreen* screen = f.open();
    auto* link = child<QAbstractButton>(screen, "notice_action_b:web");
    ASSERT_TRUE(link);
    link->click();
    settle();
    EXPECT_EQ(f.stack->depth(), 2);   // the browser opens over the list
    EXPECT_TRUE(f.h.logged(QStringLiteral("broadcast_action id=web action=open_url screen=notices")));

    const RaiseCount support(f.h->supportTabSignal());
    QString supportId;
    for (const NoticeCard& c : f.h->notices())
        if (c.kind() == NoticeKind::support)
            supportId = c.id;
    child<QAbstractButton>(screen, "notice_action_" + supportId)->click();
    settle();
    EXPECT_EQ(f.stack->depth(), 1);
    EXPECT_EQ(support.count(), 1);

    NoticesScreen* again = f.open();
    QString trialId;
    for (const NoticeCard& c : f.h->notices())
        if (c.kind() == NoticeKind::expiring)
            trialId = c.id;
    const RaiseCount plans(f.h->plansTabSignal());
    child<QAbstractButton>(again, "notice_action_" + trialId)->click();
    settle();
    EXPECT_EQ(f.stack->depth(), 1);
    EXPECT_EQ(plans.count(), 1);
}

TEST(NoticesScreenView, DocumentActions)
{
    const struct {
        const char* action;
        bool closes;
        ValueNotifier& (AppController::*signal)();
    } rows[] = {
        {"open_plans", true, &AppController::plansTabSignal},
        {"open_phone", true, &AppController::installTabSignal},
        {"open_support", true, &AppController::supportTabSignal},
        {"open_profile", true, &AppController::profileTabSignal},
        {"copy_key", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        ScreenFixture f;
        const Json button = {{"kind", "button"}, {"id", "go"}, {"label", "Go"}, {"action", row.action}};
        const Json feed = Json::array(
            {Json{{"id", "doc"}, {"ver", 1}, {"tone", "normal"}, {"title", "D"}, {"blocks", Json::array({button})}}});
        ASSERT_TRUE(adoptContentReply(f.h, QString::fromStdString(Json{{"rev", 1}, {"feed", feed}}.dump())));
        NoticesScreen* screen = f.open();
        std::optional<RaiseCount> raises;
        if (row.signal)
            raises.emplace((f.h.controller().*row.signal)());
        child<QAbstractButton>(screen, "notice_doc_link_d:doc:1_0")->click();
        settle();
        EXPECT_EQ(f.stack->depth(), row.closes ? 1 : 2);
        if (raises) {
            EXPECT_EQ(raises->count(), 1);
        }
    }
}

TEST(NoticesScreenView, ADismissedDocumentGoesOnTheNextRefresh)
{
    ScreenFixture f;
    const Json feed = Json::array({Json{{"id", "promo"}, {"ver", 1}, {"tone", "critical"}, {"title", "Sale"},
                                        {"dismissible", true}, {"blocks", Json::array({Json{{"kind", "text"}, {"text", "x"}}})}}});
    ASSERT_TRUE(adoptContentReply(f.h, QString::fromStdString(Json{{"rev", 1}, {"feed", feed}}.dump())));
    NoticesScreen* screen = f.open();
    ASSERT_TRUE(child(screen, "notice_d:promo:1"));
    auto* badge = child(screen, "notice_d:promo:1")->findChild<G3Badge*>();
    ASSERT_TRUE(badge);
    const QList<QColor> fills = paintedColours(badge).fills;   // critical: the error tint
    ASSERT_FALSE(fills.isEmpty());
    EXPECT_EQ(fills.first(), g3ToneColors(badge, G3Tone::error).background);
    auto* dismiss = child<QAbstractButton>(screen, "notice_dismiss_d:promo:1");
    ASSERT_TRUE(dismiss);
    dismiss->click();
    settle();
    EXPECT_FALSE(child(screen, "notice_d:promo:1"));
}

TEST(NoticesScreenView, ARefreshKeepsTheTilesOfListedCardsAndDropsGoneOnes)
{
    ScreenFixture f;
    f.h->hasUnreadNotices();
    const QDateTime now = f.h.clock.wall()();
    const auto broadcast = [&](const char* id, const char* title, int hoursAgo) {
        BroadcastNotice b;
        b.id = id;
        b.title = title;
        b.spans = {BroadcastSpan{QStringLiteral("t")}};
        b.createdAt = now.addSecs(-hoursAgo * 3600);
        b.repeat = BroadcastRepeat::everyLaunch;   // gone from the store once a full list leaves it out
        return b;
    };
    f.h->handleBroadcastNotices({broadcast("a", "A", 1), broadcast("b", "B", 2), broadcast("c", "C", 3)}, true,
                                QStringLiteral("пульс"));
    f.h.drain();
    NoticesScreen* screen = f.open();
    QPointer<QWidget> a = child(screen, "notice_b:a");
    QPointer<QWidget> b = child(screen, "notice_b:b");
    QPointer<QWidget> c = child(screen, "notice_b:c");
    ASSERT_TRUE(a && b && c);
    QPointer<TextLabel> cTitle = child<TextLabel>(c, "notice_title");
    ASSERT_TRUE(cTitle);

    // "b" goes, "a" gets a new title, "d" comes as the newest; several changes, one refresh.
    f.h->handleBroadcastNotices({broadcast("a", "A2", 1), broadcast("c", "C", 3), broadcast("d", "D", 0)}, true,
                                QStringLiteral("пульс"));
    f.h.drain();
    f.h->notifyListeners();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(child(screen, "notice_b:a"), a.data());
    EXPECT_EQ(child(screen, "notice_b:c"), c.data());
    EXPECT_EQ(child<TextLabel>(a, "notice_title")->text(), QStringLiteral("A2"));   // updated in place
    EXPECT_EQ(child<TextLabel>(c, "notice_title"), cTitle.data());                  // untouched
    EXPECT_FALSE(child(screen, "notice_b:b"));
    EXPECT_TRUE(b.isNull());
    ASSERT_TRUE(child(screen, "notice_b:d"));
    EXPECT_TRUE(child(child(screen, "notice_b:d"), "notice_new_dot"));

    // The column shows them in the list's order.
    QLayout* column = child(screen, "notices_cards")->layout();
    QStringList shown;
    for (int i = 0; i < column->count(); ++i)
        shown << column->itemAt(i)->widget()->objectName();
    EXPECT_EQ(shown, (QStringList{"notices_group_new", "notice_b:d", "notice_b:a", "notice_b:c"}));
}

TEST(NoticesScreenView, AgesWithTheDateOnHover)
{
    ScreenFixture f;
    f.h->hasUnreadNotices();
    const QDateTime now = f.h.clock.wall()();
    const Strings s = f.h->strings();
    QList<BroadcastNotice> list;
    for (const auto& [id, days] : {std::pair{"t", 0}, std::pair{"y", 1}, std::pair{"d", 5}}) {
        BroadcastNotice b;
        b.id = id;
        b.title = id;
        b.spans = {BroadcastSpan{QStringLiteral("x")}};
        b.createdAt = now.addDays(-days);
        list << b;
    }
    f.h->handleBroadcastNotices(list, true, QStringLiteral("пульс"));
    f.h.drain();
    NoticesScreen* screen = f.open();
    const struct {
        const char* id;
        QString text;
        int days;
    } rows[] = {
        {"b:t", s.get("notices_today"), 0},
        {"b:y", s.get("notices_yesterday"), 1},
        {"b:d", s.fill("notices_days_ago", "n", 5), 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        QWidget* tile = child(screen, QStringLiteral("notice_") + row.id);
        ASSERT_TRUE(tile);
        QWidget* age = child(tile, "notice_age");
        ASSERT_TRUE(age);
        EXPECT_EQ(child<TextLabel>(age, "notice_age_text")->text(), row.text);
        EXPECT_EQ(age->toolTip(), s.date(now.addDays(-row.days)));
    }
}

// An open list follows its facts through their own signals: the controller's
// change notice is held back the whole time, and a notice the server sends,
// the support chat's reply, a read mark and the next day on the clock still
// reach the tiles.
TEST(NoticesScreenView, AnOpenListFollowsItsFactsWithoutTheChangeNotice)
{
    using namespace std::chrono_literals;
    ScreenFixture f;
    f.h->hasUnreadNotices();
    const QDateTime now = f.h.clock.wall()();
    const Strings s = f.h->strings();
    BroadcastNotice b;
    b.id = QStringLiteral("t");
    b.title = QStringLiteral("t");
    b.spans = {BroadcastSpan{QStringLiteral("x")}};
    b.createdAt = now;
    f.h->handleBroadcastNotices({b}, true, QStringLiteral("пульс"));
    f.h.drain();
    NoticesScreen* screen = f.open();
    const QSignalBlocker quiet(&f.h.controller());
    const auto ageOf = [&](const QString& id) {
        QWidget* tile = child(screen, QStringLiteral("notice_") + id);
        auto* text = tile ? tile->findChild<TextLabel*>(QStringLiteral("notice_age_text")) : nullptr;
        return text ? text->text() : QString();
    };
    ASSERT_EQ(ageOf("b:t"), s.get("notices_today"));

    ServiceNotice n;
    n.id = QStringLiteral("late");
    n.accessUntil = now.addDays(3);
    f.h.receiveServiceNotices({n});
    settle();
    EXPECT_TRUE(child(screen, "notice_s:late"));

    const qsizetype before = f.tilesUnder(screen, true).size();
    f.h->markSupportUnread();
    settle();
    EXPECT_EQ(f.tilesUnder(screen, true).size(), before + 1) << "the support reply's card";

    // The next day: the minute tick moves the ages on.
    f.h.clock.setWall(now.addDays(1));
    f.h.advance(60s);
    settle();
    EXPECT_EQ(ageOf("b:t"), s.get("notices_yesterday"));
}

TEST(NoticesScreenView, TheHomeHeadersBellFollowsUnreadAndOpensTheScreen)
{
    ScreenFixture f;
    f.h->hasUnreadNotices();   // the first look
    auto* home = new HomeScreen(f.h.controller(), {}, nullptr, f.h.clock.timerFactory());
    f.stack->deleteLater();
    auto* stack = new RouteStack(home, &f.window);
    stack->resize(1000, 760);
    stack->show();
    settle();
    auto* bell = home->findChild<BellButton*>("home_bell");
    ASSERT_TRUE(bell);
    EXPECT_FALSE(bell->unread());
    f.h->markSupportUnread();   // notifies: the header redraws
    settle();
    EXPECT_TRUE(bell->unread());
    bell->click();
    settle();
    ASSERT_EQ(stack->depth(), 2);
    auto* route = qobject_cast<DetailRoute*>(stack->top());
    ASSERT_TRUE(route);
    // The route's back pill is labelled "back".
    auto* pill = route->findChild<BackPill*>(QStringLiteral("detail_back"));
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->text(), f.h->strings().get("back"));
    EXPECT_TRUE(route->findChild<NoticesScreen*>());
    pill->click();
    settle();
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_FALSE(bell->unread());   // the screen marked the list seen
}

TEST(NoticesScreenView, BadgeToneAndIconPerKind)
{
    ScreenFixture f;
    const Json button = {{"kind", "button"}, {"id", "go"}, {"label", "Plans"}, {"action", "open_plans"}};
    const Json feed = Json::array({
        Json{{"id", "alert"}, {"ver", 1}, {"tone", "critical"}, {"title", "A"}, {"blocks", Json::array({button})}},
        Json{{"id", "sale"}, {"ver", 1}, {"tone", "normal"}, {"title", "S"}, {"blocks", Json::array({button})}},
        Json{{"id", "news"}, {"ver", 1}, {"tone", "normal"}, {"title", "N"}, {"blocks", Json::array({Json{{"kind", "text"}, {"text", "x"}}})}},
        Json{{"id", "hot"}, {"ver", 1}, {"tone", "high"}, {"title", "H"}, {"blocks", Json::array({button})}},
    });
    ASSERT_TRUE(adoptContentReply(f.h, QString::fromStdString(Json{{"rev", 1}, {"feed", feed}}.dump())));
    QMap<QString, NoticeCard> docs;
    for (const ContentDoc& doc : f.h->content().bundle().feed)
        docs.insert(doc.id, noticeFromDoc(doc));
    ASSERT_EQ(docs.size(), 4);

    const auto card = [](const char* id, ContentTone tone) {
        NoticeCard c;
        c.id = id;
        c.tone = tone;
        return c;
    };
    const auto broadcast = [](BroadcastTone tone, std::optional<BroadcastAction> action) {
        BroadcastNotice b;
        b.id = QStringLiteral("b");
        b.tone = tone;
        if (action) {
            BroadcastButton button;
            button.label = QStringLiteral("Go");
            button.action = *action;
            b.button = button;
        }
        return noticeFromBroadcast(b);
    };
    const struct {
        const char* name;
        NoticeCard card;
        G3Tone tone;
        IconGlyph icon;
    } rows[] = {
        {"support", card("l:support_reply:1", ContentTone::high), G3Tone::brand, 0xE116},
        {"expiring", card("l:sub_expiring:x", ContentTone::high), G3Tone::warn, 0xE296},
        {"ended", card("l:sub_expired:x", ContentTone::critical), G3Tone::error, 0xE077},
        {"server ended", card("s:n1", ContentTone::critical), G3Tone::error, 0xE077},
        {"traffic", card("l:traffic_low:x", ContentTone::low), G3Tone::brand, 0xE1BF},
        {"critical doc", docs["alert"], G3Tone::error, 0xE193},
        {"marketing doc offering plans", docs["sale"], G3Tone::brand, 0xE479},
        {"marketing doc without plans", docs["news"], G3Tone::brand, 0xE235},
        {"high doc", docs["hot"], G3Tone::warn, 0xE235},
        {"info broadcast", broadcast(BroadcastTone::info, std::nullopt), G3Tone::brand, 0xE235},
        {"warn broadcast", broadcast(BroadcastTone::warn, BroadcastAction::openUrl), G3Tone::warn, 0xE235},
        {"danger broadcast", broadcast(BroadcastTone::danger, std::nullopt), G3Tone::error, 0xE235},
        {"good offer broadcast", broadcast(BroadcastTone::good, BroadcastAction::offer), G3Tone::success, 0xE479},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(noticeBadgeTone(row.card), row.tone);
        EXPECT_EQ(int(noticeBadgeIcon(row.card)), int(row.icon));
    }

    // The critical card's badge is drawn in the error tint.
    NoticesScreen* screen = f.open();
    QWidget* tile = child(screen, "notice_d:alert:1");
    ASSERT_TRUE(tile);
    auto* badge = tile->findChild<G3Badge*>();
    ASSERT_TRUE(badge);
    QImage drawn(badge->size(), QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    badge->render(&drawn);
    QImage expected(1, 1, QImage::Format_ARGB32);
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        p.fillRect(expected.rect(), g3ToneColors(badge, G3Tone::error).background);
    }
    const QColor pixel = drawn.pixelColor(3, badge->height() / 2);
    const QColor want = expected.pixelColor(0, 0);
    EXPECT_LE(std::abs(pixel.red() - want.red()) + std::abs(pixel.green() - want.green())
                  + std::abs(pixel.blue() - want.blue()), 6)
        << pixel.name().toStdString() << " vs " << want.name().toStdString();
}
