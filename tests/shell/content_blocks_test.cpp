// The content blocks view offscreen: which blocks become items, the gaps
// between them measured from geometry, and what the controls hand the host.
#include "ui/design_variants.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include "core/json_read.h"
#include "support/notice_tap.h"

#include <QApplication>
#include <QLabel>
#include <QFontMetricsF>
#include <QImage>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, 0);
}

// The blocks of one doc parsed from its wire form.
QList<ContentBlockPtr> blocks(const Json& wire)
{
    const Json reply = {{"rev", 1}, {"docs", {{"phone", {{"id", 1}, {"blocks", wire}}}}}};
    const std::optional<ContentBundle> bundle = parseContentBody(QString::fromStdString(reply.dump()));
    if (!bundle || !bundle->doc("phone"))
        return {};
    return bundle->doc("phone")->blocks;
}

const Json kTitle = {{"kind", "title"}, {"text", "Title"}};
const Json kText = {{"kind", "text"}, {"text", "Some text"}};
const Json kPlans = {{"kind", "button"}, {"label", "Plans"}, {"action", "open_plans"}, {"style", "primary"}};
const Json kSupportLink = {{"kind", "link"}, {"label", "Support"}, {"action", "open_support"}};
const Json kSiteButton = {{"kind", "button"}, {"label", "Site"}, {"url", "https://www.tarnwick.net/help?x=1"}};

struct Recorded {
    QList<ContentAction> actions;
    QStringList urls;
    ContentCallbacks callbacks()
    {
        return {[this](ContentAction a) { actions << a; }, [this](const QString& url) { urls << url; }};
    }
};

std::unique_ptr<ContentBlocksView> shown(QList<ContentBlockPtr> list, ContentCallbacks callbacks, bool compact = false,
                                         bool group = false)
{
    auto view = std::make_unique<ContentBlocksView>(std::move(list), std::move(callbacks), compact, group,
                                                    QStringLiteral("content_view"));
    view->resize(640, view->sizeHint().height());
    view->show();
    settle();
    return view;
}

QStringList kinds(const ContentBlocksView& view)
{
    QStringList out;
    for (QWidget* item : view.items())
        out << item->property("contentKind").toString();
    return out;
}

int gapBefore(const ContentBlocksView& view, int i)
{
    const QRect above = view.items()[i - 1]->geometry();
    return view.items()[i]->geometry().top() - (above.top() + above.height());
}

// The colour drawn inside a button, just in from its start edge at mid height
// (clear of the label and of the rounded corners).
QColor cbInsideOf(QWidget& view, const QWidget& button)
{
    const QImage image = view.grab().toImage();
    const QPoint at = button.mapTo(&view, QPoint(int(UiScaleBox::px(&button, 5)), button.height() / 2));
    return image.pixelColor(at);
}

bool cbNear(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
}

// Whether the button is drawn filled: its inside takes the primary colour.
bool cbDrawnFilled(QWidget& view, const QWidget& button)
{
    return cbNear(cbInsideOf(view, button), AppTheme::of(&view).scheme.primary);
}

// Inked pixels (far from the backdrop) in a rectangle of the view.
int cbInkIn(QWidget& view, const QRect& area)
{
    const QImage image = view.grab().toImage();
    const QColor backdrop = image.pixelColor(area.topLeft());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += !cbNear(image.pixelColor(x, y), backdrop);
    return n;
}

}  // namespace

TEST(ContentBlocksView, NothingToDrawIsAZeroBox)
{
    const Json keyField = {{"kind", "keyfield"}, {"source", "subUrl"}};
    for (const Json& wire : {Json::array(), Json::array({keyField, kSupportLink})}) {
        auto view = shown(blocks(wire), {});
        EXPECT_TRUE(view->items().isEmpty());
        EXPECT_EQ(view->size(), QSize(0, 0));
    }
    EXPECT_EQ(shown({}, {})->objectName(), "content_view");
}

TEST(ContentBlocksView, EmptyCallbacksHideControls)
{
    const QList<ContentBlockPtr> doc = blocks(Json::array({kTitle, kPlans, kText}));
    auto plain = shown(doc, {});
    EXPECT_EQ(kinds(*plain), (QStringList{"title", "button", "text"}));
    EXPECT_EQ(plain->items()[1]->size(), QSize(0, 0));
    EXPECT_EQ(gapBefore(*plain, 1), 12) << "the empty item keeps its gap";
    EXPECT_EQ(gapBefore(*plain, 2), 12);
    EXPECT_TRUE(plain->findChildren<KitButton*>().isEmpty());

    auto grouped = shown(doc, {}, false, true);
    EXPECT_EQ(kinds(*grouped), (QStringList{"title", "text"}));

    for (const ContentBlockPtr& b : doc)
        EXPECT_EQ(ContentBlocksView::rendersWithoutCallbacks(*b), b->kind() != ContentBlockKind::button);
}

TEST(ContentBlocksView, GroupedActionsAreOneRowWith24PixelGaps)
{
    Recorded host;
    auto view = shown(blocks(Json::array({kText, kPlans, kSupportLink, kSiteButton, kTitle})), host.callbacks(),
                      false, true);
    ASSERT_EQ(kinds(*view), (QStringList{"text", "actions", "title"}));
    EXPECT_EQ(gapBefore(*view, 1), 24);
    EXPECT_EQ(gapBefore(*view, 2), 24);
    auto* row = qobject_cast<PaneActions*>(view->items()[1]);
    ASSERT_TRUE(row);
    const QList<KitButton*> buttons = row->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 3);
    // The grouped URL button shows its host centred under it.
    const QList<QLabel*> hosts = row->findChildren<QLabel*>(QStringLiteral("content_button_host"));
    ASSERT_EQ(hosts.size(), 1);
    EXPECT_EQ(hosts.first()->text(), "www.tarnwick.net");
    EXPECT_TRUE(hosts.first()->alignment().testFlag(Qt::AlignHCenter));

    for (KitButton* b : buttons)
        b->click();
    EXPECT_EQ(host.actions, (QList<ContentAction>{ContentAction::openPlans, ContentAction::openSupport}));
    EXPECT_EQ(host.urls, QStringList{"https://www.tarnwick.net/help?x=1"});
}

TEST(ContentBlocksView, AnActionButtonNeedsOnAction)
{
    Recorded host;
    auto withUrlOnly = shown(blocks(Json::array({kPlans})), {nullptr, host.callbacks().onOpenUrl});
    EXPECT_TRUE(withUrlOnly->findChildren<KitButton*>().isEmpty());

    auto offered = shown(blocks(Json::array({kPlans})), host.callbacks());
    const QList<KitButton*> buttons = offered->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->text(), "Plans");
    EXPECT_TRUE(cbDrawnFilled(*offered, *buttons.first())) << "a primary button is drawn filled";
    buttons.first()->click();
    EXPECT_EQ(host.actions, QList<ContentAction>{ContentAction::openPlans});
}

TEST(ContentBlocksView, AUrlButtonShowsItsHostAndPassesTheWholeUrl)
{
    Recorded host;
    auto noOpener = shown(blocks(Json::array({kSiteButton})), {host.callbacks().onAction, nullptr});
    EXPECT_TRUE(noOpener->findChildren<KitButton*>().isEmpty());

    auto view = shown(blocks(Json::array({kSiteButton})), host.callbacks());
    const QList<QLabel*> hosts = view->findChildren<QLabel*>(QStringLiteral("content_button_host"));
    ASSERT_EQ(hosts.size(), 1);
    EXPECT_EQ(hosts.first()->text(), "www.tarnwick.net");
    KitButton* button = view->findChild<KitButton*>(QStringLiteral("content_button"));
    ASSERT_TRUE(button);
    EXPECT_FALSE(cbDrawnFilled(*view, *button)) << "a plain button is drawn outlined";
    // Outlined: a border at the start edge in another colour than the inside.
    {
        const QImage image = view->grab().toImage();
        const QPoint edge = button->mapTo(view.get(), QPoint(0, button->height() / 2));
        EXPECT_FALSE(cbNear(image.pixelColor(edge), cbInsideOf(*view, *button)));
    }
    EXPECT_EQ(hosts.first()->geometry().top() - button->geometry().bottom() - 1, 4);
    button->click();
    EXPECT_EQ(host.urls, QStringList{"https://www.tarnwick.net/help?x=1"});
    EXPECT_TRUE(host.actions.isEmpty());

    // A link with a URL carries the outside-link mark.
    const Json siteLink = {{"kind", "link"}, {"label", "Our channel in Telegram"}, {"url", "https://t.me/tarnwick"}};
    auto linked = shown(blocks(Json::array({siteLink})), host.callbacks());
    KitButton* link = linked->findChild<KitButton*>(QStringLiteral("content_link"));
    ASSERT_TRUE(link);
    // The outside-link mark stands before the label: the same label without a
    // URL is narrower by the mark and its gap, and the mark's box is inked.
    const Json actionLink = {{"kind", "link"}, {"label", "Our channel in Telegram"}, {"action", "open_support"}};
    auto plainLink = shown(blocks(Json::array({actionLink})), host.callbacks());
    KitButton* plain = plainLink->findChild<KitButton*>(QStringLiteral("content_link"));
    ASSERT_TRUE(plain);
    const double u = UiScaleBox::scaleOf(link);
    EXPECT_NEAR(link->sizeHint().width() - plain->sizeHint().width(), (16 + 8) * u, 2);
    EXPECT_FALSE(cbDrawnFilled(*linked, *link));
    const int markInk = cbInkIn(*linked, QRect(link->mapTo(linked.get(), QPoint(2, 2)), link->size() - QSize(4, 4)));
    const int labelInk =
        cbInkIn(*plainLink, QRect(plain->mapTo(plainLink.get(), QPoint(2, 2)), plain->size() - QSize(4, 4)));
    EXPECT_GT(markInk, labelInk + 10) << "the mark is drawn beside the label";
    link->click();
    EXPECT_EQ(host.urls.last(), "https://t.me/tarnwick");
}

// The width a title's ink takes in the drawn view (its first and last inked columns).
int cbTitleInk(QWidget& view, const QWidget& title)
{
    const QImage image = view.grab().toImage();
    const QRect at(title.mapTo(&view, QPoint()), title.size());
    const QColor ground = image.pixelColor(at.topLeft());
    int first = -1, last = -1;
    for (int x = at.left(); x <= at.right(); ++x)
        for (int y = at.top(); y <= at.bottom(); ++y)
            if (!cbNear(image.pixelColor(x, y), ground)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// What a title of `style` in semibold takes on one line.
double cbTitleWidth(const QString& text, TextStyle style)
{
    style.weight = 600;
    return QFontMetricsF(style.font(1.0)).horizontalAdvance(text);
}

TEST(ContentBlocksView, CompactDrawing)
{
    Recorded host;
    const QString heading = QStringLiteral("Заголовок документа");
    const Json title = {{"kind", "title"}, {"text", heading.toStdString()}};
    auto view = shown(blocks(Json::array({title, kPlans, kText})), host.callbacks(), true);
    const AppThemeData& theme = AppTheme::of(view.get());
    // A level-1 title in compact drawing is drawn at the small title size.
    EXPECT_NEAR(cbTitleInk(*view, *view->items()[0]), cbTitleWidth(heading, theme.text.titleSmall), 4);
    // A primary button in compact drawing is never filled.
    EXPECT_FALSE(cbDrawnFilled(*view, *view->findChild<KitButton*>()));
    EXPECT_EQ(gapBefore(*view, 1), 8);
    EXPECT_EQ(gapBefore(*view, 2), 8);

    // In normal drawing both levels take the medium title size: the small one
    // would stand under the size of the body text it heads.
    const Json sub = {{"kind", "title"}, {"text", heading.toStdString()}, {"level", 2}};
    auto normal = shown(blocks(Json::array({title, sub})), {});
    EXPECT_NEAR(cbTitleInk(*normal, *normal->items()[0]), cbTitleWidth(heading, theme.text.titleMedium), 4);
    EXPECT_NEAR(cbTitleInk(*normal, *normal->items()[1]), cbTitleWidth(heading, theme.text.titleMedium), 4);
    EXPECT_GT(theme.text.titleMedium.size, theme.text.bodyLarge.size);
}

TEST(ContentBlocksView, CalloutsAreNoticeBannersAndStepsCountFromOne)
{
    const Json callout = {{"kind", "callout"}, {"text", "Payment failed"}, {"tone", "danger"}};
    const Json steps = {{"kind", "steps"}, {"items", {"Open the app", "Tap connect", "Done"}}};
    const Json markup = {{"kind", "text"}, {"text", "<b>not bold</b>"}};
    auto view = shown(blocks(Json::array({callout, steps, markup})), {});
    auto* banner = qobject_cast<NoticeBanner*>(view->items()[0]);
    ASSERT_TRUE(banner);
    EXPECT_EQ(shownNoticeTone(banner), NoticeTone::danger);
    EXPECT_EQ(noticeBannerText(banner), "Payment failed");

    QStringList numbers;
    for (QLabel* n : view->items()[1]->findChildren<QLabel*>(QStringLiteral("content_step_number")))
        numbers << n->text();
    EXPECT_EQ(numbers, (QStringList{"1", "2", "3"}));

    // Server text is drawn as it stands, never as markup.
    auto* text = qobject_cast<TextLabel*>(view->items()[2]);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "<b>not bold</b>");
}

TEST(ContentBlocksView, RunningTextIsSetAtOneAndAHalfLines)
{
    const Json lead = {{"kind", "lead"}, {"text", "Lead"}};
    const Json muted = {{"kind", "text"}, {"text", "Muted"}, {"tone", "muted"}};
    const Json steps = {{"kind", "steps"}, {"items", {"One", "Two"}}};
    const Json list = {{"kind", "list"}, {"title", "Heading"}, {"items", {"A", "B", "C"}}};
    for (const bool compact : {false, true}) {
        auto view = shown(blocks(Json::array({kText, lead, muted, steps, list})), {}, compact);
        const QList<TextLabel*> texts = view->findChildren<TextLabel*>(QStringLiteral("content_body_text"));
        ASSERT_EQ(texts.size(), 8) << "text, lead, muted, two steps, three list items";
        for (TextLabel* t : texts) {
            ASSERT_TRUE(t->style().height);
            EXPECT_DOUBLE_EQ(*t->style().height, 1.5) << t->text().toStdString();
            EXPECT_DOUBLE_EQ(t->lineHeight(), 1.5 * t->style().size);
            EXPECT_GE(t->height(), qCeil(t->lineHeight())) << "one whole line is laid out";
        }
        // Lead and muted text take the secondary colour, the plain text does not.
        EXPECT_EQ(texts[1]->style().color, texts[2]->style().color);
        EXPECT_NE(texts[0]->style().color, texts[2]->style().color);
    }
}
