// The split-tunnel tab over a controller harness: its own lists, paging,
// search, removal with undo, adding apps and sites, presets and the server card.
#include "support/controller_harness.h"
#include "support/fake_native_side.h"
#include "support/glyph_ink.h"

#include "core/bypass_list_cache.h"
#include "platform/installed_apps.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/app_picker.h"
#include "ui/widgets/kit_text_area.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/text_label.h"
#include "ui/state/bypass_list_store.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <QImage>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace shell_whitelist_screen_test {

const Strings ru(AppLanguage::ru);

QStringList numbered(const QString& prefix, int n, const QString& suffix)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QString::number(i) + suffix;
    return out;
}

struct WhitelistFixture : ::testing::Test {
    ControllerHarness h;
    // The window program's end: the picker lists no installed app.
    FakeNativeSide native{QStringLiteral("tarnwick/mac")};
    QWidget window;
    WhitelistScreen* screen = nullptr;

    WhitelistFixture()
    {
        window.resize(1000, 900);
        MessageHost::install(&window, h.clock.timerFactory());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new WhitelistScreen(h.controller(), &window);
        layout->addWidget(screen);
        window.show();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The server's list as the cache holds it, loaded and shown.
    void loadCachedList(const QString& body)
    {
        h.storage->items["bypassList"] = encodeBypassCache({body, h.clock.wall()(), std::nullopt});
        h.run(h->bypass().load());
        settle();
    }

    void setRules(QStringList apps, QStringList sites, bool enabled = true)
    {
        SplitTunnelRules rules = h->splitTunnel();
        rules.apps = std::move(apps);
        rules.sites = std::move(sites);
        rules.enabled = enabled;
        h.run(h->setSplitTunnel(rules));
        settle();
    }

    template <class T = QWidget>
    T* find(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    QList<QWidget*> rows() const
    {
        QList<QWidget*> out;
        for (QWidget* w : window.findChildren<QWidget*>())
            if (w->objectName().startsWith("wl_entry-") && w->isVisibleTo(&window))
                out << w;
        return out;
    }
    bool visible(const QString& name) const
    {
        QWidget* w = find(name);
        return w && w->isVisibleTo(&window);
    }
    QString snackText() const
    {
        auto* label = find<TextLabel>("wl_snack_text");
        return label ? label->text() : QString();
    }
    void click(QWidget* w)
    {
        ASSERT_NE(w, nullptr);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->click();
        } else {
            const QPointF c = QRectF(w->rect()).center();
            QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(w, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(w, &release);
        }
        h.drain();
        settle();
    }
    // The site dialog, opened by the tab's button.
    QDialog* openSiteDialog()
    {
        click(find("wl_add_site"));
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "wl_site_dialog" && w->isVisible())
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }
    // Sites typed into the dialog and added: the error it shows, or nothing
    // once it closed on success. A dialog left open is cancelled.
    std::optional<QString> addSites(const QString& text)
    {
        QDialog* dialog = openSiteDialog();
        if (!dialog) {
            ADD_FAILURE() << "no site dialog";
            return QStringLiteral("no site dialog");
        }
        QPointer<QDialog> open(dialog);
        dialog->findChild<QPlainTextEdit*>("wl_site_field")->setPlainText(text);
        qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>("wl_site_add"))->click();
        h.drain();
        settle();
        if (!open || !open->isVisible())
            return std::nullopt;
        auto* error = open->findChild<TextLabel*>("wl_site_error");
        const std::optional<QString> shown =
            error && error->isVisibleTo(open) ? std::optional<QString>(error->text()) : std::nullopt;
        open->reject();
        settle();
        return shown;
    }
    // Apps added as the tab's button offers them: each key typed into the
    // picker's field, then `meanwhile` (the rules changed elsewhere while the
    // picker is open), then the picker's confirm.
    void pickApps(const QStringList& typed, const std::function<void()>& meanwhile = {})
    {
        native.answer("installedApps", QVariantList{});
        click(find("wl_add_app"));
        ASSERT_TRUE(processEventsUntil([&] { return find("wl_picker_empty") || find("picker_section_wl_picker_installed"); }));
        settle();
        for (const QString& key : typed) {
            auto* field = find<KitTextField>("picker_manual");
            ASSERT_NE(field, nullptr);
            field->edit()->setText(key);
            click(find("picker_manual_add"));
        }
        if (meanwhile)
            meanwhile();
        click(find("picker_confirm"));
    }
    void search(const QString& text)
    {
        auto* field = find<KitTextField>("wl_search");
        ASSERT_NE(field, nullptr);
        field->edit()->setText(text);
        settle();
    }
};

}  // namespace shell_whitelist_screen_test

TEST(WhitelistPager, WindowsOfNinePages)
{
    using W = QList<std::optional<int>>;
    EXPECT_EQ(pagerWindow(3, 9), (W{0, 1, 2, 3, 4, std::nullopt, 8}));
    EXPECT_EQ(pagerWindow(4, 9), (W{0, std::nullopt, 3, 4, 5, std::nullopt, 8}));
    EXPECT_EQ(pagerWindow(5, 9), (W{0, std::nullopt, 4, 5, 6, 7, 8}));
    EXPECT_EQ(pagerWindow(0, 7), (W{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(WhitelistFixture, TheSearchFieldComesWithTheNinthEntry)
{
    setRules({}, numbered("s", 8, ".ru"));
    EXPECT_FALSE(visible("wl_search"));
    EXPECT_EQ(rows().size(), 8);
    setRules({}, numbered("s", 9, ".ru"));
    EXPECT_TRUE(visible("wl_search"));
}

TEST_F(WhitelistFixture, ElevenEntriesMakeTwoPagesAndTheLastPageFallsBackWhenEmptied)
{
    setRules({}, numbered("s", 10, ".ru"));
    EXPECT_FALSE(visible("wl_pager"));
    setRules({}, numbered("s", 11, ".ru"));
    ASSERT_TRUE(visible("wl_pager"));
    EXPECT_TRUE(visible("wl_page_1"));
    EXPECT_TRUE(visible("wl_page_2"));
    click(find("wl_page_2"));
    EXPECT_EQ(find<TextLabel>("wl_page_range")->text(), "11–11 из 11");
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->objectName(), "wl_entry-s10.ru");
    click(rows()[0]->findChild<QWidget*>("wl_remove"));
    EXPECT_EQ(rows().size(), 10);   // the page before
    EXPECT_FALSE(visible("wl_pager"));
}

// The pager draws the page shown on the kit's accent, as the current one,
// not in the grey of a button that cannot be pressed; pressing it again
// stays there.
TEST_F(WhitelistFixture, TheCurrentPageIsDrawnOnTheAccent)
{
    setRules({}, numbered("s", 11, ".ru"));
    for (const int page : {2, 1}) {
        SCOPED_TRACE(page);
        click(find(QStringLiteral("wl_page_%1").arg(page)));
        click(find(QStringLiteral("wl_page_%1").arg(page)));
        EXPECT_EQ(find<TextLabel>("wl_page_range")->text(), page == 1 ? "1–10 из 11" : "11–11 из 11");
        auto* current = find<KitButton>(QStringLiteral("wl_page_%1").arg(page));
        ASSERT_NE(current, nullptr);
        const QImage drawn = current->grab().toImage();
        const QColor accent = AppTheme::of(current).scheme.primary;
        const QColor ground = drawn.pixelColor(drawn.width() / 2, drawn.height() / 4);
        EXPECT_EQ(ground.rgb(), accent.rgb()) << ground.name().toStdString() << " vs " << accent.name().toStdString();
    }
}

TEST_F(WhitelistFixture, SearchMatchesValuesAndDisplayNamesWithACountLine)
{
    setRules({"my_cool-app.app", "other.app"}, numbered("cool", 3, ".ru") + numbered("x", 5, ".ru"));
    search("  COOL ");   // trimmed and matched without case
    QStringList found;
    for (QWidget* row : rows())
        found << row->objectName();
    found.sort();
    EXPECT_EQ(found.join(", "), "wl_entry-cool0.ru, wl_entry-cool1.ru, wl_entry-cool2.ru, wl_entry-my_cool-app.app");
    auto* count = find<TextLabel>("wl_count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "Приложений: 1 · Сайтов: 3");
    search("my cool");   // the display name, not the key
    const QList<QWidget*> named = rows();
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0]->objectName(), "wl_entry-my_cool-app.app");
    search("zzz");
    EXPECT_TRUE(visible("wl_nothing_found"));

    // The x at the field's end, inside the field, empties the query.
    QWidget* clear = find("wl_search_clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(visible("wl_search_clear"));
    auto* field = find<KitTextField>("wl_search");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->rect().contains(clear->geometry())) << "inside the field";
    EXPECT_GT(clear->geometry().left(), field->width() / 2) << "at its end";
    click(clear);
    field = find<KitTextField>("wl_search");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->edit()->text(), "");
    EXPECT_EQ(rows().size(), 10);
    EXPECT_FALSE(visible("wl_search_clear"));
}

TEST_F(WhitelistFixture, RemovalUndoRestoresEveryFieldAsItWas)
{
    setRules({"a.app"}, {"a.ru", "b.ru"});
    const SplitTunnelRules before = h->splitTunnel();
    click(find("wl_entry-a.ru")->findChild<QWidget*>("wl_remove"));
    EXPECT_EQ(h->splitTunnel().sites, QStringList{"b.ru"});
    EXPECT_EQ(snackText(), ru.get("wl_removed"));
    // A switch changed meanwhile goes back too.
    SplitTunnelRules changed = h->splitTunnel();
    changed.serverEnabled = false;
    h.run(h->setSplitTunnel(changed));
    settle();
    click(find("wl_undo"));
    EXPECT_EQ(h->splitTunnel(), before);
    EXPECT_TRUE(h.storage->items.contains("splitTunnel"));
    EXPECT_TRUE(h.logged("split tunnel: 1 apps, 2 sites, enabled=true, serverEnabled=true"));
}

TEST_F(WhitelistFixture, ASwipeFromTheEndRemovesTheRow)
{
    setRules({}, {"a.ru", "b.ru"});
    QWidget* row = find("wl_entry-a.ru");
    ASSERT_NE(row, nullptr);
    const double w = row->width();
    auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF p(x, row->height() / 2.0);
        QMouseEvent e(type, p, row->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &e);
    };
    send(QEvent::MouseButtonPress, w - 2, Qt::LeftButton);
    send(QEvent::MouseMove, w * 0.6, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, w * 0.6, Qt::NoButton);   // 40 %: stays
    h.drain();
    settle();
    EXPECT_EQ(h->splitTunnel().sites.size(), 2);
    row = find("wl_entry-a.ru");
    send(QEvent::MouseButtonPress, w - 2, Qt::LeftButton);
    send(QEvent::MouseMove, w * 0.3, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, w * 0.3, Qt::NoButton);
    h.drain();
    settle();
    EXPECT_EQ(h->splitTunnel().sites, QStringList{"b.ru"});
}

TEST_F(WhitelistFixture, AddingToEmptySwitchedOffListsSwitchesThemOnWithANote)
{
    setRules({}, {}, false);
    pickApps({"Telegram"});
    EXPECT_TRUE(h->splitTunnel().enabled);
    EXPECT_EQ(h->splitTunnel().apps, QStringList{"telegram.app"});
    EXPECT_EQ(snackText(), ru.fill("wl_added_n", "n", 1) + " · " + ru.get("wl_auto_enabled"));

    setRules({}, {}, true);
    pickApps({"a.app"});
    EXPECT_EQ(snackText(), ru.fill("wl_added_n", "n", 1));

    setRules({}, {}, false);
    h.markConnected();
    pickApps({"b.app"});
    EXPECT_EQ(snackText(), ru.fill("wl_added_n", "n", 1) + " · " + ru.get("wl_auto_enabled_pending"));
}

// The picker offers only the room left; apps added elsewhere while it is
// open are counted when it answers: past the limit they are skipped, and
// apps already there are not added twice.
TEST_F(WhitelistFixture, TheAppLimitAndAppsAddedWhileThePickerIsOpen)
{
    setRules(numbered("app", 200, ".app"), {});
    click(find("wl_add_app"));   // no picker: the limit at once
    EXPECT_EQ(snackText(), ru.fill("wl_limit_apps", "n", 200));
    EXPECT_EQ(find("app_picker"), nullptr);

    setRules(numbered("app", 190, ".app"), {});
    pickApps(numbered("new", 10, ".app"), [&] { setRules(numbered("app", 192, ".app"), {}); });
    EXPECT_EQ(h->splitTunnel().apps.size(), 200);
    EXPECT_EQ(snackText(), ru.fill("wl_added_n", "n", 8) + " · " + ru.fill("wl_skipped_limit", "n", 2));

    setRules({"a.app"}, {});
    pickApps({"b.app"}, [&] { setRules({"a.app", "b.app"}, {}); });
    EXPECT_EQ(snackText(), ru.get("wl_apps_all_dup"));
    EXPECT_EQ(h->splitTunnel().apps, (QStringList{"a.app", "b.app"}));
}

TEST_F(WhitelistFixture, AddingDuringASearchKeepsThePage)
{
    setRules({}, numbered("s", 25, ".ru"));
    search("s");
    click(find("wl_page_2"));
    const auto range = [&] { return find<TextLabel>("wl_page_range")->text(); };
    EXPECT_EQ(range(), "11–20 из 25");
    addSites("new.ru");
    settle();
    EXPECT_EQ(range(), "11–20 из 25");
    search("");
    addSites("later.ru");
    settle();
    EXPECT_EQ(range(), "21–27 из 27");   // the first new entry's page
}

TEST_F(WhitelistFixture, TheReconnectNoticeShowsOnlyWhileConnected)
{
    // A change made while connected asks for a reconnect; the notice goes with the connection.
    h.markConnected();
    h.run(h->setSplitTunnel(h->splitTunnel()));
    settle();
    ASSERT_TRUE(h->splitTunnelReconnectRequired());
    EXPECT_TRUE(visible("wl_reconnect_notice"));
    h.run(h->disconnect());
    h.drain();
    settle();
    ASSERT_TRUE(h->splitTunnelReconnectRequired());
    EXPECT_FALSE(visible("wl_reconnect_notice"));
}

// An open tab follows the facts it shows through their own signals: the
// controller's change notice is held back the whole time, and new rules, a
// server list, a change made while connected, the disconnect and the language
// still reach it.
TEST_F(WhitelistFixture, AnOpenTabFollowsItsFactsWithoutTheChangeNotice)
{
    const QSignalBlocker quiet(&h.controller());
    setRules({}, {"bank.ru", "shop.ru"});
    EXPECT_EQ(rows().size(), 2);

    loadCachedList(R"({"listVersion":"v0","entries":[],"apps":[]})");
    EXPECT_EQ(find<TextLabel>("wl_server_summary")->text(), ru.get("wl_server_empty"));

    h.markConnected();
    h.run(h->setSplitTunnel(h->splitTunnel()));
    settle();
    EXPECT_TRUE(visible("wl_reconnect_notice"));
    h.run(h->disconnect());
    h.drain();
    settle();
    EXPECT_FALSE(visible("wl_reconnect_notice"));

    h->setLanguage(AppLanguage::en);
    settle();
    EXPECT_EQ(find<TextLabel>("wl_server_summary")->text(), Strings(AppLanguage::en).get("wl_server_empty"));
}

TEST_F(WhitelistFixture, SitesFromTheDialogText)
{
    struct Case {
        const char* input;
        std::optional<QString> error;
        QStringList sites;
    };
    const Case cases[] = {
        {" ,; \n", ru.get("wl_site_empty"), {}},
        {"not a host", ru.fill("wl_site_none_valid", "n", 3), {}},
        {"bad_host!", ru.get("wl_site_invalid"), {}},
        {"bad_host! other_bad!", ru.fill("wl_site_none_valid", "n", 2), {}},
        {"https://user:pw@www.Example.com:8443/path?q=1#f, *.shop.ru shop.ru", std::nullopt, {"example.com", "shop.ru"}},
    };
    for (const Case& c : cases) {
        setRules({}, {});
        EXPECT_EQ(addSites(QString::fromUtf8(c.input)), c.error) << c.input;
        settle();
        EXPECT_EQ(h->splitTunnel().sites, c.sites) << c.input;
    }
    EXPECT_EQ(snackText(), ru.fill("wl_added_n", "n", 2) + " · " + ru.fill("wl_skipped_dup", "n", 1));
    EXPECT_EQ(addSites("shop.ru example.com"), ru.fill("wl_skipped_dup", "n", 2));

    setRules({}, numbered("s", 499, ".ru"));
    EXPECT_EQ(addSites("n1.ru n2.ru n3.ru"), std::nullopt);
    settle();
    EXPECT_EQ(h->splitTunnel().sites.size(), 500);
    EXPECT_EQ(snackText(), ru.fill("wl_added_n", "n", 1) + " · " + ru.fill("wl_skipped_limit", "n", 2));
    EXPECT_EQ(addSites("n4.ru"), ru.fill("wl_limit_sites", "n", 500));
}

TEST_F(WhitelistFixture, TheSiteDialogsFieldIsTheKitsWithItsGlobeAndAnErrorBorder)
{
    QWidget* dialog = openSiteDialog();
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<KitTextArea*>("wl_site_box");
    ASSERT_NE(box, nullptr);
    const double u = UiScaleBox::scaleOf(box);
    auto drawn = [box] {
        QImage image(box->size(), QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 255));
        box->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    QImage image = drawn();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 255)) << "a rounded corner leaves the backdrop";
    // The globe is drawn in front of the text, level with the first line.
    const QColor fill = image.pixelColor(box->width() - int(8 * u), box->height() / 2);
    int globe = 0;
    for (int y = 0; y < std::min(image.height(), int(48 * u)); ++y)
        for (int x = int(16 * u); x < int(36 * u); ++x)
            globe += std::abs(image.pixelColor(x, y).lightness() - fill.lightness()) > 40;
    EXPECT_GT(globe, 10);

    auto* field = dialog->findChild<QPlainTextEdit*>("wl_site_field");
    ASSERT_NE(field, nullptr);
    // One line at first, growing with the text up to four.
    auto heightFor = [&](const QString& text) {
        field->setPlainText(text);
        settle();
        return box->height();
    };
    const int one = heightFor("");
    const int four = heightFor("a.ru\nb.ru\nc.ru\nd.ru");
    EXPECT_LT(one, heightFor("a.ru\nb.ru"));
    EXPECT_LT(heightFor("a.ru\nb.ru"), four);
    EXPECT_EQ(heightFor("a.ru\nb.ru\nc.ru\nd.ru\ne.ru\nf.ru\ng.ru"), four);
    field->setPlainText("bad_host!");
    qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>("wl_site_add"))->click();
    h.drain();
    settle();
    ASSERT_TRUE(visible("wl_site_error") || dialog->findChild<TextLabel*>("wl_site_error")->isVisibleTo(dialog));
    // The border turns to the error colour.
    image = drawn();
    auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const QColor error = AppTheme::of(box).scheme.error;
    const QColor rest = AppTheme::of(box).scheme.outlineVariant;
    const QColor edge = image.pixelColor(1, box->height() / 2);
    EXPECT_LT(distance(edge, error), distance(edge, rest)) << edge.name().toStdString();
    qobject_cast<QDialog*>(dialog)->reject();
    settle();
}

// The dialog grows with its field: the note under the field stays below the
// field's box however many lines it takes, and inside the dialog's panel,
// with the buttons below it.
TEST_F(WhitelistFixture, TheSiteDialogGrowsWithItsFieldAndKeepsItsNoteBelowIt)
{
    auto* dialog = qobject_cast<G3Dialog*>(openSiteDialog());
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<KitTextArea*>("wl_site_box");
    auto* field = dialog->findChild<QPlainTextEdit*>("wl_site_field");
    QWidget* add = dialog->findChild<QWidget*>("wl_site_add");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(add, nullptr);
    auto inPanel = [&](const QWidget* w) { return QRect(w->mapTo(dialog->panel(), QPoint()), w->size()); };
    const int panelAtOneLine = dialog->panel()->height();
    for (const char* text : {"a.ru\nb.ru", "a.ru\nb.ru\nc.ru\nd.ru", "bad_host!"}) {
        SCOPED_TRACE(text);
        field->setPlainText(QString::fromLatin1(text));
        if (QString::fromLatin1(text) == "bad_host!") {   // and an error line in the note's place
            qobject_cast<QAbstractButton*>(add)->click();
            h.drain();
        }
        settle();
        QWidget* note = nullptr;
        for (const char* key : {"wl_site_error", "wl_site_help"})
            if (auto* w = dialog->findChild<QWidget*>(key); w && w->isVisibleTo(dialog))
                note = w;
        if (!note)   // the help line has no key of its own: the label right under the box
            for (TextLabel* l : dialog->findChildren<TextLabel*>())
                if (l->isVisibleTo(dialog) && l->text() == ru.get("wl_site_field_help"))
                    note = l;
        ASSERT_NE(note, nullptr);
        EXPECT_GE(inPanel(note).top(), inPanel(box).bottom()) << "the note stands under the field, not over it";
        EXPECT_GE(inPanel(add).top(), inPanel(note).bottom());
        EXPECT_LE(inPanel(add).bottom(), dialog->panel()->height());
        if (field->toPlainText().count('\n') == 3) {
            EXPECT_GT(dialog->panel()->height(), panelAtOneLine) << "four lines make the panel taller";
        }
    }
    dialog->reject();
    settle();
}

TEST_F(WhitelistFixture, PresetsApplyTheMissingSitesAndRemoveAllOfThemWithUndo)
{
    const SplitTunnelPreset& banks = splitTunnelPresets().first();
    EXPECT_EQ(splitTunnelPresets().size(), 4);
    for (const SplitTunnelPreset& p : splitTunnelPresets())
        for (const QString& site : p.sites)
            EXPECT_EQ(SplitTunnelRules::normalizeSite(site), site);
    EXPECT_EQ(banks.sites.size(), 13);

    setRules({}, {banks.sites[0], "mine.ru"}, false);
    EXPECT_EQ(presetFit(banks, h->splitTunnel()), PresetFit::partial);
    EXPECT_EQ(find("wl_preset_ru_banks")->toolTip(), ru.get("wl_preset_partial"));
    click(find("wl_preset_ru_banks"));
    EXPECT_EQ(h->splitTunnel().sites.size(), 14);
    EXPECT_EQ(presetFit(banks, h->splitTunnel()), PresetFit::applied);
    EXPECT_FALSE(h->splitTunnel().enabled);   // not empty before: no auto-enable
    const SplitTunnelRules applied = h->splitTunnel();

    click(find("wl_preset_ru_banks"));
    EXPECT_EQ(h->splitTunnel().sites, QStringList{"mine.ru"});   // also the one listed before
    EXPECT_EQ(snackText(), ru.fill("wl_preset_removed", "name", banks.ruName));
    click(find("wl_undo"));
    EXPECT_EQ(h->splitTunnel(), applied);

    setRules({}, {}, false);
    click(find("wl_preset_ru_gov"));
    EXPECT_TRUE(h->splitTunnel().enabled);
    EXPECT_EQ(snackText(), ru.fill("wl_preset_added", "name", QStringLiteral("Госуслуги и ведомства")) + " · " +
                               ru.get("wl_auto_enabled"));
    const auto clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_FALSE(clicks.isEmpty());
    EXPECT_EQ(clicks.last().data->dump(), R"({"button":"wl_preset_toggle","screen":"whitelist"})");
}

TEST_F(WhitelistFixture, TheMessageBarGoesAfterFiveSeconds)
{
    setRules({}, {"a.ru"});
    click(find("wl_entry-a.ru")->findChild<QWidget*>("wl_remove"));
    EXPECT_TRUE(visible("wl_snack"));
    h.advance(4999ms);
    settle();
    EXPECT_TRUE(visible("wl_snack"));
    h.advance(1ms);
    settle();
    EXPECT_FALSE(visible("wl_snack"));
}

// ---- the server card -------------------------------------------------------------------------

inline namespace shell_whitelist_screen_test {

QString listBody(const QString& updatedAt)
{
    return QStringLiteral(R"({"listVersion":"v1",)") + updatedAt +
           QStringLiteral(R"("entries":[{"domain":"bank.ru","match":"suffix","category":"bank"},)"
                          R"({"domain":"sber.ru","match":"exact","category":"bank"},)"
                          R"({"domain":"steam.ru","match":"exact","category":"game"}],)"
                          R"("apps":[{"name":"Steam","category":"game"},)"
                          R"({"name":"A","category":"media","enabled":false},{"name":"B","category":"media","enabled":false},)"
                          R"({"name":"C","category":"media","enabled":false},{"name":"D","category":"media","enabled":false}],)"
                          R"("keep":[{"domain":"keep.ru","match":"exact"}]})");
}

}  // namespace shell_whitelist_screen_test

TEST_F(WhitelistFixture, TheServerCardWithoutAListAndWithAnEmptyOne)
{
    EXPECT_EQ(find<TextLabel>("wl_server_summary")->text(), ru.get("wl_server_none"));
    EXPECT_FALSE(visible("wl_server_updated"));
    EXPECT_FALSE(visible("wl_server_groups"));

    loadCachedList(R"({"listVersion":"v0","entries":[],"apps":[]})");
    EXPECT_EQ(find<TextLabel>("wl_server_summary")->text(), ru.get("wl_server_empty"));
}

TEST_F(WhitelistFixture, TheServerCardGroupsSwitchesAndLines)
{
    const QString yesterday = QDateTime::currentDateTime().addDays(-1).toUTC().toString(Qt::ISODate);
    loadCachedList(listBody(QStringLiteral(R"("updatedAt":")") + yesterday + QStringLiteral(R"(",)")));
    EXPECT_EQ(find<TextLabel>("wl_server_summary")->text(), ru.serverListSummary(1, 3));
    EXPECT_EQ(find<TextLabel>("wl_server_updated")->text(),
              ru.bypassListUpdated(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime()));
    EXPECT_EQ(find<TextLabel>("wl_server_updated")->text(), ru.get("wl_server_updated_yesterday"));
    ASSERT_TRUE(visible("wl_server_groups"));
    EXPECT_TRUE(visible("wl_group_bank"));
    EXPECT_TRUE(visible("wl_group_game"));
    EXPECT_FALSE(visible("wl_group_media"));   // its apps are all off and it has no domains
    EXPECT_EQ(find("wl_group_bank")->findChild<TextLabel*>("wl_group_detail")->text(), "bank.ru, sber.ru");
    QStringList off;
    QString steam;
    for (const ServerBypassApp& app : h->bypass().list()->apps())
        (app.enabled ? steam : off.emplaceBack()) = app.name;
    ASSERT_EQ(off.size(), 4);
    EXPECT_EQ(find("wl_group_game")->findChild<TextLabel*>("wl_group_detail")->text(), "steam.ru · " + steam);
    EXPECT_EQ(find<StyledTextLabel>("wl_server_apps_off")->styledText().plain(),
              ru.get("wl_server_apps_off") + ": " + ru.bypassExamples(off));
    EXPECT_TRUE(ru.bypassExamples(off).contains(ru.fill("wl_cat_more", "n", 1)));   // three shown, one more
    EXPECT_EQ(find<StyledTextLabel>("wl_keep_title")->styledText().plain(),
              ru.get("wl_keep_title") + ": " + ru.bypassExamples({"keep.ru"}));

    click(find("wl_game_toggle"));
    EXPECT_FALSE(h->splitTunnel().categoryEnabled(ServerBypassCategory::game));
    EXPECT_EQ(find("wl_group_game")->findChild<TextLabel*>("wl_group_detail")->text(), ru.get("wl_cat_off"));

    click(find("wl_server_toggle"));
    EXPECT_FALSE(h->splitTunnel().serverEnabled);
    EXPECT_FALSE(visible("wl_game_toggle"));
    EXPECT_FALSE(visible("wl_server_groups"));
    EXPECT_FALSE(visible("wl_server_apps_off"));
    EXPECT_TRUE(visible("wl_server_off"));
}

inline namespace shell_whitelist_screen_test {

// How much ink a widget draws in columns [from, to) (real px), on white.
double inkIn(QWidget* w, int from, int to)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    double ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(0, from); x < std::min(to, image.width()); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink;
}

// The right-most column with ink (real px), -1 when nothing is drawn.
int inkRight(QWidget* w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 200)
                return x;
    return -1;
}

}  // namespace shell_whitelist_screen_test

TEST_F(WhitelistFixture, TheExamplesLinesDrawTheirTitleInBold)
{
    loadCachedList(listBody(QString()));
    for (const char* key : {"wl_server_apps_off", "wl_keep_title"}) {
        SCOPED_TRACE(key);
        auto* line = find<StyledTextLabel>(key);
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(line->isVisibleTo(&window));
        // The same line with no bold run, drawn at the same size, is the yardstick.
        StyledText plainText = line->styledText();
        for (StyledRun& run : plainText.runs)
            run.bold = false;
        StyledTextLabel plain(plainText, AppTheme::of(line).text.bodySmall);
        plain.setParent(line->parentWidget());
        plain.setGeometry(line->geometry());
        const QString title = QString::fromLatin1(key) == "wl_keep_title" ? ru.get("wl_keep_title")
                                                                          : ru.get("wl_server_apps_off");
        const double scale = UiScaleBox::scaleOf(line);
        QFont font = AppTheme::of(line).text.bodySmall.font(scale);
        const int titleW = int(QFontMetricsF(font).horizontalAdvance(title + ":"));
        // The title is drawn heavier than plain text of the same words...
        EXPECT_GT(inkIn(line, 0, titleW), 1.15 * inkIn(&plain, 0, titleW));
        // ...and the examples after it are not.
        font.setBold(true);
        const int boldTitleW = int(QFontMetricsF(font).horizontalAdvance(title + ": "));
        const int plainTitleW = int(QFontMetricsF(AppTheme::of(line).text.bodySmall.font(scale))
                                        .horizontalAdvance(title + ": "));
        const double examples = inkIn(line, boldTitleW + 1, line->width());
        const double plainExamples = inkIn(&plain, plainTitleW + 1, line->width());
        EXPECT_NEAR(examples / plainExamples, 1.0, 0.1);
    }
}

TEST_F(WhitelistFixture, ThePresetCompositionIsDrawnSmallerThanItsName)
{
    for (const int width : {1000, 480}) {
        SCOPED_TRACE(width);
        window.resize(width, 900);
        settle();
        QWidget* tile = find("wl_preset_ru_banks");
        ASSERT_NE(tile, nullptr);
        auto* line = tile->findChild<QWidget*>("wl_preset_label");
        ASSERT_NE(line, nullptr);
        const SplitTunnelPreset& banks = splitTunnelPresets().first();
        const QString lead = banks.ruName + " · ";
        const QString composition = ru.presetComposition(0, banks.sites.size());
        const AppThemeData& theme = AppTheme::of(line);
        const double scale = UiScaleBox::scaleOf(line);
        const QFontMetricsF body(theme.text.bodyMedium.font(scale));
        const QFontMetricsF small(theme.text.bodySmall.font(scale));
        ASSERT_LT(body.horizontalAdvance(lead + composition), line->width()) << "the tile has room for the whole line";
        // Where the drawn line ends: after the name in the body type and the
        // composition in the smaller one, well short of the whole line in the body type.
        const int right = inkRight(line);
        EXPECT_GT(right, body.horizontalAdvance(lead) + small.horizontalAdvance(composition) - 4);
        EXPECT_LT(right, body.horizontalAdvance(lead + composition) - 4);
    }
}

TEST_F(WhitelistFixture, AMonthOldListShowsItsDate)
{
    const QDateTime old = QDateTime::currentDateTime().addDays(-31);
    loadCachedList(
        listBody(QStringLiteral(R"("updatedAt":")") + old.toUTC().toString(Qt::ISODate) + QStringLiteral(R"(",)")));
    const QString text = find<TextLabel>("wl_server_updated")->text();
    EXPECT_EQ(text, ru.bypassListUpdated(old, QDateTime::currentDateTime()));
    EXPECT_NE(text, ru.get("wl_server_updated_yesterday"));
}

inline namespace shell_whitelist_screen_test {

// Pixels of the list as drawn (fade over the rows) that differ from the rows
// alone, in a band of `band` px at the top and at the bottom of the rows' view.
std::pair<int, int> fadedPixels(QWidget* list, QScrollArea* scroll, int band)
{
    const QImage drawn = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage rows = scroll->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = scroll->viewport()->mapTo(list, QPoint(0, 0));
    const double dpr = drawn.devicePixelRatio();
    auto count = [&](int from, int to) {
        int n = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < rows.width(); ++x)
                if (rows.pixel(x, y) != drawn.pixel(x + int(at.x() * dpr), y + int(at.y() * dpr)))
                    ++n;
        return n;
    };
    const int h = rows.height();
    return {count(0, int(band * dpr)), count(h - int(band * dpr), h)};
}

// A server list with one site in each of nine groups.
QString nineGroupsList()
{
    QString entries;
    for (const char* c : {"bank", "gov", "payment", "service", "game", "shop", "telecom", "media", "other"})
        entries += QStringLiteral(R"({"domain":"%1.ru","match":"exact","category":"%1"},)").arg(c);
    entries.chop(1);
    return QStringLiteral(R"({"listVersion":"v2","entries":[)") + entries + QStringLiteral("]}");
}

}  // namespace shell_whitelist_screen_test

TEST_F(WhitelistFixture, TheGroupListFadesItsTopOnlyOnceScrolled)
{
    loadCachedList(nineGroupsList());
    QWidget* list = find("wl_server_groups");
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->height(), 208 + 1);
    auto* scroll = list->findChild<QScrollArea*>("wl_server_groups_scroll");
    ASSERT_NE(scroll, nullptr);
    // At the top: the rows' last lines fade out, the first ones are drawn as they are.
    auto [top, bottom] = fadedPixels(list, scroll, 20);
    EXPECT_EQ(top, 0);
    EXPECT_GT(bottom, 0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    std::tie(top, bottom) = fadedPixels(list, scroll, 20);
    EXPECT_GT(top, 0);
    EXPECT_EQ(bottom, 0);
}

// Under the group list's rows lies the card they belong to, not a band of
// another colour.
TEST_F(WhitelistFixture, TheGroupListShowsTheCardUnderItsRows)
{
    loadCachedList(nineGroupsList());
    QWidget* card = find("wl_server_card");
    QWidget* row = find("wl_group_bank");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(row, nullptr);
    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The card's own fill: its left padding beside the switch row.
    QWidget* toggle = find("wl_server_toggle");
    ASSERT_NE(toggle, nullptr);
    const QPoint cardAt(card->mapTo(&window, QPoint(6, 0)).x(), toggle->mapTo(&window, toggle->rect().center()).y());
    const QRgb cardFill = shown.pixel(cardAt);
    // An empty stretch of the first row: below its count, right of its sites.
    const QRect rowBox(row->mapTo(&window, QPoint()), row->size());
    for (const QPoint at : {QPoint(rowBox.right() - 8, rowBox.bottom() - 3), QPoint(rowBox.left() + 4, rowBox.bottom() - 3),
                            QPoint(rowBox.center().x() + rowBox.width() / 4, rowBox.bottom() - 2)})
        EXPECT_EQ(QColor(shown.pixel(at)).name(), QColor(cardFill).name()) << at.x() << "," << at.y();
}

inline namespace shell_whitelist_screen_test {

// The middle (real px, in the window) of what is drawn in `area` of the
// shown window: the first and last rows of ink against the colour at `ground`.
double inkMiddle(const QImage& shown, const QRect& area, QPoint ground)
{
    const auto [first, last] = inkRowsOf(inkMask(shown, area, ground), area);
    return first < 0 ? -1 : (first + last) / 2.0;
}

}  // namespace shell_whitelist_screen_test

// A site's name and the pager's range line stand in the middle of their rows,
// level with the glyph, the remove button and the page buttons beside them.
TEST_F(WhitelistFixture, EntryNamesAndThePagerRangeStandInTheMiddleOfTheirRows)
{
    setRules({}, numbered("site", 12, ".ru"));
    window.resize(1000, 2400);   // the whole tab in view, the list's last row included
    settle();
    const QImage shown = window.grab().toImage();
    auto middleOf = [&](QWidget* text, QWidget* row) {
        const QRect rowBox(row->mapTo(&window, QPoint()), row->size());
        const QRect area(text->mapTo(&window, QPoint()).x(), rowBox.top(), text->width(), rowBox.height());
        return std::pair{inkMiddle(shown, area, QPoint(area.left() + 1, rowBox.top() + 1)),
                         rowBox.top() + rowBox.height() / 2.0};
    };
    QWidget* row = find("wl_entry-site0.ru");
    ASSERT_NE(row, nullptr);
    auto* title = row->findChild<QWidget*>("wl_entry_title");
    ASSERT_NE(title, nullptr);
    auto [drawn, middle] = middleOf(title, row);
    ASSERT_GE(drawn, 0);
    EXPECT_NEAR(drawn, middle, 3.0);
    QWidget* pager = find("wl_pager");
    ASSERT_NE(pager, nullptr);
    std::tie(drawn, middle) = middleOf(find("wl_page_range"), pager);
    ASSERT_GE(drawn, 0);
    EXPECT_NEAR(drawn, middle, 3.0);
}

// Where the list's caption and its buttons do not fit on one row, the
// buttons go under the caption, whose words stay on one line; where they
// fit, they stand beside it.
TEST_F(WhitelistFixture, TheListsCaptionKeepsItsLineWhenTheButtonsDoNotFitBesideIt)
{
    setRules({}, {QStringLiteral("a.ru")});
    for (const int width : {1000, 460}) {
        SCOPED_TRACE(width);
        window.resize(width, 900);
        settle();
        auto* clear = find("wl_clear_all");
        ASSERT_NE(clear, nullptr);
        TextLabel* caption = nullptr;
        for (TextLabel* l : window.findChildren<TextLabel*>())
            if (l->text() == ru.get("wl_section_list") && l->isVisibleTo(&window))
                caption = l;
        ASSERT_NE(caption, nullptr);
        EXPECT_LE(caption->height(), caption->heightForWidth(10'000)) << "the caption on one line";
        const QRect captionBox(caption->mapTo(&window, QPoint()), caption->size());
        const QRect clearBox(clear->mapTo(&window, QPoint()), clear->size());
        if (width == 1000)
            EXPECT_LT(captionBox.right(), clearBox.left());
        else
            EXPECT_GE(clearBox.top(), captionBox.bottom());
        EXPECT_LE(clearBox.right(), window.width());
    }
}

// ---- the picker ------------------------------------------------------------------------------

TEST(AppDisplayName, FriendlyNamesOfKeys)
{
    EXPECT_EQ(appDisplayName("my_cool-app.app"), "My Cool App");
    EXPECT_EQ(appDisplayName(".app"), ".app");
    InstalledApp known = InstalledApp::fromKey("cached-key.app");
    known.name = "  Cached Name ";
    rememberInstalledApps({known});
    EXPECT_EQ(appDisplayName("cached-key.app"), "Cached Name");
    EXPECT_EQ(appGlyphLetter("  élan"), "É");
    EXPECT_EQ(appGlyphLetter(" "), "?");
}

// A picked app's icon that fills its square (opaque white, no rounded
// corners of its own) is drawn clipped to the list's rounded tile, as the
// letter tiles and site globes are: its corners show what is behind it.
TEST(AppGlyphTile, ASquareIconIsRoundedLikeTheOtherTiles)
{
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(square.save(&buffer, "PNG"));
    InstalledApp app = InstalledApp::fromKey("square-icon.app");
    app.icon = png;
    rememberInstalledApps({app});

    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, Qt::black);
    backdrop.setPalette(palette);
    auto* glyph = new AppGlyph(QStringLiteral("square-icon.app"), 36, &backdrop);
    backdrop.resize(glyph->size());
    const QImage drawn = backdrop.grab().toImage();
    EXPECT_EQ(QColor(drawn.pixel(0, 0)), QColor(Qt::black)) << "the tile's corner is cut";
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() - 1, drawn.height() - 1)), QColor(Qt::black));
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), QColor(Qt::white)) << "the icon inside";
}

inline namespace shell_whitelist_screen_test {

QVariantMap scanned(const QString& path, const QString& name, bool running = false)
{
    return QVariantMap{{"path", path}, {"name", name}, {"running", running}, {"executable", path.section('/', -1)}};
}

struct PickerFixture : ::testing::Test {
    QWidget window;
    FakeNativeSide native{QStringLiteral("tarnwick/mac")};
    std::shared_ptr<std::optional<std::optional<QStringList>>> result;

    void open(QVariantList listing, QSet<QString> already, int remaining)
    {
        window.resize(900, 900);
        showPicker(std::move(listing), std::move(already), remaining);
    }
    // The picker over the window at its present size, once the listing is in.
    void showPicker(QVariantList listing, QSet<QString> already = {}, int remaining = 5)
    {
        native.answer("installedApps", listing);
        window.show();
        result = watchTask(showAppPicker(&window, std::move(already), remaining, Strings(AppLanguage::ru)));
        processEventsUntil([&] { return window.findChild<QWidget*>("picker_section_wl_picker_installed") ||
                                        window.findChild<QWidget*>("wl_picker_empty"); });
        settle();
    }
    // The dialog `inside` stands in.
    static G3Dialog* dialogOf(QWidget* inside)
    {
        G3Dialog* dialog = nullptr;
        for (QWidget* w = inside; w && !dialog; w = w->parentWidget())
            dialog = qobject_cast<G3Dialog*>(w);
        return dialog;
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            drainPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    template <class T = QWidget>
    T* find(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    void tap(const QString& name)
    {
        QWidget* w = find(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->click();
        } else {
            const QPointF c = QRectF(w->rect()).center();
            QMouseEvent press(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(w, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(w, &release);
        }
        settle();
    }
    void typeManual(const QString& text)
    {
        auto* field = find<KitTextField>("picker_manual");
        field->edit()->setText(text);
        tap("picker_manual_add");
    }
    int rowCount() const
    {
        int n = 0;
        for (QWidget* w : window.findChildren<QWidget*>())
            n += w->objectName().startsWith("picker-") ? 1 : 0;
        return n;
    }
    bool ticked(const QString& key) const
    {
        QWidget* row = find("picker-" + key);
        return row && row->findChild<QWidget*>("picker_tick_on");
    }
};

}  // namespace shell_whitelist_screen_test

TEST_F(PickerFixture, TheListShowsTheDialogsSurfaceUnderItsRows)
{
    open({scanned("/Applications/Foo.app", "Foo")}, {}, 5);
    auto* list = find<QScrollArea>("picker_list");
    ASSERT_NE(list, nullptr);
    QWidget* dialog = list->window();
    const QImage image = dialog->grab().toImage();
    const QRect at(list->mapTo(dialog, QPoint()), list->size());
    // Below the one row the list is empty: it shows what the dialog shows beside it.
    const int y = at.bottom() - 6;
    const QColor inside = image.pixelColor(at.left() + 6, y);
    const QColor beside = image.pixelColor(at.left() - 6, y);
    EXPECT_EQ(inside.name(), beside.name());
}

// In a window as short as the app allows, the dialog is held to its height
// limit: the list gives way (it scrolls) and the manual field, the buttons
// and the footer stay below it, inside the panel, none over another.
TEST_F(PickerFixture, AShortWindowShrinksTheListAndLaysNothingOverIt)
{
    for (const int height : {900, 599}) {
        SCOPED_TRACE(height);
        window.resize(900, height);
        QVariantList listing;
        for (int i = 0; i < 6; ++i)
            listing << scanned(QStringLiteral("/Applications/App%1.app").arg(i), QStringLiteral("App %1").arg(i));
        showPicker(listing);
        auto* list = find<QScrollArea>("picker_list");
        QWidget* manual = find("picker_manual");
        QWidget* confirm = find("picker_confirm");
        ASSERT_NE(list, nullptr);
        ASSERT_NE(manual, nullptr);
        ASSERT_NE(confirm, nullptr);
        G3Dialog* dialog = dialogOf(list);
        ASSERT_NE(dialog, nullptr);
        auto box = [&](const QWidget* w) { return QRect(w->mapTo(dialog->panel(), QPoint()), w->size()); };
        EXPECT_LE(dialog->height(), height);
        EXPECT_GE(box(manual).top(), box(list).bottom()) << "the manual field under the list";
        EXPECT_GE(box(confirm).top(), box(manual).bottom());
        EXPECT_LE(box(confirm).bottom(), dialog->panel()->height());
        EXPECT_GE(list->viewport()->height(), 40) << "at least a row of the list shows";
        if (height == 900) {
            EXPECT_GE(list->height(), int(UiScaleBox::px(list, 280)) - 1) << "room for several rows where there is room";
        }
        qobject_cast<QDialog*>(dialog)->reject();
        settle();
    }
}

// In a window 720 high the list, what the sheet is for, gets the height:
// several whole rows show, and under each name stands the program the list
// will go by, not the path of the desktop entry it was read from.
TEST_F(PickerFixture, AWindowOf720ShowsSeveralRowsEachWithItsProgram)
{
    window.resize(1100, 720);
    QVariantList listing;
    for (int i = 0; i < 8; ++i)
        listing << QVariantMap{{"path", QStringLiteral("/usr/share/applications/org.example.App%1.desktop").arg(i)},
                               {"name", QStringLiteral("App %1").arg(i)},
                               {"running", false},
                               {"executable", QStringLiteral("app%1").arg(i)}};
    showPicker(listing);
    auto* list = find<QScrollArea>("picker_list");
    ASSERT_NE(list, nullptr);
    const QRect view(QPoint(), list->viewport()->size());
    int whole = 0;
    for (QWidget* row : list->widget()->findChildren<QWidget*>()) {
        if (!row->objectName().startsWith("picker-"))
            continue;
        const QRect at(row->mapTo(list->viewport(), QPoint()), row->size());
        whole += view.contains(at) ? 1 : 0;
        // The name, then the line under it.
        const QList<TextLabel*> lines = row->findChildren<TextLabel*>();
        ASSERT_GE(lines.size(), 2) << row->objectName().toStdString();
        TextLabel* second = lines[1];
        EXPECT_FALSE(second->text().contains('/')) << second->text().toStdString();
        EXPECT_EQ(QStringLiteral("picker-") + second->text(), row->objectName());
        EXPECT_NE(second->style().family, QStringLiteral("monospace"));
    }
    EXPECT_GE(whole, 4) << "whole rows in sight";
    G3Dialog* dialog = dialogOf(list);
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QDialog*>(dialog)->reject();
    settle();
}

TEST_F(PickerFixture, NoPlaceLeftRefusesEveryTick)
{
    open({scanned("/Applications/Foo.app", "Foo")}, {}, 0);
    tap("picker-foo.app");
    EXPECT_FALSE(ticked("foo.app"));
    EXPECT_EQ(find<TextLabel>("picker_limit_note")->text(), Strings(AppLanguage::ru).fill("wl_picker_limit", "n", 0));
    EXPECT_FALSE(find<QAbstractButton>("picker_confirm")->isEnabled());
    tap("picker_cancel");
    ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
    EXPECT_FALSE(result->value().has_value());
}

TEST_F(PickerFixture, KeysTypedByHand)
{
    open({scanned("/Applications/Foo.app", "Foo"), scanned("/home/u/bin/sync", "Sync", true)}, {"bar.app"}, 10);
    typeManual("Telegram");
    EXPECT_TRUE(ticked("telegram.app"));
    typeManual("/Applications/Foo.app");   // a listed app: shown once, in its own section, ticked
    EXPECT_TRUE(ticked("foo.app"));
    EXPECT_EQ(rowCount(), 3);
    typeManual("telegram");   // already ticked: the field clears, no second row
    EXPECT_EQ(find<KitTextField>("picker_manual")->edit()->text(), "");
    EXPECT_EQ(rowCount(), 3);
    typeManual("a:b");
    EXPECT_EQ(find<KitTextField>("picker_manual")->decoration().error,
              Strings(AppLanguage::ru).get("wl_picker_manual_invalid"));
    EXPECT_EQ(find<KitTextField>("picker_manual")->edit()->text(), "a:b");
    tap("picker-foo.app");   // unticked again
    tap("picker-sync");
    tap("picker_confirm");
    ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value(), (QStringList{"telegram.app", "sync"}));
}

TEST_F(PickerFixture, ThirtyRowsASectionAndTheSearchNarrowsEverySection)
{
    QVariantList listing;
    for (int i = 0; i < 31; ++i)
        listing << scanned(QStringLiteral("/Applications/App%1.app").arg(i, 2, 10, QLatin1Char('0')),
                           QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')));
    for (int i = 0; i < 30; ++i)
        listing << scanned(QStringLiteral("/home/u/run%1").arg(i, 2, 10, QLatin1Char('0')),
                           QStringLiteral("Run %1").arg(i, 2, 10, QLatin1Char('0')), true);
    open(listing, {}, 200);
    EXPECT_EQ(rowCount(), 60);
    const auto more = window.findChildren<TextLabel*>("picker_more");
    ASSERT_EQ(more.size(), 1);
    EXPECT_EQ(more[0]->text(), Strings(AppLanguage::ru).fill("wl_picker_more_one", "n", 1));
    typeManual("Zed");
    auto search = [&](const QString& text) {
        find<KitTextField>("picker_search")->edit()->setText(text);
        settle();
    };
    search(" APP 1");
    EXPECT_EQ(rowCount(), 10);
    EXPECT_EQ(window.findChildren<TextLabel*>("picker_more").size(), 0);
    search("zed");
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(find("picker_section_wl_picker_manual_section"));
    search("qqq");
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(find("wl_picker_nothing_found"));
}
