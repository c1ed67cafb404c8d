// The promo dialog a slide opens, offscreen over the controller harness with
// the promo center fed a scripted feed: which buttons it draws and in what
// order, the host line that follows the pointer, what links, buttons and the
// never-show link report and where they lead, and how its blocks are drawn.
#include "promo_slot_center.h"
#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/motion_box.h"
#include "support/raise_count.h"
#include "support/glyph_ink.h"
#include "support/paint_recorder.h"
#include "ui/promo/sidebar_promo_view.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace std::chrono_literals;

inline namespace shell_sidebar_promo_dialog_test {

QCoro::Task<bool> yes()
{
    co_return true;
}

ControllerHarness::Options visibleOptions()
{
    ControllerHarness::Options o;
    o.ports = [](AppControllerPorts& ports) { ports.isWindowVisiblePort = [] { return yes(); }; };
    return o;
}

PromoModal modalOf(const char* json)
{
    const std::optional<PromoModal> modal = parsePromoModal(Json::parse(json));
    if (!modal)
        throw std::logic_error("modal does not parse");
    return *modal;
}

QString modalSlide(const QString& id, const char* modalJson)
{
    return QStringLiteral(R"({"id":"%1","title":"Slide %1","action":{"type":"modal","modal":%2}})")
        .arg(id, QString::fromUtf8(modalJson));
}

// The run of text that draws the span of `words` now: the first whose
// characters hold them (blanks aside; spans drawn alike may share one run).
std::optional<PaintRecorder::Text> runOf(PromoSpanText* spans, const QString& words)
{
    const QString text = words.trimmed();
    PaintRecorder recorder(spans->size());
    spans->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    for (const PaintRecorder::Text& run : recorder.texts()) {
        if (run.text.contains(text))
            return run;
    }
    return std::nullopt;
}

// The words `spans` draws, run after run.
QString drawnText(PromoSpanText* spans)
{
    PaintRecorder recorder(spans->size());
    spans->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    QString out;
    for (const PaintRecorder::Text& run : recorder.texts())
        out += run.text;
    return out;
}

// A point in the middle of the span of `words` as drawn; (-1, -1) when it is drawn nowhere.
QPoint pointOn(PromoSpanText* spans, const QString& words)
{
    const std::optional<PaintRecorder::Text> run = runOf(spans, words);
    return run ? run->box.center().toPoint() : QPoint(-1, -1);
}

// Whether the span of `words` is drawn underlined now.
bool underlined(PromoSpanText* spans, const QString& words)
{
    const std::optional<PaintRecorder::Text> run = runOf(spans, words);
    return run && run->underlined;
}

// The host line's text, as a screen reader reads it.
QString hostLineOf(const SidebarPromoDialog* dialog)
{
    const auto* line = dialog->findChild<QWidget*>(QStringLiteral("promo_link_host"));
    return line ? line->accessibleName() : QStringLiteral("<no host line>");
}

// How strongly the host line is drawn: the alpha of its most opaque pixel
// rendered on nothing (0 when nothing is drawn).
int hostInk(const SidebarPromoDialog* dialog)
{
    auto* line = dialog->findChild<QWidget*>(QStringLiteral("promo_link_host"));
    if (!line || line->size().isEmpty())
        return -1;
    QImage image(line->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    line->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    return strongest;
}

// The labels of the buttons drawn, in order.
QStringList buttonLabels(const SidebarPromoDialog* dialog)
{
    QStringList out;
    if (const auto* row = dialog->findChild<CentredWrap*>(QStringLiteral("promo_dialog_buttons"))) {
        for (QWidget* view : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            out << static_cast<QAbstractButton*>(view)->text();
    }
    return out;
}

void hoverIn(QWidget* w, QPoint at = {2, 2})
{
    QEnterEvent enter(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &enter);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void hoverOut(QWidget* w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

void tapAt(QWidget* w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The dialog on its own, with recording callbacks.
struct DialogTest : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    QWidget window;
    QStringList calls;
    bool questTab = false;

    void SetUp() override
    {
        window.resize(800, 900);
        window.show();
    }

    SidebarPromoDialog* open(const PromoModal& modal)
    {
        SidebarPromoDialog::Options o;
        o.slide.id = QStringLiteral("s");
        o.slide.title = QStringLiteral("Slide");
        o.modal = modal;
        o.language = AppLanguage::en;
        o.now = QDateTime::currentDateTimeUtc();
        o.isLive = [this](const PromoLink& link) { return link.screen != PromoScreen::referral || questTab; };
        o.onLink = [this](const PromoLink& link, std::optional<int> n) {
            calls << QStringLiteral("link %1 %2").arg(link.url.value_or(promoScreenName(link.screen.value_or(
                                                          PromoScreen::plans))),
                                                      n ? QString::number(*n) : QStringLiteral("-"));
        };
        o.onButton = [this](const PromoButton& b) { calls << QStringLiteral("button %1").arg(b.index); };
        o.onNeverShow = [this] { calls << QStringLiteral("never"); };
        o.onClose = [this] { calls << QStringLiteral("close"); };
        auto* dialog = new SidebarPromoDialog(std::move(o), &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        QApplication::processEvents();
        return dialog;
    }
};

}  // namespace shell_sidebar_promo_dialog_test

TEST_F(DialogTest, ButtonRowCases)
{
    struct Case {
        const char* name;
        const char* modal;
        bool questTab;
        const char* shown;   // labels in drawn order
        bool filledFirst;    // the first drawn is the filled main button
    };
    const Case cases[] = {
        {"three link buttons, the second primary: two count, the primary first",
         R"({"title":"T","buttons":[
             {"label":"One","action":{"type":"url","url":"https://one.example/a"}},
             {"label":"Two","primary":true,"action":{"type":"screen","screen":"plans"}},
             {"label":"Three","action":{"type":"url","url":"https://three.example/"}}]})",
         false, "Two,One", true},
        {"close buttons only: no row", R"({"title":"T","buttons":[{"label":"OK","action":{"type":"close"}}]})", false,
         "", false},
        {"referral with the quest tab off: left out",
         R"({"title":"T","buttons":[{"label":"Friends","primary":true,"action":{"type":"screen","screen":"friends"}},
             {"label":"Plans","action":{"type":"screen","screen":"plans"}}]})",
         false, "Plans", false},
        {"referral with the quest tab on",
         R"({"title":"T","buttons":[{"label":"Friends","primary":true,"action":{"type":"screen","screen":"friends"}},
             {"label":"Plans","action":{"type":"screen","screen":"plans"}}]})",
         true, "Friends,Plans", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        questTab = c.questTab;
        SidebarPromoDialog* dialog = open(modalOf(c.modal));
        EXPECT_EQ(buttonLabels(dialog).join(','), QString::fromUtf8(c.shown));
        auto* row = dialog->findChild<CentredWrap*>("promo_dialog_buttons");
        EXPECT_EQ(row != nullptr, *c.shown != 0);
        // The close button and the never-show link are always there.
        EXPECT_TRUE(dialog->findChild<QAbstractButton*>("promo_dialog_x"));
        EXPECT_TRUE(dialog->findChild<QAbstractButton*>("promo_never_show"));
        const QList<QWidget*> views =
            row ? row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : QList<QWidget*>{};
        for (int i = 0; i < views.size(); ++i) {
            EXPECT_TRUE(views[i]->objectName().startsWith("promo_button_")) << views[i]->objectName().toStdString();
            // Only a primary button in front is the filled main button.
            EXPECT_EQ(qobject_cast<KitButton*>(views[i]) != nullptr, c.filledFirst && i == 0) << i;
        }
        delete dialog;
    }
}

TEST_F(DialogTest, ButtonsAndLinksReportThroughTheirCallbacks)
{
    SidebarPromoDialog* dialog = open(modalOf(R"({"title":"T",
        "blocks":[{"kind":"text","text":"Go here now","spans":[{"text":"Go "},
                  {"text":"here","n":4,"link":{"type":"url","url":"https://a.example/x"}},{"text":" now"}]},
                  {"kind":"link","label":"Row","url":"https://b.example/"}],
        "buttons":[{"label":"Web","action":{"type":"url","url":"https://c.example/"}}]})"));
    dialog->findChild<QAbstractButton*>("promo_button_0")->click();
    auto* spans = dialog->findChild<PromoSpanText*>("promo_spans");
    ASSERT_TRUE(spans);
    tapAt(spans, pointOn(spans, "here"));
    dialog->findChild<QAbstractButton*>("promo_link_row")->click();
    dialog->findChild<QAbstractButton*>("promo_never_show")->click();
    dialog->findChild<QAbstractButton*>("promo_dialog_x")->click();
    EXPECT_EQ(calls, (QStringList{"button 0", "link https://a.example/x 4", "link https://b.example/ -", "never",
                                  "close"}));
    delete dialog;
}

TEST_F(DialogTest, TheHostLineFollowsThePointerOverWebButtonsAndLinks)
{
    SidebarPromoDialog* dialog = open(modalOf(R"({"title":"T",
        "blocks":[{"kind":"text","text":"See docs or plans","spans":[{"text":"See "},
                  {"text":"docs","n":1,"link":{"type":"url","url":"https://docs.example/page"}},{"text":" or "},
                  {"text":"plans","n":2,"link":{"type":"screen","screen":"plans"}}]}],
        "buttons":[{"label":"Main","primary":true,"action":{"type":"url","url":"https://main.example/"}},
                   {"label":"Web","action":{"type":"url","url":"https://web.example/"}}]})"));
    auto* spans = dialog->findChild<PromoSpanText*>("promo_spans");
    ASSERT_TRUE(spans);
    EXPECT_EQ(hostInk(dialog), 0);

    // The main button never sets the host.
    hoverIn(dialog->findChild<QWidget*>("promo_button_0"));
    EXPECT_EQ(hostLineOf(dialog), "");
    EXPECT_EQ(hostInk(dialog), 0);

    hoverIn(dialog->findChild<QWidget*>("promo_button_1"));
    animations.endRuns();
    EXPECT_EQ(hostLineOf(dialog), "Opens web.example");
    EXPECT_GT(hostInk(dialog), 200);
    hoverOut(dialog->findChild<QWidget*>("promo_button_1"));

    QMouseEvent move(QEvent::MouseMove, QPointF(pointOn(spans, "docs")), spans->mapToGlobal(QPointF(pointOn(spans, "docs"))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(spans, &move);
    EXPECT_EQ(hostLineOf(dialog), "Opens docs.example");
    EXPECT_TRUE(underlined(spans, "docs"));
    EXPECT_FALSE(underlined(spans, "plans"));

    // Over a screen link the line is empty; away, it has faded out.
    QMouseEvent over(QEvent::MouseMove, QPointF(pointOn(spans, "plans")), spans->mapToGlobal(QPointF(pointOn(spans, "plans"))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(spans, &over);
    animations.endRuns();
    EXPECT_TRUE(underlined(spans, "plans"));
    EXPECT_EQ(hostInk(dialog), 0);
    EXPECT_EQ(hostLineOf(dialog), "");
    hoverOut(spans);
    EXPECT_FALSE(underlined(spans, "plans"));
    delete dialog;
}

TEST_F(DialogTest, TheHostLineFadesOverAHundredAndTwentyMilliseconds)
{
    animations.setRuns(AnimationClock::Runs::held);
    SidebarPromoDialog* dialog = open(modalOf(R"({"title":"T",
        "buttons":[{"label":"Web","action":{"type":"url","url":"https://web.example/"}}]})"));
    QWidget* button = dialog->findChild<QWidget*>("promo_button_0");
    auto* fade = dialog->findChild<AnimationValue*>();
    ASSERT_TRUE(fade);
    hoverIn(button);
    EXPECT_EQ(hostInk(dialog), 0);
    fade->setValue(0.5);
    const int half = hostInk(dialog);
    fade->setValue(1);
    const int full = hostInk(dialog);
    ASSERT_GT(full, 200);
    EXPECT_NEAR(half, full / 2.0, 3);
    hoverOut(button);
    fade->setValue(0.25);
    EXPECT_NEAR(hostInk(dialog), full * 0.75, 3);
    EXPECT_EQ(hostLineOf(dialog), "Opens web.example");
    fade->setValue(1);
    EXPECT_EQ(hostLineOf(dialog), "");
    delete dialog;
}

TEST_F(DialogTest, BlocksAreDrawnByKind)
{
    SidebarPromoDialog* dialog = open(modalOf(R"({"title":"T","blocks":[
        {"kind":"steps","items":["a","b","c"]},
        {"kind":"list","items":["x","y"]},
        {"kind":"lead","text":"Lead"},
        {"kind":"text","text":"Quiet","tone":"muted"},
        {"kind":"text","text":"Plain bold dead","spans":[{"text":"Plain "},{"text":"bold","bold":true},
            {"text":" dead","bold":true,"n":1,"link":{"type":"screen","screen":"friends"}}]},
        {"kind":"link","label":"Row","url":"https://row.example/"}]})"));
    auto* rich = dialog->findChild<PromoRichText*>();
    ASSERT_TRUE(rich);
    QStringList markers;
    for (TextLabel* label : rich->findChildren<TextLabel*>("promo_list_marker"))
        markers << label->text();
    EXPECT_EQ(markers, (QStringList{"1.", "2.", "3."}));
    EXPECT_EQ(rich->findChildren<QWidget*>("promo_list_dot").size(), 2);

    const AppThemeData& theme = AppTheme::of(dialog);
    const QList<PromoSpanText*> texts = rich->findChildren<PromoSpanText*>("promo_spans");
    QHash<QString, PromoSpanText*> byText;
    for (PromoSpanText* t : texts)
        byText[drawnText(t)] = t;
    ASSERT_TRUE(byText.contains("Lead") && byText.contains("Quiet") && byText.contains("Plain bold dead"));
    // Each span as drawn: its colour and whether it is semibold.
    struct Drawn {
        const char* text;
        const char* span;   // its words
        QColor color;
        bool bold;
    };
    const Drawn drawn[] = {
        {"Lead", "Lead", mutedOf(theme), false},
        {"Quiet", "Quiet", mutedOf(theme), false},
        {"Plain bold dead", "Plain", theme.scheme.onSurface, false},
        {"Plain bold dead", "bold", theme.scheme.onSurface, true},
        // A link that cannot be followed now is semibold plain text, not underlined.
        {"Plain bold dead", "dead", theme.scheme.onSurface, true},
    };
    for (const Drawn& d : drawn) {
        const std::optional<PaintRecorder::Text> run = runOf(byText[d.text], d.span);
        ASSERT_TRUE(run) << d.text << " " << d.span;
        EXPECT_EQ(run->color, d.color) << d.text << " " << d.span;
        EXPECT_EQ(run->font.weight() == QFont::DemiBold, d.bold) << d.text << " " << d.span;
        EXPECT_FALSE(run->underlined) << d.text << " " << d.span;
    }
    // The link row is one line of the body text tall and as wide as its semibold label.
    auto* linkRow = rich->findChild<QAbstractButton*>("promo_link_row");
    ASSERT_TRUE(linkRow);
    EXPECT_EQ(linkRow->sizeHint().height(), std::ceil(theme.text.bodyMedium.size * 1.55));
    QFont semibold = theme.text.bodyMedium.font();
    semibold.setWeight(QFont::DemiBold);
    EXPECT_GE(linkRow->sizeHint().width(), QFontMetricsF(semibold).horizontalAdvance(linkRow->text()));
    EXPECT_EQ(linkRow->height(), linkRow->sizeHint().height());
    delete dialog;
}

TEST_F(DialogTest, ALinkThatCannotBeFollowedIsDrawnLikeTheSameWordsWithoutALink)
{
    // The same words twice, once with a link the dialog cannot follow now:
    // drawn alike, so the dead link has neither the link colour nor the mark.
    SidebarPromoDialog* dialog = open(modalOf(R"({"title":"T","blocks":[
        {"kind":"text","text":"Plain bold dead","spans":[{"text":"Plain "},{"text":"bold","bold":true},
            {"text":" dead","bold":true,"n":1,"link":{"type":"screen","screen":"friends"}}]},
        {"kind":"text","text":"Plain bold dead","spans":[{"text":"Plain "},{"text":"bold","bold":true},
            {"text":" dead","bold":true}]}]})"));
    const QList<PromoSpanText*> texts = dialog->findChildren<PromoSpanText*>("promo_spans");
    ASSERT_EQ(texts.size(), 2);
    ASSERT_EQ(texts[0]->size(), texts[1]->size());
    EXPECT_EQ(widestChannelDifference(texts[0]->grab().toImage(), texts[1]->grab().toImage()), 0);
    delete dialog;
}

// ---- through the slot and the center ------------------------------------------------------

inline namespace shell_sidebar_promo_dialog_test {

struct SlotDialogTest : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h{visibleOptions()};
    std::unique_ptr<TestPromoCenter> promo;
    const bool reduced = false;
    MotionWindow window{h.clock, reduced};
    SidebarPromoSlot* slot = nullptr;
    QStringList opened;
    SidebarPromoSlot::UrlOpener savedOpener;

    void SetUp() override
    {
        savedOpener = SidebarPromoSlot::openExternal();
        SidebarPromoSlot::openExternal() = [this](QString url) -> QCoro::Task<bool> {
            opened << url;
            return yes();
        };
        window.resize(900, 900);
        new QVBoxLayout(&window);
    }
    void TearDown() override
    {
        for (auto* d : window.findChildren<SidebarPromoDialog*>())
            delete d;
        delete slot;
        SidebarPromoSlot::openExternal() = savedOpener;
    }
    void start(const QStringList& slides, int autoplayS = 0)
    {
        promo = std::make_unique<TestPromoCenter>(
            h.clock.timerFactory(), h.clock.wall(),
            QStringLiteral(R"({"rev":2,"autoplayS":%1,"slides":[%2]})").arg(autoplayS).arg(slides.join(',')));
        slot = new SidebarPromoSlot(h.controller(), std::nullopt, SidebarPromoPlace::home, &window);
        window.layout()->addWidget(slot);
        window.show();
        h.drain();
        h.clock.advanceStepwise(2'000ms);
        h.drain();
    }
    SidebarPromoDialog* tapTile(const QString& id)
    {
        slot->findChild<QAbstractButton*>(QStringLiteral("promo_tile_") + id)->click();
        h.drain();
        return window.findChild<SidebarPromoDialog*>("promo_dialog");
    }
    // The events sent once the center's pending upload fell due.
    QStringList sent()
    {
        h.clock.advanceStepwise(TestPromoCenter::kUploadDelay);
        h.drain();
        return promo->sentEvents();
    }
    void step(Millis by)
    {
        h.clock.advanceStepwise(by);
        h.drain();
    }
    bool showsTile(const QString& id) const
    {
        return slot->findChild<QWidget*>(QStringLiteral("promo_tile_") + id) != nullptr;
    }
    bool dialogGone()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        h.drain();
        const auto dialogs = window.findChildren<SidebarPromoDialog*>("promo_dialog");
        return std::none_of(dialogs.begin(), dialogs.end(), [](QWidget* d) { return d->isVisible(); });
    }
};

const char* kLinks = R"({"title":"Deal",
    "blocks":[{"kind":"text","text":"Read this or plans","spans":[{"text":"Read "},
              {"text":"this","n":3,"link":{"type":"url","url":"https://site.example/read"}},{"text":" or "},
              {"text":"plans","n":5,"link":{"type":"screen","screen":"plans"}}]},
              {"kind":"link","label":"More","url":"https://more.example/"}],
    "buttons":[{"label":"Pay","primary":true,"action":{"type":"screen","screen":"plans"}},
               {"label":"Site","action":{"type":"url","url":"https://site.example/"}}]})";

}  // namespace shell_sidebar_promo_dialog_test

TEST_F(SlotDialogTest, AWebLinkIsCountedLoggedOpenedAndKeepsTheDialog)
{
    start({modalSlide("m", kLinks), QStringLiteral(R"({"id":"b","title":"B","action":{"type":"screen","screen":"plans"}})")}, 5);
    SidebarPromoDialog* dialog = tapTile("m");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    // No autoplay while the dialog is open.
    step(20'000ms);
    EXPECT_TRUE(showsTile("m"));

    auto* spans = dialog->findChild<PromoSpanText*>("promo_spans");
    tapAt(spans, pointOn(spans, "this"));
    h.drain();
    EXPECT_TRUE(sent().contains("link m 3"));
    EXPECT_TRUE(h.logged("promo: открываю ссылку site.example"));
    EXPECT_EQ(opened, QStringList{"https://site.example/read"});

    // A link row without a number follows its link without an event.
    dialog->findChild<QAbstractButton*>("promo_link_row")->click();
    h.drain();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(sent().filter(QStringLiteral("link ")).size(), 1);

    // A web button reports its index and leaves the dialog open too.
    dialog->findChild<QAbstractButton*>("promo_button_1")->click();
    h.drain();
    EXPECT_TRUE(sent().contains("button m 1"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialogGone());

    dialog->findChild<QAbstractButton*>("promo_dialog_x")->click();
    EXPECT_TRUE(dialogGone());
    step(5'000ms);
    EXPECT_TRUE(showsTile("b"));
}

TEST_F(SlotDialogTest, AScreenLinkClosesTheDialogFirstThenOpensTheScreen)
{
    start({modalSlide("m", kLinks)});
    SidebarPromoDialog* dialog = tapTile("m");
    ASSERT_TRUE(dialog);
    const RaiseCount plans(h->plansTabSignal());
    bool closedFirst = false;
    QObject::connect(&h->plansTabSignal(), &ValueNotifier::changed, dialog,
                     [&closedFirst, dialog] { closedFirst = !dialog->isVisible(); });
    auto* spans = dialog->findChild<PromoSpanText*>("promo_spans");
    tapAt(spans, pointOn(spans, "plans"));
    h.drain();
    EXPECT_EQ(plans.count(), 1);
    EXPECT_TRUE(closedFirst);
    EXPECT_TRUE(sent().contains("link m 5"));
    EXPECT_TRUE(dialogGone());
}

TEST_F(SlotDialogTest, NeverShowHidesTheSlideForGoodAndCloses)
{
    start({modalSlide("m", kLinks), QStringLiteral(R"({"id":"b","title":"B","action":{"type":"screen","screen":"plans"}})")});
    SidebarPromoDialog* dialog = tapTile("m");
    ASSERT_TRUE(dialog);
    dialog->findChild<QAbstractButton*>("promo_never_show")->click();
    h.drain();
    EXPECT_TRUE(sent().contains("hide_forever m"));
    EXPECT_TRUE(dialogGone());
    EXPECT_TRUE(showsTile("b"));
    EXPECT_FALSE(showsTile("m"));
}

TEST_F(SlotDialogTest, AClickOutsideClosesWithoutAnEventAndAutoplayResumes)
{
    start({modalSlide("m", kLinks), QStringLiteral(R"({"id":"b","title":"B","action":{"type":"screen","screen":"plans"}})")},
          5);
    SidebarPromoDialog* dialog = tapTile("m");
    ASSERT_TRUE(dialog);
    // What the user did; the slides autoplay shows later are no part of it.
    const auto acts = [this] { return sent().filter(QRegularExpression(QStringLiteral("^(?!shown )"))); };
    const QStringList before = acts();
    // The frame's margin around the panel is outside the dialog.
    tapAt(dialog, QPoint(2, 2));
    h.drain();
    EXPECT_TRUE(dialogGone());
    EXPECT_EQ(acts(), before);
    step(5'000ms);
    EXPECT_TRUE(showsTile("b"));
}
