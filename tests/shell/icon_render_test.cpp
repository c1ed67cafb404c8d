// The icons where the user meets them first, drawn by the real widgets with the
// shipped font: the bell of the home header, the badge of a notice card of
// every kind and the badge of a broadcast banner of every tone. Each badge's
// ink is the shape of its own icon (not the ring that stands in without the
// font), and badges of different icons look different.
#include "shell/home_fixture.h"
#include "support/fill_recorder.h"
#include "support/content_reply.h"
#include "support/glyph_ink.h"
#include "ui/content/content_store.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icon_font.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/notices_screen.h"
#include "ui/ui_scale.h"
#include "ui/widgets/bell_button.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/route_stack.h"

#include <QCoreApplication>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

// A glyph of `iconSize` logical pixels painted centred in `badge`.
struct BadgeInk {
    QImage ink;
    QImage image;
    double side = 0;
    QPoint background;
};

BadgeInk badgeInk(QWidget* badge, double iconSize)
{
    BadgeInk b;
    b.image = renderedWidget(badge);
    b.side = UiScaleBox::px(badge, iconSize);
    // Above the glyph, inside the badge's own fill.
    b.background = QPoint(badge->width() / 2, int((badge->height() - b.side) / 4));
    b.ink = glyphInk(b.image, b.side, b.background);
    return b;
}

// The same glyph painted black on white where the badge paints it.
QImage expectedInk(const BadgeInk& b, IconGlyph glyph, bool ring = false)
{
    return glyphInk(paintedGlyph(glyph, b.image.size(), b.side, ring), b.side, QPoint(0, 0));
}

// The badge shows `glyph`, and not the ring that stands in without the font.
void expectGlyph(const BadgeInk& b, IconGlyph glyph)
{
    EXPECT_GT(inkCount(b.ink), 10);
    EXPECT_LT(inkMismatch(b.ink, expectedInk(b, glyph)), 0.25);
    EXPECT_GT(inkMismatch(b.ink, expectedInk(b, glyph, true)), 0.5);
}

// Badges of different icons look different; badges of one icon alike (one
// glyph in two tones differs by a pixel or two of anti-aliasing, the closest
// two icons here, message-circle and circle-alert, by about 30 %).
template <class Row>
void expectDistinctByIcon(const std::vector<Row>& rows, const std::vector<BadgeInk>& inks)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (inks[i].ink.size() != inks[j].ink.size())
                continue;
            const double apart = inkMismatch(inks[i].ink, inks[j].ink);
            if (rows[i].glyph == rows[j].glyph)
                EXPECT_LT(apart, 0.1) << rows[i].name << " and " << rows[j].name;
            else
                EXPECT_GT(apart, 0.2) << rows[i].name << " and " << rows[j].name;
        }
    }
}

BroadcastNotice broadcastOf(const QString& id, BroadcastTone tone, bool offer)
{
    BroadcastNotice n;
    n.id = id;
    n.title = QStringLiteral("Title ") + id;
    n.spans = {BroadcastSpan{QStringLiteral("Text"), BroadcastSpanTone::neutral, false}};
    n.display = BroadcastDisplay::banner;
    n.repeat = BroadcastRepeat::once;
    n.tone = tone;
    if (offer) {
        BroadcastButton b;
        b.label = QStringLiteral("Take");
        b.action = BroadcastAction::offer;
        b.campaignId = QStringLiteral("spring");
        n.button = b;
    }
    return n;
}

}  // namespace

TEST(IconRender, TheHomeHeadersBellIsTheBellGlyph)
{
    ASSERT_FALSE(registerIconFont());
    HomeFixture f;
    f.h.ensureSettingsRestored();
    QWidget window;
    auto* home = new HomeScreen(f.h.controller(), f.hooks(), nullptr, f.h.clock.timerFactory());
    // Scaled as the window scales its pages.
    auto* box = new UiScaleBox(UiScaleBox::kRouteScale, new RouteStack(home), &window);
    window.resize(1000, 760);
    box->resize(1000, 760);
    window.show();
    settle();
    auto* bell = home->findChild<BellButton*>("home_bell");
    ASSERT_TRUE(bell);
    ASSERT_FALSE(bell->unread());
    // The whole 40 px square, inside the header row.
    const int side = int(40 * UiScaleBox::kRouteScale);
    EXPECT_EQ(bell->size(), QSize(side, side));
    EXPECT_TRUE(bell->parentWidget()->rect().contains(bell->geometry()))
        << bell->geometry().x() << "+" << bell->width() << " in " << bell->parentWidget()->width();
    const BadgeInk ink = badgeInk(bell, 20);
    expectGlyph(ink, Lucide::bell);
    // The notices page it opens shows the bell struck through when it is empty,
    // a glyph of its own.
    EXPECT_GT(inkMismatch(ink.ink, expectedInk(ink, Lucide::bellOff)), 0.1);
}

TEST(IconRender, ANoticeCardOfEachKindShowsTheBadgeOfItsKind)
{
    ASSERT_FALSE(registerIconFont());
    struct Row {
        std::string name;
        QString id;   // the card's id starts with it
        IconGlyph glyph;
    };
    // Two accounts: one whose paid plan ends in two days with most of its
    // traffic used, beside a support reply, server documents and broadcasts;
    // one whose plan has ended.
    const std::vector<std::vector<Row>> setups = {
        {
            {"support", "l:support_reply:", Lucide::messageCircle},
            {"expiring", "l:sub_expiring:", Lucide::hourglass},
            {"traffic", "l:traffic_low:", Lucide::gauge},
            {"critical document", "d:alert", Lucide::triangleAlert},
            {"plans offer document", "d:sale", Lucide::badgePercent},
            {"news document", "d:news", Lucide::megaphone},
            {"broadcast", "b:b1", Lucide::megaphone},
            {"offer broadcast", "b:b2", Lucide::badgePercent},
        },
        {
            {"ended", "l:sub_expired:", Lucide::circleAlert},
        },
    };
    std::vector<Row> rows;
    std::vector<BadgeInk> inks;
    for (std::size_t setup = 0; setup < setups.size(); ++setup) {
        HomeFixture f;
        f.h.ensureSettingsRestored();
        f.setAccount(setup == 0 ? AccountStatus::active : AccountStatus::expired, 2, [&](AccountInfo& account) {
            account.autoRenew = false;
            if (setup == 0) {
                account.trafficLimitGb = 10;
                account.trafficUsedBytes = qint64(9) * 1024 * 1024 * 1024;
            }
        });
        if (setup == 0) {
            f.h->markSupportUnread();
            const Json plans = {{"kind", "button"}, {"id", "go"}, {"label", "Plans"}, {"action", "open_plans"}};
            const Json text = {{"kind", "text"}, {"text", "News"}};
            const Json feed = Json::array({
                Json{{"id", "alert"}, {"ver", 1}, {"tone", "critical"}, {"title", "A"}, {"blocks", Json::array({text})}},
                Json{{"id", "sale"}, {"ver", 1}, {"tone", "normal"}, {"title", "S"}, {"blocks", Json::array({plans})}},
                Json{{"id", "news"}, {"ver", 1}, {"tone", "normal"}, {"title", "N"}, {"blocks", Json::array({text})}},
            });
            ASSERT_TRUE(adoptContentReply(f.h, QString::fromStdString(Json{{"rev", 1}, {"feed", feed}}.dump())));
            f.h->handleBroadcastNotices({broadcastOf("b1", BroadcastTone::info, false),
                                         broadcastOf("b2", BroadcastTone::good, true)},
                                        true, QStringLiteral("пульс"));
            f.h.drain();
        }
        QWidget window;
        auto* stack = new RouteStack(new QWidget, &window);
        window.resize(900, 1400);
        stack->resize(900, 1400);
        window.show();
        auto* screen = new NoticesScreen(f.h.controller(), nullptr, f.h.clock.wall());
        stack->push(new DetailRoute(f.h->strings().get("back"), screen, stack));
        settle();
        const QList<NoticeCard> cards = f.h->notices();
        for (const Row& row : setups[setup]) {
            SCOPED_TRACE(row.name);
            const auto card = std::find_if(cards.begin(), cards.end(),
                                           [&](const NoticeCard& c) { return c.id.startsWith(row.id); });
            ASSERT_NE(card, cards.end());
            QWidget* tile = screen->findChild<QWidget*>(QStringLiteral("notice_") + card->id);
            ASSERT_TRUE(tile);
            auto* badge = tile->findChild<G3Badge*>();
            ASSERT_TRUE(badge);
            rows.push_back(row);
            inks.push_back(badgeInk(badge, 18));   // the tile's 40 px badge holds an 18 px glyph
            expectGlyph(inks.back(), row.glyph);
        }
    }
    expectDistinctByIcon(rows, inks);
}

TEST(IconRender, ABroadcastOfEachToneShowsItsBadgeInTheTonesColour)
{
    ASSERT_FALSE(registerIconFont());
    struct Row {
        std::string name;
        BroadcastTone tone;
        bool offer;
        IconGlyph glyph;
    };
    const std::vector<Row> rows = {
        {"info", BroadcastTone::info, false, Lucide::megaphone},
        {"warn", BroadcastTone::warn, false, Lucide::megaphone},
        {"danger", BroadcastTone::danger, false, Lucide::megaphone},
        {"good", BroadcastTone::good, false, Lucide::megaphone},
        {"info offer", BroadcastTone::info, true, Lucide::badgePercent},
        {"good offer", BroadcastTone::good, true, Lucide::badgePercent},
    };
    std::vector<BadgeInk> inks;
    QMap<int, QColor> inkColours;   // by tone, the colour of the glyph
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HomeFixture f;
        f.h.ensureSettingsRestored();
        f.h->handleBroadcastNotices({broadcastOf(QStringLiteral("b"), row.tone, row.offer)}, true,
                                    QStringLiteral("пульс"));
        f.h.drain();
        QWidget window;
        auto* view = new BroadcastBanner(f.h.controller(), &window);
        window.resize(480, 140);
        view->resize(480, 140);
        window.show();
        settle();
        auto* banner = view->findChild<NoticeBanner*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(banner);
        QWidget* badge = banner->findChild<QWidget*>("notice_badge");
        ASSERT_TRUE(badge);
        inks.push_back(badgeInk(badge, 18));
        expectGlyph(inks.back(), row.glyph);
        // The glyph's pixels are the colour the badge paints it in.
        const PaintedColours painted = paintedColours(badge);
        ASSERT_FALSE(painted.inks.isEmpty());
        const QColor want = painted.inks.back();
        const BadgeInk& b = inks.back();
        QColor darkest;
        int best = -1;
        for (int y = 0; y < b.ink.height(); ++y) {
            for (int x = 0; x < b.ink.width(); ++x) {
                if (qGray(b.ink.pixel(x, y)) < 128)
                    continue;
                const QColor c = b.image.pixelColor(x, y);
                const int d = std::abs(c.red() - want.red()) + std::abs(c.green() - want.green())
                              + std::abs(c.blue() - want.blue());
                if (best < 0 || d < best) {
                    best = d;
                    darkest = c;
                }
            }
        }
        EXPECT_LE(best, 24) << darkest.name().toStdString() << " vs " << want.name().toStdString();
        if (!row.offer)
            inkColours.insert(int(row.tone), want);
    }
    // Four tones, four colours.
    QSet<QRgb> colours;
    for (const QColor& c : inkColours)
        colours << c.rgb();
    EXPECT_EQ(colours.size(), 4);
    expectDistinctByIcon(rows, inks);
}
