// The words around the dial: the term and its pill, the timer and volume
// texts, the phase labels, the location plate and location names.
#include "home_fixture.h"
#include "support/motion_box.h"
#include "support/session_seed.h"
#include "support/tips_shown.h"
#include "support/paint_recorder.h"
#include "ui/theme.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/tabular_figures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

struct TermCase {
    const char* name;
    AccountStatus status;
    int days;
    std::optional<bool> autoRenew;
    std::optional<int> pillDays;
    bool endingSoon;
    PlanAction action;
};

TEST(HomeTerm, PillAndEndingSoonByPlanAndDays)
{
    const TermCase cases[] = {
        {"trial 2 days", AccountStatus::trial, 2, std::nullopt, 2, false, PlanAction::plans},
        {"trial 4 days", AccountStatus::trial, 4, std::nullopt, std::nullopt, false, PlanAction::plans},
        {"paid 3 days auto-renew", AccountStatus::active, 3, true, std::nullopt, false, PlanAction::renew},
        {"paid 3 days no auto-renew", AccountStatus::active, 3, false, 3, false, PlanAction::renew},
        {"paid 5 days no auto-renew", AccountStatus::active, 5, false, std::nullopt, true, PlanAction::renew},
        {"paid 4 days no auto-renew", AccountStatus::active, 4, std::nullopt, std::nullopt, true, PlanAction::renew},
        {"paid 6 days no auto-renew", AccountStatus::active, 6, false, std::nullopt, false, PlanAction::renew},
        {"paid 0 days", AccountStatus::active, 0, false, 0, false, PlanAction::renew},
    };
    for (const TermCase& c : cases) {
        HomeFixture f;
        f.setAccount(c.status, c.days, [&](AccountInfo& a) { a.autoRenew = c.autoRenew; });
        const Term term = Term::of(f.h.controller(), planBlockOf(f.h.controller()));
        EXPECT_EQ(term.days, c.pillDays) << c.name;
        EXPECT_EQ(term.until.has_value(), c.pillDays.has_value()) << c.name;
        EXPECT_EQ(term.endingSoon, c.endingSoon) << c.name;
        EXPECT_EQ(term.action, c.action) << c.name;
    }
    HomeFixture none;
    EXPECT_EQ(Term::of(none.h.controller(), std::nullopt), Term{});
}

TEST(HomeTerm, PillTexts)
{
    const Strings s(AppLanguage::en);
    const QDateTime until = QDateTime(QDate(2026, 8, 1), QTime(14, 5)).toUTC();
    const std::optional<DaysPillModel> two = daysPillOf(Term{2, until, false, PlanAction::plans}, s);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->text, s.daysLeftStatus(2));
    EXPECT_EQ(two->tooltip, s.fill("home_pill_until", "date", longDateTime(until, AppLanguage::en)));
    EXPECT_TRUE(longDateTime(until, AppLanguage::en).endsWith(", 14:05"));
    EXPECT_EQ(daysPillOf(Term{0, std::nullopt, false, PlanAction::renew}, s)->text, s.get("home_pill_last_day"));
    EXPECT_FALSE(daysPillOf(Term{0, std::nullopt, false, PlanAction::renew}, s)->tooltip);
    EXPECT_FALSE(daysPillOf(Term{}, s));
}

TEST(HomeTexts, TimerAndVolume)
{
    EXPECT_EQ(formatTimer(1h + 2min + 5s), "1:02:05");
    EXPECT_EQ(formatTimer(10h), "10:00:00");
    EXPECT_EQ(formatTimer(59s), "0:00:59");
    const struct {
        qint64 bytes;
        const char* ru;
        const char* en;
    } volumes[] = {
        {1'048'575, "1024 КБ", "1024 KB"},
        {1'048'576, "1,0 МБ", "1.0 MB"},
        {1'073'741'823, "1024,0 МБ", "1024.0 MB"},
        {1'073'741'824, "1,0 ГБ", "1.0 GB"},
        {0, "0 КБ", "0 KB"},
    };
    for (const auto& v : volumes) {
        EXPECT_EQ(formatVolume(v.bytes, true), QString::fromUtf8(v.ru)) << v.bytes;
        EXPECT_EQ(formatVolume(v.bytes, false), QString::fromUtf8(v.en)) << v.bytes;
    }
}

TEST(HomeTexts, PhaseLabels)
{
    const std::pair<ConnectPhase, const char*> phases[] = {
        {ConnectPhase::network, "connecting_network"},     {ConnectPhase::account, "connecting_account"},
        {ConnectPhase::profiles, "connecting_profiles"},   {ConnectPhase::activating, "connecting_activating"},
        {ConnectPhase::core, "connecting_core"},           {ConnectPhase::helperApproval, "connecting_helper_approval"},
        {ConnectPhase::tunnel, "connecting_tunnel"},       {ConnectPhase::verify, "connecting_verify"},
        {ConnectPhase::failover, "connecting_failover"},
    };
    HomeFixture f;
    EXPECT_FALSE(phaseLabel(f.h.controller()));
    for (const auto& [phase, key] : phases) {
        f.h.session().setPhase(phase);
        EXPECT_EQ(phaseLabel(f.h.controller()), f.h->strings().get(key));
        EXPECT_EQ(subLineOf(f.h.controller(), std::nullopt, f.now).text, f.h->strings().get(key));
    }
}

TEST(HomeTexts, HeadlineAndSubLineByState)
{
    HomeFixture f;
    const Strings s = f.h->strings();
    EXPECT_EQ(stateLabel(f.h.controller()), s.get("state_disconnected"));
    f.error();
    EXPECT_EQ(stateLabel(f.h.controller()), s.get("state_error"));
    EXPECT_FALSE(subLineOf(f.h.controller(), std::nullopt, f.now).shown);
    f.persisting(QStringLiteral("verify: no_internet"));
    EXPECT_EQ(stateLabel(f.h.controller()), s.get("state_reconnect_persist"));
    EXPECT_EQ(subLineOf(f.h.controller(), std::nullopt, f.now).text, s.get("reconnect_persist_no_internet"));

    HomeFixture c;
    c.h.connectVerified();
    ASSERT_TRUE(c.h->connectedAt().has_value());
    c.now = c.h->connectedAt()->addSecs(65);
    SubLineContent line = subLineOf(c.h.controller(), std::nullopt, c.now);
    EXPECT_TRUE(line.timer);
    EXPECT_EQ(line.text, "0:01:05");
    ASSERT_TRUE(line.tooltip);
    EXPECT_TRUE(line.tooltip->contains("0 КБ"));
    c.h.scheduleHealthReconnect(QStringLiteral("health check failed"));
    EXPECT_EQ(subLineOf(c.h.controller(), std::nullopt, c.now).text, c.h->strings().get("reconnecting_notice"));

    HomeFixture gated;
    gated.block(SubscriptionBlockKind::trialDisabled);
    EXPECT_EQ(stateLabel(gated.h.controller()), gated.h->strings().get("home_gate_paywall"));
}

TEST(HomeTexts, TrafficResetHint)
{
    HomeFixture f;
    f.h.controller().setLanguage(AppLanguage::en);
    f.trafficOut(false, f.now.addDays(3));
    const std::optional<PlanBlockModel> model = planBlockOf(f.h.controller());
    ASSERT_EQ(model->kind, PlanBlockKind::x1);
    EXPECT_TRUE(subLineHint(f.h.controller(), model)->startsWith(
        Strings(AppLanguage::en).get("home_traffic_reset_line").section("{date}", 0, 0)));
    AccountInfo noReset = *f.h.accountTopic().session().account;
    noReset.trafficResetAt.reset();
    rereadAccount(f.h, noReset);
    EXPECT_FALSE(subLineHint(f.h.controller(), planBlockOf(f.h.controller())));
}

// ---- names and the plate -------------------------------------------------------------------------------

LocationsCatalog catalog()
{
    ServerLocation nl{"nl", "Нидерланды", "Netherlands"};
    ServerLocation de{"de", "Германия", std::nullopt};
    return LocationsCatalog({nl, de}, true);
}

TEST(HomeNames, CatalogueThenTableThenCode)
{
    HomeFixture f;
    f.h.restoreLocations(catalog());
    EXPECT_EQ(locationName(f.h.controller(), "nl"), "Нидерланды");
    f.h.controller().setLanguage(AppLanguage::en);
    EXPECT_EQ(locationName(f.h.controller(), "nl"), "Netherlands");
    EXPECT_EQ(locationName(f.h.controller(), "de"), "Германия");   // no English name in the catalogue
    EXPECT_EQ(locationName(f.h.controller(), "tr"), "Türkiye");
    EXPECT_EQ(locationName(f.h.controller(), "xx"), "XX");
}

struct PlateCase {
    const char* name;
    std::function<void(HomeFixture&)> setup;
    std::function<QString(const Strings&)> label;
    bool live;
    bool autoInTooltip;
};

TEST(HomePlate, LabelsByChoiceStateAndSwitch)
{
    const PlateCase cases[] = {
        {"automatic, nothing known", [](HomeFixture&) {},
         [](const Strings& s) { return s.get("loc_auto"); }, false, false},
        {"chosen location", [](HomeFixture& f) { f.h.restoreChosenLocation("de"); },
         [](const Strings&) { return QStringLiteral("Германия"); }, false, false},
        {"chosen code the catalogue lacks", [](HomeFixture& f) { f.h.restoreChosenLocation("tr"); },
         [](const Strings& s) { return s.get("loc_auto"); }, false, false},
        {"chosen location, connected", [](HomeFixture& f) {
             f.h.restoreChosenLocation("de");
             f.connected();
         },
         [](const Strings&) { return QStringLiteral("Германия"); }, true, false},
    };
    for (const PlateCase& c : cases) {
        HomeFixture f;
        f.h.restoreLocations(catalog());
        c.setup(f);
        const PlateModel plate = locationPlateOf(f.h.controller());
        const Strings s = f.h->strings();
        EXPECT_EQ(plate.label, c.label(s)) << c.name;
        EXPECT_EQ(plate.live, c.live) << c.name;
        EXPECT_EQ(plate.tooltip.contains(" · " + s.get("loc_auto")), c.autoInTooltip) << c.name;
        EXPECT_TRUE(plate.tooltip.startsWith(s.get("loc_chip_tooltip"))) << c.name;
    }
}

TEST(HomePlate, LabelsOverTheLocationFacts)
{
    const Strings s(AppLanguage::ru);
    const ServerLocation nl{"nl", "Нидерланды", "Netherlands"};
    const ServerLocation de{"de", "Германия", std::nullopt};
    struct Case {
        const char* name;
        PlateFacts facts;
        QString label;
        bool live;
        bool autoMark;
    };
    const Case cases[] = {
        {"automatic, connected via nl", {std::nullopt, std::nullopt, nl, false, false, std::nullopt, true},
         "Нидерланды", true, true},
        {"automatic, disconnected via nl", {std::nullopt, std::nullopt, nl, false, false, std::nullopt, false},
         s.fill("loc_auto_with", "name", QStringLiteral("Нидерланды")), false, false},
        {"switching to a code nobody knows", {std::nullopt, QString("xx"), nl, true, false, std::nullopt, true},
         s.get("loc_switching"), false, false},
        {"switching to a table country", {std::nullopt, QString("tr"), nl, true, false, std::nullopt, true},
         s.fill("loc_switching_to", "name", QStringLiteral("Турция")), false, false},
        {"switching to automatic", {std::nullopt, std::nullopt, nl, true, false, std::nullopt, true},
         s.fill("loc_switching_to", "name", s.get("loc_auto")), false, false},
        {"fell back, connected", {de, QString("de"), nl, false, true, nl, true}, "Нидерланды", true, true},
        {"fell back, disconnected", {de, QString("de"), nl, false, true, nl, false},
         s.fill("loc_auto_with", "name", QStringLiteral("Нидерланды")), false, false},
        {"fell back without an entry", {de, QString("de"), nl, false, true, std::nullopt, false}, s.get("loc_auto"),
         false, false},
        {"chosen, connected", {de, QString("de"), nl, false, false, std::nullopt, true}, "Германия", true, false},
    };
    for (const Case& c : cases) {
        const PlateModel plate = plateOf(c.facts, s);
        EXPECT_EQ(plate.label, c.label) << c.name;
        EXPECT_EQ(plate.live, c.live) << c.name;
        EXPECT_EQ(plate.autoMark, c.autoMark) << c.name;
        EXPECT_EQ(plate.tooltip.contains(" · " + s.get("loc_auto")), c.autoMark) << c.name;
    }
}

TEST(HomePlate, PingJoinsTheTooltip)
{
    HomeFixture f;
    ServerLocation de{"de", "Германия", std::nullopt};
    de.nodes = {LocationNode{QStringLiteral("de.example.com"), 443}};
    f.h.restoreLocations(LocationsCatalog({de}, true));
    f.h.restoreChosenLocation("de");
    PingRound round;
    round.countries = {CountryPing{QStringLiteral("de"), {NodePing{QStringLiteral("de.example.com"), 42}}}};
    f.h.measurePings(round);
    const PlateModel plate = locationPlateOf(f.h.controller());
    const Strings s = f.h->strings();
    EXPECT_EQ(plate.ping, 42);
    EXPECT_EQ(plate.tooltip, s.get("loc_chip_tooltip") + " · " + s.fill("loc_ping_ms", "ms", 42));
    EXPECT_EQ(plate.flagCode, "de");
}

TEST(HomeNotices, TelemetryWords)
{
    const std::pair<ActionKind, const char*> words[] = {
        {ActionKind::browserExt, "browser_ext"},       {ActionKind::browserFixed, "browser_fixed"},
        {ActionKind::telegramProxy, "telegram_proxy"}, {ActionKind::telegramFixed, "telegram_fixed"},
        {ActionKind::locationFallback, "location"},    {ActionKind::subNotice, "sub_notice"},
        {ActionKind::broadcast, "broadcast"},          {ActionKind::error, "other"},
    };
    for (const auto& [kind, word] : words)
        EXPECT_EQ(noticeWire(kind), word);
}

TEST(HomeTexts, TabularDigitsShareOneWidth)
{
    QFont font;
    font.setPixelSize(15);
    EXPECT_DOUBLE_EQ(tabularWidth(font, "1:11:11"), tabularWidth(font, "8:88:88"));
}

}  // namespace

namespace {

// The columns and rows that hold ink (pixels darker than the white ground).
QRect inkBox(const QImage& image)
{
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage rendered(QWidget& w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool closeTo(QRgb a, QColor b)
{
    return std::abs(qRed(a) - b.red()) <= 3 && std::abs(qGreen(a) - b.green()) <= 3 && std::abs(qBlue(a) - b.blue()) <= 3;
}

QColor over(QColor base, QColor top)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(base.redF() * (1 - a) + top.redF() * a, base.greenF() * (1 - a) + top.greenF() * a,
                            base.blueF() * (1 - a) + top.blueF() * a);
}

}  // namespace

// The state headline is drawn in the theme's small headline style: its ink
// takes the same box as that style's text drawn centred in the 33 px line,
// and not the box of a semi-bold line of the same size.
TEST(HomeHeadline, DrawsInTheThemesSmallHeadline)
{
    const QString text = QStringLiteral("Отключено");
    StateHeadline line;
    line.resize(400, 33);
    line.setLine(text, Qt::black);
    // Past the cross-fade.
    auto* fade = line.findChild<QVariantAnimation*>();
    ASSERT_TRUE(fade);
    fade->setCurrentTime(fade->duration());
    const QRect drawn = inkBox(rendered(line));
    ASSERT_FALSE(drawn.isNull());
    const auto reference = [&](QFont font) {
        QImage image(line.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(QPoint(0, 0), line.size()), Qt::AlignCenter, text);
        p.end();
        return inkBox(image);
    };
    const QFont style = AppTheme::light().text.headlineSmall.font();
    const QRect expected = reference(style);
    EXPECT_LE(std::abs(drawn.width() - expected.width()), 1) << drawn.width() << " vs " << expected.width();
    EXPECT_LE(std::abs(drawn.height() - expected.height()), 1);
    QFont bold = style;
    bold.setWeight(QFont::DemiBold);
    EXPECT_GT(std::abs(drawn.width() - reference(bold).width()), 1);
}

// Halfway through a cross-fade the window shows both lines at half
// strength, as text drawn at that opacity shows them; each line is laid out
// once for the whole fade, however many frames it paints.
TEST(HomeHeadline, ACrossFadeBlendsTheTwoLinesLaidOutOnce)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.resize(440, 73);
    auto* line = new StateHeadline(&window);
    line->setGeometry(20, 20, 400, 33);
    const QString was = QStringLiteral("Отключено"), now = QStringLiteral("Подключаемся…");
    line->setLine(was, Qt::black);
    auto* fade = line->findChild<QVariantAnimation*>();
    ASSERT_TRUE(fade);
    fade->setCurrentTime(fade->duration());
    window.show();
    const auto settle = [] {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents();
        }
    };
    settle();

    const QColor blue(0x25, 0x63, 0xEB);
    line->setLine(now, blue);
    fade->pause();
    // Each frame, on screen and on a recording device, blits the two images
    // of the lines; no frame draws text itself or makes an image again.
    PaintRecorder frames(line->size());
    for (int frame = 1; frame <= 8; ++frame) {
        fade->setCurrentTime(fade->duration() * frame / 16);
        line->repaint();
        settle();
        line->render(&frames, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    ASSERT_DOUBLE_EQ(fade->currentValue().toDouble(), 0.5);
    EXPECT_EQ(frames.textRuns(), 0);
    EXPECT_EQ(frames.images().size(), 16);
    EXPECT_EQ(QSet<qint64>(frames.images().begin(), frames.images().end()).size(), 2);

    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = shown.copy(QRect(line->pos(), line->size()));
    QImage expected(line->size(), QImage::Format_ARGB32);
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        // The theme's small headline, as the line draws it.
        const QFont font = AppTheme::light().text.headlineSmall.font();
        p.setFont(font);
        const QFontMetricsF fm(font);
        for (const auto& [text, colour] : {std::pair{was, QColor(Qt::black)}, std::pair{now, blue}}) {
            p.setOpacity(0.5);
            p.setPen(colour);
            p.drawText(QRect(QPoint(), line->size()), Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, line->width()));
        }
    }
    int widest = 0, inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            widest = std::max({widest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                               std::abs(qBlue(a) - qBlue(b))});
            inked += qGray(b) < 200;
        }
    EXPECT_GT(inked, 50);   // both lines left ink to compare
    EXPECT_LE(widest, 4);
}

// The days pill: a 36 px stadium tinted with the error colour at 10 %, a
// further 6 % while the pointer is over it, and an icon in the error colour
// at each end, the text between them.
TEST(HomeDaysPill, TintHoverAndTwoIcons)
{
    DaysPillModel model;
    model.text = QStringLiteral("Осталось 2 дня");
    DaysPill pill(model);
    pill.resize(pill.sizeHint());
    EXPECT_EQ(pill.height(), 36);
    const QColor error = AppTheme::light().scheme.error;
    const QColor tint = over(Qt::white, withAlpha(error, 0.10));
    QImage image = rendered(pill);
    EXPECT_TRUE(closeTo(image.pixel(pill.width() / 2, 3), tint)) << QColor(image.pixel(pill.width() / 2, 3)).name().toStdString();
    // Ink of the error colour inside each icon's box, and none in the gaps beside the text.
    const auto inkIn = [&](const QImage& img, QRect box) {
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                n += qRed(img.pixel(x, y)) - qGreen(img.pixel(x, y)) > 60;
        return n;
    };
    EXPECT_GT(inkIn(image, QRect(16, 10, 16, 16)), 5);
    EXPECT_GT(inkIn(image, QRect(pill.width() - 32, 10, 16, 16)), 5);
    EXPECT_GT(inkIn(image, QRect(40, 8, pill.width() - 80, 20)), 20);
    pill.setAttribute(Qt::WA_UnderMouse, true);
    image = rendered(pill);
    EXPECT_TRUE(closeTo(image.pixel(pill.width() / 2, 3), over(tint, withAlpha(error, 0.06))))
        << QColor(image.pixel(pill.width() / 2, 3)).name().toStdString();
}

// The tips of the days pill, the session timer and the location plate: each
// waits its own time on the screen's timers, stands on its own side of its
// widget, and goes with the pointer.
TEST(HomeTips, ThePillTheTimerAndThePlateWaitTheirTimeOnTheirSide)
{
    FakeClock clock;
    QWidget window;
    window.resize(600, 400);
    window.move(100, 100);
    DaysPillModel pillModel;
    pillModel.text = QStringLiteral("Осталось 2 дня");
    pillModel.tooltip = QStringLiteral("до 3 мая 2026, 12:00");
    auto* pill = new DaysPill(pillModel, &window, clock.timerFactory());
    pill->setGeometry(20, 20, pill->sizeHint().width(), 36);
    auto* sub = new SubLine(&window, clock.timerFactory());
    sub->setContent(SubLineContent{true, QStringLiteral("0:01:05"), true, QStringLiteral("↓ 1 Мбит/с · ↑ 2 Мбит/с")});
    sub->setGeometry(20, 180, 200, 24);
    auto* plate = new LocationPlate(&window, clock.timerFactory());
    plate->setModel(PlateModel{QStringLiteral("Нидерланды"), true, false, false, std::nullopt, 42,
                               QStringLiteral("Выбрать локацию · 42 мс")});
    plate->setGeometry(20, 240, plate->sizeHint().width(), 36);
    window.show();
    QApplication::processEvents();

    struct Case {
        const char* name;
        QWidget* target;
        Millis delay;
        TipPlacement placement;
    };
    for (const Case& c : {Case{"days pill", pill, 400ms, TipPlacement::below},
                          Case{"session timer", sub, 400ms, TipPlacement::above},
                          Case{"location plate", plate, 500ms, TipPlacement::below}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitingTipOf(c.target));
        // The platform's own tip at its own delay is swallowed.
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), c.target->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(c.target, &help);
        EXPECT_FALSE(QToolTip::isVisible());

        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(c.target, &enter);
        clock.advance(c.delay - 1ms);
        EXPECT_FALSE(QToolTip::isVisible());
        clock.advance(1ms);
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), c.target->toolTip());
        QWidget* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QTipLabel"))
                shown = w;
        ASSERT_TRUE(shown);
        const QRect at = shown->frameGeometry();
        const QRect target(c.target->mapToGlobal(QPoint(0, 0)), c.target->size());
        if (c.placement == TipPlacement::above)
            EXPECT_LE(at.bottom(), target.top()) << at.y() << " " << target.y();
        else
            EXPECT_GE(at.top(), target.bottom()) << at.y() << " " << target.y();
        EXPECT_NEAR(at.center().x(), target.center().x(), 1);

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(c.target, &leave);
        EXPECT_FALSE(QToolTip::isVisible());
    }
}

// While a switch runs the plate's ring turns like every busy ring, and stops
// (hidden) when the switch is over.
// The live dot and the label are parts of their own, found by their keys:
// the dot only while live, the label where the dot leaves room for it, cut
// with an ellipsis only when the plate is narrower than it asked.
TEST(HomePlate, TheLiveDotAndTheLabelAreKeyedParts)
{
    QWidget window;
    window.resize(600, 200);
    auto* plate = new LocationPlate(&window);
    const QString name = QStringLiteral("Нидерланды");
    plate->setModel(PlateModel{name, true, false, false, std::nullopt, std::nullopt, QString()});
    plate->setGeometry(20, 20, plate->sizeHint().width(), 36);
    window.show();
    QApplication::processEvents();

    auto* dot = plate->findChild<QWidget*>(QStringLiteral("home_plate_dot"));
    auto* label = plate->findChild<QWidget*>(QStringLiteral("home_location_label"));
    ASSERT_TRUE(dot && label);
    EXPECT_TRUE(dot->isVisible());
    EXPECT_DOUBLE_EQ(dot->y() + dot->height() / 2.0, plate->height() / 2.0);
    EXPECT_LT(dot->geometry().right(), label->geometry().left());
    EXPECT_EQ(label->property("text").toString(), name);
    EXPECT_EQ(paintedTextOf(label), name);
    const int liveLeft = label->x();

    plate->setModel(PlateModel{name, false, false, false, std::nullopt, std::nullopt, QString()});
    EXPECT_FALSE(dot->isVisible());
    EXPECT_EQ(liveLeft - label->x(), 14);

    plate->resize(plate->sizeHint().width() - 30, 36);
    const QString cut = label->property("text").toString();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_EQ(paintedTextOf(label), cut);
    // The parts let every press through to the plate.
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(dot->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(HomePlate, TheSwitchingRingTurns)
{
    FakeClock clock;
    const bool reduced = false;
    MotionWindow window{clock, reduced};
    window.resize(400, 100);
    auto* plate = new LocationPlate(&window, clock.timerFactory());
    PlateModel model{QStringLiteral("Переключение…"), false, true, false, std::nullopt, std::nullopt, QString()};
    plate->setModel(model);
    plate->setGeometry(10, 10, plate->sizeHint().width(), 36);
    window.show();
    QApplication::processEvents();

    auto* ring = plate->findChild<BusyRing*>(QStringLiteral("home_location_switching"));
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->findChild<QVariantAnimation*>()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(ring->geometry(), QRect(12, 10, 16, 16));   // where the flag stands, 16 px, centred
    const QRect box = ring->geometry();
    const QImage first = rendered(*plate).copy(box);
    clock.advance(400ms);
    const QImage later = rendered(*plate).copy(box);
    EXPECT_NE(first, later);
    clock.advance(BusyRing::kCycle * 2);
    EXPECT_EQ(rendered(*plate).copy(box), later);
    // Primary ink inside the ring's box.
    const QColor primary = AppTheme::light().scheme.primary;
    int ink = 0;
    for (int y = 0; y < later.height(); ++y)
        for (int x = 0; x < later.width(); ++x)
            ink += closeTo(later.pixel(x, y), primary);
    EXPECT_GT(ink, 3);

    model.switching = false;
    model.label = QStringLiteral("Нидерланды");
    model.flagCode = QStringLiteral("nl");
    plate->setModel(model);
    EXPECT_FALSE(ring->isVisible());
    EXPECT_NE(ring->findChild<QVariantAnimation*>()->state(), QAbstractAnimation::Running);
}
