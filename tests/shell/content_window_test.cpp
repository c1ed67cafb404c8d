// Server documents as the window shows them: the whole app in a shown main
// window at the app's UI scale, a document adopted by the content service and
// its page opened from the shell, and the buttons read back from the
// window's pixels (filled or outlined by their kind, the host under a link
// button, the outside-link mark before a link's label).
#include "support/content_reply.h"
#include "home_fixture.h"
#include "shown_app.h"

#include "backend_double/content_endpoints.h"
#include "core/json_read.h"
#include "support/shell_tabs.h"
#include "ui/app.h"
#include "ui/design_variants.h"
#include "ui/main_shell.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/content/content_model.h"
#include "ui/content/content_store.h"
#include "ui/widgets/content_blocks.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct ContentWindow : ShownApp {
    ContentWindow(ThemeMode theme, QSize size)
        : ShownApp(theme, size, [](HomeFixture& f) { f.h.ensureSettingsRestored(); })
    {
        settle();
    }
    void adopt(const QByteArray& reply)
    {
        ASSERT_TRUE(adoptContentReply(f.h, QString::fromUtf8(reply)));
        f.h->notifyListeners();
        settle();
    }
};

bool close(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The first and last columns of `area` with ink on `ground`; -1 when none.
std::pair<int, int> inkColumns(const QImage& image, const QRect& area, const QColor& ground)
{
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (!close(image.pixelColor(x, y), ground, 60)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// One document with a button or link of every kind, two links with the same label.
QByteArray everyKindOfButton(const char* slot)
{
    const Json blocks = Json::array(
        {Json{{"kind", "text"}, {"text", "Что можно сделать"}},
         Json{{"kind", "button"}, {"id", "b_primary"}, {"label", "Поддержка"}, {"action", "open_support"},
              {"style", "primary"}},
         Json{{"kind", "button"}, {"id", "b_plain"}, {"label", "Тарифы"}, {"action", "open_plans"}},
         Json{{"kind", "button"}, {"id", "b_site"}, {"label", "Инструкция"}, {"url", "https://www.tarnwick.net/help"}},
         Json{{"kind", "link"}, {"id", "l_out"}, {"label", "Наш канал"}, {"url", "https://t.me/tarnwick"}},
         Json{{"kind", "link"}, {"id", "l_in"}, {"label", "Наш канал"}, {"action", "open_support"}}});
    const Json reply{{"rev", 5}, {"docs", {{slot, Json{{"id", std::string("d_") + slot}, {"ver", 1}, {"blocks", blocks}}}}}};
    return QByteArray::fromStdString(reply.dump());
}

}  // namespace

// The TV page's document: a primary button is filled with the primary colour,
// a plain one and one with a link are outlined on the page (a border around
// the page's own colour), the link button has its host drawn under it, and a
// text link that leaves the app draws the outside-link mark before the same
// label that a link inside the app draws alone.
TEST(ContentWindow, DocumentButtonsAreDrawnByTheirKindInBothThemes)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ContentWindow w(theme.mode, {1100, 720});
        w.adopt(everyKindOfButton("tv"));
        shellIn(*w.app).selectTab(2);
        w.f.h->setInstallPart(InstallPart::tv);
        w.settle();
        auto* view = w.shown<ContentBlocksView>(QStringLiteral("tv_doc"));
        ASSERT_NE(view, nullptr);
        QList<KitButton*> buttons;
        QList<KitButton*> links;
        for (KitButton* b : view->findChildren<KitButton*>())
            (b->objectName() == QLatin1String("content_link") ? links : buttons) << b;
        ASSERT_EQ(buttons.size(), 3);
        ASSERT_EQ(links.size(), 2);
        const QImage image = w.pixels();
        const AppThemeData& colours = AppTheme::of(view);
        const auto inside = [&](KitButton* b) {
            const QRect at = w.inWindow(b);
            return image.pixelColor(at.left() + int(std::round(6 * w.scale())), at.center().y());
        };
        const auto ground = [&](KitButton* b) {
            const QRect at = w.inWindow(b);
            return image.pixelColor(at.left() - 3, at.center().y());
        };
        const auto bordered = [&](KitButton* b) {
            const QRect at = w.inWindow(b);
            bool edge = false;
            for (int dx = 0; dx < 3; ++dx)
                edge = edge || !close(image.pixelColor(at.left() + dx, at.center().y()), inside(b), 12);
            return edge;
        };
        // Filled: the primary colour inside.
        EXPECT_TRUE(close(inside(buttons[0]), colours.scheme.primary, 14))
            << inside(buttons[0]).name().toStdString() << " for " << colours.scheme.primary.name().toStdString();
        // Outlined: the page inside, a border at the edge.
        for (KitButton* b : {buttons[1], buttons[2]}) {
            SCOPED_TRACE(b->text().toStdString());
            EXPECT_TRUE(close(inside(b), ground(b), 8)) << inside(b).name().toStdString();
            EXPECT_TRUE(bordered(b));
        }
        // The host under the link button is drawn, in small muted text.
        auto* host = view->findChild<QLabel*>(QStringLiteral("content_button_host"));
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->text(), "www.tarnwick.net");
        const QRect hostAt = w.inWindow(host);
        EXPECT_GE(hostAt.top(), w.inWindow(buttons[2]).bottom());
        const auto [hostFirst, hostLast] = inkColumns(image, hostAt, ground(buttons[2]));
        ASSERT_GE(hostFirst, 0) << "the host is drawn";
        // In the small body text at the app's scale (the view is made before it joins the window).
        const double hostWidth =
            QFontMetricsF(colours.text.bodySmall.font(w.scale())).horizontalAdvance(QStringLiteral("www.tarnwick.net"));
        EXPECT_NEAR(hostLast - hostFirst + 1, hostWidth, 3);
        // Links: no fill, no border; the outside one draws its mark before the same label.
        for (KitButton* l : links) {
            EXPECT_TRUE(close(inside(l), ground(l), 8));
            EXPECT_FALSE(bordered(l));
        }
        const QRect outAt = w.inWindow(links[0]);
        const QRect inAt = w.inWindow(links[1]);
        const auto [outFirst, outLast] = inkColumns(image, outAt.adjusted(2, 2, -2, -2), ground(links[0]));
        const auto [inFirst, inLast] = inkColumns(image, inAt.adjusted(2, 2, -2, -2), ground(links[1]));
        ASSERT_GE(outFirst, 0);
        ASSERT_GE(inFirst, 0);
        EXPECT_NEAR(outFirst - outAt.left(), inFirst - inAt.left(), 3) << "both start at the button's padding";
        EXPECT_NEAR((outLast - outFirst) - (inLast - inFirst), (16 + 8) * w.scale(), 3)
            << "the mark and its gap come before the label";
    }
}

// A home promotion is drawn compact: its primary button is outlined, never
// filled (in a window tall enough for the home screen to give it room).
TEST(ContentWindow, TheHomePromotionsPrimaryButtonIsOutlined)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ContentWindow w(theme.mode, {1600, 1000});
        w.adopt(everyKindOfButton("home_promo"));
        shellIn(*w.app).selectTab(0);
        w.settle();
        auto* view = w.shown<ContentBlocksView>(QStringLiteral("home_promo_blocks"));
        ASSERT_NE(view, nullptr);
        KitButton* primary = nullptr;
        for (KitButton* b : view->findChildren<KitButton*>())
            if (b->text() == QStringLiteral("Поддержка"))
                primary = b;
        ASSERT_NE(primary, nullptr);
        const QImage image = w.pixels();
        const QRect at = w.inWindow(primary);
        const QColor inside = image.pixelColor(at.left() + int(std::round(6 * w.scale())), at.center().y());
        const QColor ground = image.pixelColor(at.left() - 3, at.center().y());
        EXPECT_FALSE(close(inside, AppTheme::of(view).scheme.primary, 30)) << inside.name().toStdString();
        EXPECT_TRUE(close(inside, ground, 8)) << inside.name().toStdString() << " on " << ground.name().toStdString();
    }
}

// The demo's documents (what the window shows with TARNWICK_DOUBLE_CONTENT=demo)
// parse whole: every place the demo fills gets its document with its buttons.
TEST(ContentWindow, TheDemoDocumentsParseWithEveryButton)
{
    for (const QStringView lang : {u"ru", u"en"}) {
        SCOPED_TRACE(lang.toString().toStdString());
        const std::optional<ContentBundle> bundle =
            parseContentBody(QString::fromUtf8(backend_double::ContentEndpoints::demoBody(lang)));
        ASSERT_TRUE(bundle);
        for (const char* slot : {"tv", "tg", "device2", "site", "home_promo"}) {
            SCOPED_TRACE(slot);
            const ContentDoc* doc = bundle->doc(QString::fromLatin1(slot));
            ASSERT_TRUE(doc);
            EXPECT_TRUE(std::any_of(doc->blocks.cbegin(), doc->blocks.cend(),
                                    [](const ContentBlockPtr& b) { return b->kind() == ContentBlockKind::button; }));
        }
        const ContentDoc* tv = bundle->doc(QStringLiteral("tv"));
        ASSERT_TRUE(tv);
        int buttons = 0, links = 0;
        for (const ContentBlockPtr& b : tv->blocks) {
            buttons += b->kind() == ContentBlockKind::button;
            links += b->kind() == ContentBlockKind::link;
        }
        EXPECT_EQ(buttons, 3);
        EXPECT_EQ(links, 2);
        EXPECT_EQ(bundle->feed.size(), 1);
        EXPECT_TRUE(bundle->unknownKinds.isEmpty());
    }
}

// A document's steps count in round badges: the badge's corners show the page
// under it and its sides the badge's fill, in both themes.
TEST(ContentWindow, StepNumbersStandInRoundBadges)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ContentWindow w(theme.mode, {1100, 720});
        const Json blocks = Json::array({Json{{"kind", "steps"}, {"items", Json::array({"Один шаг", "Другой шаг"})}}});
        const Json reply{{"rev", 6}, {"docs", {{"tv", Json{{"id", "d_tv"}, {"ver", 1}, {"blocks", blocks}}}}}};
        w.adopt(QByteArray::fromStdString(reply.dump()));
        shellIn(*w.app).selectTab(2);
        w.f.h->setInstallPart(InstallPart::tv);
        w.settle();
        auto* view = w.shown<ContentBlocksView>(QStringLiteral("tv_doc"));
        ASSERT_NE(view, nullptr);
        const QList<QLabel*> badges = view->findChildren<QLabel*>(QStringLiteral("content_step_number"));
        ASSERT_EQ(badges.size(), 2);
        const QImage image = w.pixels();
        const QColor fill = AppTheme::of(view).scheme.outlineVariant;
        for (QLabel* badge : badges) {
            const QRect at = w.inWindow(badge);
            EXPECT_NEAR(at.width(), 22 * w.scale(), 1);
            const QColor ground = image.pixelColor(at.left() - 3, at.center().y());
            EXPECT_TRUE(close(image.pixelColor(at.topLeft()), ground, 8)) << "a round badge leaves its corner";
            EXPECT_TRUE(close(image.pixelColor(at.left() + 1, at.center().y()), fill, 14))
                << image.pixelColor(at.left() + 1, at.center().y()).name().toStdString() << " for "
                << fill.name().toStdString();
        }
    }
}
