// The words around the dial: the headline, the sub line with the session
// timer, the location plate, the days pill and the header row.
#include "ui/screens/home_screen/home_parts.h"

#include "ui/format.h"
#include "ui/icons.h"
#include "ui/screens/location_picker.h"
#include "ui/widgets/bell_button.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/retire_widget.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/notices_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/tunnel_watch_facade.h"
#include "ui/state/app_controller/attempt_state.h"
#include "ui/state/app_controller/reconnect_state.h"
#include "ui/ui_scale.h"
#include "ui/widgets/location_flag.h"
#include "ui/widgets/notice_banner.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

using namespace std::chrono_literals;

// ---- the term and the days pill --------------------------------------------------------

Term Term::of(const AppController& controller, const std::optional<PlanBlockModel>& model)
{
    if (!model || !model->daysLeft)
        return {};
    const PlanBlockKind kind = model->kind;
    const bool trial = kind == PlanBlockKind::t1 || kind == PlanBlockKind::t2 || kind == PlanBlockKind::t3 ||
                       kind == PlanBlockKind::x2;
    const bool paid = kind == PlanBlockKind::a1 || kind == PlanBlockKind::a2 || kind == PlanBlockKind::a3 ||
                      kind == PlanBlockKind::x1;
    if (!trial && !paid)
        return {};
    const std::optional<AccountInfo>& account = facadeOf<AccountFacade>(controller).account();
    const bool autoRenew = account && account->autoRenew.value_or(false);
    const int daysLeft = *model->daysLeft;
    const bool showPill = daysLeft <= 3 && (trial || !autoRenew);
    Term term;
    if (showPill) {
        term.days = daysLeft;
        if (account)
            term.until = account->expiry;
    }
    term.endingSoon = !showPill && paid && !autoRenew && daysLeft <= 5;
    term.action = paid ? PlanAction::renew : PlanAction::plans;
    return term;
}

std::optional<DaysPillModel> daysPillOf(const Term& term, const Strings& strings)
{
    if (!term.days)
        return std::nullopt;
    DaysPillModel pill;
    pill.text = *term.days > 0 ? strings.daysLeftStatus(*term.days) : strings.get(QStringLiteral("home_pill_last_day"));
    if (term.until)
        pill.tooltip = strings.fill(QStringLiteral("home_pill_until"), QStringLiteral("date"),
                                    longDateTime(*term.until, strings.language));
    pill.action = term.action;
    return pill;
}

QString longDateTime(const QDateTime& time, AppLanguage language)
{
    const QDateTime local = time.toLocalTime();
    return formatDayMonth(local, language == AppLanguage::en) + QStringLiteral(", ") +
           QStringLiteral("%1:%2").arg(local.time().hour(), 2, 10, QLatin1Char('0'))
               .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

// ---- the headline and the sub line -------------------------------------------------------

QString stateLabel(const AppController& controller)
{
    const Strings strings = facadeOf<ScreenFacade>(controller).strings();
    if (const std::optional<PlanBlockModel> gate = payGate(controller))
        return gate->kind == PlanBlockKind::e4 ? strings.get(QStringLiteral("home_gate_paywall")) : gate->title;
    switch (visualState(controller)) {
    case VpnConnectionState::disconnected: return strings.get(QStringLiteral("state_disconnected"));
    case VpnConnectionState::connecting:
        return strings.get(facadeOf<TunnelWatchFacade>(controller).reconnectPersistActive()
                               ? QStringLiteral("state_reconnect_persist")
                               : QStringLiteral("state_connecting"));
    case VpnConnectionState::connected: return strings.get(QStringLiteral("state_connected"));
    case VpnConnectionState::disconnecting: return strings.get(QStringLiteral("state_disconnecting"));
    case VpnConnectionState::error: return strings.get(QStringLiteral("state_error"));
    }
    return {};
}

QColor stateColor(const AppThemeData& theme, const AppController& controller, const StatusColors& palette)
{
    switch (dialState(controller)) {
    case VpnConnectionState::connected: return palette.success;
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: return QColor(0xFF6366F1u);
    case VpnConnectionState::error: return palette.error;
    case VpnConnectionState::disconnected: return theme.scheme.onSurface;
    }
    return theme.scheme.onSurface;
}

std::optional<QString> phaseLabel(const AppController& controller)
{
    const char* key = nullptr;
    switch (facadeOf<ConnectionFacade>(controller).connectPhase()) {
    case ConnectPhase::idle: return std::nullopt;
    case ConnectPhase::network: key = "connecting_network"; break;
    case ConnectPhase::account: key = "connecting_account"; break;
    case ConnectPhase::profiles: key = "connecting_profiles"; break;
    case ConnectPhase::activating: key = "connecting_activating"; break;
    case ConnectPhase::core: key = "connecting_core"; break;
    case ConnectPhase::helperApproval: key = "connecting_helper_approval"; break;
    case ConnectPhase::tunnel: key = "connecting_tunnel"; break;
    case ConnectPhase::verify: key = "connecting_verify"; break;
    case ConnectPhase::failover: key = "connecting_failover"; break;
    }
    return facadeOf<ScreenFacade>(controller).strings().get(QString::fromLatin1(key));
}

QString formatTimer(std::chrono::seconds duration)
{
    const qint64 total = std::max<qint64>(0, duration.count());
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString formatVolume(qint64 bytes, bool russian)
{
    auto oneDecimal = [russian](double value) {
        QString text = QString::number(value, 'f', 1);
        return russian ? text.replace(QLatin1Char('.'), QLatin1Char(',')) : text;
    };
    if (bytes < 1'048'576)
        return QString::number(qRound64(bytes / 1024.0)) + (russian ? QStringLiteral(" КБ") : QStringLiteral(" KB"));
    if (bytes < 1'073'741'824)
        return oneDecimal(bytes / 1'048'576.0) + (russian ? QStringLiteral(" МБ") : QStringLiteral(" MB"));
    return oneDecimal(bytes / 1'073'741'824.0) + (russian ? QStringLiteral(" ГБ") : QStringLiteral(" GB"));
}

QString locationName(const AppController& controller, const QString& code)
{
    const bool english = facadeOf<SettingsFacade>(controller).language() == AppLanguage::en;
    const LocationsCatalog& catalog = facadeOf<LocationsFacade>(controller).locationsCatalog();
    if (const std::optional<ServerLocation> location = catalog.byCode(code))
        return locationDisplayName(*location, english);
    if (const std::optional<QString> name = countryTableName(code, english))
        return *name;
    return code.toUpper();
}

std::optional<QString> subLineHint(const AppController& controller, const std::optional<PlanBlockModel>& model)
{
    if (!model)
        return std::nullopt;
    switch (model->kind) {
    case PlanBlockKind::a1:
    case PlanBlockKind::a2:
    case PlanBlockKind::a3: return std::nullopt;
    case PlanBlockKind::x1:
    case PlanBlockKind::x2: {
        const std::optional<AccountInfo>& account = facadeOf<AccountFacade>(controller).account();
        if (!account || !account->trafficResetAt)
            return std::nullopt;
        const Strings strings = facadeOf<ScreenFacade>(controller).strings();
        const bool english = facadeOf<SettingsFacade>(controller).language() == AppLanguage::en;
        return strings.fill(QStringLiteral("home_traffic_reset_line"), QStringLiteral("date"),
                            formatShortDate(*account->trafficResetAt, english));
    }
    default: return model->dialHint;
    }
}

SubLineContent subLineOf(const AppController& controller, const std::optional<PlanBlockModel>& model,
                         const QDateTime& now)
{
    const TunnelWatchFacade& tunnelWatch = facadeOf<TunnelWatchFacade>(controller);
    const ConnectionFacade& connection = facadeOf<ConnectionFacade>(controller);
    const Strings strings = facadeOf<ScreenFacade>(controller).strings();
    SubLineContent out;
    switch (visualState(controller)) {
    case VpnConnectionState::error:
    case VpnConnectionState::disconnecting: return out;
    case VpnConnectionState::disconnected:
        out.shown = true;
        out.text = subLineHint(controller, model).value_or(QString());
        return out;
    case VpnConnectionState::connecting:
        if (tunnelWatch.reconnectPersistActive() && connection.connectionState() == VpnConnectionState::error) {
            out.shown = true;
            switch (tunnelWatch.reconnectPersistHint()) {
            case ReconnectPersistHint::retry: out.text = strings.get(QStringLiteral("reconnect_persist_retry")); break;
            case ReconnectPersistHint::noNetwork:
                out.text = strings.get(QStringLiteral("reconnect_persist_no_network"));
                break;
            case ReconnectPersistHint::noInternet:
                out.text = strings.get(QStringLiteral("reconnect_persist_no_internet"));
                break;
            }
            return out;
        }
        if (const std::optional<QString> phase = phaseLabel(controller)) {
            out.shown = true;
            out.text = *phase;
        }
        return out;
    case VpnConnectionState::connected: {
        if (tunnelWatch.healthReconnectPending()) {
            out.shown = true;
            out.text = strings.get(QStringLiteral("reconnecting_notice"));
            return out;
        }
        const std::optional<QDateTime>& since = connection.connectedAt();
        if (!since)
            return out;
        out.shown = true;
        out.timer = true;
        out.text = formatTimer(std::chrono::seconds(since->secsTo(now)));
        const bool russian = facadeOf<SettingsFacade>(controller).language() == AppLanguage::ru;
        out.tooltip = strings.fillAll(QStringLiteral("home_session_tip"),
                                      {{QStringLiteral("down"), formatSpeed(connection.trafficDown(), russian)},
                                       {QStringLiteral("up"), formatSpeed(connection.trafficUp(), russian)},
                                       {QStringLiteral("sdown"), formatVolume(connection.sessionBytesDown(), russian)},
                                       {QStringLiteral("sup"), formatVolume(connection.sessionBytesUp(), russian)}});
        return out;
    }
    }
    return out;
}

// ---- the location plate ------------------------------------------------------------------------

PlateFacts plateFactsOf(const AppController& controller)
{
    const LocationsFacade& locations = facadeOf<LocationsFacade>(controller);
    PlateFacts f;
    f.chosen = locations.serverLocationInfo();
    f.code = locations.serverLocation();
    f.autoInfo = locations.autoLocationInfo();
    f.switching = locations.locationSwitching();
    f.fellBack = !f.switching && locations.locationFellBack();
    if (f.fellBack)
        f.fallback = locations.fallbackLocationInfo();
    f.connected = facadeOf<ConnectionFacade>(controller).connectionState() == VpnConnectionState::connected;
    const LocationsFacade* pings = &locations;
    f.pingOf = [pings](const std::optional<QString>& code) { return pings->locationPingMs(code); };
    return f;
}

PlateModel plateOf(const PlateFacts& f, const Strings& strings)
{
    const bool english = strings.language == AppLanguage::en;
    const std::optional<ServerLocation> shown = f.fellBack ? f.fallback : f.chosen ? f.chosen : f.autoInfo;
    auto nameOf = [english](const ServerLocation& l) { return locationDisplayName(l, english); };
    auto autoWith = [&](const std::optional<ServerLocation>& l) {
        return l ? strings.fill(QStringLiteral("loc_auto_with"), QStringLiteral("name"), nameOf(*l))
                 : strings.get(QStringLiteral("loc_auto"));
    };

    PlateModel m;
    m.switching = f.switching;
    m.live = f.connected && !f.switching;
    m.autoMark = m.live && shown && (f.fellBack || !f.chosen);
    if (f.switching) {
        std::optional<QString> target;
        if (f.chosen)
            target = nameOf(*f.chosen);
        else if (!f.code)
            target = strings.get(QStringLiteral("loc_auto"));
        else
            target = countryTableName(*f.code, english);
        m.label = target ? strings.fill(QStringLiteral("loc_switching_to"), QStringLiteral("name"), *target)
                         : strings.get(QStringLiteral("loc_switching"));
    } else if (m.autoMark) {
        m.label = nameOf(*shown);
    } else if (f.fellBack) {
        m.label = autoWith(f.fallback);
    } else if (!f.chosen) {
        m.label = autoWith(f.autoInfo);
    } else {
        m.label = nameOf(*f.chosen);
    }
    if (shown)
        m.flagCode = shown->code;
    if (!f.switching && f.pingOf)
        m.ping = f.pingOf(shown ? std::optional<QString>(shown->code) : std::nullopt);
    QStringList tip{strings.get(QStringLiteral("loc_chip_tooltip"))};
    if (m.autoMark)
        tip << strings.get(QStringLiteral("loc_auto"));
    if (m.ping)
        tip << strings.fill(QStringLiteral("loc_ping_ms"), QStringLiteral("ms"), *m.ping);
    m.tooltip = tip.join(QStringLiteral(" · "));
    return m;
}

PlateModel locationPlateOf(const AppController& controller)
{
    return plateOf(plateFactsOf(controller), facadeOf<ScreenFacade>(controller).strings());
}

QString noticeWire(ActionKind kind)
{
    switch (kind) {
    case ActionKind::browserExt: return QStringLiteral("browser_ext");
    case ActionKind::browserFixed: return QStringLiteral("browser_fixed");
    case ActionKind::telegramProxy: return QStringLiteral("telegram_proxy");
    case ActionKind::telegramFixed: return QStringLiteral("telegram_fixed");
    case ActionKind::locationFallback: return QStringLiteral("location");
    case ActionKind::subNotice: return QStringLiteral("sub_notice");
    case ActionKind::broadcast: return QStringLiteral("broadcast");
    default: return QStringLiteral("other");
    }
}

// ---- the views --------------------------------------------------------------------------------------

FadingLine::FadingLine(int durationMs, QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this))
{
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setDuration(durationMs);
    fade_->setCurrentTime(durationMs);
    connect(fade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void FadingLine::setLine(const QString& text, QColor color, bool tabular)
{
    // A ticking timer keeps its place: only a change of what is shown fades,
    // and the first line the screen is built with stands at once.
    const bool fades = shown_ && text != text_ && !(tabular && tabular_);
    shown_ = true;
    // A refresh that shows the same line again paints nothing.
    if (text == text_ && color == color_ && tabular == tabular_)
        return;
    if (fades) {
        old_ = text_;
        oldColor_ = color_;
        oldTabular_ = tabular_;
        fade_->stop();
        fade_->start();
    }
    text_ = text;
    color_ = color;
    tabular_ = tabular;
    update();
}

double FadingLine::fade() const
{
    return fade_->currentValue().toDouble();
}

QFont FadingLine::drawnFont() const
{
    return styleOf_ ? styleOf_(AppTheme::of(this)).font(UiScaleBox::scaleOf(this)) : font();
}

void FadingLine::drawLine(QPainter& p, const QString& text, const QColor& color, bool tabular) const
{
    p.setPen(color);
    const QFontMetricsF fm(p.font());
    if (tabular) {
        const double w = tabularWidth(p.font(), text);
        drawTabularText(p, QPointF((width() - w) / 2, (height() + fm.ascent() - fm.descent()) / 2), text);
    } else {
        p.drawText(rect(), Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, width()));
    }
}

const QImage& FadingLine::lineImage(const QString& text, const QColor& color, bool tabular, qreal dpr)
{
    const QFont drawn = drawnFont();
    const QString fontKey = drawn.key();
    for (qsizetype i = 0; i < images_.size(); ++i) {
        const LineImage& made = images_[i];
        if (made.text == text && made.color == color && made.tabular == tabular && made.size == size() &&
            made.dpr == dpr && made.font == fontKey) {
            images_.move(i, 0);
            return images_.front().image;
        }
    }
    LineImage made{text, color, tabular, size(), dpr, fontKey, QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied)};
    made.image.setDevicePixelRatio(dpr);
    // Sizes in points resolve as on the screen the line is shown on.
    made.image.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
    made.image.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
    made.image.fill(Qt::transparent);
    {
        QPainter ip(&made.image);
        ip.setFont(drawn);
        ip.setRenderHint(QPainter::TextAntialiasing);
        drawLine(ip, text, color, tabular);
    }
    images_.prepend(std::move(made));
    // The two lines of a fade and the ones a state road comes back to.
    while (images_.size() > 4)
        images_.removeLast();
    return images_.front().image;
}

void FadingLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(drawnFont());
    const double t = fade();
    if (t >= 1) {
        if (!text_.isEmpty())
            drawLine(p, text_, color_, tabular_);
        return;
    }
    // Text drawn at part opacity takes the slow way through the raster
    // engine, glyph by glyph and on several threads, in every frame of the
    // fade. Each line is drawn once at full opacity into an image, and the
    // frames blend the images: the same pixels for a fraction of the work.
    const qreal dpr = devicePixelRatioF();
    auto blend = [&](const QString& text, const QColor& color, bool tabular, double opacity) {
        if (text.isEmpty() || opacity <= 0)
            return;
        const QImage& image = lineImage(text, color, tabular, dpr);
        p.setOpacity(opacity);
        p.drawImage(QPointF(0, 0), image);
    };
    // The old line leaves as the new one comes in.
    blend(old_, oldColor_, oldTabular_, 1 - t);
    blend(text_, color_, tabular_, t);
}

StateHeadline::StateHeadline(QWidget* parent) : FadingLine(250, parent)
{
    setObjectName(QStringLiteral("home_state_headline"));
    // The theme's small headline, at the route's scale like every other text.
    setStyleOf([](const AppThemeData& theme) { return theme.text.headlineSmall; });
}

SubLine::SubLine(QWidget* parent, TimerFactory tipTimers) : FadingLine(200, parent)
{
    setObjectName(QStringLiteral("home_sub_line"));
    // The figures under it are what the tip explains: it keeps them in sight.
    new DelayedTooltip(this, kTipDelay, std::move(tipTimers), TipPlacement::above);
    // Body text; its colour is the muted one the content sets.
    setStyleOf([](const AppThemeData& theme) { return theme.text.bodyMedium; });
}

void SubLine::setContent(const SubLineContent& content)
{
    const AppThemeData& theme = AppTheme::of(this);
    setLine(content.text, theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface), content.timer);
    setToolTip(content.tooltip.value_or(QString()));
    setProperty("timerKey", content.timer ? QStringLiteral("home_timer") : QString());
}

namespace {
// The plate's label: body text at the route's scale.
QFont plateFont(const QWidget* plate)
{
    return AppTheme::of(plate).text.bodyMedium.font(UiScaleBox::scaleOf(plate));
}
// Where the plate's label starts (logical px): the side padding, the live
// dot, then the switching ring, the flag or the automatic icon, and 8 px.
double plateLabelLeft(const PlateModel& model)
{
    return 12 + (model.live ? 6 + 8 : 0) + (model.switching || !model.flagCode ? 16 : 20) + 8;
}
// The room right of the label: 4 px, the 16 px chevron and the side padding.
constexpr double kPlateTrail = 4 + 16 + 12;
}  // namespace

// A painted part of the plate: whole pixels for its place, the fraction
// kept so that it draws where the plate's own drawing would put it.
class LocationPlatePart : public QWidget {
public:
    explicit LocationPlatePart(const QString& key, QWidget* plate) : QWidget(plate)
    {
        setObjectName(key);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Stands over `area` of the plate (logical units times the scale).
    void place(const QRectF& area)
    {
        const QRect whole = area.toAlignedRect();
        area_ = area.translated(-QPointF(whole.topLeft()));
        setGeometry(whole);
        update();
    }

protected:
    QRectF area_;   // where to draw, in the part's own coordinates
};

// The live dot: a 6 px disc in the success colour.
class LocationPlateDot final : public LocationPlatePart {
public:
    explicit LocationPlateDot(QWidget* plate) : LocationPlatePart(QStringLiteral("home_plate_dot"), plate) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(StatusColors::of(this).success);
        p.drawEllipse(area_);
    }
};

// The label, one line, cut with an ellipsis by the plate.
class LocationPlateLabel final : public LocationPlatePart {
public:
    explicit LocationPlateLabel(QWidget* plate) : LocationPlatePart(QStringLiteral("home_location_label"), plate) {}
    void setText(const QString& text)
    {
        setProperty("text", text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(plateFont(this));
        p.setPen(AppTheme::of(this).scheme.onSurface);
        p.drawText(area_, Qt::AlignVCenter | Qt::AlignLeft, property("text").toString());
    }
};

LocationPlate::LocationPlate(QWidget* parent, TimerFactory tipTimers) : QWidget(parent)
{
    setObjectName(QStringLiteral("home_location_chip"));
    setCursor(Qt::PointingHandCursor);
    makeKitControl(this, {.name = [this] { return model_.label; },
                          .description = [this] { return model_.tooltip; },
                          .press = [this] { emit tapped(); },
                          .ringRadius = FocusRing::kStadium});
    setAttribute(Qt::WA_Hover);
    new DelayedTooltip(this, kTipDelay, std::move(tipTimers));
    dot_ = new LocationPlateDot(this);
    dot_->hide();
    label_ = new LocationPlateLabel(this);
}

void LocationPlate::setModel(const PlateModel& model)
{
    if (model == model_)
        return;
    const bool flagChanged = model.flagCode != model_.flagCode || model.switching != model_.switching;
    model_ = model;
    setToolTip(model_.tooltip);
    if (flagChanged) {
        delete flag_;
        flag_ = nullptr;
        if (!model_.switching && model_.flagCode) {
            flag_ = new LocationFlag(*model_.flagCode, 20, this);
            flag_->show();
        }
    }
    if (model_.switching && !ring_) {
        ring_ = new BusyRing(16, 2, this);
        ring_->setObjectName(QStringLiteral("home_location_switching"));
    }
    if (ring_)
        ring_->setVisible(model_.switching);   // a hidden ring stops turning
    placeParts();
    placeFlag();
    placeRing();
    updateGeometry();
    update();
}

void LocationPlate::placeParts()
{
    const double k = UiScaleBox::scaleOf(this);
    const double cy = height() / 2.0;
    dot_->setVisible(model_.live);
    if (model_.live)
        dot_->place(QRectF(12 * k, cy - 3 * k, 6 * k, 6 * k));
    const double left = plateLabelLeft(model_) * k;
    label_->place(QRectF(left, 0, std::max(0.0, width() - kPlateTrail * k - left), height()));
    label_->setText(shownLabel());
}


void LocationPlate::placeFlag()
{
    if (!flag_)
        return;
    // The plate may be made before it stands in its scaled route: the flag
    // takes its size here, where the scale is known.
    const double k = UiScaleBox::scaleOf(this);
    const int side = int(std::round(20 * k));
    if (flag_->width() != side)
        flag_->setFixedSize(side, side);
    const double x = (12 + (model_.live ? 6 + 8 : 0)) * k;
    flag_->move(int(std::round(x)), (height() - side) / 2);
}

void LocationPlate::placeRing()
{
    if (!ring_ || !model_.switching)
        return;
    // The ring takes the route's scale itself.
    const double k = UiScaleBox::scaleOf(this);
    const int side = ring_->sizeHint().width();
    const double x = (12 + (model_.live ? 6 + 8 : 0)) * k;
    ring_->setGeometry(int(std::round(x)), (height() - side) / 2, side, side);
}

void LocationPlate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeParts();
    placeFlag();
    placeRing();
}

QSize LocationPlate::sizeHint() const
{
    // Real pixels: the page lays the plate out at the width it asks for.
    const double k = UiScaleBox::scaleOf(this);
    const double label = QFontMetricsF(plateFont(this)).horizontalAdvance(model_.label);
    return {int(std::ceil((plateLabelLeft(model_) + kPlateTrail) * k + label)) + 1, int(std::round(36 * k))};
}

QString LocationPlate::shownLabel() const
{
    const double k = UiScaleBox::scaleOf(this);
    const double room = width() - (plateLabelLeft(model_) + kPlateTrail) * k;
    return QFontMetricsF(plateFont(this)).elidedText(model_.label, Qt::ElideRight, std::max(0.0, room));
}

void LocationPlate::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = UiScaleBox::scaleOf(this);
    const AppThemeData& theme = AppTheme::of(this);
    const bool dark = theme.brightness == Brightness::dark;
    p.setPen(Qt::NoPen);
    p.setBrush(hovering_ ? QColor(dark ? 0xFF232836u : 0xFFF0F2F8u) : theme.card);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const double cy = height() / 2.0;
    // The live dot, the switching ring, the flag and the label are views of
    // their own (placeParts, placeRing, placeFlag). The automatic choice
    // shows the globe: any server of the catalogue.
    if (!model_.switching && !flag_) {
        const double x = (12 + (model_.live ? 6 + 8 : 0)) * k;
        paintIcon(p, QRectF(x, cy - 8 * k, 16 * k, 16 * k), Lucide::globe, theme.scheme.primary);
    }
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    // The trailing chevron.
    p.setPen(QPen(muted, 1.6 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(width() - (12 + 8) * k, cy);
    p.drawPolyline(QPolygonF({c + QPointF(-4, -2) * k, c + QPointF(0, 2) * k, c + QPointF(4, -2) * k}));
}

void LocationPlate::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()))
        emit tapped();
}

void LocationPlate::enterEvent(QEnterEvent*)
{
    hovering_ = true;
    update();
}

void LocationPlate::leaveEvent(QEvent*)
{
    hovering_ = false;
    update();
}

DaysPill::DaysPill(DaysPillModel model, QWidget* parent, TimerFactory tipTimers)
    : QWidget(parent), model_(std::move(model))
{
    setObjectName(QStringLiteral("home_days_pill"));
    setCursor(Qt::PointingHandCursor);
    makeKitControl(this, {.name = [this] { return model_.text; },
                          .description = [this] { return model_.tooltip.value_or(QString()); },
                          .press = [this] { emit tapped(model_.action); },
                          .ringRadius = FocusRing::kStadium});
    setAttribute(Qt::WA_Hover);
    setToolTip(model_.tooltip.value_or(QString()));
    new DelayedTooltip(this, kTipDelay, std::move(tipTimers));
    // 13.5 px semi-bold Inter: the half pixel goes in as points.
    TextStyle style;
    style.family = QStringLiteral("Inter");
    style.size = 13.5;
    style.weight = 600;
    setFont(style.font());
}

namespace {

// 16 px padding, a 16 px icon and 6 px on each side of the text (logical px).
constexpr double kPillSide = 16 + 16 + 6;

}  // namespace

QSize DaysPill::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Two pixels to spare: the scaled font's advance is not exactly the scaled advance.
    return {int(std::ceil(2 * kPillSide + fm.horizontalAdvance(model_.text))) + 2, 36};
}

QString DaysPill::shownText() const
{
    // The header places the pill at the route's scale: it draws at that scale too.
    const double k = UiScaleBox::scaleOf(this);
    QFont scaled = font();
    scaled.setPointSizeF(font().pointSizeF() * k);
    return QFontMetricsF(scaled).elidedText(model_.text, Qt::ElideRight, std::max(0.0, width() - 2 * kPillSide * k));
}

void DaysPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = UiScaleBox::scaleOf(this);
    const QColor error = AppTheme::of(this).scheme.error;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(error, 0.10));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    if (underMouse()) {
        p.setBrush(withAlpha(error, 0.06));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    const double cy = height() / 2.0;
    const double icon = 16 * k;
    paintIcon(p, QRectF(16 * k, cy - icon / 2, icon, icon), Lucide::clock, error);
    paintIcon(p, QRectF(width() - 16 * k - icon, cy - icon / 2, icon, icon), Lucide::chevronRight, error);
    p.setPen(error);
    QFont scaled = font();
    scaled.setPointSizeF(font().pointSizeF() * k);
    p.setFont(scaled);
    p.drawText(QRectF(kPillSide * k, 0, std::max(0.0, width() - 2 * kPillSide * k), height()), Qt::AlignCenter,
               shownText());
}

void DaysPill::enterEvent(QEnterEvent*)
{
    update();
}

void DaysPill::leaveEvent(QEvent*)
{
    update();
}

void DaysPill::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()))
        emit tapped(model_.action);
}

HeaderSlot::HeaderSlot(AppController& controller, HomeHooks hooks, QWidget* parent, TimerFactory timers)
    : QWidget(parent), controller_(controller), hooks_(std::move(hooks)), timers_(std::move(timers))
{
    setObjectName(QStringLiteral("home_header"));
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller_);
    HomeHooks h = hooks_;
    bell_ = new BellButton(screen->strings().get(QStringLiteral("notices_title")),
                           facadeOf<NoticesFacade>(controller_).hasUnreadNotices(),
                           [screen, h] {
                               screen->noteUiClick(QStringLiteral("bell_open"), QStringLiteral("home"));
                               screen->noteUiScreen(QStringLiteral("notices"));
                               if (h.openNotices)
                                   h.openNotices();
                           },
                           this);
}

void HeaderSlot::rebuild(const std::optional<DaysPillModel>& pill, ActionKind kind)
{
    bell_->setUnread(facadeOf<NoticesFacade>(controller_).hasUnreadNotices());
    // The same pill stays (a press on it survives a notification); another is made anew.
    const bool samePill = pill && pill_ && pill_->model() == *pill;
    if (!samePill) {
        retireWidget(pill_);
        pill_ = nullptr;
    }
    if (pill && !samePill) {
        pill_ = new DaysPill(*pill, this, timers_);
        AppController* c = &controller_;
        HomeHooks h = hooks_;
        connect(pill_, &DaysPill::tapped, this, [c, h](PlanAction action) { onPlanAction(*c, h, action); });
        pill_->show();
    }
    const bool hasNotice = ActionSlot::isNotice(kind) || kind == ActionKind::broadcast;
    // A new kind replaces the notice at once; the same kind keeps it.
    if (!hasNotice || kind != noticeKind_ || !notice_) {
        retireWidget(scope_);
        notice_ = nullptr;
        scope_ = nullptr;
        if (hasNotice) {
            ScreenFacade* screen = &facadeOf<ScreenFacade>(controller_);
            const Strings strings = screen->strings();
            const QString wire = noticeWire(kind);
            scope_ = new NoticeBarScope(strings.get(QStringLiteral("notice_bar_close")),
                                        strings.get(QStringLiteral("notice_bar_more")), 560,
                                        [screen, wire] {
                                            screen->noteUiClick(QStringLiteral("home_notice_details"),
                                                                QStringLiteral("home"),
                                                                Json{{"kind", wire.toStdString()}});
                                        },
                                        this);
            notice_ = ActionSlot::noticeOf(controller_, hooks_, kind, scope_);
            if (notice_) {
                scope_->show();
            } else {
                delete scope_;
                scope_ = nullptr;
            }
        }
    }
    noticeKind_ = hasNotice ? kind : ActionKind::none;
    place();
}

void HeaderSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void HeaderSlot::place()
{
    const double k = UiScaleBox::scaleOf(this);
    const int h = height();
    int left = int(52 * k);
    if (pill_) {
        const QSize hint = pill_->sizeHint();
        pill_->setGeometry(0, (h - int(36 * k)) / 2, int(hint.width() * k), int(36 * k));
        left = pill_->width();
    }
    const int bellSide = int(40 * k);
    // The bell is built before the header knows its scale: its fixed size
    // follows here, or the scaled slot would cut off its right edge.
    bell_->setFixedSize(bellSide, bellSide);
    bell_->setGeometry(width() - bellSide, (h - bellSide) / 2, bellSide, bellSide);
    if (notice_) {
        const int room = std::max(0, bell_->x() - int(12 * k) - left);
        const int w = std::min(room, int(560 * k));
        if (scope_) {
            scope_->setBarWidth(w / k);
            scope_->setGeometry(left + (room - w) / 2, 0, w, h);
        }
    }
}
