// The connect dial: the press road, the painter and the view that feeds
// the painter from its animations.
#include "ui/screens/home_screen/home_parts.h"

#include "ui/widgets/motion.h"

#include "core/shared_task.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/state/app_controller/tunnel_watch_facade.h"
#include "ui/ui_scale.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QCache>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
const QColor kBusyIndigo(0xFF6366F1u);
const QColor kBusyViolet(0xFF8B5CF6u);

// ---- blur --------------------------------------------------------------------------------

// One box pass of the given radius along rows (or columns) of a premultiplied image.
void boxPass(QImage& image, int radius, bool rows)
{
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    const int lines = rows ? h : w, length = rows ? w : h;
    // The pixels are walked through one pointer and a stride: asking the
    // image for a line checks whether it is shared on every call, and this
    // runs for every pixel of every pass.
    QRgb* const bits = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype perLine = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    const qsizetype step = rows ? 1 : perLine;
    std::vector<QRgb> line(length);
    for (int l = 0; l < lines; ++l) {
        QRgb* const start = rows ? bits + l * perLine : bits + l;
        for (int i = 0; i < length; ++i)
            line[i] = start[i * step];
        long a = 0, r = 0, g = 0, b = 0;
        const int window = 2 * radius + 1;
        for (int i = -radius; i <= radius; ++i) {
            if (i >= 0 && i < length) {
                const QRgb p = line[i];
                a += qAlpha(p), r += qRed(p), g += qGreen(p), b += qBlue(p);
            }
        }
        for (int i = 0; i < length; ++i) {
            start[i * step] = qRgba(int(r / window), int(g / window), int(b / window), int(a / window));
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) {
                const QRgb p = line[out];
                a -= qAlpha(p), r -= qRed(p), g -= qGreen(p), b -= qBlue(p);
            }
            if (in < length) {
                const QRgb p = line[in];
                a += qAlpha(p), r += qRed(p), g += qGreen(p), b += qBlue(p);
            }
        }
    }
}

// A disc of `radius` in `color`, blurred with `sigma` (three box passes),
// centred in the returned image; cached per size, colour and sigma.
QImage blurredDisc(double radius, const QColor& color, double sigma)
{
    static QCache<QString, QImage> cache(32);
    const QString key = QStringLiteral("%1/%2/%3").arg(radius, 0, 'f', 2).arg(color.rgba()).arg(sigma, 0, 'f', 2);
    if (QImage* hit = cache.object(key))
        return *hit;
    const int margin = int(std::ceil(3 * sigma)) + 2;
    const int side = int(std::ceil(2 * radius)) + 2 * margin;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(side / 2.0, side / 2.0), radius, radius);
    }
    // Three passes of a box of this width approximate a gaussian of sigma.
    const int boxRadius = std::max(0, int(std::round((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, boxRadius, true);
        boxPass(image, boxRadius, false);
    }
    cache.insert(key, new QImage(image));
    return image;
}

void drawBlurredDisc(QPainter& p, const QPointF& centre, double radius, const QColor& color, double sigma)
{
    if (radius <= 0 || color.alpha() == 0)
        return;
    const QImage image = blurredDisc(radius, color, sigma);
    p.drawImage(QPointF(centre.x() - image.width() / 2.0, centre.y() - image.height() / 2.0), image);
}

// An arc on the circle of `radius` from `start` sweeping `sweep`, both in
// radians measured clockwise from three o'clock.
void drawArc(QPainter& p, const QPointF& c, double radius, double start, double sweep)
{
    const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    p.drawArc(box, int(std::round(-start * 180 / kPi * 16)), int(std::round(-sweep * 180 / kPi * 16)));
}

// The busy arc's colour `phi` radians (clockwise) behind its head: a sweep
// of indigo, violet at the half turn, indigo again.
QColor busySweepColour(double phi)
{
    const double indigo = 1 - std::clamp(phi, 0.0, kPi) / kPi;
    auto mix = [&](int a, int b) { return int(std::lround(a * indigo + b * (1 - indigo))); };
    return QColor(mix(kBusyIndigo.red(), kBusyViolet.red()), mix(kBusyIndigo.green(), kBusyViolet.green()),
                  mix(kBusyIndigo.blue(), kBusyViolet.blue()));
}

double easeOutCubic(double t)
{
    const double u = 1 - t;
    return 1 - u * u * u;
}

}  // namespace

// ---- the press road ------------------------------------------------------------------------

bool trafficOutBlocksConnect(const AppController& controller, const PlanBlockModel& model, const QDateTime& now)
{
    if (!model.trafficOut)
        return false;
    const std::optional<AccountInfo>& account = facadeOf<AccountFacade>(controller).account();
    if (!account || !account->trafficResetAt)
        return true;
    return *account->trafficResetAt > now;
}

namespace {

bool disconnectModeOf(VpnConnectionState s)
{
    return s == VpnConnectionState::connecting || s == VpnConnectionState::disconnecting ||
           s == VpnConnectionState::connected;
}

}  // namespace

DialPressStep dialPressStep(const AppController& controller, const QDateTime& now)
{
    const bool disconnectMode = disconnectModeOf(dialState(controller));
    const std::optional<PlanBlockModel> model = planBlockOf(controller);
    if (!disconnectMode && facadeOf<AccountFacade>(controller).signedOut())
        return DialPressStep::signIn;
    if (!disconnectMode && model && (model->kind == PlanBlockKind::e2 || model->kind == PlanBlockKind::e4))
        return DialPressStep::checkout;
    const SubscriptionFacade& subscription = facadeOf<SubscriptionFacade>(controller);
    if (!disconnectMode && subscription.connectNeedsRenewal())
        return DialPressStep::renew;
    if (!disconnectMode && subscription.connectAccessDenied())
        return DialPressStep::accessDenied;
    if (facadeOf<TunnelWatchFacade>(controller).reconnectPersistActive() &&
        facadeOf<ConnectionFacade>(controller).connectionState() == VpnConnectionState::error)
        return DialPressStep::disconnect;
    if (!disconnectMode && model && trafficOutBlocksConnect(controller, *model, now))
        return DialPressStep::trafficOut;
    return DialPressStep::toggle;
}

TrafficOutDialog trafficOutDialogOf(const AppController& controller, const PlanBlockModel& model)
{
    const Strings strings = facadeOf<ScreenFacade>(controller).strings();
    TrafficOutDialog d;
    d.title = strings.get(QStringLiteral("home_traffic_out_title"));
    d.closeText = strings.get(QStringLiteral("notice_bar_close"));
    const bool trial = model.kind == PlanBlockKind::x2;
    const std::optional<AccountInfo>& account = facadeOf<AccountFacade>(controller).account();
    const std::optional<QDateTime> reset = account ? account->trafficResetAt : std::nullopt;
    if (trial)
        d.text = strings.get(QStringLiteral("home_traffic_out_trial"));
    else if (!reset)
        d.text = strings.get(QStringLiteral("home_traffic_out_paid"));
    else
        d.text = strings.fill(QStringLiteral("home_traffic_out_paid_reset"), QStringLiteral("date"),
                              strings.date(*reset));
    d.actionText = strings.get(trial ? QStringLiteral("choose_plan") : QStringLiteral("home_fact_topup"));
    d.action = trial ? PlanAction::plans : PlanAction::plansTopup;
    return d;
}

void pressDial(AppController& controller, const HomeHooks& hooks, const QDateTime& now)
{
    ScreenFacade& screen = facadeOf<ScreenFacade>(controller);
    ConnectionFacade& connection = facadeOf<ConnectionFacade>(controller);
    const bool disconnectMode = disconnectModeOf(dialState(controller));
    screen.noteUiClick(disconnectMode ? QStringLiteral("disconnect_pressed") : QStringLiteral("connect_pressed"),
                       QStringLiteral("home"));
    switch (dialPressStep(controller, now)) {
    case DialPressStep::signIn:
        if (hooks.openAuth)
            hooks.openAuth();
        return;
    case DialPressStep::checkout: facadeOf<SignalsFacade>(controller).requestCheckoutSheet(); return;
    case DialPressStep::renew:
        if (hooks.showRenewOrOffer)
            hooks.showRenewOrOffer();
        return;
    case DialPressStep::accessDenied: connection.openAccessDeniedAction(); return;
    case DialPressStep::disconnect:
        startDetached(disconnectTunnel(controller), screen.logSink(), QStringLiteral("dial disconnect"));
        return;
    case DialPressStep::trafficOut:
        if (hooks.showTrafficOutDialog)
            hooks.showTrafficOutDialog(trafficOutDialogOf(controller, *planBlockOf(controller)));
        return;
    case DialPressStep::toggle:
        startDetached(connection.toggleConnection(), screen.logSink(), QStringLiteral("dial toggle"));
        return;
    }
}

// ---- the painter ------------------------------------------------------------------------------

QColor dialAccent(VpnConnectionState state, const AppThemeData& theme, const StatusColors& palette)
{
    switch (state) {
    case VpnConnectionState::disconnected: return theme.scheme.primary;
    case VpnConnectionState::connected: return palette.success;
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: return kBusyIndigo;
    case VpnConnectionState::error: return palette.error;
    }
    return theme.scheme.primary;
}

DialInputs dialInputsOf(VpnConnectionState state, bool gated, const AppThemeData& theme,
                        const StatusColors& palette, QColor ringColor, double spin, double breath, double enter,
                        double h)
{
    const bool dark = theme.brightness == Brightness::dark;
    const bool busy = state == VpnConnectionState::connecting || state == VpnConnectionState::disconnecting;
    const bool idleGate = gated && state == VpnConnectionState::disconnected;
    DialInputs in;
    in.state = state;
    in.ringColor = ringColor.isValid() ? ringColor : dialAccent(state, theme, palette);
    in.primary = theme.scheme.primary;
    in.dark = dark;
    in.trackColor = dark ? withAlpha(Qt::white, 0.10) : withAlpha(mutedOf(theme), 0.09);
    in.rimColor = withAlpha(Qt::white, 0.18);
    if (idleGate)
        in.faceColors = {theme.card, theme.card};
    else if (state == VpnConnectionState::connected)
        in.faceColors = {palette.successGradientStart, palette.successGradientEnd};
    else if (state == VpnConnectionState::error)
        in.faceColors = dark ? std::array<QColor, 2>{QColor(0xFFE05252u), QColor(0xFFB03A3Au)}
                             : std::array<QColor, 2>{QColor(0xFFE05555u), QColor(0xFFB91C1Cu)};
    else
        in.faceColors = {kBusyIndigo, kBusyViolet};
    in.iconColor = idleGate ? withAlpha(mutedOf(theme), 0.55) : QColor(Qt::white);
    in.iconOpacity = busy ? 0.8 + 0.2 * (0.5 - 0.5 * std::cos(2 * kPi * spin)) : 1.0;
    in.breath = state == VpnConnectionState::disconnected ? QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(breath)
                                                          : 0.0;
    in.scale = (1 + 0.006 * in.breath) * (1 + 0.015 * h);
    in.glow = 0.04 * std::clamp(h, 0.0, 1.0);
    in.spin = spin;
    in.enter = enter;
    return in;
}

namespace {

// The dial's measures at its side S: the ring's radius R, the face's F, and
// the unit k (the design is at 216 px).
struct DialGeometry {
    QPointF c;
    double k = 1;
    double R = 0;
    double F = 0;
};

DialGeometry dialGeometry(const QRectF& square, const DialInputs& in)
{
    const double S = std::min(square.width(), square.height());
    DialGeometry g;
    g.c = square.center();
    g.k = S / 216;
    g.R = S / 2 - 7 * g.k;
    g.F = (g.R - 13 * g.k) * in.scale;
    return g;
}

// Under the ring: the shadow and the connected glow, which follow the
// face's size (a press or a hover swells it)...
void paintShadow(QPainter& p, const DialGeometry& g, const DialInputs& in)
{
    const QPointF c = g.c;
    const double k = g.k;
    drawBlurredDisc(p, c + QPointF(0, 3 * k), g.F, withAlpha(Qt::black, in.dark ? 0.26 : 0.06), 9 * k);
    if (in.state == VpnConnectionState::connected) {
        drawBlurredDisc(p, c, g.F, withAlpha(in.ringColor, (in.dark ? 0.17 : 0.09) + in.glow), 22 * k);
        drawBlurredDisc(p, c, g.F, withAlpha(in.ringColor, (in.dark ? 0.20 : 0.11) + in.glow), 8 * k);
    }
}

// ...and the track, which keeps its place while the face swells.
void paintTrack(QPainter& p, const DialGeometry& g, const DialInputs& in)
{
    const QPointF c = g.c;
    const double k = g.k;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(in.trackColor, 5 * k));
    p.drawEllipse(c, g.R, g.R);
    if (in.state == VpnConnectionState::connecting || in.state == VpnConnectionState::disconnecting) {
        p.setPen(QPen(withAlpha(in.primary, 0.10), 5 * k));
        p.drawEllipse(c, g.R, g.R);
    }
}

// The ring by state.
void paintRing(QPainter& p, const DialGeometry& g, const DialInputs& in)
{
    const QPointF c = g.c;
    const double R = g.R;
    const double ringStroke = 6.5 * g.k;
    switch (in.state) {
    case VpnConnectionState::disconnected: break;
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: {
        const double start = 2 * kPi * in.spin - kPi / 2;
        // The arc's colour runs from indigo at its head towards violet, as a
        // sweep gradient turned with the arc would colour it. It is drawn as
        // a few short pieces of flat colour: a sweep gradient costs an angle
        // per pixel in every frame of the spin, and the steps between pieces
        // are a few levels of one channel, below what an eye sees.
        for (int i = 0; i < 2; ++i) {
            const double phi = i * kPi / 2;
            const QPointF end = c + QPointF(R * std::cos(start + phi), R * std::sin(start + phi));
            p.setPen(Qt::NoPen);
            p.setBrush(busySweepColour(phi));
            p.drawEllipse(end, ringStroke / 2, ringStroke / 2);   // the round caps
        }
        p.setBrush(Qt::NoBrush);
        constexpr int pieces = 6;
        const double piece = kPi / 2 / pieces;
        for (int i = 0; i < pieces; ++i) {
            p.setPen(QPen(busySweepColour((i + 0.5) * piece), ringStroke, Qt::SolidLine, Qt::FlatCap));
            // Each piece reaches a little into the next, so no seam shows between them.
            drawArc(p, c, R, start + i * piece, piece + (i + 1 < pieces ? kPi / 180 : 0));
        }
        break;
    }
    case VpnConnectionState::connected: {
        const double sweep = easeOutCubic(std::clamp(in.enter, 0.0, 1.0)) * 2 * kPi;
        if (sweep > 0) {
            p.setPen(QPen(in.ringColor, ringStroke, Qt::SolidLine, Qt::RoundCap));
            drawArc(p, c, R, -kPi / 2, sweep);
        }
        break;
    }
    case VpnConnectionState::error: {
        p.setPen(QPen(in.ringColor, ringStroke, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 12; ++i)
            drawArc(p, c, R, 2 * kPi * i / 12, 2 * kPi * 0.55 / 12);
        break;
    }
    }
}

// The face and its rim.
void paintFace(QPainter& p, const DialGeometry& g, const DialInputs& in)
{
    const QPointF c = g.c;
    const double F = g.F;
    QLinearGradient face(c - QPointF(F, F), c + QPointF(F, F));
    face.setColorAt(0, in.faceColors[0]);
    face.setColorAt(1, in.faceColors[1]);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(c, F, F);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(in.rimColor, 1.0));
    p.drawEllipse(c, F, F);
}

// The power glyph, at full strength: its pulse is the painter's opacity.
void paintGlyph(QPainter& p, const DialGeometry& g, const DialInputs& in)
{
    const double u = g.k * in.scale;
    p.setPen(QPen(in.iconColor, 3.4 * u, Qt::SolidLine, Qt::RoundCap));
    drawArc(p, g.c, 23 * u, -kPi / 3, 5 * kPi / 3);
    p.drawLine(g.c - QPointF(0, 31 * u), g.c - QPointF(0, 10 * u));
}

QString colourKey(const QColor& colour)
{
    return QString::number(colour.rgba64(), 16);
}

// What the shadow under the ring is drawn from: the geometry with the
// face's size, the theme and the state's glow.
QString shadowKey(const DialGeometry& g, const DialInputs& in)
{
    const bool connected = in.state == VpnConnectionState::connected;
    return QStringLiteral("shadow %1 %2 %3 %4")
        .arg(g.k, 0, 'g', 12)
        .arg(g.F, 0, 'g', 12)
        .arg(in.dark ? 1 : 0)
        .arg(connected ? colourKey(in.ringColor) + QString::number(in.glow, 'g', 12) : QStringLiteral("-"));
}

// What the track is drawn from: the geometry without the face, its colour
// and the busy tint.
QString trackKey(const DialGeometry& g, const DialInputs& in)
{
    const bool busy = in.state == VpnConnectionState::connecting || in.state == VpnConnectionState::disconnecting;
    return QStringLiteral("track %1 %2 %3")
        .arg(g.k, 0, 'g', 12)
        .arg(colourKey(in.trackColor))
        .arg(busy ? colourKey(in.primary) : QStringLiteral("-"));
}

// What the glyph is drawn from (its pulse is not part of it).
QString glyphKey(const DialGeometry& g, const DialInputs& in)
{
    return QStringLiteral("glyph %1 %2").arg(g.k * in.scale, 0, 'g', 12).arg(colourKey(in.iconColor));
}

QString faceKey(const DialGeometry& g, const DialInputs& in)
{
    return QStringLiteral("face %1 %2 %3 %4 %5")
        .arg(g.k, 0, 'g', 12)
        .arg(g.F, 0, 'g', 12)
        .arg(colourKey(in.faceColors[0]))
        .arg(colourKey(in.faceColors[1]))
        .arg(colourKey(in.rimColor));
}

// The still parts of the dial (the shadow and glow, the track, the face and
// rim, the glyph) change only with the state, the theme or a hover, while
// the busy arc moves every frame and the glyph pulses. A layer that was the
// same in two frames in a row is drawn once into an image and blitted from
// then on: a blit costs a fraction of the shapes, gradients and blur it
// holds. Layers that change every frame (a breath, a colour change, the
// face swelling under a press) are drawn as they are, so the cache never
// churns; the track stays still through such a change and stays cached. A
// layer known to be at rest (the track always, the others when nothing
// swells them) goes into its image the first time. A layer with an opacity
// (the glyph's pulse) is drawn, or blitted, at that opacity.
class DialLayers {
public:
    static DialLayers& instance()
    {
        static DialLayers layers;
        return layers;
    }

    // Draws one layer, from the cache when it is still; `area` is the
    // layer's extent in the painter's logical coordinates.
    // A `still` layer is one whose inputs are at rest (no swell, no colour
    // on its way): it is drawn into its image the first time it is seen.
    void draw(QPainter& p, const QString& key, const QRectF& area, const std::function<void(QPainter&)>& paint,
              bool still, double opacity = 1.0)
    {
        if (opacity <= 0)
            return;
        const double was = p.opacity();
        p.setOpacity(was * opacity);
        drawOpaque(p, key, area, paint, still);
        p.setOpacity(was);
    }

    int layerDraws() const { return layerDraws_; }

private:
    void drawOpaque(QPainter& p, const QString& key, const QRectF& area, const std::function<void(QPainter&)>& paint,
                    bool still)
    {
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QString fullKey = key + QStringLiteral(" @%1 %2x%3").arg(dpr).arg(area.width()).arg(area.height());
        const QPointF origin = p.transform().map(area.topLeft()) * dpr;
        // A blit lands on whole device pixels only; anything else is drawn.
        const bool blittable = p.transform().type() <= QTransform::TxTranslate &&
                               std::abs(origin.x() - std::round(origin.x())) < 1e-6 &&
                               std::abs(origin.y() - std::round(origin.y())) < 1e-6;
        if (!blittable) {
            paint(p);
            return;
        }
        if (const QImage* image = cache_.object(fullKey)) {
            p.drawImage(area.topLeft(), *image);
            return;
        }
        if (!still && !seen_.contains(fullKey)) {
            seen_.append(fullKey);
            while (seen_.size() > 8)
                seen_.removeFirst();
            paint(p);
            return;
        }
        ++layerDraws_;
        QImage* image = transparentImage(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))));
        image->setDevicePixelRatio(dpr);
        {
            QPainter lp(image);
            lp.setRenderHints(p.renderHints());
            lp.translate(-area.topLeft());
            paint(lp);
        }
        p.drawImage(area.topLeft(), *image);
        cache_.insert(fullKey, image);
    }

    // A layer with its glow is several hundred kilobytes: zeroed memory from
    // the allocator is transparent already, where a fill of a fresh image
    // would write every pixel (on several threads, for an image this size).
    static QImage* transparentImage(const QSize& size)
    {
        const qsizetype perLine = qsizetype(size.width()) * 4;
        void* pixels = std::calloc(size_t(perLine) * size_t(std::max(size.height(), 1)), 1);
        if (!pixels) {
            auto* image = new QImage(size, QImage::Format_ARGB32_Premultiplied);
            image->fill(Qt::transparent);
            return image;
        }
        return new QImage(static_cast<uchar*>(pixels), size.width(), size.height(), perLine,
                          QImage::Format_ARGB32_Premultiplied, [](void* p) { std::free(p); }, pixels);
    }

    QCache<QString, QImage> cache_{16};
    QStringList seen_;
    int layerDraws_ = 0;
};

}  // namespace

namespace {

// Where a spin step changes the dial in `square`: the busy arc at `spin`
// with its stroke and caps, and the glyph at the centre (its opacity
// pulses with the spin).
QRect busyArea(const QRectF& square, double spin)
{
    const double S = std::min(square.width(), square.height());
    const QPointF c = square.center();
    const double k = S / 216;
    const double R = S / 2 - 7 * k;
    const double start = 2 * kPi * spin - kPi / 2;
    double left = c.x(), right = c.x(), top = c.y(), bottom = c.y();
    for (int i = 0; i <= 8; ++i) {
        const double a = start + kPi / 2 * i / 8;
        const QPointF at = c + QPointF(R * std::cos(a), R * std::sin(a));
        left = std::min(left, at.x()), right = std::max(right, at.x());
        top = std::min(top, at.y()), bottom = std::max(bottom, at.y());
    }
    const QRectF arc(QPointF(left, top), QPointF(right, bottom));
    // Half the stroke, the round caps, the chord between samples and the edge smoothing.
    const double arcMargin = 6.5 * k / 2 + R * (1 - std::cos(kPi / 16)) + 2;
    const double glyph = 40 * k;
    const QRectF area = arc.adjusted(-arcMargin, -arcMargin, arcMargin, arcMargin)
                            .united(QRectF(c.x() - glyph, c.y() - glyph, 2 * glyph, 2 * glyph));
    return area.toAlignedRect();
}

}  // namespace

int dialLayersDrawn()
{
    return DialLayers::instance().layerDraws();
}

void paintDial(QPainter& p, const QRectF& square, const DialInputs& in)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const DialGeometry g = dialGeometry(square, in);
    // The glow and shadow reach past the square; the layer holds them whole
    // and the painter's clip cuts them as it would cut the shapes.
    const double reach = std::ceil(std::min(square.width(), square.height()) / 2);
    const QRectF area = square.adjusted(-reach, -reach, reach, reach);
    DialLayers& layers = DialLayers::instance();
    // The track never moves; the face, its shadow and the glyph are at rest
    // when nothing swells them (and the connected glow's colour has arrived).
    const bool resting = in.scale == 1.0;
    layers.draw(p, shadowKey(g, in), area, [&](QPainter& lp) { paintShadow(lp, g, in); },
                resting && in.state != VpnConnectionState::connected);
    layers.draw(p, trackKey(g, in), square, [&](QPainter& lp) { paintTrack(lp, g, in); }, true);
    paintRing(p, g, in);
    layers.draw(p, faceKey(g, in), square, [&](QPainter& lp) { paintFace(lp, g, in); }, resting);
    // The glyph's box: its arc (radius 23) and stem (up to 31 above the
    // centre) with half the stroke, and room for the edge smoothing.
    const double u = g.k * in.scale;
    const QRectF glyph = QRectF(g.c - QPointF(25 * u, 33 * u), g.c + QPointF(25 * u, 25 * u)).adjusted(-2, -2, 2, 2);
    layers.draw(p, glyphKey(g, in), glyph.toAlignedRect(), [&](QPainter& lp) { paintGlyph(lp, g, in); }, resting,
                std::clamp(in.iconOpacity, 0.0, 1.0));
    p.restore();
}

// ---- the view -------------------------------------------------------------------------------------

ConnectButton::ConnectButton(AppController& controller, HomeHooks hooks, double size, bool gated, HomeClock clock,
                             QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      hooks_(std::move(hooks)),
      size_(size),
      gated_(gated),
      clock_(std::move(clock)),
      lastState_(dialState(controller)),
      spin_(new QVariantAnimation(this)),
      breath_(new QVariantAnimation(this)),
      enter_(new QVariantAnimation(this)),
      colour_(new QVariantAnimation(this)),
      h_(new QVariantAnimation(this)),
      ink_(new QVariantAnimation(this)),
      inkFade_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("home_dial"));
    setCursor(Qt::PointingHandCursor);
    // One button to a screen reader: named by its tooltip, its state said as the description.
    makeKitControl(this, {.role = QAccessible::Button,
                          .name = [this] { return tooltipText(); },
                          .description = [this] { return stateLabel(controller_); },
                          .press = [this] { press(); },
                          .ringRadius = FocusRing::kCircle});
    setAttribute(Qt::WA_Hover);
    spin_->setObjectName(QStringLiteral("home_dial_spin"));
    spin_->setStartValue(0.0);
    spin_->setEndValue(1.0);
    spin_->setDuration(1300);
    spin_->setLoopCount(-1);
    breath_->setObjectName(QStringLiteral("home_dial_breath"));
    breath_->setStartValue(0.0);
    breath_->setEndValue(1.0);
    breath_->setDuration(3200);
    // Back and forth: each end turns the direction round.
    connect(breath_, &QVariantAnimation::finished, this, [this] {
        if (!breathes())
            return;
        breath_->setDirection(breath_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                  : QAbstractAnimation::Forward);
        breath_->start();
    });
    for (QVariantAnimation* a : {ink_, inkFade_}) {
        a->setDuration(200);
        connect(a, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    ink_->setObjectName(QStringLiteral("home_dial_ink"));
    ink_->setStartValue(0.0);
    ink_->setEndValue(1.0);
    inkFade_->setObjectName(QStringLiteral("home_dial_ink_fade"));
    inkFade_->setStartValue(1.0);
    inkFade_->setEndValue(0.0);
    inkFade_->setCurrentTime(200);   // no splash before the first press
    enter_->setObjectName(QStringLiteral("home_dial_enter"));
    enter_->setStartValue(0.0);
    enter_->setEndValue(1.0);
    enter_->setDuration(520);
    enter_->setCurrentTime(520);   // nothing moves at first show
    const QColor accent = dialAccent(lastState_, AppTheme::of(this), StatusColors::of(this));
    colour_->setStartValue(accent);
    colour_->setEndValue(accent);
    colour_->setDuration(300);
    colour_->setCurrentTime(300);
    h_->setStartValue(0.0);
    h_->setEndValue(0.0);
    h_->setDuration(120);
    h_->setEasingCurve(QEasingCurve::OutCubic);
    h_->setCurrentTime(120);
    // Each step asks for a repaint; Qt folds the asks of one frame into one
    // paint, so the dial paints at the animation timer's frame rate at most.
    for (QVariantAnimation* a : {breath_, enter_, colour_, h_})
        connect(a, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // The busy arc moves and the glyph pulses; the rest of the dial stands
    // still, so a spin step repaints only where the arc was and is now.
    connect(spin_, &QVariantAnimation::valueChanged, this, [this, last = QRect()](const QVariant& value) mutable {
        const QRect now = busyArea(QRectF(rect()), value.toDouble());
        update(last.isNull() ? now : last.united(now));
        last = now;
    });
    // Nothing moves while the dial cannot be seen (another tab in front, the
    // window hidden or minimised): its animations wait where they are.
    live_ = new AnimationsLive(this);
    connect(live_, &AnimationsLive::changed, this, [this](bool live) {
        for (QVariantAnimation* a : {spin_, breath_, enter_, colour_, h_}) {
            if (!live && a->state() == QAbstractAnimation::Running)
                a->pause();
            else if (live && a->state() == QAbstractAnimation::Paused)
                a->resume();
        }
    });
    build();
}

void ConnectButton::holdIfHidden(QVariantAnimation* animation)
{
    if (!live_->isLive() && animation->state() == QAbstractAnimation::Running)
        animation->pause();
}

void ConnectButton::configure(double size, bool gated)
{
    size_ = size;
    gated_ = gated;
    const VpnConnectionState s = dialState(controller_);
    if (s != lastState_) {
        lastState_ = s;
        enter_->stop();
        enter_->setDirection(QAbstractAnimation::Forward);
        enter_->start();
        holdIfHidden(enter_);
    }
    build();
}

bool ConnectButton::disconnectMode() const
{
    return disconnectModeOf(dialState(controller_));
}

QString ConnectButton::tooltipText() const
{
    const Strings strings = facadeOf<ScreenFacade>(controller_).strings();
    if (disconnectMode())
        return strings.get(QStringLiteral("hint_tap_to_disconnect"));
    if (const std::optional<PlanBlockModel> gate = payGate(controller_); gate && gate->ctaText)
        return *gate->ctaText;
    // Spoken as the line under the dial reads (a fresh start says "turn on").
    if (const std::optional<PlanBlockModel> block = planBlockOf(controller_); block && block->dialHint
        && !block->dialHint->isEmpty())
        return *block->dialHint;
    return strings.get(QStringLiteral("hint_tap_to_connect"));
}

void ConnectButton::build()
{
    const VpnConnectionState s = dialState(controller_);
    syncRingAnimations(s == VpnConnectionState::connecting || s == VpnConnectionState::disconnecting);
    const QColor accent = dialAccent(s, AppTheme::of(this), StatusColors::of(this));
    if (colour_->endValue().value<QColor>() != accent) {
        colour_->stop();
        colour_->setStartValue(colour_->currentValue());
        colour_->setEndValue(accent);
        colour_->start();
        holdIfHidden(colour_);
    }
    // The once-a-second rebuild keeps the same words: nothing to set or announce.
    const QString tip = tooltipText();
    const QString said = stateLabel(controller_);
    if (tip != toolTip() || said != announced_) {
        setToolTip(tip);
        announced_ = said;
        kitAccessChanged(this);
    }
    if (!painted_ || painted_->first != inputs() || painted_->second != QRectF(rect()))
        update();
}

void ConnectButton::syncRingAnimations(bool busy)
{
    if (busy) {
        if (breath_->state() != QAbstractAnimation::Stopped)
            breath_->stop();
        // A spin held while hidden goes on from where it stopped.
        if (spin_->state() == QAbstractAnimation::Stopped)
            spin_->start();
        holdIfHidden(spin_);
        return;
    }
    if (spin_->state() != QAbstractAnimation::Stopped) {
        spin_->stop();
        spin_->setCurrentTime(0);
    }
    if (breathes()) {
        if (breath_->state() == QAbstractAnimation::Stopped)
            breath_->start();
        holdIfHidden(breath_);
    } else {
        if (breath_->state() != QAbstractAnimation::Stopped)
            breath_->stop();
        breath_->setDirection(QAbstractAnimation::Forward);
        breath_->setCurrentTime(0);
    }
}

bool ConnectButton::breathes() const
{
    // The breathing is drawn on an idle dial only: over a connected or a
    // failed dial it would move nothing and still wake the window for every
    // frame while the pointer rests there, as it does after a click.
    return hovering_ && dialState(controller_) == VpnConnectionState::disconnected;
}

double ConnectButton::enterValue() const
{
    return enter_->currentValue().toDouble();
}

DialInputs ConnectButton::inputs() const
{
    const VpnConnectionState s = dialState(controller_);
    const double spin = spin_->state() != QAbstractAnimation::Stopped ? spin_->currentValue().toDouble() : 0.0;
    const double breath = breath_->currentValue().toDouble();
    return dialInputsOf(s, gated_, AppTheme::of(this), StatusColors::of(this), colour_->currentValue().value<QColor>(),
                        spin, breath, enterValue(), h_->currentValue().toDouble());
}

void ConnectButton::setHovering(bool hovering)
{
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    build();
    h_->stop();
    h_->setStartValue(h_->currentValue());
    h_->setEndValue(pressed_ ? -1.5 : hovering_ ? 1.0 : 0.0);
    h_->start();
}

void ConnectButton::setPressed(bool pressed)
{
    if (pressed_ == pressed)
        return;
    pressed_ = pressed;
    h_->stop();
    h_->setStartValue(h_->currentValue());
    h_->setEndValue(pressed_ ? -1.5 : hovering_ ? 1.0 : 0.0);
    h_->start();
}

void ConnectButton::press()
{
    pressDial(controller_, hooks_, clock_ ? clock_() : QDateTime::currentDateTime());
}

QSize ConnectButton::sizeHint() const
{
    return {int(size_), int(size_)};
}

void ConnectButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const DialInputs in = inputs();
    // The error shake: one and a half swings that die out with the entrance.
    double dx = 0;
    if (in.state == VpnConnectionState::error)
        dx = std::sin(3 * kPi * in.enter) * 3.5 * (1 - in.enter) * UiScaleBox::scaleOf(this);
    const QRectF box = QRectF(rect()).translated(dx, 0);
    paintDial(p, box, in);
    // The press splash: white at 10 %, spreading from the press over the
    // round face (never the square's corners), fading after the release.
    const double fade = inkFade_->currentValue().toDouble();
    if (fade > 0) {
        const QPointF c = box.center();
        const double r = std::min(box.width(), box.height()) / 2;
        const double off = std::hypot(inkAt_.x() - c.x(), inkAt_.y() - c.y());
        const double reach = off + r;
        const double grown = reach * ink_->currentValue().toDouble();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, int(std::lround(255 * 0.10 * fade))));
        // Cut to the face only once the splash reaches its edge: a splash
        // still inside the face (its soft edge too) is the disc itself, and a
        // clip to a round path costs a mask of the whole face in every frame.
        if (off + grown <= r - 1) {
            p.drawEllipse(inkAt_, grown, grown);
        } else {
            QPainterPath face;
            face.addEllipse(c, r, r);
            p.setClipPath(face);
            p.drawEllipse(inkAt_, grown, grown);
        }
    }
    painted_.emplace(in, QRectF(rect()));
}

void ConnectButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
    armTooltip();
}

void ConnectButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
    setPressed(false);
    dropTooltip();
}

bool ConnectButton::event(QEvent* event)
{
    // The dial times its own tooltip (600 ms of rest), not the style's delay.
    if (event->type() == QEvent::ToolTip) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ConnectButton::armTooltip()
{
    QPointer<ConnectButton> self(this);
    tip_ = timers_(kTooltipDelay, [self] {
        if (!self || !self->hovering_ || self->pressed_ || !self->isVisible())
            return;
        showToolTipBelow(self, self->tooltipText());
    });
}

void ConnectButton::dropTooltip()
{
    tip_.reset();
    if (QToolTip::isVisible())
        QToolTip::hideText();
}

void ConnectButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setPressed(true);
    dropTooltip();
    inkAt_ = event->position();
    inkFade_->stop();
    inkFade_->setCurrentTime(0);
    ink_->stop();
    ink_->start();
}

void ConnectButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setPressed(false);
    inkFade_->start();
    // Only the round face and ring take the press, not the square's corners.
    const QPointF c = QRectF(rect()).center();
    const QPointF d = event->position() - c;
    if (std::hypot(d.x(), d.y()) <= std::min(width(), height()) / 2.0)
        press();
}
