// The server document pages offscreen over the controller harness: the
// documents set on the content service, the blocks and buttons each layout
// draws, and what a press records and opens.
#include "device_pages_fixture.h"

#include "ui/design_variants_screens_g2.h"
#include "ui/screens/server_doc_screen.h"
#include "ui/state/app_controller.h"
#include "ui/widgets/text_label.h"
#include "support/glyph_ink.h"
#include "support/raise_count.h"
#include "support/paint_recorder.h"

using namespace device_pages;
using L = ServerDocScreen::Layout;

inline namespace shell_server_doc_screen_test {

class ServerDocTest : public DevicePagesTest {
protected:
    ServerDocScreen* open(const QString& slot, bool active = true)
    {
        return show(new ServerDocScreen(h.controller(), slot, active));
    }
    // The texts of the lead blocks drawn by the blocks view (none should be).
    int drawnBlocks() const
    {
        auto* view = find<ContentBlocksView>(QStringLiteral("server_doc_blocks"));
        return view ? int(view->items().size()) : 0;
    }
    template <typename T = QWidget>
    bool drawn(const QString& key) const
    {
        for (T* w : findAll<T>(key))
            if (w->isVisibleTo(page_.get()))
                return true;
        return false;
    }
    // The arrangement the page draws: the bento card page under its header,
    // the landing under the brand mark, the second-device pane under its glyph.
    std::optional<L> drawnLayout() const
    {
        if (drawn(QStringLiteral("server_doc_header")))
            return L::card;
        if (drawn(QStringLiteral("server_doc_brand")))
            return L::landing;
        if (drawn<G2Glyph>(QString()))
            return L::g2;
        return std::nullopt;
    }
    // The page's title: under the brand mark on the landing, in the header on the card page.
    QString shownTitle() const
    {
        if (auto* title = find<TextLabel>(QStringLiteral("server_doc_title")))
            return title->text();
        auto* header = find<QWidget>(QStringLiteral("server_doc_header"));
        auto* label = header ? header->findChild<TextLabel*>() : nullptr;
        return label ? label->text() : QString();
    }
    QString leadText() const
    {
        auto* lead = find<QWidget>(QStringLiteral("server_doc_lead"));
        auto* label = lead ? lead->findChild<TextLabel*>() : nullptr;
        return label ? label->text() : QString();
    }
};

}  // namespace shell_server_doc_screen_test

TEST_F(ServerDocTest, TheSiteLandingDrawsTheFirstButtonPrimaryWithItsLinkIconAndTheSecureLine)
{
    const QString url = allowedUrl();
    setDoc("site",
           Json::array({lead("Our site"), text("Body"), button("Open site", "open_url", false, url),
                        button("Plans", "open_plans"), button("Help", "open_support")}),
           QStringLiteral("Website"));
    open("site");
    EXPECT_EQ(drawnLayout(), L::landing);
    auto* primary = find<KitButton>("server_doc_primary");
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), "Open site");
    EXPECT_EQ(paintedIconsOf(primary), QList<IconGlyph>{Lucide::link});
    EXPECT_EQ(labels("server_doc_quiet"), (QStringList{"Plans", "Help"}));
    EXPECT_NE(find("site_secure"), nullptr);
    EXPECT_EQ(find("server_doc_none"), nullptr);
    EXPECT_EQ(leadText(), "Our site");
    EXPECT_EQ(drawnBlocks(), 1) << "the text only: leads and buttons stand apart";

    const RaiseCount plans(h->plansTabSignal());
    primary->click();
    findAll<KitButton>("server_doc_quiet").first()->click();
    settle();
    EXPECT_EQ(clicks(), (QStringList{"site_open_url@screen_site", "site_open_plans@screen_site"}));
    EXPECT_EQ(plans.count(), 1);
    EXPECT_TRUE(h.logged("content link launch failed: " + allowedContentHosts().first()))
        << h.logTexts().join('\n').toStdString();
}

// The first and last ink columns drawn inside `area` of the page.
std::pair<int, int> inkColumns(QWidget* page, const QRect& area)
{
    const QImage image = renderedWidget(page);
    return inkColumnsOf(inkMask(image, area, area.topLeft()), area);
}

TEST_F(ServerDocTest, TheSiteLandingCentresItsTextAndPrimaryButtonInItsColumn)
{
    setDoc("site",
           Json::array({lead("Our site"), text("Short body"), button("Open site", "open_url", false, allowedUrl())}),
           QStringLiteral("Website"));
    auto* page = open("site");
    for (const QSize size : {QSize(665, 599), QSize(1100, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        page->resize(size);
        settle();
        auto* view = find<ContentBlocksView>(QStringLiteral("server_doc_blocks"));
        auto* primary = find<KitButton>("server_doc_primary");
        ASSERT_NE(view, nullptr);
        ASSERT_NE(primary, nullptr);
        // The column's middle is the view's middle: the text's ink stands evenly about it.
        const QRect column(view->mapTo(page, QPoint(0, 0)), view->size());
        const auto [first, last] = inkColumns(page, column.adjusted(1, 1, -1, -1));
        ASSERT_GE(first, 0);
        EXPECT_NEAR((first + last) / 2.0, column.center().x(), 3.0);
        EXPECT_GT(first - column.left(), 40) << "a short text does not start at the column's edge";
        const QRect button(primary->mapTo(page, QPoint(0, 0)), primary->size());
        EXPECT_NEAR(button.center().x(), column.center().x(), 2.0);
    }
}

TEST_F(ServerDocTest, ASiteButtonWithAnActionHasNoLinkIconAndNoSecureLine)
{
    setDoc("site", Json::array({button("Plans", "open_plans"), button("More", "open_url", false, allowedUrl())}));
    open("site");
    auto* primary = find<KitButton>("server_doc_primary");
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(paintedIconsOf(primary).isEmpty());
    EXPECT_EQ(find("site_secure"), nullptr);
    // No title in the document: the fallback.
    auto* title = find<TextLabel>("server_doc_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), Strings(h->language()).get("nav_site"));
}

TEST_F(ServerDocTest, WithoutADocumentEachSlotFallsBack)
{
    const struct {
        const char* slot;
        L layout;
        const char* title;
    } cases[] = {{"site", L::landing, "nav_site"}, {"device2", L::card, "nav_device2"}, {"promo", L::card, "promo"}};
    const Strings s(h->language());
    for (const auto& c : cases) {
        open(c.slot);
        EXPECT_EQ(drawnLayout(), c.layout) << c.slot;
        auto* none = find<TextLabel>("server_doc_none");
        ASSERT_NE(none, nullptr) << c.slot;
        EXPECT_EQ(none->text(), s.get("server_doc_none"));
        EXPECT_EQ(shownTitle(), s.get(c.title)) << c.slot;
        EXPECT_EQ(find("server_doc_primary"), nullptr);
    }
}

TEST_F(ServerDocTest, TheSecondDeviceDocumentDrawsOnePrimaryButtonAndACardOnlyForOtherBlocks)
{
    setDoc("device2", Json::array({lead("First lead"), lead("Second lead"), button("A", "open_plans", true),
                                   button("B", "open_phone", true), button("C", "open_support")}));
    open("device2");
    EXPECT_EQ(drawnLayout(), L::g2);
    EXPECT_EQ(labels("server_doc_primary"), QStringList{"A"});
    EXPECT_EQ(labels("server_doc_secondary"), (QStringList{"B", "C"}));
    EXPECT_EQ(find("server_doc_card"), nullptr) << "a lead-and-buttons document has no card";
    EXPECT_EQ(leadText(), "First lead");

    setDoc("device2", Json::array({text("Only text"), button("A", "open_plans")}));
    EXPECT_EQ(leadText(), "") << "no lead block, no lead";
    EXPECT_NE(find("server_doc_card"), nullptr);
    EXPECT_EQ(drawnBlocks(), 1);
    EXPECT_EQ(labels("server_doc_primary"), QStringList{}) << "no primary flag, no primary button";
}

TEST_F(ServerDocTest, EachActionRecordsSlotAndActionAndOpensItsTab)
{
    setDoc("device2", Json::array({button("Plans", "open_plans"), button("Phone", "open_phone"),
                                   button("Support", "open_support"), button("Profile", "open_profile"),
                                   button("Key", "copy_key")}));
    open("device2");
    const RaiseCount plans(h->plansTabSignal());
    const RaiseCount install(h->installTabSignal());
    const RaiseCount support(h->supportTabSignal());
    const RaiseCount profile(h->profileTabSignal());
    for (KitButton* b : findAll<KitButton>("server_doc_secondary"))
        b->click();
    settle();
    EXPECT_EQ(clicks(), (QStringList{"device2_open_plans@screen_device2", "device2_open_phone@screen_device2",
                                     "device2_open_support@screen_device2", "device2_open_profile@screen_device2",
                                     "device2_copy_key@screen_device2"}));
    EXPECT_EQ(plans.count(), 1);
    EXPECT_EQ(install.count(), 1);
    EXPECT_EQ(h->installPart(), InstallPart::phone);
    EXPECT_EQ(support.count(), 1);
    EXPECT_EQ(profile.count(), 1);
}

TEST_F(ServerDocTest, ADocumentThatGoesFallsBackAtOnce)
{
    setDoc("device2", Json::array({text("Body")}));
    setDoc("site", Json::array({text("Body")}));
    open("device2");
    EXPECT_EQ(drawnLayout(), L::g2);
    setDoc("device2", std::nullopt);
    EXPECT_EQ(drawnLayout(), L::card);
    EXPECT_NE(find("server_doc_none"), nullptr);

    open("site");
    EXPECT_EQ(find("server_doc_none"), nullptr);
    setDoc("site", std::nullopt);
    EXPECT_NE(find("server_doc_none"), nullptr);
}

TEST_F(ServerDocTest, OpeningRunsWhenBuiltActiveAndOnEachTurnOn)
{
    auto* page = open("device2", false);
    EXPECT_TRUE(screens().isEmpty());
    page->setTabVisible(true);
    EXPECT_EQ(screens(), QStringList{"screen_device2"});
    h->noteUiScreen("home");
    page->setTabVisible(true);   // a refresh while shown opens nothing
    h->notifyListeners();
    settle();
    EXPECT_EQ(screens(), (QStringList{"screen_device2", "home"}));
    page->setTabVisible(false);
    page->setTabVisible(true);
    EXPECT_EQ(screens(), (QStringList{"screen_device2", "home", "screen_device2"}));

    open("site", true);
    EXPECT_EQ(screens().last(), "screen_site");
}
