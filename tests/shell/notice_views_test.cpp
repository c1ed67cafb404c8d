// Notice views offscreen: the banner's three forms and their colours, the
// details dialog, the path chips, the broadcast banner over the harness, the
// broadcast dialog and its outcome, the span colours and the bell.
#include "home_fixture.h"
#include "support/fill_recorder.h"
#include "support/notice_tap.h"
#include "support/fake_clock.h"
#include "support/glyph_ink.h"
#include "support/paint_recorder.h"
#include "support/theme_box.h"
#include "ui/design_variants.h"
#include "ui/theme.h"
#include "ui/widgets/bell_button.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

QColor pixel(QWidget* w, QPoint at)
{
    return w->grab().toImage().pixelColor(at);
}

template <class T = QWidget>
T* topLevel(const QString& name = {})
{
    for (QWidget* w : QApplication::allWidgets()) {
        auto* found = qobject_cast<T*>(w);
        if (found && found->isVisible() && (name.isEmpty() || w->objectName() == name))
            return found;
    }
    return nullptr;
}

template <class T = QWidget>
T* findIn(QWidget* root, const QString& name)
{
    return root ? root->findChild<T*>(name) : nullptr;
}

BroadcastNotice broadcast(const QString& id, BroadcastRepeat repeat = BroadcastRepeat::once)
{
    BroadcastNotice n;
    n.id = id;
    n.title = QStringLiteral("Title ") + id;
    n.spans = {BroadcastSpan{QStringLiteral("Plain "), BroadcastSpanTone::neutral, false},
               BroadcastSpan{QStringLiteral("bold"), BroadcastSpanTone::danger, true}};
    n.display = BroadcastDisplay::banner;
    n.repeat = repeat;
    return n;
}

// The banner a broadcast view shows now, or null while it shows none.
NoticeBanner* shownBanner(const BroadcastBanner* view)
{
    return view->findChild<NoticeBanner*>(QString(), Qt::FindDirectChildrenOnly);
}

BroadcastButton urlButton()
{
    BroadcastButton b;
    b.label = QStringLiteral("Read");
    b.action = BroadcastAction::openUrl;
    b.url = QStringLiteral("https://example.com/news");
    return b;
}

QCoro::Task<> collect(std::shared_ptr<std::optional<BroadcastDialogOutcome>> out, QWidget* context, bool showButton,
                      BroadcastNotice notice)
{
    auto shown = showBroadcastDialog(context, showButton, std::move(notice), Strings(AppLanguage::en));
    const BroadcastDialogOutcome outcome = co_await std::move(shown);
    *out = outcome;
}

}  // namespace

// ---- the banner ----------------------------------------------------------------------------------------

TEST(NoticeBannerForm, TitleAndScopePickTheFormAndItsBackground)
{
    const AppThemeData& theme = AppTheme::light();
    const StatusColors& status = StatusColors::light();
    const struct {
        const char* name;
        bool titled, scoped;
        NoticeTone tone;
        const char* shownAs;   // the banner's object name in that form
        QColor fill;
    } rows[] = {
        {"compact warn", false, false, NoticeTone::warn, "notice_banner", status.warnBg},
        {"compact danger", false, true, NoticeTone::danger, "notice_banner", status.errorBg},
        {"tile", true, false, NoticeTone::danger, "notice_tile", DesignVariants::cardColor(theme)},
        {"bar", true, true, NoticeTone::warn, "notice_bar", status.warnBg},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NoticeBarScope scope(QStringLiteral("Close"), QStringLiteral("More"), 560, {});
        QWidget plain;
        NoticeBanner::Options o;
        o.text = QStringLiteral("Body");
        o.tone = row.tone;
        if (row.titled)
            o.title = QStringLiteral("Title");
        QWidget* host = row.scoped ? static_cast<QWidget*>(&scope) : &plain;
        auto* banner = new NoticeBanner(o, host);
        EXPECT_EQ(banner->objectName(), row.shownAs);
        host->resize(400, 80);
        banner->resize(400, 80);
        host->show();
        settle();
        EXPECT_EQ(pixel(banner, {200, 2}), row.fill);
    }
}

TEST(NoticeBannerForm, AnActionWithoutCallbackGivesNoButtonInAnyForm)
{
    for (const bool titled : {false, true}) {
        for (const bool scoped : {false, true}) {
            SCOPED_TRACE(QStringLiteral("titled %1 scoped %2").arg(titled).arg(scoped).toStdString());
            NoticeBarScope scope(QStringLiteral("Close"), QStringLiteral("More"), 400, {});
            QWidget plain;
            NoticeBanner::Options o;
            o.text = QStringLiteral("Body");
            o.actionLabel = QStringLiteral("Do it");
            if (titled)
                o.title = QStringLiteral("Title");
            auto* banner = new NoticeBanner(o, scoped ? static_cast<QWidget*>(&scope) : &plain);
            EXPECT_FALSE(banner->hasAction());
            EXPECT_EQ(banner->findChild<QAbstractButton*>("notice_banner_action"), nullptr);
            EXPECT_EQ(banner->findChild<QAbstractButton*>("notice_bar_action"), nullptr);
            if (banner->findChild<QWidget*>("notice_bar_more")) {   // a bar
                NoticeDialog* details = tapForDetails(banner);
                ASSERT_TRUE(details);
                EXPECT_EQ(noticeDialogButtons(details).size(), 1);
                details->close();
            }
        }
    }
}

TEST(NoticeBannerForm, ATitleOnlyTileIsCentredAndABodyAlignsItAtTheTop)
{
    NoticeBanner::Options o;
    o.title = QStringLiteral("Only a title");
    QWidget host;
    auto* tile = new NoticeBanner(o, &host);
    tile->resize(360, 120);
    host.show();
    settle();
    auto* title = tile->findChild<QWidget*>("notice_banner_title");
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->mapTo(tile, title->rect().center()).y(), 60, 2);

    o.text = QStringLiteral("A body below");
    auto* withBody = new NoticeBanner(o, &host);
    withBody->resize(360, 120);
    withBody->show();
    settle();
    auto* topTitle = withBody->findChild<QWidget*>("notice_banner_title");
    EXPECT_LT(topTitle->mapTo(withBody, QPoint()).y(), 30);
}

// In a narrow column a tile's body wraps: each text gets the height of all its
// lines, each line is drawn, and the tile grows to hold them and its button.
TEST(NoticeBannerForm, AWrappedTileBodyIsDrawnWholeAboveItsButton)
{
    NoticeBanner::Options o;
    o.title = QStringLiteral("The subscription has ended");
    o.text = QStringLiteral("Renew it to keep the VPN on every device: your settings and locations stay as they were.");
    o.actionLabel = QStringLiteral("Renew");
    o.onAction = [] {};
    o.onDismiss = [] {};
    for (const int width : {260, 360}) {
        SCOPED_TRACE(width);
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* tile = new NoticeBanner(o, &host);
        column->addWidget(tile);
        column->addStretch(1);
        host.resize(width, 600);
        host.show();
        settle();
        auto* body = tile->findChild<TextLabel*>("notice_banner_text");
        auto* action = tile->findChild<QWidget*>("notice_banner_action");
        ASSERT_TRUE(body && action);
        const QStringList lines = body->shownLines(body->width());
        ASSERT_GT(lines.size(), 1) << "the case needs a body that wraps";
        EXPECT_FALSE(lines.last().endsWith(QChar(0x2026)));
        EXPECT_GE(body->height() + 1, int(lines.size() * body->lineHeight()));
        const QRect bodyBox(body->mapTo(tile, QPoint()), body->size());
        EXPECT_TRUE(tile->rect().contains(bodyBox));
        EXPECT_LE(bodyBox.bottom(), action->mapTo(tile, QPoint()).y());
        const QImage image = tile->grab().toImage();
        const int line = int(body->lineHeight());
        const QRect lastLine(bodyBox.left(), bodyBox.top() + int((lines.size() - 1) * body->lineHeight()),
                             bodyBox.width(), line);
        EXPECT_GE(drawnMiddleRow(image, lastLine), 0) << "the last line is drawn";
    }
}

TEST(NoticeBannerForm, TheDismissCrossRunsItsCallbackWithItsTooltip)
{
    int dismissed = 0;
    NoticeBanner::Options o;
    o.text = QStringLiteral("Body");
    o.onDismiss = [&] { ++dismissed; };
    o.dismissTooltip = QStringLiteral("Hide");
    NoticeBanner banner(o);
    auto* cross = banner.findChild<QAbstractButton*>("notice_banner_dismiss");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->toolTip(), "Hide");
    cross->click();
    EXPECT_EQ(dismissed, 1);
    o.dismissTooltip = QString();
    NoticeBanner untipped(o);
    EXPECT_TRUE(untipped.findChild<QAbstractButton*>("notice_banner_dismiss")->toolTip().isEmpty());
}

TEST(NoticeBannerDetails, ANeutralBannerOpensInTheInfoToneAndItsActionClosesFirst)
{
    QWidget window;
    NoticeBarScope* scope = new NoticeBarScope(QStringLiteral("Close"), QStringLiteral("More"), 400, {}, &window);
    NoticeBanner::Options o;
    o.title = QStringLiteral("Title");
    o.tone = NoticeTone::neutral;
    o.actionLabel = QStringLiteral("Go");
    QPointer<NoticeDialog> seen;
    bool openWhenRun = true;
    o.onAction = [&] { openWhenRun = seen && seen->isVisible(); };
    auto* bar = new NoticeBanner(o, scope);
    window.resize(400, 60);
    window.show();
    seen = tapForDetails(bar);
    ASSERT_TRUE(seen);
    // A neutral bar's details read as information.
    EXPECT_EQ(shownDialogTone(seen), G3Tone::brand);
    auto* action = seen->findChild<QAbstractButton*>("notice_dialog_action");
    ASSERT_TRUE(action);
    action->click();
    EXPECT_FALSE(openWhenRun);
}

TEST(NoticeBannerDetails, AnOutsidePressClosesTheDialog)
{
    QWidget window;
    window.resize(600, 500);
    window.show();
    NoticeDialog::Options o;
    o.title = QStringLiteral("T");
    o.text = QStringLiteral("Body");
    o.closeLabel = QStringLiteral("Close");
    auto* dialog = new NoticeDialog(o, &window);
    dialog->open();
    settle();
    ASSERT_TRUE(dialog->isVisible());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), dialog->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &press);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST(NoticePathView, BlankStepsDropAndTheLastChipIsHighlighted)
{
    NoticePath path(QStringLiteral("  a → b →  → c  "), QStringLiteral("→"));
    // The chips as the view made them, in order.
    const QList<QWidget*> chips =
        path.findChildren<QWidget*>(QStringLiteral("notice_path_step"), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(chips.size(), 3);
    QStringList drawn;
    for (QWidget* chip : chips) {
        PaintRecorder recorder(chip->size().expandedTo(QSize(200, 40)));
        chip->render(&recorder);
        QString chipText;
        for (const PaintRecorder::Text& run : recorder.texts())
            chipText += run.text;
        drawn << chipText;
    }
    EXPECT_EQ(drawn, (QStringList{"a", "b", "c"}));
    path.resize(300, 80);
    path.show();
    settle();
    const QColor grey(0xFF, 0xFF, 0xFF);
    Q_UNUSED(grey);
    const QImage image = path.grab().toImage();
    const QRect first = chips[0]->geometry();
    const QRect last = chips[2]->geometry();
    EXPECT_EQ(image.pixelColor(first.left() + 3, first.center().y()), QColor::fromRgba(0xFFF0F2F8u));
    const QColor lit = image.pixelColor(last.left() + 3, last.center().y());
    EXPECT_NE(lit, QColor::fromRgba(0xFFF0F2F8u));
    EXPECT_GT(lit.blue(), lit.red());
    // Narrow: the chips wrap onto a second line.
    EXPECT_GT(path.heightForWidth(30), path.heightForWidth(300));
}

// ---- broadcast text and colours -----------------------------------------------------------------------------

TEST(BroadcastSpanColors, EveryToneAndTheMutedRule)
{
    const AppThemeData& theme = AppTheme::light();
    const StatusColors& status = StatusColors::light();
    const QColor muted = DesignVariants::muted(theme);
    const QColor given(10, 20, 30);
    const struct {
        BroadcastSpanTone tone;
        QColor neutral, expected;
    } rows[] = {
        {BroadcastSpanTone::neutral, given, given},
        {BroadcastSpanTone::accent, given, theme.scheme.primary},
        {BroadcastSpanTone::good, given, status.success},
        {BroadcastSpanTone::warn, given, status.warn},
        {BroadcastSpanTone::danger, given, status.error},
        {BroadcastSpanTone::muted, muted, theme.scheme.outline},
        {BroadcastSpanTone::muted, theme.scheme.onSurface, theme.scheme.onSurfaceVariant.value()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(wire(row.tone).toStdString());
        EXPECT_EQ(broadcastSpanColor(theme, row.tone, row.neutral), row.expected);
    }
    const StyledText text = broadcastTextSpan(theme, broadcast("x"), muted);
    ASSERT_EQ(text.runs.size(), 2);
    EXPECT_EQ(text.runs[1], (StyledRun{QStringLiteral("bold"), status.error, true}));
    EXPECT_EQ(text.plain(), "Plain bold");
}

// ---- the broadcast banner over the harness -------------------------------------------------------------------

namespace {

struct BannerFixture {
    HomeFixture f;
    QWidget window;

    void list(QList<BroadcastNotice> notices)
    {
        f.h.ensureSettingsRestored();
        f.h->handleBroadcastNotices(notices, true, QStringLiteral("пульс"));
        f.h.drain();
    }
    int reports() const { return int(const_cast<ControllerHarness&>(f.h).events(TelemetryEventType::broadcastNotice).size()); }
};

}  // namespace

TEST(BroadcastBannerView, AGoodBroadcastIsANeutralBannerWithTheSuccessBadge)
{
    BannerFixture b;
    BroadcastNotice n = broadcast("g1");
    n.tone = BroadcastTone::good;
    n.title = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");
    b.list({n});
    auto* view = new BroadcastBanner(b.f.h.controller(), &b.window);
    b.window.resize(420, 120);
    view->resize(420, 120);
    b.window.show();
    settle();
    NoticeBanner* banner = shownBanner(view);
    ASSERT_TRUE(banner);
    // A tile in the neutral tone; its badge wears the success accent instead of the tone's ink.
    EXPECT_EQ(broadcastBannerTone(n.tone), NoticeTone::neutral);
    EXPECT_EQ(banner->objectName(), "notice_tile");
    QWidget* badge = banner->findChild<QWidget*>("notice_badge");
    ASSERT_TRUE(badge);
    const PaintedColours painted = paintedColours(badge);
    ASSERT_FALSE(painted.inks.isEmpty());
    EXPECT_EQ(painted.inks.back(), StatusColors::of(banner).success);
    // The server's title is drawn literally, never as markup.
    auto* title = banner->findChild<TextLabel*>("notice_banner_title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), n.title);
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const QColor corner = pixel(badge, {badge->width() / 2, 2});
    // The success accent at 14 % over the card: green leads.
    EXPECT_GT(corner.green(), corner.red());
    EXPECT_GT(corner.green(), corner.blue());
}

TEST(BroadcastBannerView, ReportsEachBroadcastOnceAcrossRedrawsAndHidesForGood)
{
    BannerFixture b;
    b.list({broadcast("a1")});
    auto* view = new BroadcastBanner(b.f.h.controller(), &b.window);
    b.window.resize(420, 120);
    b.window.show();
    settle();
    EXPECT_EQ(b.reports(), 1);
    b.f.h->notifyListeners();
    b.f.h->notifyListeners();
    settle();
    EXPECT_EQ(b.reports(), 1);
    ASSERT_TRUE(shownBanner(view));
    auto* cross = shownBanner(view)->findChild<QAbstractButton*>("notice_banner_dismiss");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->toolTip(), b.f.h->strings().get("broadcast_hide"));
    cross->click();
    settle();
    EXPECT_TRUE(b.f.h.logged(QStringLiteral("broadcast_banner скрыта id=a1")));
    EXPECT_EQ(shownBanner(view), nullptr);
    // A different broadcast is reported once more.
    b.list({broadcast("a2")});
    settle();
    ASSERT_TRUE(shownBanner(view));
    auto* shownTitle = shownBanner(view)->findChild<TextLabel*>("notice_banner_title");
    ASSERT_TRUE(shownTitle);
    EXPECT_EQ(shownTitle->text(), "Title a2");
    EXPECT_EQ(b.reports(), 2);
}

// The banner follows its broadcast through the notices' own signals: the
// controller's change notice is held back the whole time, and a list, a
// hidden banner, the promotions switch and an expiry on the clock still
// reach it.
TEST(BroadcastBannerView, FollowsItsBroadcastWithoutTheChangeNotice)
{
    BannerFixture b;
    b.f.h.ensureSettingsRestored();
    BroadcastBanner view(b.f.h.controller());
    const QSignalBlocker quiet(&b.f.h.controller());
    ASSERT_FALSE(shownBanner(&view));

    b.list({broadcast("a1")});
    ASSERT_TRUE(shownBanner(&view));
    shownBanner(&view)->findChild<QAbstractButton*>("notice_banner_dismiss")->click();
    settle();
    EXPECT_FALSE(shownBanner(&view)) << "hidden";

    BroadcastNotice promo = broadcast("p1");
    promo.category = QStringLiteral("marketing");
    b.list({promo});
    ASSERT_TRUE(shownBanner(&view));
    b.f.h->setPromoNoticesEnabled(false);
    settle();
    EXPECT_FALSE(shownBanner(&view)) << "promotions off";
    b.f.h->setPromoNoticesEnabled(true);
    settle();
    ASSERT_TRUE(shownBanner(&view)) << "promotions on again";
    shownBanner(&view)->findChild<QAbstractButton*>("notice_banner_dismiss")->click();
    settle();

    BroadcastNotice brief = broadcast("e1");
    brief.until = b.f.h.clock.wall()().addSecs(90);
    b.list({brief});
    ASSERT_TRUE(shownBanner(&view));
    b.f.h.advance(2min);
    settle();
    EXPECT_FALSE(shownBanner(&view)) << "expired";
}

TEST(BroadcastBannerView, TheButtonIsAnActionOnlyWhereItCanAct)
{
    BroadcastNotice usable = broadcast("u1");
    usable.button = urlButton();
    BroadcastNotice unusable = broadcast("u2");
    BroadcastButton tg;
    tg.label = QStringLiteral("Telegram");
    tg.action = BroadcastAction::open;
    tg.screen = BroadcastScreen::tg;   // no "tg" document here
    unusable.button = tg;
    for (const auto& [notice, acts] : {std::pair{usable, true}, std::pair{unusable, false}}) {
        SCOPED_TRACE(notice.id.toStdString());
        BannerFixture b;
        b.list({notice});
        BroadcastBanner view(b.f.h.controller());
        ASSERT_TRUE(shownBanner(&view));
        EXPECT_EQ(shownBanner(&view)->hasAction(), acts);
    }
}

TEST(BroadcastBannerView, InTheHomeHeaderItIsABar)
{
    BannerFixture b;
    b.list({broadcast("h1")});
    auto* scope = new NoticeBarScope(QStringLiteral("Close"), QStringLiteral("More"), 400, {}, &b.window);
    auto* view = new BroadcastBanner(b.f.h.controller(), scope);
    ASSERT_TRUE(shownBanner(view));
    // The bar's one-line title ends in its "more" mark.
    EXPECT_TRUE(shownBanner(view)->findChild<QWidget*>("notice_bar_more"));
    // The styled text is the details: the bar opens them, so it takes the hand pointer and a Tab stop.
    EXPECT_EQ(shownBanner(view)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(shownBanner(view)->focusPolicy(), Qt::StrongFocus);
}

// ---- the broadcast dialog ---------------------------------------------------------------------------------------

namespace {

struct DialogRun {
    explicit DialogRun(const AppThemeData& theme = AppTheme::light()) : window(theme) {}

    ThemeBox window;
    std::shared_ptr<std::optional<BroadcastDialogOutcome>> out = std::make_shared<std::optional<BroadcastDialogOutcome>>();
    std::optional<QCoro::Task<>> task;

    BroadcastDialog* open(BroadcastNotice notice, bool showButton)
    {
        window.resize(700, 600);
        window.show();
        task.emplace(collect(out, &window, showButton, std::move(notice)));
        settle();
        return window.findChild<BroadcastDialog*>("broadcast_modal");
    }
};

}  // namespace

TEST(BroadcastDialogView, NeverAgainRowOnlyForRepeatingBroadcasts)
{
    DialogRun once;
    BroadcastDialog* dialog = once.open(broadcast("o"), true);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(findIn(dialog, "broadcast_never_again"), nullptr);
    dialog->reject();
    settle();
    ASSERT_TRUE(once.out->has_value());

    // Every change of the row reaches the answer, whichever change the dialog closes on; the third
    // change is a press on the label, which flips it as the box does.
    const auto pressLabel = [](QAbstractButton* box) {
        const QPoint onLabel(box->width() - 4, box->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, onLabel, box->mapToGlobal(onLabel), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, onLabel, box->mapToGlobal(onLabel), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
        QCoreApplication::sendEvent(box, &release);
    };
    for (int changes = 1; changes <= 4; ++changes) {
        SCOPED_TRACE(changes);
        DialogRun daily;
        dialog = daily.open(broadcast("d", BroadcastRepeat::daily), true);
        ASSERT_TRUE(dialog);
        auto* box = findIn<QAbstractButton>(dialog, "broadcast_never_again");
        ASSERT_TRUE(box);
        for (int i = 0; i < changes; ++i) {
            if (i == 2)
                pressLabel(box);
            else
                box->click();
        }
        findIn<QAbstractButton>(dialog, "g3_dialog_close")->click();
        settle();
        ASSERT_TRUE(daily.out->has_value());
        EXPECT_EQ((*daily.out)->neverAgain, changes % 2 == 1);
        EXPECT_FALSE((*daily.out)->acted);
    }
}

// The never-again row is drawn from the dialog's theme: its label in the theme's text colour and its box
// the theme's own (clear over the panel, filled with the primary colour when ticked), not the platform's
// white square with dark text, which vanishes on the dark panel.
TEST(BroadcastDialogView, TheNeverAgainRowTakesTheThemesColours)
{
    for (const AppThemeData* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        SCOPED_TRACE(theme->brightness == Brightness::dark ? "dark" : "light");
        DialogRun run(*theme);
        BroadcastDialog* dialog = run.open(broadcast("d", BroadcastRepeat::daily), true);
        ASSERT_TRUE(dialog);
        auto* box = findIn<QAbstractButton>(dialog, "broadcast_never_again");
        ASSERT_TRUE(box);

        PaintRecorder recorder(box->size());
        box->render(&recorder);
        const QString label = box->text();
        const auto run_ = std::find_if(recorder.texts().begin(), recorder.texts().end(),
                                       [&](const PaintRecorder::Text& t) { return label.startsWith(t.text); });
        ASSERT_NE(run_, recorder.texts().end());
        EXPECT_EQ(run_->color.rgb(), theme->scheme.onSurface.rgb());

        const auto boxCentre = [&] {
            QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(theme->scheme.surface);
            box->render(&image, {}, {}, QWidget::DrawChildren);
            // Inside the box's upper left corner, clear of its outline and of the check mark.
            return image.pixelColor(4, (box->height() - 18) / 2 + 4).rgb();
        };
        EXPECT_EQ(boxCentre(), theme->scheme.surface.rgb());
        box->click();
        EXPECT_EQ(boxCentre(), theme->scheme.primary.rgb());
        dialog->reject();
        settle();
    }
}

TEST(BroadcastDialogView, TheButtonActsAndEveryOtherCloseDoesNot)
{
    BroadcastNotice n = broadcast("b", BroadcastRepeat::daily);
    n.button = urlButton();
    const struct {
        const char* name;
        bool showButton;
        const char* press;   // a button key, or "" for a press outside the panel
        bool acted;
    } rows[] = {
        {"action", true, "broadcast_action", true},
        {"corner close", true, "g3_dialog_close", false},
        {"outside", true, "", false},
        {"unusable", false, "broadcast_close", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DialogRun run;
        BroadcastDialog* dialog = run.open(n, row.showButton);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(findIn(dialog, "broadcast_action") != nullptr, row.showButton);
        EXPECT_EQ(findIn(dialog, "broadcast_close") != nullptr, !row.showButton);
        auto* text = findIn<StyledTextLabel>(dialog, "broadcast_modal_text");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->styledText().plain(), n.plainText());
        if (*row.press) {
            findIn<QAbstractButton>(dialog, row.press)->click();
        } else {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), dialog->mapToGlobal(QPointF(2, 2)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(dialog, &press);
        }
        settle();
        ASSERT_TRUE(run.out->has_value());
        EXPECT_EQ((*run.out)->acted, row.acted);
        const auto* left = run.window.findChild<BroadcastDialog*>("broadcast_modal");
        EXPECT_TRUE(!left || !left->isVisible());
    }
}

// ---- the bell ------------------------------------------------------------------------------------------------------

TEST(BellButtonView, TheDotAndItsRingShowOnlyWhenUnread)
{
    const AppThemeData& theme = AppTheme::light();
    QWidget host;
    int taps = 0;
    auto* bell = new BellButton(QStringLiteral("Notices"), false, [&] { ++taps; }, &host);
    host.resize(60, 60);
    host.show();
    settle();
    auto* dot = bell->findChild<QWidget*>("bell_unread_dot");
    ASSERT_TRUE(dot);
    EXPECT_FALSE(dot->isVisible());
    const QPoint centre = dot->geometry().center();
    EXPECT_EQ(pixel(bell, centre), DesignVariants::cardColor(theme));
    bell->setUnread(true);
    settle();
    EXPECT_TRUE(dot->isVisible());
    EXPECT_EQ(pixel(bell, centre), theme.scheme.error);
    // The ring in the card colour sits at the dot's edge.
    EXPECT_EQ(pixel(bell, QPoint(centre.x(), dot->geometry().top())), DesignVariants::cardColor(theme));
    EXPECT_EQ(bell->width(), 40);
    bell->click();
    EXPECT_EQ(taps, 1);
}

TEST(BellButtonView, TheTooltipWaits400Ms)
{
    FakeClock clock;
    BellButton bell(QStringLiteral("Notices"), false, {}, nullptr, clock.timerFactory());
    bell.show();
    const auto tipShown = [] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("Notices"); };
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&bell, &enter);
    clock.advance(399ms);
    EXPECT_FALSE(tipShown());
    clock.advance(1ms);
    EXPECT_TRUE(tipShown());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bell, &leave);
    EXPECT_FALSE(tipShown());
    // Leaving before the time cancels the tip.
    QCoreApplication::sendEvent(&bell, &enter);
    clock.advance(200ms);
    QCoreApplication::sendEvent(&bell, &leave);
    clock.advance(1s);
    EXPECT_FALSE(tipShown());
}
