#include "ui/screens/profile_screen.h"

#include "core/devices_api.h"
#include "core/platform_ports.h"
#include "platform/mac/mac_device_info.h"
#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/format.h"
#include "ui/g1/g1_profile_view.h"
#include "ui/icons.h"
#include "ui/screens/billing_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/payments_screen.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/widgets/layout.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/traffic_left.h"
#include "ui/strings.h"
#include "ui/ui_scale.h"
#include "ui/widgets/message_host.h"
#include "ui/state/account_key.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/traffic_left_bar.h"

#include <QRegularExpression>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr IconGlyph kUserGlyph = Lucide::circleUserRound;
constexpr IconGlyph kPaymentsGlyph = Lucide::creditCard;
// The subscription's own mark, the plans entry's: the page's header has the user glyph.
constexpr IconGlyph kSubscriptionGlyph = Lucide::gem;
constexpr IconGlyph kRefreshGlyph = Lucide::refreshCw;
constexpr IconGlyph kCopyGlyph = Lucide::copy;
constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kArrowGlyph = Lucide::chevronRight;
constexpr IconGlyph kDevicesGlyph = Lucide::monitorSmartphone;
constexpr IconGlyph kPhoneGlyph = Lucide::smartphone;
constexpr IconGlyph kTvGlyph = Lucide::tv;
constexpr IconGlyph kComputerGlyph = Lucide::laptop;

// A byte count in the UI language's units ("705 Б", "1,4 КБ" in Russian),
// by the steps of formatBytes.
QString formatBytesIn(qint64 bytes, bool russian)
{
    if (!russian)
        return formatBytes(bytes);
    const auto comma = [](QString text) { return text.replace(QLatin1Char('.'), QLatin1Char(',')); };
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1'048'576)
        return comma(fixedDecimals(bytes / 1024.0, 1)) + QStringLiteral(" КБ");
    if (bytes > 1'073'741'823)
        return comma(fixedDecimals(bytes / 1'073'741'824.0, 2)) + QStringLiteral(" ГБ");
    return comma(fixedDecimals(bytes / 1'048'576.0, 1)) + QStringLiteral(" МБ");
}

// Tool tips on the page wait this long under a resting pointer.
constexpr Millis kTipDelay{400};

TextStyle muted(const QWidget* context, TextStyle base)
{
    base.color = DesignVariants::muted(AppTheme::of(context));
    return base;
}

QWidget* box(QBoxLayout* layout, QList<QWidget*> children, double spacing, const QWidget* context)
{
    auto* w = new QWidget;
    w->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(context, spacing));
    for (QWidget* child : children)
        layout->addWidget(child);
    return w;
}

KitButton* iconButton(IconGlyph glyph, const QString& tooltip, std::function<void()> run, const QString& key)
{
    auto* button = new KitButton(KitButtonKind::text, QString(), std::move(run));
    button->setGlyph(glyph, 18);
    button->setToolTip(tooltip);
    button->setMinimumLogical({36, 36});
    button->setPaddingH(6);
    button->setObjectName(key);
    return button;
}

// A 44 px circle with the e-mail's first letter, or a user glyph.
class AccountAvatar : public QWidget {
public:
    explicit AccountAvatar(const QString& email, QWidget* parent = nullptr) : QWidget(parent)
    {
        const QString trimmed = email.trimmed();
        if (!trimmed.isEmpty())
            letter_ = trimmed.left(1).toUpper();
        setFixedSize(ipx(this, 44), ipx(this, 44));
        setObjectName(QStringLiteral("profile_avatar"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawEllipse(rect());
        if (letter_.isEmpty()) {
            paintIcon(p, QRectF(rect()).adjusted(width() * 0.28, height() * 0.28, -width() * 0.28, -height() * 0.28),
                      kUserGlyph, theme.scheme.onPrimary);
            return;
        }
        p.setPen(theme.scheme.onPrimary);
        p.setFont(DesignVariants::figureStyle(18, theme.scheme.onPrimary).font(UiScaleBox::scaleOf(this)));
        p.drawText(rect(), Qt::AlignCenter, letter_);
    }

private:
    QString letter_;
};

// One device of the devices tile: a badge (with the online dot), the name and the state line.
class DeviceChip : public QWidget {
public:
    DeviceChip(const DeviceEntry& entry, const Strings& s, QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("profile_device_chip"));
        online_ = entry.app && entry.app->appOnline;
        switch (deviceKindOf(entry)) {
        case G2Device::iphone:
        case G2Device::android:
            glyph_ = kPhoneGlyph;
            break;
        case G2Device::tv:
            glyph_ = kTvGlyph;
            break;
        default:
            glyph_ = kComputerGlyph;
            break;
        }
        const AppThemeData& theme = AppTheme::of(this);
        const StatusColors& status = StatusColors::of(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(ipx(this, 10));
        row->addSpacing(ipx(this, 36));
        TextStyle nameStyle = theme.text.bodyMedium;
        nameStyle.weight = 600;
        auto* name = new TextLabel(entry.name(s), nameStyle);
        name->setMaxLines(1);
        QString state;
        if (entry.app && entry.app->isCurrent)
            state = s.get(QStringLiteral("g2_device_this")) + QStringLiteral(" · ");
        TextStyle stateStyle = muted(this, theme.text.bodySmall);
        if (online_) {
            state += s.get(QStringLiteral("devices_online"));
            stateStyle.color = status.success;
        } else if (const std::optional<QDateTime> seen = entry.lastSeen()) {
            state += s.fill(QStringLiteral("device_last_seen"), QStringLiteral("date"), s.plansStamp(*seen));
        } else {
            state += s.get(QStringLiteral("devices_offline_short"));
        }
        auto* stateLabel = new TextLabel(state, stateStyle);
        stateLabel->setMaxLines(1);
        stateLabel->setObjectName(QStringLiteral("profile_device_state"));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(ipx(this, 2));
        texts->addWidget(name);
        texts->addWidget(stateLabel);
        row->addLayout(texts, 1);
        if (const std::optional<QString> version = entry.version()) {
            setToolTip(QStringLiteral("Tarnwick ") + *version);
            new DelayedTooltip(this, kTipDelay, motionTimers(this));
        }
        if (online_)
            dotColor_ = status.success;
    }
    // The online dot's colour; invalid when the device is not online.
    QColor dotColor() const { return dotColor_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = UiScaleBox::px(this, 1);
        const QRectF badge(0, (height() - 36 * s) / 2, 36 * s, 36 * s);
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::neutralSurface(theme.brightness));
        p.drawRoundedRect(badge, 10 * s, 10 * s);
        paintIcon(p, badge.adjusted(8 * s, 8 * s, -8 * s, -8 * s), glyph_, theme.scheme.onSurface);
        if (online_) {
            const QRectF dot(badge.right() - 10 * s, badge.top() - 2 * s, 12 * s, 12 * s);
            p.setBrush(DesignVariants::cardColor(theme));
            p.drawEllipse(dot.adjusted(-2 * s, -2 * s, 2 * s, 2 * s));
            p.setBrush(dotColor_);
            p.drawEllipse(dot);
        }
    }

private:
    IconGlyph glyph_ = kComputerGlyph;
    bool online_ = false;
    QColor dotColor_;
};

}  // namespace

ProfileScreen::ProfileScreen(AppController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      account_(facadeOf<AccountFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      connection_(facadeOf<ConnectionFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller))
{
    setObjectName(QStringLiteral("ProfileScreen"));
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connectChanged(controller_, this, [this] { refresh_->request(); });
    // The session's byte counts are the only traffic figures here: set in place.
    connectTrafficChanged(controller_, this, [this] {
        if (onScreen(this))
            showSessionLine(Strings(settings_.language()));
        else
            refresh_->request();
    });
    // A seat unlinked on the devices page: this tile lists the account's devices too.
    connect(&DeviceListNews::instance(), &DeviceListNews::changed, this, [this](QObject* c) {
        if (c == controllerObject(controller_) && devicesKey_)
            startDetached(loadDevices(), screen_.logSink(), QStringLiteral("profile devices"));
    });
    applyModel();
}

ProfileScreen::~ProfileScreen() = default;

bool ProfileScreen::showsTiles() const
{
    const std::optional<AccountInfo>& account = account_.account();
    const std::optional<QString>& email = account_.accountEmail();
    return account && (account->status == AccountStatus::trial || account->status == AccountStatus::active) &&
           email && !email->isEmpty();
}

void ProfileScreen::applyModel()
{
    syncDevices();
    const Strings s(settings_.language());
    // The page is made again only when something it shows changed (the
    // session's byte counts are set on their line in place), so a connected
    // session's notifications keep its buttons, tooltips and scroll.
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << showsTiles() << account_.account() << account_.accountEmail()
           << account_.accountEmailVerified() << account_.signedOutBarrier()
           << account_.clientToken().has_value() << account_.signInNotice() << account_.wasTrialAccount()
           << services_.macDeviceInfo().name << refreshing_ << appsFailed_ << devicesLoads_ << apps_.has_value()
           << int(connection_.connectionState());
    if (face_ && !built_.renew(inputs)) {
        showSessionLine(s);
        return;
    }
    if (!face_)
        built_.renew(inputs);
    if (face_) {
        face_->hide();
        face_->deleteLater();
    }
    face_ = showsTiles() ? tilePage(s) : basicView(s);
    layout()->addWidget(face_);
}

// ---- devices --------------------------------------------------------------------------------

void ProfileScreen::syncDevices()
{
    const std::optional<QString>& email = account_.accountEmail();
    if (email) {
        const QString key = *email + QLatin1Char('|') + account_.clientToken().value_or(QString());
        if (key != devicesKey_) {
            devicesKey_ = key;
            startDetached(loadDevices(), screen_.logSink(), QStringLiteral("profile devices"));
        }
        return;
    }
    if (devicesKey_) {
        devicesKey_.reset();
        apps_.reset();
        seats_.reset();
        appsFailed_ = false;
    }
}

QCoro::Task<> ProfileScreen::loadDevices()
{
    if (loadingDevices_)
        co_return;
    QPointer<ProfileScreen> self(this);
    for (;;) {
        loadingDevices_ = true;
        appsFailed_ = false;
        const std::optional<QString> key = devicesKey_;
        const QString token = account_.clientToken().value_or(QString());
        if (!devicesApi_)
            devicesApi_ = DevicesScreen::clientFor(controller_);
        QCoro::Task<std::optional<VpnDevicesResponse>> seats = quietSeats(devicesApi_->vpnDevices(token));
        QCoro::Task<std::optional<AppDevicesResponse>> apps = quietApps(devicesApi_->appDevices(token));
        const std::optional<AppDevicesResponse> appsAnswer = co_await std::move(apps);
        const std::optional<VpnDevicesResponse> seatsAnswer = co_await std::move(seats);
        if (!self)
            co_return;
        loadingDevices_ = false;
        if (devicesKey_ != key) {
            // Another account, a new token or a sign-out came meanwhile: these
            // lists are not this key's. Drop them and load for the current one.
            if (!devicesKey_)
                break;
            continue;
        }
        ++devicesLoads_;
        if (seatsAnswer)
            seats_ = seatsAnswer;
        if (appsAnswer)
            apps_ = appsAnswer;
        else
            appsFailed_ = !apps_.has_value();
        break;
    }
    refresh_->request();
}

QWidget* ProfileScreen::devicesTile(double width)
{
    const Strings s(settings_.language());
    const AppThemeData& theme = AppTheme::of(this);
    const QList<VpnDevice> seats = seats_ && !seats_->disabled ? seats_->devices : QList<VpnDevice>();
    const QList<DeviceEntry> entries =
        apps_ ? joinDevices(seenFromThisDevice(apps_->devices, connection_.connectionState()), seats)
              : QList<DeviceEntry>();
    const int count = entries.size();
    const int online = std::count_if(entries.begin(), entries.end(),
                                     [](const DeviceEntry& e) { return e.app && e.app->appOnline; });
    const int columns = count == 0 ? 1 : std::clamp(int(std::floor((width - 48 + 12) / 208)), 1, 4);
    const int chipWidth = int(std::floor((width - 48 - (columns - 1) * 12) / columns));

    QList<QWidget*> parts;
    QWidget* summary = nullptr;
    if (count > 0) {
        auto* label = new TextLabel(s.fillAll(QStringLiteral("bento_devices_online_of"),
                                              {{QStringLiteral("n"), online}, {QStringLiteral("m"), count}}),
                                    muted(this, theme.text.bodySmall));
        label->setObjectName(QStringLiteral("profile_devices_summary"));
        summary = label;
    }
    auto* head = new BentoLabel(kDevicesGlyph, s.get(QStringLiteral("devices_title")), summary);
    auto* headTap = new BentoTile(head, {QMarginsF(0, 0, 0, 0), false, [this] { openDevices(); },
                                         QStringLiteral("profile_devices_open")});
    parts << headTap;
    if (!apps_ && appsFailed_) {
        auto* failed = new TextLabel(s.get(QStringLiteral("devices_load_failed")), muted(this, theme.text.bodySmall));
        failed->setObjectName(QStringLiteral("profile_devices_failed"));
        auto* retry = new KitButton(KitButtonKind::text, s.get(QStringLiteral("update_action_retry")), [this] {
            startDetached(loadDevices(), screen_.logSink(), QStringLiteral("profile devices"));
            refresh_->request();
        });
        retry->setObjectName(QStringLiteral("profile_devices_retry"));
        parts << box(new QHBoxLayout, {failed, retry}, 8, this);
    } else if (!apps_) {
        auto* spinner = new KitButton(KitButtonKind::text, QString(), nullptr);
        spinner->setBusy(true);
        spinner->setObjectName(QStringLiteral("profile_devices_loading"));
        parts << spinner;
    } else if (entries.isEmpty()) {
        auto* empty = new TextLabel(s.get(QStringLiteral("devices_empty")), muted(this, theme.text.bodySmall));
        empty->setObjectName(QStringLiteral("profile_devices_empty"));
        parts << empty;
    } else {
        QList<QWidget*> chips;
        for (int i = 0; i < std::min<int>(columns, count); ++i) {
            auto* chip = new DeviceChip(entries[i], s);
            chip->setFixedWidth(ipx(this, chipWidth));
            chips << chip;
        }
        auto* row = box(new QHBoxLayout, chips, 12, this);
        static_cast<QHBoxLayout*>(row->layout())->addStretch();
        parts << row;
    }
    if (count > 0) {
        const QString label = count > std::min(columns, count)
                                  ? s.fill(QStringLiteral("bento_devices_all"), QStringLiteral("n"), count)
                                  : s.get(QStringLiteral("bento_devices_manage"));
        auto* all = new BentoLinkRow(label, [this] { openDevices(); });
        all->setObjectName(QStringLiteral("profile_devices_all"));
        parts << all;
    }
    auto* tile = new BentoTile(box(new QVBoxLayout, parts, 12, this), {});
    tile->setObjectName(QStringLiteral("profile_devices_tile"));
    return tile;
}

// ---- the tile page ----------------------------------------------------------------------------

QString ProfileScreen::subscriptionValue(const Strings& s) const
{
    const AccountInfo& account = *account_.account();
    const std::optional<QString> date = account.expiry ? std::optional(s.date(*account.expiry)) : std::nullopt;
    if (account.status == AccountStatus::trial) {
        if (!date)
            return s.get(QStringLiteral("account_status_trial"));
        return s.fill(QStringLiteral("profile_sub_row_trial"), QStringLiteral("date"), *date);
    }
    // The server names plans in Russian: an English sentence does not take a
    // Cyrillic name, it says the subscription is active instead.
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    const bool fits = account.planTitle && !account.planTitle->isEmpty() &&
                      !(settings_.language() == AppLanguage::en && account.planTitle->contains(cyrillic));
    const QString plan = fits ? *account.planTitle : s.get(QStringLiteral("account_status_active"));
    if (!date)
        return plan;
    return s.fillAll(QStringLiteral("profile_sub_row_paid"), {{QStringLiteral("plan"), plan}, {QStringLiteral("date"), *date}});
}

QWidget* ProfileScreen::identityTile(const Strings& s, double width)
{
    const AppThemeData& theme = AppTheme::of(this);
    const StatusColors& status = StatusColors::of(this);
    const QString email = account_.accountEmail().value_or(QString());
    auto* title = new TextLabel(email, theme.text.titleMedium);
    title->setMaxLines(1);
    title->setObjectName(QStringLiteral("profile_email"));
    QList<QWidget*> verifiedParts;
    if (account_.accountEmailVerified()) {
        verifiedParts << new KitGlyph(kCheckGlyph, 16, status.success);
        auto* label = new TextLabel(s.get(QStringLiteral("account_email_verified")), muted(this, theme.text.bodySmall));
        label->setObjectName(QStringLiteral("profile_email_verified"));
        verifiedParts << label;
    } else {
        TextStyle warn = theme.text.bodySmall;
        warn.color = status.warn;
        auto* label = new TextLabel(s.get(QStringLiteral("auth_email_unverified")), warn);
        label->setObjectName(QStringLiteral("profile_email_unverified"));
        // Wraps between words, never inside one.
        int longestWord = 0;
        for (const QString& word : label->text().split(u' ', Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, TextLabel(word, warn).sizeHint().width() + 1);
        label->setMinimumWidth(longestWord);
        auto* enter = new KitButton(KitButtonKind::text, s.get(QStringLiteral("auth_enter_code_cta")), [this] {
            startDetached(openAuth(AuthEntry::verifyCode), screen_.logSink(), QStringLiteral("profile code"));
        });
        enter->setObjectName(QStringLiteral("profile_enter_code"));
        // Compact, and never cut: the warning beside it wraps instead.
        enter->setPaddingH(4);
        enter->setMinimumLogical(QSizeF(0, 24));
        enter->setSizePolicy(QSizePolicy::Fixed, enter->sizePolicy().verticalPolicy());
        // The link's label stands on the warning's first line: whichever of
        // the two is lower gets the half of the difference above it (the
        // warning draws from its top, the button centres its label).
        const double lift = (enter->sizeHint().height() - label->lineHeight()) / 2;
        auto* warning = box(new QVBoxLayout, {}, 0, this);
        warning->layout()->addItem(new QSpacerItem(0, std::max(0, int(std::lround(lift))), QSizePolicy::Minimum,
                                                   QSizePolicy::Fixed));
        warning->layout()->addWidget(label);
        auto* link = box(new QVBoxLayout, {}, 0, this);
        link->layout()->addItem(new QSpacerItem(0, std::max(0, int(std::lround(-lift))), QSizePolicy::Minimum,
                                                QSizePolicy::Fixed));
        link->layout()->addWidget(enter);
        static_cast<QVBoxLayout*>(link->layout())->addStretch(1);
        link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        verifiedParts << warning << link;
    }
    auto* verifiedRow = box(new QHBoxLayout, verifiedParts, 6, this);
    static_cast<QHBoxLayout*>(verifiedRow->layout())->addStretch();
    auto* texts = box(new QVBoxLayout, {title, verifiedRow}, 2, this);
    auto* who = box(new QHBoxLayout, {new AccountAvatar(email), texts}, 12, this);

    const QString code = account_.account() ? account_.account()->supportCode() : QString();
    TextStyle codeStyle = theme.text.bodyMedium;
    codeStyle.weight = 600;
    codeStyle.letterSpacing = 0.4;
    // Tabular figures: the code is read out and typed digit by digit. One
    // piece, it never wraps.
    auto* codeLabel = new TabularText(code, codeStyle);
    codeLabel->setObjectName(QStringLiteral("profile_support_code"));
    auto* copyButton = iconButton(kCopyGlyph, s.get(QStringLiteral("copy")), [this, code] { copy(code); },
                                  QStringLiteral("profile_copy_code"));
    auto* codeCaption = new TextLabel(s.get(QStringLiteral("device_support_code")), muted(this, theme.text.bodySmall));
    codeCaption->setObjectName(QStringLiteral("profile_support_code_label"));
    // At its own width on one line, whatever scale the page draws at.
    codeCaption->setMaxLines(1);
    codeCaption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* codeRow = new QHBoxLayout;
    auto* codeGroup = box(codeRow, {}, 8, this);
    // The caption, the code and the copy button stand on one middle line.
    for (QWidget* part : std::initializer_list<QWidget*>{codeCaption, codeLabel, copyButton})
        codeRow->addWidget(part, 0, Qt::AlignVCenter);
    // On its own line the group keeps together at its start.
    codeRow->addStretch();
    codeGroup->setToolTip(s.get(QStringLiteral("device_support_code_hint")));
    new DelayedTooltip(codeGroup, kTipDelay, motionTimers(codeGroup));
    auto* signOutButton =
        new KitButton(KitButtonKind::text, s.get(QStringLiteral("auth_sign_out")), [this] { signOut(); });
    signOutButton->setObjectName(QStringLiteral("profile_sign_out"));
    // Its whole label at every width: the address beside it gives way (it
    // ends in an ellipsis), never the words of the action.
    signOutButton->setSizePolicy(QSizePolicy::Fixed, signOutButton->sizePolicy().verticalPolicy());

    QWidget* body;
    if (width >= 720) {
        auto* row = new QHBoxLayout;
        body = box(row, {}, 16, this);
        row->addWidget(who, 1);
        row->addWidget(codeGroup);
        row->addWidget(signOutButton);
    } else {
        auto* top = new QHBoxLayout;
        auto* topRow = box(top, {}, 12, this);
        top->addWidget(who, 1);
        top->addWidget(signOutButton);
        body = box(new QVBoxLayout, {topRow, codeGroup}, 12, this);
    }
    auto* tile = new BentoTile(body, {});
    tile->setObjectName(QStringLiteral("profile_account_tile"));
    return tile;
}

QWidget* ProfileScreen::subscriptionTile(const Strings& s)
{
    const AccountInfo& account = *account_.account();
    const AppThemeData& theme = AppTheme::of(this);
    QList<QWidget*> parts;
    // On the accent gradient every mark is light, the arrow as the words.
    auto* arrow = new KitGlyph(kArrowGlyph, 16, QColor(0xE0FFFFFFu));
    parts << new BentoLabel(kSubscriptionGlyph, s.get(QStringLiteral("profile_section_subscription")), arrow, true);
    // The tile is the highlighted one (the accent gradient in either theme): its words are light.
    TextStyle valueStyle = account.daysLeft > 0 ? theme.text.bodyMedium : theme.text.titleMedium;
    valueStyle.color = QColor(0xF2FFFFFFu);
    auto* value = new TextLabel(subscriptionValue(s), valueStyle);
    value->setObjectName(QStringLiteral("profile_link_value"));
    value->setMaxLines(account.daysLeft > 0 ? 2 : 3);
    if (account.daysLeft > 0) {
        auto* figure = new BentoFigure(QString::number(account.daysLeft), std::nullopt,
                                       QStringLiteral(" ") + s.daysUnit(account.daysLeft), true);
        figure->setObjectName(QStringLiteral("profile_days_figure"));
        parts << figure;
    }
    parts << value;
    const QString button =
        account.status == AccountStatus::active ? QStringLiteral("renew") : QStringLiteral("choose_plan");
    auto* tile = new BentoTile(box(new QVBoxLayout, parts, 8, this),
                               {QMarginsF(20, 20, 20, 20), true, [this, button] { openPayment(button); },
                                QStringLiteral("profile_sub_row")});
    tile->setObjectName(QStringLiteral("profile_sub_tile"));
    return tile;
}

QWidget* ProfileScreen::trafficTile(const Strings& s)
{
    const AccountInfo& account = *account_.account();
    QList<QWidget*> parts;
    parts << new BentoLabel(kDevicesGlyph, s.get(QStringLiteral("myplan_row_traffic")));
    if (const std::optional<TrafficLeft> left = trafficLeftOf(account_.account())) {
        parts << BentoFigure::fromTemplate(
            s.fill(QStringLiteral("myplan_traffic_left"), QStringLiteral("limit"), left->limitGb),
            left->bytesLeft > 0 ? formatGb(left->bytesLeft) : QStringLiteral("0"));
        auto* bar = new TrafficLeftBar(*left, 6, left->bytesLeft <= 0);
        bar->setObjectName(QStringLiteral("profile_traffic_bar"));
        parts << bar;
        if (account.trafficResetAt) {
            auto* reset = new TextLabel(s.fill(QStringLiteral("bento_traffic_resets"), QStringLiteral("date"),
                                               s.plansStamp(*account.trafficResetAt)),
                                        muted(this, AppTheme::of(this).text.bodySmall));
            reset->setObjectName(QStringLiteral("profile_traffic_reset"));
            parts << reset;
        }
    } else {
        parts << new BentoFigure(QString::number(account.trafficLimitGb.value_or(0)), std::nullopt,
                                 QStringLiteral(" ") + s.get(QStringLiteral("bento_gb_per_month")));
    }
    auto* tile = new BentoTile(box(new QVBoxLayout, parts, 8, this), {});
    tile->setObjectName(QStringLiteral("profile_traffic_tile"));
    return tile;
}

QWidget* ProfileScreen::paymentsTile(const Strings& s, double width)
{
    auto* billing = new BentoLinkRow(s.get(QStringLiteral("myplan_billing_row")), [this] { openBilling(); });
    billing->setObjectName(QStringLiteral("profile_billing_link"));
    auto* payments = new BentoLinkRow(s.get(QStringLiteral("payments_title")), [this] { openPayments(); });
    payments->setObjectName(QStringLiteral("profile_payments_link"));
    QWidget* links = width >= 480 ? box(new QHBoxLayout, {billing, payments}, 12, this)
                                  : box(new QVBoxLayout, {billing, payments}, 4, this);
    auto* tile = new BentoTile(
        box(new QVBoxLayout, {new BentoLabel(kPaymentsGlyph, s.get(QStringLiteral("bento_payments_title"))), links}, 8,
            this),
        {});
    tile->setObjectName(QStringLiteral("profile_payments_tile"));
    return tile;
}

QWidget* ProfileScreen::tilePage(const Strings& s)
{
    const AccountInfo& account = *account_.account();
    auto* refreshButton = iconButton(kRefreshGlyph, s.get(QStringLiteral("refresh")), [this] {
        startDetached(refreshAccount(), screen_.logSink(), QStringLiteral("profile refresh"));
    }, QStringLiteral("profile_refresh"));
    if (refreshing_)
        refreshButton->setBusy(true);
    QList<QWidget*> children{
        new BentoHeader(kUserGlyph, s.get(QStringLiteral("profile_title")), std::nullopt, {refreshButton})};

    const bool traffic = (account.status == AccountStatus::trial || account.status == AccountStatus::active) &&
                         (trafficLeftOf(account_.account()) || account.trafficLimitGb.value_or(0) >= 1);
    std::vector<BentoItem> items;
    items.push_back({4, 2, nullptr, [this, s](double w) { return identityTile(s, w); }});
    items.push_back({traffic ? 2 : 4, traffic ? 1 : 2, subscriptionTile(s), {}});
    if (traffic)
        items.push_back({2, 1, trafficTile(s), {}});
    items.push_back({3, 2, nullptr, [this](double w) { return devicesTile(w); }});
    items.push_back({1, 2, nullptr, [this, s](double w) { return paymentsTile(s, w); }});
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("profile_grid"));
    grid->setLayout(new BentoGrid(std::move(items)));
    children << grid;

    // Always there, shown once the session moved bytes: the counts are set in place.
    auto* line = new TextLabel(QString(), muted(this, AppTheme::of(this).text.bodySmall));
    line->setObjectName(QStringLiteral("profile_session_line"));
    sessionLine_ = line;
    children << line;
    auto* page = new BentoPage(children, QStringLiteral("profile_list"));
    showSessionLine(s);
    return page;
}

void ProfileScreen::showSessionLine(const Strings& s)
{
    if (!sessionLine_)
        return;
    const bool moved = connection_.sessionBytesUp() + connection_.sessionBytesDown() > 0;
    if (moved)
        sessionLine_->setText(s.fillAll(QStringLiteral("profile_session_short"),
                                        {{QStringLiteral("up"), formatBytesIn(connection_.sessionBytesUp(), s.isRussian())},
                                         {QStringLiteral("down"), formatBytesIn(connection_.sessionBytesDown(), s.isRussian())}}));
    sessionLine_->setVisible(moved);
}

QWidget* ProfileScreen::basicView(const Strings& s)
{
    const bool returning = account_.signedOutBarrier() && !account_.clientToken();
    const std::optional<AccountInfo>& account = account_.account();
    G1ProfileView::Inputs in{.strings = s, .account = account, .email = account_.accountEmail()};
    in.emailVerified = account_.accountEmailVerified();
    in.deviceName = services_.macDeviceInfo().name;
#ifdef Q_OS_MACOS
    in.osName = macOsDisplayName(QSysInfo::productVersion());
#else
    // The running system by its own name ("Debian GNU/Linux 12 (bookworm)").
    in.osName = QSysInfo::prettyProductName();
#endif
    in.appDevices = apps_;
    if (in.appDevices)
        in.appDevices->devices = seenFromThisDevice(in.appDevices->devices, connection_.connectionState());
    in.appDevicesFailed = appsFailed_;
    in.refreshing = refreshing_;
    in.signInTitle = s.get(returning ? QStringLiteral("profile_signin_title_back") : QStringLiteral("profile_signin_title"));
    in.signInNotice = returning ? account_.signInNotice() : std::nullopt;
    in.signInLabel = s.get(QStringLiteral("auth_sign_in"));
    in.secondLabel = s.get(returning ? QStringLiteral("auth_forgot") : QStringLiteral("auth_create"));
    in.secondKey = returning ? QStringLiteral("profile_signin_forgot") : QStringLiteral("profile_create_account");
    in.wasTrial = account_.wasTrialAccount();
    auto detached = [this](QCoro::Task<> task) {
        startDetached(std::move(task), screen_.logSink(), QStringLiteral("profile action"));
    };
    in.onSignIn = [this, detached] { detached(openAuth(AuthEntry::login)); };
    in.onSecond = [this, detached, returning] {
        detached(openAuth(returning ? AuthEntry::recover : AuthEntry::register_));
    };
    QString planButton = QStringLiteral("choose_plan");
    if (account && account->status == AccountStatus::active)
        planButton = QStringLiteral("renew");
    else if (account && account->status == AccountStatus::expired)
        planButton = !account->expiry || account_.wasTrialAccount() ? QStringLiteral("choose_plan")
                                                                       : QStringLiteral("renew");
    in.onPlan = [this, planButton] { openPayment(planButton); };
    in.onDevices = [this] { openDevices(); };
    in.onBilling = [this] { openBilling(); };
    in.onPayments = [this] { openPayments(); };
    in.onSignOut = [this] { signOut(); };
    if (account)
        in.onCopyCode = [this, code = account->supportCode()] { copy(code); };
    in.onRefresh = [this, detached] { detached(refreshAccount()); };
    in.onEnterCode = [this, detached] { detached(openAuth(AuthEntry::verifyCode)); };
    in.onSupport = [this] {
        screen_.noteUiClick(QStringLiteral("support_open"), QStringLiteral("profile"));
        signals_.requestSupportTab();
    };
    return new G1ProfileView(std::move(in));
}

// ---- actions ----------------------------------------------------------------------------------

QCoro::Task<> ProfileScreen::refreshAccount()
{
    if (refreshing_)
        co_return;
    refreshing_ = true;
    refresh_->request();
    QPointer<ProfileScreen> self(this);
    QCoro::Task<> refreshing = account_.refreshAccount();
    co_await std::move(refreshing);
    if (!self)
        co_return;
    refreshing_ = false;
    refresh_->request();
}

void ProfileScreen::push(QWidget* page)
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w)) {
            stack->push(page);
            return;
        }
    }
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
}

QCoro::Task<> ProfileScreen::openAuth(AuthEntry entry)
{
    std::optional<QString> email;
    if (entry == AuthEntry::verifyCode)
        email = account_.accountEmail();
    QPointer<QWidget> page(new AuthScreen(controller_, entry, email));
    QPointer<ProfileScreen> self(this);
    push(page);
    QCoro::Task<> closing = pageClosed(page);
    co_await std::move(closing);
    if (!self)
        co_return;
    QCoro::Task<> refreshing = self->refreshAccount();
    co_await std::move(refreshing);
}

void ProfileScreen::openBilling()
{
    QPointer<QWidget> page(new DetailRoute(Strings(settings_.language()).get(QStringLiteral("back")),
                                           new BillingScreen(controller_), this));
    push(page);
    QPointer<ProfileScreen> self(this);
    connect(page, &QObject::destroyed, this, [self] {
        if (self)
            startDetached(self->account_.refreshAccount(), self->screen_.logSink(),
                          QStringLiteral("profile billing"));
    });
}

void ProfileScreen::openPayments()
{
    screen_.noteUiScreen(QStringLiteral("payments_history"));
    push(new DetailRoute(Strings(settings_.language()).get(QStringLiteral("back")), new PaymentsScreen(controller_),
                         this));
}

void ProfileScreen::openDevices()
{
    screen_.noteUiScreen(QStringLiteral("devices"));
    push(new DetailRoute(Strings(settings_.language()).get(QStringLiteral("back")),
                         new DevicesScreen(controller_), this));
}

void ProfileScreen::openPayment(const QString& button)
{
    screen_.noteUiClick(button, QStringLiteral("profile"));
    signals_.requestPlansTab();
}

void ProfileScreen::copy(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    showSnackBar(this, Strings(settings_.language()).get(QStringLiteral("copied")), QStringLiteral("profile_copied"),
                 Millis(2000));
}

void ProfileScreen::signOut()
{
    startDetached(account_.signOut(), screen_.logSink(), QStringLiteral("profile sign-out"));
}
