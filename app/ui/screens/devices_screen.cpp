#include "ui/screens/devices_screen.h"

#include "ui/state/app_controller/connection_facade.h"

#include "core/devices_api.h"
#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icons.h"
#include "ui/screens/auth_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/support_facade.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/strings.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/message_host.h"
#include "ui/state/account_key.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QSet>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr IconGlyph kWarnGlyph = Lucide::triangleAlert;
constexpr IconGlyph kChevronGlyph = Lucide::chevronRight;
constexpr double kWideRow = 560;
constexpr Millis kListLimit{20000};

std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

TextStyle mutedSmall(const QWidget* context)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = theme.text.bodySmall;
    style.color = DesignVariants::muted(theme);
    return style;
}

// The thin line between two rows of the list.
class RowLine : public QWidget {
public:
    RowLine()
    {
        setObjectName(QStringLiteral("devices_list_line"));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppThemeData& theme = AppTheme::of(this);
        p.fillRect(rect(), theme.divider.isValid() ? theme.divider : theme.scheme.outlineVariant);
    }
};

// A tap target row of the list: wide and narrow forms by the width it gets.
class DeviceRow : public QWidget {
public:
    struct Input {
        DeviceEntry entry;
        Strings strings;
        bool seatsShown = false;
        bool seatKnown = false;
        bool busy = false;
        bool anyUnlinking = false;
        std::function<void()> onUnlink;
        std::function<void()> onTap;
    };

    explicit DeviceRow(Input input, QWidget* parent = nullptr) : QWidget(parent), in_(std::move(input))
    {
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.press = [this] {
                                  if (in_.onTap)
                                      in_.onTap();
                              },
                              .ringRadius = 12});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        build(true);
    }

    bool wide() const { return wide_; }
    // The row's form for a logical width.
    static bool wideAt(double logicalWidth) { return logicalWidth >= kWideRow; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const bool wide = wideAt(width() / std::max(px(this, 1), 0.01));
        if (wide != wide_)
            build(wide);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && in_.onTap)
            in_.onTap();
    }

private:
    QWidget* unlinkControl()
    {
        if (!in_.seatsShown)
            return nullptr;
        if (in_.busy) {
            auto* spinner = new KitButton(KitButtonKind::text, QString(), nullptr);
            spinner->setObjectName(QStringLiteral("device_unlink_spinner"));
            spinner->setBusy(true);
            spinner->setMinimumLogical({20, 20});
            return spinner;
        }
        if (!in_.entry.seat)
            return nullptr;
        auto* button = new KitButton(KitButtonKind::text, in_.strings.get(QStringLiteral("vpn_device_unlink")),
                                     in_.anyUnlinking ? std::function<void()>() : in_.onUnlink);
        button->setObjectName(QStringLiteral("device_unlink_") + in_.entry.seat->publicId);
        // Heard out of its row, the button says which device it unlinks.
        button->setAccessibleName(in_.strings.fill(QStringLiteral("vpn_device_unlink_named"), QStringLiteral("name"),
                                                   in_.entry.name(in_.strings)));
        return button;
    }

    QWidget* nameLine()
    {
        const AppThemeData& theme = AppTheme::of(this);
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(ipx(this, 8));
        TextStyle style = theme.text.titleSmall;
        auto* name = new TextLabel(in_.entry.name(in_.strings), style);
        name->setMaxLines(1);
        name->setObjectName(QStringLiteral("device_row_name"));
        row->addWidget(name, 1);
        if (in_.entry.app && in_.entry.app->isCurrent) {
            auto* pill = new G2Pill(in_.strings.get(QStringLiteral("g2_device_this")), std::nullopt, G2Tone::accent);
            pill->setObjectName(QStringLiteral("device_this_pill"));
            row->addWidget(pill);
        }
        return line;
    }

    void build(bool wide)
    {
        wide_ = wide;
        if (content_)
            content_->deleteLater();
        content_ = new QWidget(this);
        layout()->addWidget(content_);
        auto* row = new QHBoxLayout(content_);
        row->setContentsMargins(0, ipx(this, 12), 0, ipx(this, 12));
        row->setSpacing(ipx(this, 12));
        row->addWidget(new G2DeviceIcon(deviceKindOf(in_.entry), 40));
        const bool seatlessKnown = in_.seatKnown && !in_.entry.seat;
        const bool online = in_.entry.app && in_.entry.app->appOnline;
        const std::optional<QString> details = in_.entry.details(in_.strings);
        QList<QWidget*> texts{nameLine()};
        if (wide) {
            if (details) {
                auto* d = new TextLabel(*details, mutedSmall(this));
                d->setMaxLines(1);
                d->setObjectName(QStringLiteral("device_row_details"));
                texts << d;
            }
            // The texts and the state stand centred on the icon, whether one line or two.
            row->addWidget(stack(texts, 2, this), 1, Qt::AlignVCenter);
            if (online) {
                auto* pill = new G2Pill(in_.strings.get(QStringLiteral("devices_online")), std::nullopt,
                                        G2Tone::success);
                pill->setObjectName(QStringLiteral("device_row_state"));
                row->addWidget(pill, 0, Qt::AlignVCenter);
            } else {
                auto* seen = new TextLabel(deviceLastSeenText(in_.strings, in_.entry), mutedSmall(this));
                seen->setObjectName(QStringLiteral("device_row_state"));
                row->addWidget(seen, 0, Qt::AlignVCenter);
            }
            if (in_.seatsShown) {
                auto* slot = new QWidget;
                slot->setFixedWidth(ipx(this, 104));
                auto* slotLayout = new QHBoxLayout(slot);
                slotLayout->setContentsMargins(0, 0, 0, 0);
                if (QWidget* control = unlinkControl()) {
                    slotLayout->addWidget(control);
                } else if (seatlessKnown) {
                    auto* none = new TextLabel(in_.strings.get(QStringLiteral("g2_device_row_no_seat")),
                                               mutedSmall(this));
                    none->setObjectName(QStringLiteral("device_row_no_seat"));
                    slotLayout->addWidget(none);
                }
                row->addWidget(slot);
            }
        } else {
            // "online" leads in the success colour, semi-bold; the rest of the line stays muted.
            QString rest = online ? QString() : deviceLastSeenText(in_.strings, in_.entry);
            const auto add = [&rest](const QString& part) {
                rest += (rest.isEmpty() ? QString() : QStringLiteral(" · ")) + part;
            };
            if (seatlessKnown)
                add(in_.strings.get(QStringLiteral("g2_device_row_no_seat")));
            if (details)
                add(*details);
            auto* label = new TextLabel(rest, mutedSmall(this));
            label->setMaxLines(2);
            label->setObjectName(QStringLiteral("device_row_sub"));
            if (online) {
                TextStyle onlineStyle = mutedSmall(this);
                onlineStyle.color = StatusColors::of(this).success;
                onlineStyle.weight = 600;
                auto* state = new TextLabel(in_.strings.get(QStringLiteral("devices_online")), onlineStyle);
                state->setObjectName(QStringLiteral("device_row_online"));
                state->setMaxLines(1);
                // At its own width, whatever the scale; the rest follows a blank after it
                // (a label drops the blank its text starts with).
                state->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
                auto* line = new QWidget;
                auto* lineLayout = new QHBoxLayout(line);
                lineLayout->setContentsMargins(0, 0, 0, 0);
                lineLayout->setSpacing(int(std::round(
                    QFontMetricsF(mutedSmall(this).font(UiScaleBox::scaleOf(this))).horizontalAdvance(QLatin1Char(' ')))));
                lineLayout->addWidget(state, 0, Qt::AlignTop);
                if (!rest.isEmpty()) {
                    label->setText(QStringLiteral("· ") + rest);
                    lineLayout->addWidget(label, 1, Qt::AlignTop);
                } else {
                    label->deleteLater();
                    lineLayout->addStretch(1);
                }
                texts << line;
            } else {
                texts << label;
            }
            row->addWidget(stack(texts, 2, this), 1, Qt::AlignVCenter);
            if (QWidget* control = unlinkControl()) {
                row->addSpacing(ipx(this, 8));
                row->addWidget(control);
            }
        }
        row->addWidget(new KitGlyph(kChevronGlyph, 18, DesignVariants::muted(AppTheme::of(this))));
        content_->show();
    }

    Input in_;
    bool wide_ = true;
    QWidget* content_ = nullptr;
};

QString connectionText(const Strings& s, const QString& state)
{
    if (state == QLatin1String("connected"))
        return s.get(QStringLiteral("state_connected"));
    if (state == QLatin1String("connecting"))
        return s.get(QStringLiteral("state_connecting"));
    if (state == QLatin1String("idle"))
        return s.get(QStringLiteral("state_disconnected"));
    return {};
}

RouteStack* routeStackOf(QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(p))
            return stack;
    }
    return nullptr;
}

}  // namespace

// ---- the joined list ---------------------------------------------------------------------------

std::optional<QDateTime> DeviceEntry::lastSeen() const
{
    const std::optional<QDateTime> a = app ? app->lastSeenAt : std::nullopt;
    const std::optional<QDateTime> b = seat ? seat->lastSeenAt : std::nullopt;
    if (a && b)
        return *a >= *b ? a : b;
    return a ? a : b;
}

QString DeviceEntry::name(const Strings& strings) const
{
    for (const std::optional<QString>& candidate :
         {app ? app->deviceName : std::nullopt, seat ? seat->title : std::nullopt, app ? app->osName : std::nullopt}) {
        if (const std::optional<QString> text = nonBlank(candidate))
            return *text;
    }
    const QString fallback = strings.get(QStringLiteral("device_fallback_name"));
    if (!app && seatNo)
        return fallback + QLatin1Char(' ') + QString::number(*seatNo);
    return fallback;
}

std::optional<QString> DeviceEntry::platform() const
{
    if (const std::optional<QString> p = nonBlank(app ? app->platform : std::nullopt))
        return p;
    return nonBlank(seat ? seat->platform : std::nullopt);
}

std::optional<QString> DeviceEntry::version() const
{
    const std::optional<QString> build = nonBlank(app ? app->appBuild : std::nullopt);
    if (!build)
        return std::nullopt;
    const QString tail = build->mid(build->lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    return tail.isEmpty() ? *build : tail;
}

std::optional<QString> DeviceEntry::details(const Strings& strings) const
{
    QStringList parts;
    if (const std::optional<QString> os = nonBlank(app ? app->osName : std::nullopt); os && *os != name(strings))
        parts << *os;
    if (const std::optional<QString> v = version())
        parts << QStringLiteral("Tarnwick ") + *v;
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

QList<AppDevice> seenFromThisDevice(QList<AppDevice> installs, VpnConnectionState state)
{
    for (AppDevice& install : installs) {
        if (!install.isCurrent)
            continue;
        install.appOnline = true;
        switch (state) {
        case VpnConnectionState::connected:
            install.connectionState = QStringLiteral("connected");
            break;
        case VpnConnectionState::connecting:
            install.connectionState = QStringLiteral("connecting");
            break;
        case VpnConnectionState::disconnected:
        case VpnConnectionState::disconnecting:
        case VpnConnectionState::error:
            install.connectionState = QStringLiteral("idle");
            break;
        }
    }
    return installs;
}

QList<DeviceEntry> joinDevices(const QList<AppDevice>& apps, const QList<VpnDevice>& seats)
{
    QHash<QString, int> firstSeat;
    for (int i = 0; i < seats.size(); ++i) {
        if (!firstSeat.contains(seats[i].publicId))
            firstSeat.insert(seats[i].publicId, i);
    }
    QList<bool> taken(seats.size(), false);
    QList<DeviceEntry> entries;
    for (const AppDevice& app : apps) {
        DeviceEntry entry;
        entry.app = app;
        if (app.vpnDeviceId) {
            const auto it = firstSeat.constFind(*app.vpnDeviceId);
            if (it != firstSeat.constEnd() && !taken[*it]) {
                taken[*it] = true;
                entry.seat = seats[*it];
                entry.seatNo = *it + 1;
            }
        }
        entries << entry;
    }
    for (int i = 0; i < seats.size(); ++i) {
        if (taken[i] || firstSeat.value(seats[i].publicId) != i)
            continue;
        DeviceEntry entry;
        entry.seat = seats[i];
        entry.seatNo = i + 1;
        entries << entry;
    }
    auto group = [](const DeviceEntry& e) {
        if (e.app && e.app->isCurrent)
            return 0;
        if (e.app && e.app->appOnline)
            return 1;
        return 2;
    };
    std::stable_sort(entries.begin(), entries.end(), [&group](const DeviceEntry& a, const DeviceEntry& b) {
        const int ga = group(a), gb = group(b);
        if (ga != gb)
            return ga < gb;
        const std::optional<QDateTime> la = a.lastSeen(), lb = b.lastSeen();
        if (la && lb)
            return *la > *lb;
        return la.has_value() && !lb.has_value();
    });
    return entries;
}

G2Device deviceKindOf(const DeviceEntry& entry)
{
    const QString platform = entry.platform().value_or(QString()).toLower();
    if (platform == QLatin1String("windows"))
        return G2Device::pc;
    if (platform == QLatin1String("android"))
        return G2Device::android;
    if (platform == QLatin1String("ios"))
        return G2Device::iphone;
    if (platform == QLatin1String("tv"))
        return G2Device::tv;
    if (platform == QLatin1String("other"))
        return G2Device::other;
    const QString name = nonBlank(entry.app ? entry.app->osName : std::nullopt)
                             .value_or(nonBlank(entry.seat ? entry.seat->title : std::nullopt).value_or(QString()))
                             .toLower();
    if (name.contains(QLatin1String("android")))
        return G2Device::android;
    if (name.contains(QLatin1String("ios")) || name.contains(QLatin1String("iphone")))
        return G2Device::iphone;
    static const QRegularExpression tv(QStringLiteral("\\btv\\b"));
    if (tv.match(name).hasMatch())
        return G2Device::tv;
    if (name.contains(QLatin1String("windows")))
        return G2Device::pc;
    return G2Device::other;
}

bool seatKnownFor(const DeviceEntry& entry, bool anyInstallNamesSeat)
{
    if (entry.seat)
        return true;
    return anyInstallNamesSeat && !(entry.app && entry.app->vpnDeviceId);
}

QString deviceLastSeenText(const Strings& strings, const DeviceEntry& entry)
{
    const std::optional<QDateTime> seen = entry.lastSeen();
    if (!seen)
        return strings.get(QStringLiteral("devices_offline_short"));
    return strings.fill(QStringLiteral("device_last_seen"), QStringLiteral("date"), strings.plansStamp(*seen));
}

// ---- texts -------------------------------------------------------------------------------------

QString DevicesScreen::duration(const Strings& strings, qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 days = seconds / 86400;
    const qint64 h = hours % 24;
    if (days >= 1)
        return strings.fillAll(QStringLiteral("g2_device_dur_dh"), {{QStringLiteral("d"), days}, {QStringLiteral("h"), h}});
    const qint64 minutes = seconds / 60;
    if (h == 0)
        return strings.fill(QStringLiteral("g2_device_dur_m"), QStringLiteral("m"), std::max<qint64>(minutes, 1));
    return strings.fillAll(QStringLiteral("g2_device_dur_hm"),
                           {{QStringLiteral("h"), h}, {QStringLiteral("m"), minutes % 60}});
}

QString DevicesScreen::volume(qint64 bytes, bool russian)
{
    if (bytes < 1048576)
        return QString::number(std::llround(double(bytes) / 1024)) + (russian ? QStringLiteral(" КБ") : QStringLiteral(" KB"));
    if (bytes < 1073741824)
        return QString::number(std::llround(double(bytes) / 1048576)) +
               (russian ? QStringLiteral(" МБ") : QStringLiteral(" MB"));
    QString value = QString::number(double(bytes) / 1073741824.0, 'f', 1);
    if (russian)
        value.replace(QLatin1Char('.'), QLatin1Char(','));
    return value + (russian ? QStringLiteral(" ГБ") : QStringLiteral(" GB"));
}

// ---- the page ----------------------------------------------------------------------------------

DevicesApiClient DevicesScreen::clientFor(AppController& controller)
{
    QPointer<QObject> guard(controllerObject(controller));
    ServicesFacade* services = &facadeOf<ServicesFacade>(controller);
    AccountFacade* account = &facadeOf<AccountFacade>(controller);
    // The pipeline moves the primary origin to the active host; the port, the
    // headers and the base are read at each call.
    ApiHttpFunction http = [guard, services](QString method, QUrl url, HttpHeaders headers,
                                             std::optional<QString> body) {
        if (!guard)
            return AppControllerPorts::answer(HttpResult{503, {}, {}});
        return services->apiHttp()(std::move(method), std::move(url), std::move(headers), std::move(body));
    };
    DevicesApiClient::HeaderFunction headers = [guard, account] {
        return guard ? account->apiDeviceHeaders() : HttpHeaders();
    };
    return DevicesApiClient(std::move(http), facadeOf<SupportFacade>(controller).apiBase(), std::move(headers),
                            realRetryDelay, defaultTimerFactory(), kListLimit);
}

DeviceListNews& DeviceListNews::instance()
{
    static DeviceListNews* news = [] {
        auto* n = new DeviceListNews;
        n->setParent(qApp);
        return n;
    }();
    return *news;
}

DevicesScreen::DevicesScreen(AppController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      account_(facadeOf<AccountFacade>(controller)),
      connection_(facadeOf<ConnectionFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller))
{
    setObjectName(QStringLiteral("DevicesScreen"));
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    column_ = new QWidget;
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new G2Pane({column_}, 640));
    // The page follows what it shows: the account with its e-mail (a
    // session), this device's connection, the language and the theme.
    const auto follow = [this] {
        // A sign-in made from this page happens under the sign-in page, where
        // the rows wait to be drawn until the page shows again; the lists
        // start loading at once all the same.
        startFirstLoadWhenSignedIn();
        refresh_->request();
    };
    account_.connectAccountChanged(this, follow);
    account_.connectAccountEmailChanged(this, follow);
    account_.connectSignedInChanged(this, follow);
    connection_.connectConnectionStateChanged(this, follow);
    settings_.connectLanguageChanged(this, follow);
    settings_.connectThemeModeChanged(this, follow);
    if (signedIn()) {
        loadStarted_ = true;
        startLoad();
    }
    applyModel();
}

DevicesScreen::~DevicesScreen() = default;

bool DevicesScreen::event(QEvent* event)
{
    if (refresh_ && event->type() == themeChangeEventType())
        refresh_->request();
    return QWidget::event(event);
}

DevicesApiClient& DevicesScreen::api()
{
    if (!api_)
        api_ = clientFor(controller_);
    return *api_;
}

bool DevicesScreen::signedIn() const
{
    return account_.accountEmail().has_value();
}

const QList<VpnDevice>* DevicesScreen::shownSeats() const
{
    if (!seats_ || seats_->disabled || seats_->devices.isEmpty())
        return nullptr;
    return &seats_->devices;
}

void DevicesScreen::startLoad()
{
    startDetached(load(), screen_.logSink(), QStringLiteral("devices load"));
}

QCoro::Task<> DevicesScreen::load()
{
    if (loading_) {
        // Asked while one runs (the reload after an unlink): once more after it.
        reloadWanted_ = true;
        co_return;
    }
    QPointer<DevicesScreen> self(this);
    do {
        reloadWanted_ = false;
        loading_ = true;
        appsFailed_ = false;
        refresh_->request();
        const QString token = account_.clientToken().value_or(QString());
        DevicesApiClient& client = api();
        // Both requests start before either is awaited.
        QCoro::Task<std::optional<AppDevicesResponse>> apps = quietApps(client.appDevices(token));
        QCoro::Task<std::optional<VpnDevicesResponse>> seats = quietSeats(client.vpnDevices(token));
        const std::optional<AppDevicesResponse> appsAnswer = co_await std::move(apps);
        const std::optional<VpnDevicesResponse> seatsAnswer = co_await std::move(seats);
        if (!self)
            co_return;
        if (appsAnswer)
            apps_ = appsAnswer;
        if (seatsAnswer)
            seats_ = seatsAnswer;
        ++loads_;
        // Each flag follows its own list, so a later load that brings the list clears it.
        appsFailed_ = !apps_.has_value();
        seatsFailed_ = !seats_.has_value();
        loading_ = false;
        refresh_->request();
    } while (reloadWanted_);
}

void DevicesScreen::startFirstLoadWhenSignedIn()
{
    if (!signedIn() || loadStarted_)
        return;
    loadStarted_ = true;
    QPointer<DevicesScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->startLoad();
        },
        Qt::QueuedConnection);
}

void DevicesScreen::applyModel()
{
    startFirstLoadWhenSignedIn();
    const Strings s(settings_.language());
    // Made again only when what it shows changed: a connected session's
    // notifications keep the rows, their buttons and the scroll.
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << account_.account() << signedIn() << loads_ << loading_ << appsFailed_
           << seatsFailed_ << unlinking_ << int(connection_.connectionState());
    if (!built_.renew(inputs) && body_)
        return;
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = page(s);
    column_->layout()->addWidget(body_);
}

QWidget* DevicesScreen::page(const Strings& s)
{
    QList<QWidget*> parts;
    const std::optional<AccountInfo>& account = account_.account();
    G2Heading::Options heading;
    if (account && account->deviceLimit)
        heading.lead = s.fill(QStringLiteral("g2_devices_lead"), QStringLiteral("devices"),
                              s.devicesLabel(*account->deviceLimit));
    heading.titleKey = QStringLiteral("devices_title");
    if (account && account->deviceLimit && account->devicesUsed) {
        const bool over = *account->devicesUsed > *account->deviceLimit;
        auto* pill = new G2Pill(s.fillAll(QStringLiteral("g2_devices_used"), {{QStringLiteral("n"), *account->devicesUsed},
                                                                              {QStringLiteral("m"), *account->deviceLimit}}),
                                std::nullopt, over ? G2Tone::warn : G2Tone::neutral);
        pill->setObjectName(QStringLiteral("devices_used_pill"));
        // The heading is a centred column: the pill stands centred under the lead.
        heading.below << new CentredWrap({pill}, 8, 8);
    }
    parts << new G2Heading(s.get(QStringLiteral("devices_title")),
                           new G2Glyph(G2DeviceIcon::glyphOf(G2Device::pc), 56, G2Tone::accent), heading);

    if (!signedIn()) {
        auto* hint = new G2Fine(s.get(QStringLiteral("devices_sign_in_hint")));
        hint->setObjectName(QStringLiteral("devices_sign_in_hint"));
        parts << hint;
        parts << centredUpTo(new G2PrimaryButton(s.get(QStringLiteral("auth_sign_in")),
                                                 [this] {
                                                     startDetached(openAuth(), screen_.logSink(),
                                                                   QStringLiteral("devices sign-in"));
                                                 },
                                                 QStringLiteral("devices_sign_in")),
                             344, this);
    } else if (!apps_ && !appsFailed_) {
        auto* spinner = new KitButton(KitButtonKind::text, QString(), nullptr);
        spinner->setBusy(true);
        spinner->setObjectName(QStringLiteral("devices_loading"));
        parts << spinner;
    } else {
        if (!apps_)
            parts << failure(s, QStringLiteral("devices_load_failed"), s.get(QStringLiteral("devices_load_failed")));
        else if (seatsFailed_)
            parts << failure(s, QStringLiteral("devices_seats_failed"), s.get(QStringLiteral("g2_seats_load_failed")));
        const QList<VpnDevice>* seats = shownSeats();
        const bool anyEntries = !joinDevices(shownInstalls(), seats ? *seats : QList<VpnDevice>()).isEmpty();
        if (apps_ || anyEntries)
            parts << listCard(s);
    }
    if (signedIn() && shownSeats()) {
        auto* hint = new G2Fine(s.get(QStringLiteral("g2_devices_slots_hint")));
        hint->setObjectName(QStringLiteral("devices_slots_hint"));
        parts << hint;
    }
    return stack(parts, 16, this);
}

QList<AppDevice> DevicesScreen::shownInstalls() const
{
    return seenFromThisDevice(apps_ ? apps_->devices : QList<AppDevice>(), connection_.connectionState());
}

QWidget* DevicesScreen::failure(const Strings& s, const QString& key, const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KitGlyph(kWarnGlyph, 20, StatusColors::of(this).warn));
    auto* label = new TextLabel(text, mutedSmall(this));
    layout->addWidget(label, 1);
    auto* retry = new KitButton(KitButtonKind::text, s.get(QStringLiteral("update_action_retry")),
                                loading_ ? std::function<void()>() : std::function<void()>([this] { startLoad(); }));
    retry->setObjectName(QStringLiteral("devices_retry"));
    layout->addWidget(retry);
    auto* card = new G2Card(row, QMarginsF(16, 12, 16, 12));
    card->setObjectName(key);
    return card;
}

QWidget* DevicesScreen::listCard(const Strings& s)
{
    const QList<VpnDevice>* seats = shownSeats();
    const QList<AppDevice> installs = shownInstalls();
    const QList<DeviceEntry> entries = joinDevices(installs, seats ? *seats : QList<VpnDevice>());
    const bool anyInstallNamesSeat =
        seats && std::any_of(installs.begin(), installs.end(), [](const AppDevice& a) { return a.vpnDeviceId.has_value(); });

    QList<QWidget*> rows;
    QWidget* trailing = nullptr;
    if (seats && seats->size() >= 2) {
        auto* all = new KitButton(KitButtonKind::text, s.get(QStringLiteral("vpn_devices_unlink_all")),
                                  unlinking_ ? std::function<void()>() : std::function<void()>([this] {
                                      startDetached(unlinkAll(), screen_.logSink(), QStringLiteral("unlink all"));
                                  }));
        ButtonStyle style;
        style.foreground = StatusColors::of(this).error;
        all->setOwnStyle(style);
        all->setObjectName(QStringLiteral("devices_unlink_all"));
        trailing = all;
    }
    rows << new G2Caption(s.get(QStringLiteral("g2_devices_all")), trailing);
    if (entries.isEmpty()) {
        auto* empty = new TextLabel(s.get(QStringLiteral("devices_empty")), mutedSmall(this));
        empty->setObjectName(QStringLiteral("devices_empty"));
        rows << empty;
    }
    QSet<QString> usedKeys;
    for (int i = 0; i < entries.size(); ++i) {
        const DeviceEntry& entry = entries[i];
        QString key = QStringLiteral("device_row_") + (entry.app ? entry.app->publicId : entry.seat->publicId);
        if (usedKeys.contains(key))
            key += QStringLiteral("_") + QString::number(i);
        usedKeys.insert(key);
        const bool known = seatKnownFor(entry, anyInstallNamesSeat);
        DeviceRow::Input input{entry, s, seats != nullptr, known, false, unlinking_.has_value(), {}, {}};
        if (entry.seat) {
            input.busy = unlinking_ == entry.seat->publicId;
            if (!unlinking_)
                input.onUnlink = [this, id = entry.seat->publicId] { unlink(id); };
        }
        input.onTap = [this, entry, known] { showDetail(entry, known); };
        auto* row = new DeviceRow(std::move(input));
        row->setObjectName(key);
        if (i > 0)
            rows << new RowLine;
        rows << row;
    }
    auto* card = new G2Card(stack(rows, 0, this), QMarginsF(16, 12, 16, 12));
    card->setObjectName(QStringLiteral("devices_list_card"));
    return card;
}

void DevicesScreen::showDetail(DeviceEntry entry, bool seatKnown)
{
    startDetached(showDetailTask(std::move(entry), seatKnown), screen_.logSink(), QStringLiteral("device detail"));
}

G3Dialog* DevicesScreen::detailDialog(const DeviceEntry& entry, bool seatKnown)
{
    const Strings s(settings_.language());
    const bool compact = window() && window()->height() / std::max(px(this, 1), 0.01) < 760;
    const bool online = entry.app && entry.app->appOnline;
    const double pad = compact ? 8 : 12;

    QList<QWidget*> facts;
    auto fact = [&](const QString& label, const QString& value, const QString& key, std::optional<QColor> color = {}) {
        auto* row = new QWidget;
        row->setObjectName(key);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(ipx(this, 16), ipx(this, pad), ipx(this, 16), ipx(this, pad));
        // The label stands level with its value, which is set in a larger size.
        layout->addWidget(new TextLabel(label, mutedSmall(this)), 0, Qt::AlignVCenter);
        TextStyle valueStyle = AppTheme::of(this).text.bodyMedium;
        if (color) {
            valueStyle.color = *color;
            valueStyle.weight = 600;
        }
        auto* v = new TextLabel(value, valueStyle);
        v->setAlignment(Qt::AlignRight | Qt::AlignTop);
        v->setObjectName(key + QStringLiteral("_value"));
        layout->addWidget(v, 1, Qt::AlignVCenter);
        facts << row;
    };
    if (online)
        fact(s.get(QStringLiteral("g2_device_state")), s.get(QStringLiteral("devices_online")),
             QStringLiteral("device_fact_state"), StatusColors::of(this).success);
    else
        fact(s.get(QStringLiteral("g2_device_state")), deviceLastSeenText(s, entry), QStringLiteral("device_fact_state"));
    if (seatKnown)
        fact(s.get(QStringLiteral("g2_device_seat")),
             s.get(entry.seat ? QStringLiteral("g2_device_seat_yes") : QStringLiteral("g2_device_seat_no")),
             QStringLiteral("device_fact_seat"));
    if (online && entry.app->connectionState) {
        const QString text = connectionText(s, *entry.app->connectionState);
        if (!text.isEmpty())
            fact(s.get(QStringLiteral("g2_device_connection")), text, QStringLiteral("device_fact_connection"));
    }
    if (online && entry.app->connectionState == QStringLiteral("connected") && entry.app->currentSessionDownBytes &&
        entry.app->currentSessionUpBytes) {
        fact(s.get(QStringLiteral("g2_device_session")),
             s.fillAll(QStringLiteral("g2_device_session_value"),
                       {{QStringLiteral("down"), volume(*entry.app->currentSessionDownBytes, s.isRussian())},
                        {QStringLiteral("up"), volume(*entry.app->currentSessionUpBytes, s.isRussian())}}),
             QStringLiteral("device_fact_session"));
    }
    if (online && entry.app->uptimeS && *entry.app->uptimeS > 0)
        fact(s.get(QStringLiteral("g2_device_uptime")), duration(s, *entry.app->uptimeS),
             QStringLiteral("device_fact_uptime"));
    if (const std::optional<QString> v = entry.version())
        fact(s.get(QStringLiteral("g2_device_app")), *v, QStringLiteral("device_fact_version"));
    if (entry.app) {
        QStringList os;
        for (const std::optional<QString>& part : {entry.app->osName, entry.app->osVersion})
            if (const std::optional<QString> text = nonBlank(part))
                os << *text;
        if (!os.isEmpty())
            fact(s.get(QStringLiteral("g2_device_os")), os.join(QStringLiteral(" · ")), QStringLiteral("device_fact_os"));
        if (entry.app->firstSeenAt)
            fact(s.get(QStringLiteral("g2_device_first_seen")), s.plansStamp(*entry.app->firstSeenAt),
                 QStringLiteral("device_fact_first_seen"));
    }

    QList<QWidget*> content;
    if (entry.app && entry.app->isCurrent) {
        auto* pill = new G2Pill(s.get(QStringLiteral("g2_device_this")), std::nullopt, G2Tone::accent);
        content << pill;
    }
    content << G3Card::rows(facts, 16, QStringLiteral("device_detail_facts"));
    auto* inner = stack(content, 12, this);
    auto* scroll = new QScrollArea;
    leaveTabsToContent(scroll);
    scroll->setObjectName(QStringLiteral("device_detail_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(inner);
    // The scroll area fills the widget it is given; the dialog's surface shows through instead.
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);

    auto handle = std::make_shared<QPointer<QDialog>>();
    G3Dialog::Options options;
    options.deviceIcon = new G2DeviceIcon(deviceKindOf(entry), compact ? 40 : 56);
    options.tone = G3Tone::brand;
    options.title = entry.name(s);
    options.titleKey = QStringLiteral("device_detail_title");
    options.content = scroll;
    options.maxWidth = 480;
    options.closeLabel = g3s(s, QStringLiteral("close"));
    options.onClose = [handle] {
        if (*handle)
            (*handle)->done(QDialog::Rejected);
    };
    if (entry.seat) {
        auto* unlinkButton = new KitButton(KitButtonKind::text, s.get(QStringLiteral("vpn_device_unlink")),
                                           unlinking_ ? std::function<void()>() : std::function<void()>([handle] {
                                               if (*handle)
                                                   (*handle)->done(QDialog::Accepted);
                                           }));
        ButtonStyle style;
        style.foreground = AppTheme::of(this).scheme.primary;
        unlinkButton->setOwnStyle(style);
        unlinkButton->setObjectName(QStringLiteral("device_detail_unlink"));
        options.actions << unlinkButton;
        const QString hint = s.get(QStringLiteral("g2_devices_slots_hint"));
        TextStyle footStyle = mutedSmall(this);
        auto* foot = new TextLabel(hint, footStyle);
        foot->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        foot->setMaximumWidth(ipx(this, g3BalancedWidth(this, hint, footStyle, 416)));
        options.footer = foot;
    }
    auto* dialog = new G3Dialog(std::move(options), this);
    dialog->setObjectName(QStringLiteral("device_detail_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    *handle = dialog;
    return dialog;
}

QCoro::Task<> DevicesScreen::showDetailTask(DeviceEntry entry, bool seatKnown)
{
    G3Dialog* dialog = detailDialog(entry, seatKnown);
    QPointer<DevicesScreen> self(this);
    QPointer<QDialog> guard(dialog);
    QCoro::Task<int> waiting = openDialog(guard);
    const int result = co_await std::move(waiting);
    if (result == QDialog::Accepted && entry.seat && self)
        self->unlink(entry.seat->publicId);
}

void DevicesScreen::unlink(QString publicId)
{
    startDetached(unlinkWith(std::move(publicId), false), screen_.logSink(), QStringLiteral("device unlink"));
}

QCoro::Task<> DevicesScreen::unlinkAll()
{
    const Strings s(settings_.language());
    auto handle = std::make_shared<QPointer<QDialog>>();
    auto* cancel = new KitButton(KitButtonKind::text, s.get(QStringLiteral("cancel")), [handle] {
        if (*handle)
            (*handle)->done(QDialog::Rejected);
    });
    cancel->setObjectName(QStringLiteral("devices_unlink_all_cancel"));
    KitButton* confirm = G2Dialog::dangerButton(s.get(QStringLiteral("vpn_devices_unlink_all")), [handle] {
        if (*handle)
            (*handle)->done(QDialog::Accepted);
    });
    auto* body = new TextLabel(s.get(QStringLiteral("g2_unlink_all_body")), AppTheme::of(this).text.bodyMedium);
    auto* dialog = new G2Dialog(kWarnGlyph, G2Tone::danger, s.get(QStringLiteral("vpn_unlink_all_title")), body,
                                {cancel, confirm}, this);
    dialog->setObjectName(QStringLiteral("devices_unlink_all_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    *handle = dialog;
    QPointer<DevicesScreen> self(this);
    QPointer<QDialog> guard(dialog);
    QCoro::Task<int> waiting = openDialog(guard);
    const int result = co_await std::move(waiting);
    if (result != QDialog::Accepted || !self)
        co_return;
    QCoro::Task<> unlinking = self->unlinkWith(QStringLiteral("all"), true);
    co_await std::move(unlinking);
}

QCoro::Task<> DevicesScreen::unlinkWith(QString id, bool all)
{
    if (unlinking_)
        co_return;
    unlinking_ = id;
    refresh_->request();
    QPointer<DevicesScreen> self(this);
    const QString token = account_.clientToken().value_or(QString());
    bool ok = true;
    try {
        DevicesApiClient& client = api();
        QCoro::Task<> call = all ? client.unlinkAllVpnDevices(token) : client.unlinkVpnDevice(token, id);
        co_await std::move(call);
    } catch (...) {
        ok = false;
    }
    if (!self)
        co_return;
    unlinking_.reset();
    refresh_->request();
    if (!ok) {
        showSnackBar(this, Strings(settings_.language()).get(QStringLiteral("trial_err_network")),
                     QStringLiteral("devices_unlink_failed"));
        co_return;
    }
    // The account's count of used places changed with the list: the heading's
    // pill, the home card and the profile read it from the account.
    startDetached(account_.refreshAccount(), screen_.logSink(), QStringLiteral("devices account refresh"));
    DeviceListNews::instance().tell(controllerObject(controller_));
    QCoro::Task<> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<> DevicesScreen::openAuth()
{
    RouteStack* stack = routeStackOf(this);
    if (!stack)
        co_return;
    QPointer<QWidget> page(new AuthScreen(controller_, AuthEntry::login));
    stack->push(page);
    QCoro::Task<> closing = pageClosed(page);
    co_await std::move(closing);
}
