// The support tab read from the pixels of a shown window, at the app's UI
// scale, its chat answered by the backend double: the quick-topic cards show
// every line of their text whole, the message field shows no scroll bar up to
// five lines and only the kit's thin bar beyond, nothing of a sent picture's
// chip is left behind, and the plate of a photo the server dropped is drawn
// on its own surface.
#include "backend_double/backend_double.h"
#include "backend_double/support_endpoints.h"
#include "backend_double/test_certificate_authority.h"
#include "ui/screens/support_screen.h"
#include "ui/screens/support_screen_widgets.h"
#include "ui/state/app_controller.h"
#include "ui/format.h"
#include "ui/ui_scale.h"
#include "ui/widgets/kit_scroll_bars.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/window_scrim.h"
#include "ui/theme.h"

#include "../tools/api_wire.h"
#include "support/controller_harness.h"
#include "support/field_lines.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <cmath>
#include <deque>

inline namespace shell_support_tab_window_test {

using backend_double::BackendDouble;
using backend_double::SupportEndpoints;
using backend_double::TestCertificateAuthority;

void settleWindow()
{
    for (int i = 0; i < 8; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
    }
}

// A message row shown alone at the app's scale, at the top of a 600x300 window.
struct ShownRow {
    explicit ShownRow(QWidget* row) : host(new QWidget), window(UiScaleBox::kRouteScale, host)
    {
        auto* layout = new QVBoxLayout(host);
        layout->addWidget(row);
        layout->addStretch(1);
        window.resize(600, 300);
        window.show();
        settleWindow();
    }
    QWidget* host;
    UiScaleBox window;
};

// What the window system holds for a shown top-level window.
QImage shownPixels(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QRect areaIn(QWidget* window, QWidget* w)
{
    return QRect(w->mapTo(window, QPoint()), w->size());
}

// Pixels that differ clearly from `ground`.
int inked(const QImage& image, const QRect& area, const QColor& ground)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                    std::abs(c.blue() - ground.blue()) >
                60)
                ++n;
        }
    return n;
}

double contrastOf(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct SupportWindow : ::testing::Test {
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<BackendDouble> server;
    std::unique_ptr<SupportEndpoints> endpoints;
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;
    TempFolder folder;
    std::deque<QString> pickPaths;
    int picks = 0;
    bool systemDialog = false;   // the program's own file dialog, not the list above
    SupportFileSaver saver;
    std::unique_ptr<UiScaleBox> window;
    SupportScreen* screen = nullptr;

    void SetUp() override
    {
        ControllerHarness::Options options;
        const CallsToTheDouble routed = callsToTheDouble(calls, io, hosts);
        options.apiHttp = routed.http;
        options.apiHttpBytes = routed.bytes;
        options.ports = [](AppControllerPorts& p) {
            p.isWindowVisiblePort = [] { return AppControllerPorts::answer(true); };
            p.isWindowFocusedPort = [] { return AppControllerPorts::answer(true); };
        };
        h = std::make_unique<ControllerHarness>(std::move(options));
        server = std::make_unique<BackendDouble>(TestCertificateAuthority::shared(), h->clock.timerFactory());
        ASSERT_TRUE(server->listen(QHostAddress("127.0.0.2")));
        endpoints = std::make_unique<SupportEndpoints>(*server);
        hosts = wireHosts(*server, h->clock);
        io = wirePipeline(hosts, h->clock);
        h->seedSession("session-1", std::nullopt);
    }

    void TearDown() override
    {
        window.reset();
        drainPostedEvents();
        server->refuseAll();
        server->closeConnections();
        EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
        h.reset();
    }

    // The tab at the app's UI scale in a shown window, its first fetch done.
    void show(QSize size = {900, 640}, double scale = UiScaleBox::kRouteScale)
    {
        SupportScreenEnv env;
        env.timers = h->clock.timerFactory();
        env.uptime = h->clock.uptime();
        env.lifecycle = [] { return std::optional<AppLifecycleState>(AppLifecycleState::resumed); };
        if (!systemDialog)
            env.openFile = [this](QStringList) -> QCoro::Task<std::optional<QString>> {
                ++picks;
                std::optional<QString> next;
                if (!pickPaths.empty()) {
                    next = pickPaths.front();
                    pickPaths.pop_front();
                }
                co_return next;
            };
        screen = new SupportScreen(h->controller(), saver, env);
        window = std::make_unique<UiScaleBox>(scale, screen);
        window->resize(size);
        window->show();
        screen->setTabVisible(true);
        ASSERT_TRUE(processEventsUntil([this] { return screen->state().loaded(); }));
        settleWindow();
    }

    // Saving "f1" (a.pdf) writes it into the test folder and can reveal it there.
    void saveIntoFolder()
    {
        const QString target = folder.path() + QStringLiteral("/a.pdf");
        saver.chooseLocation = [target](QString) -> QCoro::Task<std::optional<QString>> { co_return target; };
        saver.writeFile = [](QString path, QByteArray bytes) -> QCoro::Task<> {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            co_return;
        };
        saver.revealFile = [](QString) -> QCoro::Task<bool> { co_return true; };
        endpoints->addAttachment(QStringLiteral("f1"), QByteArray("%PDF-1.4"));
    }

    QWidget* shownKey(const QString& name) const
    {
        for (QWidget* w : screen->findChildren<QWidget*>(name))
            if (w->isVisibleTo(window.get()))
                return w;
        return nullptr;
    }
};

// Each character as a key press and release to the widget that has the
// keyboard focus at that moment, as a user's typing reaches it.
void typeIntoFocus(const QString& text)
{
    for (const QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target) << "no widget has the focus";
        const int key = c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        settleWindow();
    }
}

}  // namespace shell_support_tab_window_test

TEST_F(SupportWindow, QuickTopicCardsShowEveryLineOfTheirTextWhole)
{
    // At the app's scale and larger, in both languages: a card is as high as its text at its width.
    for (const double scale : {double(UiScaleBox::kRouteScale), 1.25}) {
        for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            SCOPED_TRACE(QString("scale %1, %2").arg(scale).arg(language == AppLanguage::ru ? "ru" : "en").toStdString());
            h->controller().setLanguage(language);
            show({900, 640}, scale);
            const QImage shot = shownPixels(window.get());
            int twoLineCards = 0;
            for (const char* key : {"support_quick_connect", "support_quick_billing", "support_quick_access"}) {
                QWidget* card = shownKey(key);
                ASSERT_TRUE(card) << key;
                auto* text = card->findChild<TextLabel*>("support_topic_text");
                ASSERT_TRUE(text);
                EXPECT_EQ(text->text(), h->controller().strings().get(key));
                EXPECT_EQ(card->width(), qRound(168 * scale));
                const QStringList lines = text->shownLines(text->width());
                EXPECT_EQ(lines.join(' '), text->text()) << key << ": no line cut or ellipsised";
                EXPECT_GE(text->height() + 1, int(lines.size() * text->lineHeight())) << key;
                // The text's box lies inside the card, clear of its rounded border.
                EXPECT_TRUE(card->rect().adjusted(4, 4, -4, -4).contains(text->geometry())) << key;
                // Every line is drawn: ink in each line's band of the window's pixels.
                const QRect area = areaIn(window.get(), text);
                const QColor ground = shot.pixelColor(areaIn(window.get(), card).topLeft() + QPoint(6, card->height() / 2));
                for (int i = 0; i < lines.size(); ++i) {
                    const QRect band(area.left(), area.top() + int(i * text->lineHeight()), area.width(),
                                     int(text->lineHeight()));
                    EXPECT_GT(inked(shot, band, ground), 10) << key << " line " << i;
                }
                // Below the text only the card's own fill, down to its border.
                const QRect below(area.left(), area.top() + int(lines.size() * text->lineHeight()) + 1, area.width(),
                                  areaIn(window.get(), card).bottom() - 3 - (area.top() + int(lines.size() * text->lineHeight()) + 1));
                if (below.height() > 0) {
                    EXPECT_EQ(inked(shot, below, ground), 0) << key;
                }
                twoLineCards += lines.size() >= 2;
            }
            if (language == AppLanguage::ru) {
                EXPECT_GE(twoLineCards, 1) << "a topic that wraps is shown on two lines";
            }
            window.reset();
            drainPostedEvents();
        }
    }
}

TEST_F(SupportWindow, TheMessageFieldShowsNoBarUpToFiveLinesAndTheKitsThinBarBeyond)
{
    KitScrollBarStyle::install();   // as the program's root view does
    show();
    SupportMessageField* field = screen->composer().field();
    field->setFocus();
    const double scale = UiScaleBox::kRouteScale;
    const double barExtent = 10;   // the kit's bar, logical px
    const auto rightEdge = [&] {
        const QRect area = areaIn(window.get(), field);
        return QRect(area.right() - qRound(barExtent * scale) + 1, area.top(), qRound(barExtent * scale),
                     area.height());
    };
    QStringList lines;
    for (int n = 1; n <= 5; ++n) {
        lines << QString("line %1").arg(n);
        field->setPlainText(lines.join('\n'));
        settleWindow();
        const QImage shot = shownPixels(window.get());
        const QRect edge = rightEdge();
        EXPECT_EQ(inked(shot, edge, shot.pixelColor(edge.center())), 0) << n << " lines: no bar drawn";
        EXPECT_EQ(linesTall(*field), n);
    }
    for (int n = 6; n <= 9; ++n)
        lines << QString("line %1").arg(n);
    field->setPlainText(lines.join('\n'));
    settleWindow();
    QScrollBar* bar = field->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_LE(bar->width(), qRound(barExtent * scale) + 1) << "the kit's thin bar";
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty())
        << "no arrow buttons";
    const QImage shot = shownPixels(window.get());
    const QRect barArea = areaIn(window.get(), bar);
    // Its thumb is drawn, and nothing of a bar stands left of its thin column.
    EXPECT_GT(inked(shot, barArea, shot.pixelColor(barArea.topLeft() + QPoint(0, barArea.height() - 2))), 0);
}

TEST_F(SupportWindow, ASentPictureLeavesNoStripOfItsChipInTheWindow)
{
    const QColor mark(255, 0, 255);   // a colour nothing else in the tab has
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(mark);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    pickPaths.push_back(folder.write("shot.png", bytes));
    show();
    const auto marked = [](const QImage& shot, const QRect& area, const QRect& skip) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (!skip.contains(x, y) && c.red() > 200 && c.blue() > 200 && c.green() < 80)
                    ++n;
            }
        return n;
    };

    qobject_cast<QAbstractButton*>(shownKey("support_attach_button"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return shownKey("support_attach_chip_0") != nullptr; }));
    settleWindow();
    const QRect chipArea = areaIn(window.get(), shownKey("support_attach_chip_0"));
    EXPECT_GT(marked(shownPixels(window.get()), chipArea, {}), chipArea.width() * chipArea.height() / 2)
        << "the chip shows the picture";

    qobject_cast<QAbstractButton*>(shownKey("support_send_button"))->click();
    ASSERT_TRUE(processEventsUntil([&] {
        return !screen->state().sending() && !screen->state().messages().isEmpty() && calls.allEnded();
    }));
    ASSERT_EQ(screen->state().messages().last().attachments.size(), 1);
    const QString tileKey = "support_photo_" + screen->state().messages().last().attachments[0].id;
    ASSERT_TRUE(processEventsUntil([&] { return shownKey(tileKey) != nullptr; }));
    settleWindow();
    EXPECT_FALSE(shownKey("support_attach_chip_0"));
    const QImage after = shownPixels(window.get());
    const QRect tileArea = areaIn(window.get(), shownKey(tileKey));
    EXPECT_GT(marked(after, tileArea, {}), 0) << "the sent picture shows in the feed";
    EXPECT_EQ(marked(after, after.rect(), tileArea), 0) << "no pixel of the picture outside the feed's tile";
    EXPECT_EQ(marked(after, chipArea, tileArea), 0) << "nothing of the chip where it stood";
}

TEST_F(SupportWindow, APhotoTheServerDroppedIsAPlateOnItsOwnSurface)
{
    show();
    ChatMessage message;
    message.id = 7;
    message.author = "support";
    message.text = "here";
    message.ts = QDateTime::currentDateTimeUtc();
    message.attachments = {ChatAttachment{"att_gone", 2048, "image/png", 800, 600, {}, false}};
    QWidget* row = buildSupportMessageRow(h->controller().strings(), message, true, true, {});
    ShownRow shownRow(row);
    QWidget* host = shownRow.host;
    UiScaleBox& rowWindow = shownRow.window;
    QWidget* plate = host->findChild<QWidget*>("support_photo_att_gone");
    QWidget* bubble = host->findChild<QWidget*>("support_bubble");
    ASSERT_TRUE(plate && bubble);
    EXPECT_LE(plate->width(), qRound(320 * UiScaleBox::kRouteScale));
    const QImage shot = shownPixels(&rowWindow);
    const QRect area = areaIn(&rowWindow, plate);
    const QColor surface = AppTheme::of(plate).scheme.surfaceContainer;
    const QColor bubbleFill = shot.pixelColor(areaIn(&rowWindow, bubble).center().x(), areaIn(&rowWindow, bubble).top() + 2);
    // The plate's inner edge (left of its glyph, below its corner rounding) is the surface colour, not the bubble's.
    const QColor inside = shot.pixelColor(area.left() + 3, area.center().y());
    EXPECT_EQ(inside.name(), surface.name());
    EXPECT_NE(inside.name(), bubbleFill.name());
    // And its text is drawn on it.
    QWidget* text = plate->findChild<QWidget*>("support_photo_gone_text");
    ASSERT_TRUE(text);
    EXPECT_GT(inked(shot, areaIn(&rowWindow, text), surface), 10);
}

TEST_F(SupportWindow, TheLeadAndTheFileSnackMeasureInTheAppsUnits)
{
    const double scale = UiScaleBox::kRouteScale;
    show({1100, 720});
    // The lead is at most 420 wide in the app's units and stands centred in the column.
    auto* lead = qobject_cast<TextLabel*>(shownKey("support_empty_lead"));
    ASSERT_TRUE(lead);
    EXPECT_LE(lead->width(), qRound(420 * scale));
    EXPECT_GE(lead->shownLines(lead->width()).size(), 2);
    const QImage shot = shownPixels(window.get());
    const QRect area = areaIn(window.get(), lead);
    const QColor ground = shot.pixelColor(area.left() - 4 < 0 ? 0 : area.left() - 4, area.top());
    int left = shot.width(), right = -1;
    for (int y = area.top(); y <= area.top() + int(lead->lineHeight()); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    ASSERT_GT(right, left);
    const QRect column = areaIn(window.get(), &screen->composer());
    EXPECT_NEAR((left + right) / 2.0, column.center().x(), 6) << "the lead's first line is drawn centred";

}

TEST_F(SupportWindow, AnActionChipsLabelIsDrawnInItsStatesColour)
{
    // A ready chip's label in the primary colour; a disabled one's in the muted colour, never the primary.
    for (const auto state : {SupportScreenState::ChatActionState::ready, SupportScreenState::ChatActionState::disabled}) {
        ChatMessage message;
        message.id = 3;
        message.author = "support";
        message.text = "Пришлите журнал";
        message.ts = QDateTime::currentDateTimeUtc();
        message.actions = {ChatAction{"a1", "send_logs", std::nullopt, std::nullopt, std::nullopt}};
        SupportRowHooks hooks;
        hooks.actionStateOf = [state](const ChatAction&) { return state; };
        QWidget* row = buildSupportMessageRow(h->controller().strings(), message, true, true, hooks);
        UiScaleBox rowWindow(UiScaleBox::kRouteScale, row);
        rowWindow.resize(600, 200);
        rowWindow.show();
        settleWindow();
        QWidget* chip = row->findChild<QWidget*>("support_action_a1");
        ASSERT_TRUE(chip);
        const QImage shot = shownPixels(&rowWindow);
        const QColor primary = AppTheme::of(chip).scheme.primary;
        int nearPrimary = 0;
        const QRect area = areaIn(&rowWindow, chip);
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                nearPrimary += std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                                   std::abs(c.blue() - primary.blue()) <
                               40;
            }
        if (state == SupportScreenState::ChatActionState::ready) {
            EXPECT_GT(nearPrimary, 10) << "the ready label is drawn in the primary colour";
        } else {
            EXPECT_EQ(nearPrimary, 0) << "a disabled chip shows nothing in the primary colour";
        }
    }
}

// A saved file's note floats centred at the bottom of the window, 460 wide in
// the app's units, its words and its action on one middle line.
TEST_F(SupportWindow, TheFileSnackFloatsCentredWithItsWordsAndActionOnOneLine)
{
    saveIntoFolder();
    show({1100, 720});
    MessageHost* host = MessageHost::install(window.get(), h->clock.timerFactory());
    const ChatAttachment file{"f1", 8, "application/pdf", std::nullopt, std::nullopt, QString("a.pdf"), true};
    runTask(screen->state().saveFile(AppLanguage::ru, file));
    settleWindow();
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->objectName(), "support_file_snack_support_file_saved");
    QWidget* bar = host->current();
    EXPECT_TRUE(isSnackBar(bar)) << "the window's one bar";
    const QRect at = areaIn(window.get(), bar);
    EXPECT_EQ(at.width(), qRound(460 * UiScaleBox::kRouteScale));
    EXPECT_NEAR(at.center().x(), window->width() / 2.0, 2) << "centred in the window";
    QWidget* text = bar->findChild<QWidget*>(QStringLiteral("support_snack_text"));
    QWidget* action = bar->findChild<QWidget*>(QStringLiteral("support_snack_action"));
    ASSERT_TRUE(text && action);
    // The drawn words' middle row and the action's middle on one line.
    const QImage shot = shownPixels(window.get());
    const QRect words = areaIn(window.get(), text);
    const QColor fill = shot.pixelColor(at.left() + 4, at.center().y());
    int top = -1, bottom = -1;
    for (int y = words.top(); y <= words.bottom(); ++y)
        for (int x = words.left(); x <= words.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) >
                120) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    ASSERT_GE(top, 0) << "the words are drawn";
    EXPECT_NEAR((top + bottom) / 2.0, areaIn(window.get(), action).center().y(), 3);
}

// The saved-file note in a window laid out as the app's: the page beside a
// side column in a scaled box that hosts the messages, inside the unscaled
// window. On the page the drawn bar stands centred on the content beside the
// column; over the full-window picture viewer (which covers the column, and
// where the bar stands in the unscaled window) centred on the window.
TEST_F(SupportWindow, TheSavedFileNoteStandsCentredOnTheContentAndOverTheViewerOnTheWindow)
{
    saveIntoFolder();
    const ChatAttachment file{"f1", 8, "application/pdf", std::nullopt, std::nullopt, QString("a.pdf"), true};

    for (const QSize size : {QSize(1100, 720), QSize(665, 599)}) {
        SCOPED_TRACE(size.width());
        show({400, 300});
        QWidget outer;
        auto* routes = new QWidget;
        auto* row = new QHBoxLayout(routes);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* side = new QWidget;
        side->setObjectName(QStringLiteral("nav_side_expanded"));
        side->setFixedWidth(qRound(240 * UiScaleBox::kRouteScale));
        row->addWidget(side);
        row->addWidget(screen, 1);
        MessageHost* host = MessageHost::install(routes, h->clock.timerFactory());
        auto* box = new UiScaleBox(UiScaleBox::kRouteScale, routes, &outer);
        outer.resize(size);
        box->setGeometry(outer.rect());
        outer.show();
        settleWindow();

        // The bar as drawn: its fill (the shared bar fill) along its middle row,
        // the height its words' ink takes, and the colour just outside its left edge.
        struct Drawn {
            double centre = -1;
            int inkHeight = 0;
            QRgb edge = 0;
            QRect area;
        };
        const auto saveAndLook = [&]() -> Drawn {
            runTask(screen->state().saveFile(AppLanguage::ru, file));
            settleWindow();
            Drawn d;
            if (!host->current())
                return d;
            const QImage shot = shownPixels(&outer);
            d.area = areaIn(&outer, host->current());
            const AppThemeData& theme = AppTheme::of(host->current());
            const auto near = [](const QColor& c, const QColor& to, int by) {
                return std::abs(c.red() - to.red()) + std::abs(c.green() - to.green()) +
                           std::abs(c.blue() - to.blue()) <
                       by;
            };
            int left = -1, right = -1;
            for (int x = 0; x < shot.width(); ++x) {
                if (near(shot.pixelColor(x, d.area.center().y()), snackBarFill(theme), 12)) {
                    if (left < 0)
                        left = x;
                    right = x;
                }
            }
            if (left < 0)
                return d;
            d.centre = (left + right) / 2.0;
            d.edge = shot.pixel(left - 1, d.area.center().y());
            // Inside the rounded ends, where only the words are light.
            const int inset = d.area.height() / 2;
            int top = -1, bottom = -1;
            for (int y = d.area.top(); y <= d.area.bottom(); ++y)
                for (int x = left + inset; x <= right - inset; ++x)
                    if (near(shot.pixelColor(x, y), snackBarInk(theme), 200)) {
                        if (top < 0)
                            top = y;
                        bottom = y;
                    }
            d.inkHeight = top < 0 ? 0 : bottom - top + 1;
            return d;
        };

        const double content = (areaIn(&outer, side).right() + 1 + outer.width()) / 2.0;
        const Drawn onPage = saveAndLook();
        EXPECT_NEAR(onPage.centre, content, 3) << "on the page: centred on the content beside the column";
        EXPECT_LT(onPage.area.bottom(), areaIn(&outer, &screen->composer()).top())
            << "on the page: above the composer, not over what the user types";
        EXPECT_GT(onPage.inkHeight, 0);

        // The viewer over the whole window, on its near-black backdrop: the
        // note is drawn above it, in the window's middle, its words at the
        // page's size, its edge standing out from the backdrop.
        QDialog viewer(&outer, Qt::Dialog | Qt::FramelessWindowHint);
        const QColor backdrop(8, 8, 10);
        viewer.setAutoFillBackground(true);
        QPalette dark = viewer.palette();
        dark.setColor(QPalette::Window, backdrop);
        viewer.setPalette(dark);
        WindowScrim::Look look;
        look.fillsWindow = true;
        WindowScrim::present(&viewer, &viewer, std::move(look));
        viewer.show();
        settleWindow();
        ASSERT_EQ(WindowScrim::topOverlay(&outer), &viewer);
        const Drawn overViewer = saveAndLook();
        EXPECT_NEAR(overViewer.centre, outer.width() / 2.0, 3) << "over the viewer: centred on the window";
        EXPECT_NEAR(overViewer.inkHeight, onPage.inkHeight, 1) << "over the viewer: at the page's scale";
        EXPECT_GE(contrastOf(overViewer.edge, backdrop.rgb()), 3.0) << "over the viewer: an edge that shows";
        // The viewer closes while the note shows: it goes back beside the column.
        viewer.close();
        settleWindow();
        ASSERT_TRUE(host->current());
        EXPECT_NEAR(areaIn(&outer, host->current()).center().x(), content, 3)
            << "after the viewer: back on the content, off the side column";
        host->hideCurrent();
        // The screen goes with the window it was shown in; the fixture's own box is empty.
        screen->setParent(nullptr);
        delete screen;
        screen = nullptr;
        settleWindow();
    }
}

// A file the user sent stands in the user's bubble: its size line is in that
// bubble's muted ink, readable on the plate (the page's muted grey is not).
TEST_F(SupportWindow, AFileInTheUsersBubbleShowsItsSizeInTheBubblesInk)
{
    show();
    ChatMessage message;
    message.id = 8;
    message.author = "user";
    message.text = "";
    message.ts = QDateTime::currentDateTimeUtc();
    message.files = {ChatAttachment{"att_pdf", 22, "application/pdf", std::nullopt, std::nullopt, QString("report.pdf"), true}};
    QWidget* row = buildSupportMessageRow(h->controller().strings(), message, true, true, {});
    ShownRow shownRow(row);
    QWidget* host = shownRow.host;
    UiScaleBox& rowWindow = shownRow.window;
    QWidget* plate = host->findChild<QWidget*>("support_file_att_pdf");
    ASSERT_TRUE(plate);
    QLabel* size = nullptr;
    for (QLabel* label : plate->findChildren<QLabel*>())
        if (label->text() == formatFileSize(22, true))
            size = label;
    ASSERT_TRUE(size);
    const QImage shot = shownPixels(&rowWindow);
    const QRect area = areaIn(&rowWindow, size);
    const QColor ground = shot.pixelColor(areaIn(&rowWindow, plate).left() + 3, areaIn(&rowWindow, plate).center().y());
    // The most distant ink in the size line stands out from the plate.
    const auto lum = [](const QColor& c) {
        const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double a = lum(shot.pixelColor(x, y)), b = lum(ground);
            best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
    EXPECT_GT(best, 3.0) << "the size line is readable on the user's bubble";
}

// The rows of a conversation follow the language as it changes, and what
// support attached stands on support's side of its bubble, as its text does;
// what the user attached stands on the user's side.
TEST_F(SupportWindow, AttachmentPlatesSpeakTheLanguageAndKeepToTheirBubblesSide)
{
    endpoints->addDemoConversation();
    ChatMessage mine;
    mine.id = 9001;
    mine.author = "user";
    mine.text = "A long enough line of my own, so that the bubble is wider than the plate";
    mine.ts = QDateTime::currentDateTimeUtc();
    mine.files = {ChatAttachment{"att_mine", 22, "application/pdf", std::nullopt, std::nullopt, QString("a.pdf"), true}};
    show({1100, 900});
    for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en, AppLanguage::ru}) {
        SCOPED_TRACE(language == AppLanguage::ru ? "ru" : "en");
        h->controller().setLanguage(language);
        settleWindow();
        auto* gone = qobject_cast<QLabel*>(shownKey(QStringLiteral("support_photo_gone_text")));
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->text(), Strings(language).get(QStringLiteral("support_photo_gone")));
        QWidget* file = shownKey(QStringLiteral("support_file_demo_guide"));
        ASSERT_NE(file, nullptr);
        bool sizeInLanguage = false;
        for (QLabel* label : file->findChildren<QLabel*>())
            sizeInLanguage = sizeInLanguage || label->text().contains(formatFileSize(38, language == AppLanguage::ru));
        EXPECT_TRUE(sizeInLanguage);
    }
    // Support's plates start at the bubble's left padding, like its text.
    QWidget* plate = shownKey(QStringLiteral("support_photo_demo_gone_photo"));
    ASSERT_NE(plate, nullptr);
    QWidget* bubble = plate->parentWidget();
    while (bubble && bubble->objectName() != "support_bubble")
        bubble = bubble->parentWidget();
    ASSERT_NE(bubble, nullptr);
    QWidget* text = nullptr;
    for (QWidget* w : bubble->findChildren<QWidget*>("support_message_text"))
        text = w;
    ASSERT_NE(text, nullptr);
    const int plateLeft = plate->mapTo(bubble, QPoint()).x();
    const int textLeft = text->mapTo(bubble, QPoint()).x();
    EXPECT_LE(std::abs(plateLeft - textLeft), 2) << "plate at " << plateLeft << ", text at " << textLeft;
    EXPECT_LT(plate->width() + plateLeft, bubble->width() - 4) << "the bubble is wider than the plate";
    // The user's plate stands at the right edge of the user's bubble.
    QWidget* row = buildSupportMessageRow(h->controller().strings(), mine, true, true, {});
    ShownRow shownRow(row);
    QWidget* minePlate = shownRow.host->findChild<QWidget*>("support_file_att_mine");
    QWidget* mineBubble = shownRow.host->findChild<QWidget*>("support_bubble");
    ASSERT_TRUE(minePlate && mineBubble);
    const int rightGap = mineBubble->width() - (minePlate->mapTo(mineBubble, QPoint()).x() + minePlate->width());
    const int leftGap = minePlate->mapTo(mineBubble, QPoint()).x();
    EXPECT_LT(rightGap, leftGap);
}

TEST_F(SupportWindow, AfterAPickOrACancelTheNextWordsGoToTheMessageField)
{
    pickPaths.push_back(folder.write("notes.txt", QByteArray("plain words")));
    show();
    window->activateWindow();
    auto* attach = qobject_cast<QAbstractButton*>(shownKey("support_attach_button"));
    auto* composer = dynamic_cast<SupportComposer*>(shownKey("support_composer"));
    ASSERT_TRUE(composer);
    SupportMessageField* field = composer->field();
    ASSERT_TRUE(attach && field);

    // The paperclip pressed from the keyboard, a file picked.
    attach->setFocus(Qt::TabFocusReason);
    typeIntoFocus(" ");
    ASSERT_TRUE(processEventsUntil([&] { return shownKey("support_attach_chip_0") != nullptr; }));
    settleWindow();
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(field->hasFocus());
    typeIntoFocus("see file");
    EXPECT_EQ(picks, 1) << "the space of the next words opened the dialog again";
    EXPECT_EQ(field->toPlainText(), "see file");

    // The dialog closed without a file: the words still reach the field.
    field->clear();
    attach->setFocus(Qt::TabFocusReason);
    typeIntoFocus(" ");
    ASSERT_TRUE(processEventsUntil([&] { return picks == 2 && field->hasFocus(); }));
    typeIntoFocus("no file");
    EXPECT_EQ(picks, 2);
    EXPECT_EQ(field->toPlainText(), "no file");
}

TEST_F(SupportWindow, TheComposerStaysInPlaceWhenItTakesTheFocus)
{
    show();
    window->activateWindow();
    QWidget* frame = shownKey("support_composer_frame");
    QWidget* hello = shownKey("support_hello");
    auto* composer = dynamic_cast<SupportComposer*>(shownKey("support_composer"));
    ASSERT_TRUE(composer);
    SupportMessageField* field = composer->field();
    ASSERT_TRUE(frame && hello && field);
    const QRect frameBefore = areaIn(window.get(), frame);
    const QRect helloBefore = areaIn(window.get(), hello);

    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return frame->property("focusBorder").toBool(); }));
    settleWindow();
    ASSERT_TRUE(shownKey("support_enter_hint")) << "the Enter hint shows with the focus";
    EXPECT_EQ(areaIn(window.get(), frame), frameBefore);
    EXPECT_EQ(areaIn(window.get(), hello), helloBefore);

    field->clearFocus();
    ASSERT_TRUE(processEventsUntil([&] { return !frame->property("focusBorder").toBool(); }));
    settleWindow();
    EXPECT_EQ(areaIn(window.get(), frame), frameBefore);
}

// The program's own file dialog, as the tab opens it without a hook: once
// it closes, with a file or without, the window is active again and the
// field has the focus and looks it, with the focus frame and the Enter hint.
TEST_F(SupportWindow, AfterTheSystemFileDialogClosesTheFieldLooksFocused)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QString path = folder.write("shot.png", bytes);
    systemDialog = true;
    show();
    auto* attach = qobject_cast<QAbstractButton*>(shownKey("support_attach_button"));
    auto* composer = dynamic_cast<SupportComposer*>(shownKey("support_composer"));
    ASSERT_TRUE(attach && composer);
    SupportMessageField* field = composer->field();
    for (bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "a file chosen" : "cancelled");
        window->activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == window.get(); }));
        attach->click();
        QPointer<QFileDialog> dialog;
        ASSERT_TRUE(processEventsUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            return dialog && QApplication::activeWindow() == dialog;
        }));
        // Typed into its name field, which has the focus (selectFile leaves a focused field alone).
        dialog->setDirectory(folder.path());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(QFileInfo(path).fileName());
        // The Open (Save) button's check of the choice, or Cancel.
        if (chosen)
            static_cast<QDialog*>(dialog.data())->accept();
        else
            static_cast<QDialog*>(dialog.data())->reject();
        ASSERT_TRUE(processEventsUntil([&] { return !dialog && field->hasFocus(); }))
            << "active: " << (QApplication::activeWindow() ? "a window" : "none");
        settleWindow();
        EXPECT_EQ(QApplication::activeWindow(), window.get());
        EXPECT_TRUE(shownKey("support_attach_chip_0")) << "the picked file shows as a chip";
        EXPECT_TRUE(shownKey("support_composer_frame")->property("focusBorder").toBool());
        EXPECT_TRUE(shownKey("support_enter_hint"));
    }
}

// Every block of the tab is shown inside it: none opens, even for a moment
// while the tab is built, as a window of its own (a window the desktop
// would map and the window manager frame and focus).
TEST_F(SupportWindow, NoBlockOfTheTabOpensAsAWindowOfItsOwn)
{
    struct ShownWindows : QObject {
        QStringList names;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (auto* w = qobject_cast<QWidget*>(watched); w && event->type() == QEvent::Show && w->isWindow())
                names << w->objectName();
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    show();
    qApp->removeEventFilter(&shown);
    EXPECT_FALSE(shown.names.contains(QStringLiteral("support_composer"))) << shown.names.join(", ").toStdString();
    EXPECT_LE(shown.names.size(), 1) << "windows shown: " << shown.names.join(", ").toStdString();
}
