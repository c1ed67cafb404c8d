// The connect dial: the press road over the controller, the painter's
// pixels for each ring, and the entrance that replays on each state change.
#include "home_fixture.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/text_label.h"

#include "support/account_states.h"
#include "support/raise_count.h"
#include "support/glyph_ink.h"
#include "support/notice_tap.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QToolTip>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

struct PressCase {
    const char* name;
    std::function<void(HomeFixture&)> setup;
    DialPressStep step;
    const char* click;
};

class DialPressRoad : public ::testing::TestWithParam<PressCase> {};

TEST_P(DialPressRoad, FirstStepThatActsEndsThePress)
{
    HomeFixture f;
    GetParam().setup(f);
    EXPECT_EQ(dialPressStep(f.h.controller(), f.now), GetParam().step);
    pressDial(f.h.controller(), f.hooks(), f.now);
    ASSERT_FALSE(f.clicks().isEmpty());
    EXPECT_EQ(f.clicks().first(), GetParam().click);
}

const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

INSTANTIATE_TEST_SUITE_P(
    Home, DialPressRoad,
    ::testing::Values(
        // Signed out without a session: the log-in page, even over a block. (Revoked by
        // the server without a sign-in asked for, so the click still leaves as nobody's.)
        PressCase{"signedOutFirst",
                  [](HomeFixture& f) {
                      // Without a session only a refused trial leaves a block: trials are off for this machine.
                      refuseTrial(f.h, 403, QStringLiteral(R"({"code": "trial_disabled"})"));
                      restoreBarrier(f.h, {.reason = QStringLiteral("revoked")});
                      ASSERT_TRUE(f.h->subscriptionBlock());
                  },
                  DialPressStep::signIn, "connect_pressed"},
        PressCase{"trialEndedCheckout", [](HomeFixture& f) { f.block(SubscriptionBlockKind::trialEnded); },
                  DialPressStep::checkout, "connect_pressed"},
        PressCase{"paywallCheckout", [](HomeFixture& f) { f.block(SubscriptionBlockKind::trialDisabled); },
                  DialPressStep::checkout, "connect_pressed"},
        PressCase{"expiredRenewal", [](HomeFixture& f) { f.setAccount(AccountStatus::expired, 0); },
                  DialPressStep::renew, "connect_pressed"},
        PressCase{"accessDenied", [](HomeFixture& f) { f.block(SubscriptionBlockKind::suspended); },
                  DialPressStep::accessDenied, "connect_pressed"},
        PressCase{"persistenceDisconnects",
                  [](HomeFixture& f) {
                      f.error();
                      f.persisting();
                  },
                  DialPressStep::disconnect, "disconnect_pressed"},
        PressCase{"trialTrafficOutNoReset", [](HomeFixture& f) { f.trafficOut(true, std::nullopt); },
                  DialPressStep::trafficOut, "connect_pressed"},
        PressCase{"paidTrafficOutResetAhead", [](HomeFixture& f) { f.trafficOut(false, kNow.addDays(3)); },
                  DialPressStep::trafficOut, "connect_pressed"},
        PressCase{"paidTrafficOutResetPassed", [](HomeFixture& f) { f.trafficOut(false, kNow.addDays(-1)); },
                  DialPressStep::toggle, "connect_pressed"},
        PressCase{"connectedWithTrafficOut",
                  [](HomeFixture& f) {
                      f.trafficOut(true, std::nullopt);
                      f.connected();
                  },
                  DialPressStep::toggle, "disconnect_pressed"},
        PressCase{"phaseRunningCancels", [](HomeFixture& f) { f.h.session().setPhase(ConnectPhase::network); },
                  DialPressStep::toggle, "disconnect_pressed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialPress, OpensWhatTheStepNames)
{
    {
        HomeFixture f;
        restoreBarrier(f.h);
        pressDial(f.h.controller(), f.hooks(), f.now);
        EXPECT_EQ(f.opened, QStringList{"auth"});
    }
    {
        HomeFixture f;
        f.setAccount(AccountStatus::expired, 0);
        pressDial(f.h.controller(), f.hooks(), f.now);
        EXPECT_EQ(f.opened, QStringList{"renewOrOffer"});
    }
    {
        HomeFixture f;
        f.block(SubscriptionBlockKind::trialEnded);
        // A shell listens for the sheet; the counter is that listener.
        const RaiseCount sheets(f.h->checkoutSheetSignal());
        pressDial(f.h.controller(), f.hooks(), f.now);
        EXPECT_EQ(sheets.count(), 1);
    }
}

TEST(DialPress, TrafficOutDialogTexts)
{
    HomeFixture trial;
    trial.trafficOut(true, std::nullopt);
    TrafficOutDialog d = trafficOutDialogOf(trial.h.controller(), *planBlockOf(trial.h.controller()));
    const Strings s = trial.h->strings();
    EXPECT_EQ(d.text, s.get("home_traffic_out_trial"));
    EXPECT_EQ(d.actionText, s.get("choose_plan"));
    EXPECT_EQ(d.action, PlanAction::plans);

    HomeFixture paid;
    paid.trafficOut(false, std::nullopt);
    d = trafficOutDialogOf(paid.h.controller(), *planBlockOf(paid.h.controller()));
    EXPECT_EQ(d.text, s.get("home_traffic_out_paid"));
    EXPECT_EQ(d.action, PlanAction::plansTopup);

    HomeFixture dated;
    const QDateTime reset = dated.now.addDays(3);
    dated.trafficOut(false, reset);
    d = trafficOutDialogOf(dated.h.controller(), *planBlockOf(dated.h.controller()));
    EXPECT_EQ(d.text, s.fill("home_traffic_out_paid_reset", "date", s.date(reset)));
    EXPECT_EQ(d.actionText, s.get("home_fact_topup"));
}

// A press with the trial's traffic used up, with the hooks the home screen
// really gets: the kit's notice dialog opens over the window in the warning tone.
TEST(DialPress, TrafficOutOpensAWarnNoticeDialog)
{
    HomeFixture f;
    f.trafficOut(true, std::nullopt);
    QWidget window;
    window.resize(800, 600);
    window.show();
    const HomeHooks hooks = completeHomeHooks({}, &window, f.h.controller());
    pressDial(f.h.controller(), hooks, f.now);
    NoticeDialog* dialog = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<NoticeDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("home_traffic_out_modal"));
    EXPECT_EQ(shownDialogTone(dialog), G3Tone::warn);
    EXPECT_EQ(dialog->titleLabel()->text(), f.h->strings().get("home_traffic_out_title"));
    EXPECT_EQ(f.h->connectionState(), VpnConnectionState::disconnected);
    dialog->close();
}

// ---- pixels ------------------------------------------------------------------------------------

// One of the dial's animations, by the name the dial gives it ("spin", "breath", "enter", "ink").
QVariantAnimation* dialAnimation(const ConnectButton& dial, const char* name)
{
    return dial.findChild<QVariantAnimation*>(QStringLiteral("home_dial_") + QLatin1String(name));
}

constexpr double kPi = std::numbers::pi;
constexpr int kSide = 216;
constexpr double kRing = 216 / 2.0 - 7;   // the ring's radius at 216 px

QImage render(const DialInputs& in)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    paintDial(p, QRectF(0, 0, kSide, kSide), in);
    return image;
}

// The pixel on the ring at `angle`, clockwise from three o'clock.
QColor ringPixel(const QImage& image, double angle)
{
    const double c = kSide / 2.0;
    return image.pixelColor(int(std::floor(c + kRing * std::cos(angle))), int(std::floor(c + kRing * std::sin(angle))));
}

bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

DialInputs inputs(VpnConnectionState state, bool gated = false, double spin = 0, double enter = 1)
{
    return dialInputsOf(state, gated, AppTheme::light(), StatusColors::light(), QColor(), spin, 0, enter, 0);
}

TEST(DialPainter, ConnectedRingFillsFromTheTopAfterTheEntrance)
{
    const QColor success = StatusColors::light().success;
    const QImage full = render(inputs(VpnConnectionState::connected, false, 0, 1.0));
    EXPECT_TRUE(near(ringPixel(full, -kPi / 2), success));
    EXPECT_TRUE(near(ringPixel(full, kPi), success));
    // At the start of the entrance nothing is filled yet; halfway the top right is.
    const QImage empty = render(inputs(VpnConnectionState::connected, false, 0, 0.0));
    EXPECT_FALSE(near(ringPixel(empty, -kPi / 2 + 0.2), success));
    const QImage part = render(inputs(VpnConnectionState::connected, false, 0, 0.2));
    EXPECT_TRUE(near(ringPixel(part, -kPi / 2 + 0.3), success));
    EXPECT_FALSE(near(ringPixel(part, kPi / 2), success));
}

TEST(DialPainter, ErrorRingHasTwelveDashes)
{
    const QColor error = StatusColors::light().error;
    const QImage image = render(inputs(VpnConnectionState::error));
    for (int i : {0, 5, 11}) {
        EXPECT_TRUE(near(ringPixel(image, 2 * kPi * (i + 0.275) / 12), error)) << "dash " << i;
        EXPECT_FALSE(near(ringPixel(image, 2 * kPi * (i + 0.775) / 12), error, 40)) << "gap " << i;
    }
}

TEST(DialPainter, BusyArcTurnsWithTheSpin)
{
    // At spin 0.25 the quarter arc runs from three to six o'clock.
    const QImage image = render(inputs(VpnConnectionState::connecting, false, 0.25));
    const QColor inArc = ringPixel(image, kPi / 4);
    EXPECT_TRUE(near(inArc, QColor(0x6366F1), 40) || near(inArc, QColor(0x8B5CF6), 40)) << inArc.name().toStdString();
    for (double outside : {-kPi / 4, 3 * kPi / 4, -3 * kPi / 4}) {
        const QColor c = ringPixel(image, outside);
        EXPECT_FALSE(near(c, QColor(0x6366F1), 60)) << outside;
    }
    // At spin 0 it runs from twelve to three.
    const QImage start = render(inputs(VpnConnectionState::connecting, false, 0.0));
    EXPECT_TRUE(near(ringPixel(start, -kPi / 4), QColor(0x6366F1), 40) ||
                near(ringPixel(start, -kPi / 4), QColor(0x8B5CF6), 40));
}

TEST(DialPainter, BusyArcIsColouredAsASweepFromIndigoToViolet)
{
    // The arc as a sweep gradient turned with it would colour it: indigo,
    // violet at the half turn, indigo again, running counter-clockwise from
    // the arc's head (at spin 0.3 the head is at 18 degrees clockwise from
    // three o'clock, and the arc runs a quarter turn on).
    const double head = 2 * kPi * 0.3 - kPi / 2;
    QImage reference(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::white);
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(kSide / 2.0, kSide / 2.0);
        QConicalGradient sweep(c, -head * 180 / kPi);
        sweep.setColorAt(0, QColor(0x6366F1));
        sweep.setColorAt(0.5, QColor(0x8B5CF6));
        sweep.setColorAt(1, QColor(0x6366F1));
        p.setPen(QPen(QBrush(sweep), 6.5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(c.x() - kRing, c.y() - kRing, 2 * kRing, 2 * kRing), int(std::round(-head * 180 / kPi * 16)),
                  -90 * 16);
    }
    const QImage image = render(inputs(VpnConnectionState::connecting, false, 0.3));
    for (const double behind : {0.1, 0.4, 0.8, 1.2, 1.45}) {
        const QColor seen = ringPixel(image, head + behind);
        const QColor expected = ringPixel(reference, head + behind);
        EXPECT_TRUE(near(seen, expected, 6)) << behind << " " << seen.name().toStdString() << " "
                                             << expected.name().toStdString();
    }
}

TEST(DialPainter, GatedIdleDialHasAFlatFaceAndAMutedGlyph)
{
    const AppThemeData& theme = AppTheme::light();
    const DialInputs in = inputs(VpnConnectionState::disconnected, true);
    EXPECT_EQ(in.faceColors[0], theme.card);
    EXPECT_EQ(in.faceColors[1], theme.card);
    const QImage image = render(in);
    const QPointF c(kSide / 2.0, kSide / 2.0);
    // Two points of the face away from the glyph: the same flat colour.
    EXPECT_TRUE(near(image.pixelColor(int(c.x()), int(c.y() + 60)), theme.card, 1));
    EXPECT_TRUE(near(image.pixelColor(int(c.x() - 60), int(c.y())), theme.card, 1));
    // The glyph's bottom in the muted colour at 55 % over the card.
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    auto mix = [](int card, int glyph) { return int(std::round(card * 0.45 + glyph * 0.55)); };
    const QColor expected(mix(theme.card.red(), muted.red()), mix(theme.card.green(), muted.green()),
                          mix(theme.card.blue(), muted.blue()));
    EXPECT_TRUE(near(image.pixelColor(int(c.x()), int(c.y() + 23)), expected, 6));
    // Ungated, the same state draws the gradient face and a white glyph.
    const DialInputs open = inputs(VpnConnectionState::disconnected, false);
    EXPECT_EQ(open.iconColor, QColor(Qt::white));
    EXPECT_NE(open.faceColors[0], theme.card);
}

TEST(DialPainter, BusyGlyphPulsesWithTheSpin)
{
    EXPECT_DOUBLE_EQ(inputs(VpnConnectionState::connecting, false, 0.0).iconOpacity, 0.8);
    EXPECT_DOUBLE_EQ(inputs(VpnConnectionState::connecting, false, 0.5).iconOpacity, 1.0);
    EXPECT_DOUBLE_EQ(inputs(VpnConnectionState::connected, false, 0.0).iconOpacity, 1.0);
}

TEST(DialPainter, StillLayersAreDrawnOnceForAWholeTurnAndLookAsDrawnLive)
{
    // A side no other case paints at, so the first frame of each case is drawn live.
    constexpr int side = 197;
    auto renderAt = [](const DialInputs& in, int offset) {
        QImage image(side + 40, side + 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        paintDial(p, QRectF(20 + offset, 20, side, side), in);
        return image;
    };
    struct Case {
        const char* name;
        DialInputs in;
    };
    const Case cases[] = {
        {"connecting", inputs(VpnConnectionState::connecting, false, 0.3)},
        {"connected", inputs(VpnConnectionState::connected)},
        {"connected dark", dialInputsOf(VpnConnectionState::connected, false, AppTheme::dark(), StatusColors::dark(),
                                        QColor(), 0, 0, 1, 0)},
        {"error", inputs(VpnConnectionState::error)},
        {"idle gated", inputs(VpnConnectionState::disconnected, true)},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int offset = i;   // each case its own place: its own layers
        // The same picture, but not at rest: its layers are drawn live the
        // first time they are seen.
        DialInputs swelling = cases[i].in;
        swelling.scale = 1.0 + 1e-15;
        const QImage live = renderAt(swelling, offset);
        // At rest, the layers go into their images in the first frame.
        const int before = dialLayersDrawn();
        const QImage cached = renderAt(cases[i].in, offset);
        EXPECT_GE(dialLayersDrawn() - before, 1);
        // Blending a layer first rounds a little differently, nothing more.
        EXPECT_LE(widestChannelDifference(live, cached), 3);
        EXPECT_LE(widestChannelDifference(renderAt(cases[i].in, offset), cached), 0);
        // A whole turn of the busy arc (or of the glyph's pulse) draws no layer again.
        for (int frame = 0; frame < 60; ++frame) {
            DialInputs in = cases[i].in;
            in.spin = frame / 60.0;
            renderAt(in, offset);
        }
        // The shadow, the track, the face and the glyph: each drawn once (a
        // layer the same as an earlier case's is drawn already).
        EXPECT_GE(dialLayersDrawn() - before, 1);
        EXPECT_LE(dialLayersDrawn() - before, 4);
    }
}

// A dial at rest (nothing swells it) is drawn from its images from its very
// first frame: the first frame after a press or a launch does not pay for
// its layers twice. A swelling one is drawn live until a frame repeats.
TEST(DialPainter, ALayerAtRestGoesIntoItsImageTheFirstTimeItIsSeen)
{
    // A side no other case paints at.
    constexpr int side = 193;
    auto render = [](const DialInputs& in) {
        QImage image(side + 40, side + 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        paintDial(p, QRectF(20, 20, side, side), in);
    };
    DialInputs swelling = inputs(VpnConnectionState::connecting, false, 0.1);
    swelling.scale = 1.01;
    int before = dialLayersDrawn();
    render(swelling);
    // Only the track, which no swell moves.
    EXPECT_EQ(dialLayersDrawn() - before, 1);
    before = dialLayersDrawn();
    render(inputs(VpnConnectionState::connecting, false, 0.2));
    // The shadow, the face and the glyph at rest; the track is there already.
    EXPECT_EQ(dialLayersDrawn() - before, 3);
}

// ---- the view ------------------------------------------------------------------------------------

TEST(DialView, EntranceRestartsOnEachStateChange)
{
    HomeFixture f;
    ConnectButton dial(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; });
    dial.show();
    QVariantAnimation* enter = dialAnimation(dial, "enter");
    ASSERT_NE(enter, nullptr);
    EXPECT_DOUBLE_EQ(enter->currentValue().toDouble(), 1.0);   // nothing moves at first show
    dial.configure(216, false);
    EXPECT_NE(enter->state(), QAbstractAnimation::Running);     // same state: no replay

    f.h.session().setPhase(ConnectPhase::network);
    dial.configure(216, false);
    EXPECT_EQ(enter->state(), QAbstractAnimation::Running);
    EXPECT_EQ(dialAnimation(dial, "spin")->state(), QAbstractAnimation::Running);
    enter->setCurrentTime(260);
    EXPECT_GT(enter->currentValue().toDouble(), 0.4);

    // A second change within 520 ms starts from empty again.
    f.h.session().setPhase(ConnectPhase::idle);
    f.connected();
    dial.configure(216, false);
    EXPECT_EQ(enter->currentTime(), 0);
    EXPECT_EQ(enter->currentValue().toDouble(), 0.0);
    EXPECT_NE(dialAnimation(dial, "spin")->state(), QAbstractAnimation::Running);
}

TEST(DialView, StandsStillWhileItCannotBeSeen)
{
    HomeFixture f;
    QWidget page;
    auto* dial = new ConnectButton(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; }, &page);
    page.show();
    f.h.session().setPhase(ConnectPhase::network);
    dial->configure(216, false);
    ASSERT_EQ(dialAnimation(*dial, "spin")->state(), QAbstractAnimation::Running);
    // Another tab in front: the spin waits where it is, and paints nothing.
    page.hide();
    EXPECT_EQ(dialAnimation(*dial, "spin")->state(), QAbstractAnimation::Paused);
    const int at = dialAnimation(*dial, "spin")->currentTime();
    dial->configure(216, false);   // a refresh meanwhile does not start it again
    EXPECT_EQ(dialAnimation(*dial, "spin")->state(), QAbstractAnimation::Paused);
    EXPECT_EQ(dialAnimation(*dial, "spin")->currentTime(), at);
    page.show();
    EXPECT_EQ(dialAnimation(*dial, "spin")->state(), QAbstractAnimation::Running);
    // A dial made while hidden does not start moving before it is shown.
    QWidget hidden;
    auto* later = new ConnectButton(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; }, &hidden);
    EXPECT_NE(dialAnimation(*later, "spin")->state(), QAbstractAnimation::Running);
    hidden.show();
    EXPECT_EQ(dialAnimation(*later, "spin")->state(), QAbstractAnimation::Running);
}

TEST(DialView, ASpinStepRepaintsOnlyTheArcAndTheGlyph)
{
    HomeFixture f;
    ConnectButton dial(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; });
    dial.resize(216, 216);
    f.h.session().setPhase(ConnectPhase::network);
    dial.configure(216, false);
    dial.show();
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(dialAnimation(dial, "spin")->state(), QAbstractAnimation::Running);
    dialAnimation(dial, "spin")->pause();

    struct Paints : QObject {
        QList<QRect> areas;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                areas << static_cast<QPaintEvent*>(event)->rect();
            return false;
        }
    } paints;
    dial.installEventFilter(&paints);
    // From a tenth of a turn (the arc from -54 to 36 degrees, clockwise from
    // three o'clock) to a quarter (0 to 90 degrees).
    dialAnimation(dial, "spin")->setCurrentTime(130);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    paints.areas.clear();
    dialAnimation(dial, "spin")->setCurrentTime(1300 / 4);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(paints.areas.size(), 1);
    const QRect area = paints.areas.first();
    auto onRing = [](double degrees) {
        const double a = degrees * kPi / 180;
        return QPoint(int(108 + kRing * std::cos(a)), int(108 + kRing * std::sin(a)));
    };
    // Where the arc was, where it is, and the glyph; not the far side of the ring.
    EXPECT_TRUE(area.contains(onRing(-45)));
    EXPECT_TRUE(area.contains(onRing(80)));
    EXPECT_TRUE(area.contains(QPoint(108, 108)));
    EXPECT_FALSE(area.contains(onRing(180)));
    EXPECT_FALSE(area.contains(onRing(225)));
}

TEST(DialView, TooltipNamesThePress)
{
    HomeFixture f;
    ConnectButton dial(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; });
    const Strings s = f.h->strings();
    // The tip's words are the dial's name to a screen reader.
    const auto said = [&dial] { return QAccessible::queryAccessibleInterface(&dial)->text(QAccessible::Name); };
    // A fresh start: the words are the line under the dial ("turn on").
    EXPECT_EQ(said(), s.get("hint_tap_to_enable"));
    EXPECT_EQ(dial.toolTip(), said());
    f.setAccount(AccountStatus::active, 20);
    EXPECT_EQ(said(), s.get("hint_tap_to_connect"));
    f.h.session().setPhase(ConnectPhase::network);
    EXPECT_EQ(said(), s.get("hint_tap_to_disconnect"));
    f.h.session().setPhase(ConnectPhase::idle);
    f.block(SubscriptionBlockKind::trialEnded);
    const std::optional<PlanBlockModel> gate = payGate(f.h.controller());
    ASSERT_TRUE(gate && gate->ctaText);
    EXPECT_EQ(said(), *gate->ctaText);
}

TEST(DialView, BreathesOnlyWhileHoveredAndIdle)
{
    HomeFixture f;
    ConnectButton dial(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; });
    dial.show();
    EXPECT_NE(dialAnimation(dial, "breath")->state(), QAbstractAnimation::Running);
    const QPointF mid(108, 108);
    QEnterEvent enter(mid, mid, dial.mapToGlobal(mid));
    QApplication::sendEvent(&dial, &enter);
    EXPECT_EQ(dialAnimation(dial, "breath")->state(), QAbstractAnimation::Running);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&dial, &leave);
    EXPECT_NE(dialAnimation(dial, "breath")->state(), QAbstractAnimation::Running);
}

}  // namespace

// The press splash is the disc spreading from the press, cut to the round
// face: drawn without the cut while it lies inside the face, it looks the
// same as with it at every step of its spread, from the middle and from
// near the rim.
TEST(DialView, ThePressSplashIsTheSpreadingDiscCutToTheFace)
{
    HomeFixture f;
    QWidget page;
    auto* dial = new ConnectButton(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; }, &page);
    auto* inkFade = dial->findChild<QVariantAnimation*>(QStringLiteral("home_dial_ink_fade"));
    ASSERT_TRUE(inkFade);
    dial->resize(216, 216);
    page.resize(240, 240);
    page.show();
    QApplication::processEvents();
    for (const QPointF at : {QPointF(108, 108), QPointF(170, 120)}) {
        QMouseEvent press(QEvent::MouseButtonPress, at, dial->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(dial, &press);
        for (int ms : {20, 60, 100, 140, 180, 200}) {
            SCOPED_TRACE(QStringLiteral("%1,%2 at %3 ms").arg(at.x()).arg(at.y()).arg(ms).toStdString());
            dialAnimation(*dial, "ink")->setCurrentTime(ms);
            inkFade->setCurrentTime(200);   // no splash
            QImage expected = dial->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            inkFade->setCurrentTime(0);
            const QImage drawn = dial->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            {
                // The splash as the disc under a clip to the face.
                QPainter p(&expected);
                const QPointF c(108, 108);
                const double r = 108;
                const double grown = (std::hypot(at.x() - c.x(), at.y() - c.y()) + r) *
                                     dialAnimation(*dial, "ink")->currentValue().toDouble();
                QPainterPath face;
                face.addEllipse(c, r, r);
                p.setRenderHint(QPainter::Antialiasing);
                p.setClipPath(face);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(255, 255, 255, int(std::lround(255 * 0.10))));
                p.drawEllipse(at, grown, grown);
            }
            EXPECT_LE(widestChannelDifference(drawn, expected), 2);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), dial->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(dial, &release);
    }
}

// The tooltip comes after 600 ms of rest on the dial (a press before that
// cancels it), and a press spreads a white splash from where it landed over
// the round face only, which fades once the dial is let go.
TEST(DialView, TooltipAfterSixHundredMillisecondsAndThePressSplash)
{
    using namespace std::chrono_literals;
    HomeFixture f;
    QWidget page;
    auto* dial = new ConnectButton(f.h.controller(), f.hooks(), 216, false, [&] { return f.now; }, &page);
    auto* inkFade = dial->findChild<QVariantAnimation*>(QStringLiteral("home_dial_ink_fade"));
    ASSERT_TRUE(inkFade);
    dial->setTimers(f.h.clock.timerFactory());
    dial->resize(216, 216);
    page.resize(240, 240);
    page.show();
    QApplication::processEvents();
    const auto tipShown = [&] {
        // The words the dial gives a screen reader are its tip's.
        return QToolTip::isVisible() &&
               QToolTip::text() == QAccessible::queryAccessibleInterface(dial)->text(QAccessible::Name);
    };
    ASSERT_FALSE(tipShown());
    const QPointF mid(108, 108);
    QEnterEvent enter(mid, mid, dial->mapToGlobal(mid));
    QEvent leave(QEvent::Leave);

    // Rest, and press before the 600 ms are up: no tooltip.
    QApplication::sendEvent(dial, &enter);
    f.h.clock.advance(300ms);
    const QPointF at(150, 108);
    QMouseEvent press(QEvent::MouseButtonPress, at, dial->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    const QImage before = dial->grab().toImage();
    QApplication::sendEvent(dial, &press);
    f.h.clock.advance(1s);
    EXPECT_FALSE(tipShown()) << "a press cancels the tooltip";
    dialAnimation(*dial, "ink")->setCurrentTime(200);
    const QImage pressed = dial->grab().toImage();
    const QPoint p = at.toPoint();
    for (const auto& [name, channel] : std::initializer_list<std::pair<const char*, int (*)(QRgb)>>{
             {"red", qRed}, {"green", qGreen}, {"blue", qBlue}}) {
        SCOPED_TRACE(name);
        const int under = channel(before.pixel(p));
        // White at 10 % over the face.
        EXPECT_NEAR(channel(pressed.pixel(p)), under + (255 - under) * 0.10, 3);
    }
    EXPECT_EQ(pressed.pixel(2, 2), before.pixel(2, 2)) << "the square's corner stays clear";

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), dial->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);   // let go off the face: nothing is pressed
    QApplication::sendEvent(dial, &release);
    inkFade->setCurrentTime(200);
    const QImage after = dial->grab().toImage();
    EXPECT_EQ(after.pixel(p), before.pixel(p));

    // Rest again: the tooltip after 600 ms, not before.
    QApplication::sendEvent(dial, &leave);
    QApplication::sendEvent(dial, &enter);
    f.h.clock.advance(599ms);
    EXPECT_FALSE(tipShown());
    f.h.clock.advance(1ms);
    EXPECT_TRUE(tipShown());
    QApplication::sendEvent(dial, &leave);
}
