#include "ui/g1/g1_profile_view.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/screens/my_plan_view.h"
#include "ui/state/traffic_left.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/traffic_left_bar.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr IconGlyph kUserGlyph = Lucide::circleUserRound;
constexpr IconGlyph kComputerGlyph = Lucide::laptop;
constexpr IconGlyph kDevicesGlyph = Lucide::monitorSmartphone;
constexpr IconGlyph kCardGlyph = Lucide::creditCard;
constexpr IconGlyph kReceiptGlyph = Lucide::receipt;
constexpr IconGlyph kAlertGlyph = Lucide::circleAlert;
constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kCopyGlyph = Lucide::copy;
constexpr IconGlyph kRefreshGlyph = Lucide::refreshCw;
constexpr IconGlyph kChevronGlyph = Lucide::chevronRight;

bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

QWidget* vbox(QList<QWidget*> children, double spacing, const QWidget* context, Qt::Alignment align = {})
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ipx(context, spacing));
    for (QWidget* child : children)
        layout->addWidget(child, 0, align);
    return w;
}

KitButton* iconButton(IconGlyph glyph, const QString& tooltip, std::function<void()> run, const QString& key = {})
{
    auto* button = new KitButton(KitButtonKind::text, QString(), std::move(run));
    button->setGlyph(glyph, 18);
    button->setToolTip(tooltip);
    button->setMinimumLogical({36, 36});
    button->setPaddingH(6);
    if (!key.isEmpty())
        button->setObjectName(key);
    return button;
}

// A 64 px circle with the e-mail's first letter, or a user glyph.
class Monogram : public QWidget {
public:
    explicit Monogram(std::optional<QString> email, QWidget* parent = nullptr) : QWidget(parent)
    {
        const QString trimmed = email.value_or(QString()).trimmed();
        if (!trimmed.isEmpty())
            letter_ = trimmed.left(1).toUpper();
        setObjectName(QStringLiteral("g1_profile_monogram"));
        setFixedSize(ipx(this, 64), ipx(this, 64));
    }
    const QString& letter() const { return letter_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::cardColor(theme));
        p.drawEllipse(rect());
        if (letter_.isEmpty()) {
            const QRectF box = QRectF(rect()).adjusted(width() * 0.3, height() * 0.3, -width() * 0.3, -height() * 0.3);
            paintIcon(p, box, kUserGlyph, DesignVariants::muted(theme));
            return;
        }
        p.setFont(DesignVariants::figureStyle(26, theme.scheme.onSurface).font(UiScaleBox::scaleOf(this)));
        p.setPen(theme.scheme.onSurface);
        p.drawText(rect(), Qt::AlignCenter, letter_);
    }

private:
    QString letter_;
};

// A figure's number and its unit on one line, a blank of the unit's font
// apart at the scale the page draws at (a label drops a leading blank).
class NumberAndUnit : public QWidget {
public:
    NumberAndUnit(TextLabel* number, TextLabel* unit) : unit_(unit)
    {
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(0, 0, 0, 0);
        for (TextLabel* part : {number, unit}) {
            part->setMaxLines(1);
            part->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            row_->addWidget(part, 0, Qt::AlignBottom);
        }
        row_->addStretch(1);
        fitSpace();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ParentChange)
            fitSpace();
        QWidget::changeEvent(event);
    }
    void showEvent(QShowEvent*) override { fitSpace(); }

private:
    void fitSpace()
    {
        const int space = int(std::round(QFontMetricsF(unit_->style().font(UiScaleBox::scaleOf(unit_))).horizontalAdvance(QLatin1Char(' '))));
        if (row_->spacing() != space)
            row_->setSpacing(space);
    }

    TextLabel* unit_;
    QHBoxLayout* row_;
};

int heightAt(const QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// The term and traffic figures: side by side (4 : 6, 32 px apart) from 440 px
// of width, stacked 24 px apart below it.
class FigurePair : public QWidget {
public:
    static constexpr double kSideBySide = 440;

    FigurePair(QWidget* first, QWidget* second) : first_(first), second_(second)
    {
        first_->setParent(this);
        second_->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool sideBySideAt(int width) const { return width >= UiScaleBox::px(this, kSideBySide) - 0.5; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override
    {
        const int w = std::max(first_->sizeHint().width(), second_->sizeHint().width());
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    int place(int width, bool apply) const
    {
        if (sideBySideAt(width)) {
            const int gap = ipx(this, 32);
            const int w1 = (width - gap) * 4 / 10;
            const int w2 = width - gap - w1;
            const int h = std::max(heightAt(first_, w1), heightAt(second_, w2));
            if (apply) {
                first_->setGeometry(0, 0, w1, h);
                second_->setGeometry(w1 + gap, 0, w2, h);
            }
            return h;
        }
        const int gap = ipx(this, 24);
        const int h1 = heightAt(first_, width);
        const int h2 = heightAt(second_, width);
        if (apply) {
            first_->setGeometry(0, 0, width, h1);
            second_->setGeometry(0, h1 + gap, width, h2);
        }
        return h1 + gap + h2;
    }

    QWidget* first_;
    QWidget* second_;
};

}  // namespace

G1ProfileAction G1ProfileView::mainAction(const AccountInfo& account, bool wasTrial)
{
    if (account.status == AccountStatus::disabled)
        return G1ProfileAction::support;
    if (account.status == AccountStatus::expired && account.expiry && !wasTrial)
        return G1ProfileAction::renew;
    return G1ProfileAction::choosePlan;
}

bool G1ProfileView::urgent(const AccountInfo& account)
{
    return account.daysLeft <= 3 && (account.status == AccountStatus::trial || account.autoRenew != true);
}

std::optional<QString> G1ProfileView::devicesSubtitle(const Strings& strings,
                                                      const std::optional<AppDevicesResponse>& apps, bool failed)
{
    if (!apps) {
        if (failed)
            return strings.get(QStringLiteral("devices_load_failed"));
        return std::nullopt;
    }
    QStringList names;
    for (bool online : {true, false}) {
        for (const AppDevice& d : apps->devices) {
            if (d.appOnline != online)
                continue;
            const QString os = d.osName.value_or(QString());
            names << (os.isEmpty() ? strings.get(QStringLiteral("device_fallback_name")) : os);
        }
    }
    if (names.isEmpty())
        return g1s(strings, QStringLiteral("g1_devices_none"));
    QString text = names.mid(0, 3).join(QStringLiteral(" · "));
    if (names.size() > 3)
        text += QStringLiteral(" · +") + QString::number(names.size() - 3);
    return text;
}

G1ProfileView::G1ProfileView(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs))
{
    setObjectName(QStringLiteral("G1ProfileView"));
    QWidget* column = (!in_.account || !present(in_.email)) ? withoutEmail() : signedIn();
    column->setObjectName(QStringLiteral("g1_profile"));
    G1Page::Options options;
    options.maxWidth = 640;
    options.top = false;
    options.scrollKey = QStringLiteral("profile_list");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new G1Page(column, options));
}

QWidget* G1ProfileView::withoutEmail()
{
    const Strings& s = in_.strings;
    QList<QWidget*> parts;
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("profile_signin_title");
    heading.top = new Monogram(std::nullopt);
    heading.lines = {in_.signInNotice.value_or(g1s(s, QStringLiteral("g1_signin_body")))};
    parts << new G1Heading(in_.signInTitle, heading);
    auto* signIn = new G1PrimaryButton(in_.signInLabel, in_.onSignIn, 344);
    signIn->setObjectName(QStringLiteral("profile_signin"));
    auto* second = new G1QuietButton(in_.secondLabel, in_.onSecond);
    second->setObjectName(in_.secondKey);
    auto* secondRow = vbox({second}, 0, this, Qt::AlignHCenter);
    parts << vbox({centredUpTo(signIn, 344, this), secondRow}, 8, this);
    if (in_.account)
        parts << subscriptionCard();

    QList<QWidget*> rows;
    const QString deviceName =
        in_.account && !in_.account->deviceName.isEmpty() ? in_.account->deviceName : in_.deviceName;
    const QString osName = in_.account && !in_.account->osName.isEmpty() ? in_.account->osName : in_.osName;
    G1Row::Options thisDevice;
    thisDevice.icon = kComputerGlyph;
    thisDevice.subtitle = deviceName + QStringLiteral(" · ") + osName;
    rows << new G1Row(g1s(s, QStringLiteral("g1_this_device")), thisDevice);
    if (in_.account) {
        G1Row::Options code;
        code.value = in_.account->supportCode();
        code.valueKey = QStringLiteral("profile_support_code");
        code.trailing = iconButton(kCopyGlyph, s.get(QStringLiteral("copy")), in_.onCopyCode,
                                   QStringLiteral("g1_profile_copy_code"));
        rows << new G1Row(s.get(QStringLiteral("device_support_code")), code);
        if (in_.account->status == AccountStatus::active || in_.account->status == AccountStatus::expired) {
            G1Row::Options billing;
            billing.icon = kCardGlyph;
            billing.onTap = in_.onBilling;
            billing.inkKey = QStringLiteral("profile_billing_link");
            rows << new G1Row(s.get(QStringLiteral("myplan_billing_row")), billing);
            G1Row::Options payments;
            payments.icon = kReceiptGlyph;
            payments.onTap = in_.onPayments;
            payments.inkKey = QStringLiteral("profile_payments_link");
            rows << new G1Row(s.get(QStringLiteral("payments_title")), payments);
        }
    }
    QList<QWidget*> divided;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            divided << new G1Divider;
        divided << rows[i];
    }
    auto* card = new G1Card(vbox(divided, 0, this), {});
    card->setObjectName(QStringLiteral("profile_device_tile"));
    parts << card;
    return vbox(parts, 24, this);
}

QWidget* G1ProfileView::signedIn()
{
    const Strings& s = in_.strings;
    const AccountInfo& account = *in_.account;
    QList<QWidget*> parts;
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("g1_profile_email");
    heading.top = new Monogram(in_.email);
    heading.identity = identityLine();
    parts << new G1Heading(*in_.email, heading);
    parts << subscriptionCard();
    if (account.status != AccountStatus::trial && account.status != AccountStatus::active) {
        const G1ProfileAction action = mainAction(account, in_.wasTrial);
        QString label;
        std::function<void()> run = in_.onPlan;
        switch (action) {
        case G1ProfileAction::support:
            label = s.get(QStringLiteral("plan_block_support"));
            run = in_.onSupport;
            break;
        case G1ProfileAction::renew:
            label = s.get(QStringLiteral("renew"));
            break;
        case G1ProfileAction::choosePlan:
            label = s.get(QStringLiteral("choose_plan"));
            break;
        }
        auto* main = new G1PrimaryButton(label, std::move(run), 344);
        main->setObjectName(QStringLiteral("g1_profile_renew"));
        main->setProperty("action", int(action));
        parts << centredUpTo(main, 344, this);
    }
    G1Row::Options billing;
    billing.icon = kCardGlyph;
    billing.onTap = in_.onBilling;
    billing.inkKey = QStringLiteral("profile_billing_link");
    G1Row::Options payments;
    payments.icon = kReceiptGlyph;
    payments.onTap = in_.onPayments;
    payments.inkKey = QStringLiteral("profile_payments_link");
    parts << new G1Card(vbox({devicesRow(), new G1Divider, new G1Row(s.get(QStringLiteral("myplan_billing_row")), billing),
                              new G1Divider, new G1Row(s.get(QStringLiteral("payments_title")), payments)},
                             0, this),
                        {});
    auto* signOut = new G1QuietButton(s.get(QStringLiteral("auth_sign_out")), in_.onSignOut);
    signOut->setObjectName(QStringLiteral("g1_profile_sign_out"));
    parts << vbox({signOut}, 0, this, Qt::AlignHCenter);
    return vbox(parts, 24, this);
}

QWidget* G1ProfileView::identityLine()
{
    const Strings& s = in_.strings;
    const StatusColors& status = StatusColors::of(this);
    const AppThemeData& theme = AppTheme::of(this);
    QList<QWidget*> parts;
    TextStyle small = theme.text.bodySmall;
    if (in_.emailVerified) {
        parts << new KitGlyph(kCheckGlyph, 16, status.success);
        small.color = status.success;
        auto* label = new TextLabel(s.get(QStringLiteral("account_email_verified")), small);
        label->setObjectName(QStringLiteral("g1_profile_verified"));
        parts << label;
    } else {
        small.color = status.warn;
        auto* label = new TextLabel(s.get(QStringLiteral("auth_email_unverified")), small);
        label->setObjectName(QStringLiteral("g1_profile_unverified"));
        parts << label;
        auto* enter = new G1QuietButton(s.get(QStringLiteral("auth_enter_code_cta")), in_.onEnterCode);
        enter->setObjectName(QStringLiteral("g1_profile_enter_code"));
        parts << enter;
    }
    TextStyle muted = theme.text.bodySmall;
    muted.color = DesignVariants::muted(theme);
    parts << new TextLabel(QStringLiteral("·"), muted);
    const QString code = in_.account ? in_.account->supportCode() : QString();
    // The code in tabular figures, read out digit by digit; its hint waits 400 ms.
    auto* codeLabel = new TabularText(g1s(s, QStringLiteral("g1_support_code"), {{QStringLiteral("code"), code}}), muted);
    codeLabel->setToolTip(s.get(QStringLiteral("device_support_code_hint")));
    codeLabel->setObjectName(QStringLiteral("g1_profile_support_code"));
    new DelayedTooltip(codeLabel, Millis(400), motionTimers(codeLabel));
    parts << codeLabel;
    parts << iconButton(kCopyGlyph, s.get(QStringLiteral("copy")), in_.onCopyCode, QStringLiteral("g1_profile_copy_code"));
    return new CentredWrap(parts, 6, 4);
}

QWidget* G1ProfileView::devicesRow()
{
    const Strings& s = in_.strings;
    G1Row::Options options;
    options.icon = kDevicesGlyph;
    options.subtitle = devicesSubtitle(s, in_.appDevices, in_.appDevicesFailed);
    options.onTap = in_.onDevices;
    options.inkKey = QStringLiteral("profile_devices_open");
    const AccountInfo& account = *in_.account;
    if (account.deviceLimit && *account.deviceLimit >= 1) {
        options.value = myPlanDevicesValue(s, *account.deviceLimit,
                                           account.devicesUsed ? std::optional<qint64>(*account.devicesUsed)
                                                               : std::nullopt);
        options.valueKey = QStringLiteral("profile_devices_summary");
        if (account.devicesUsed && *account.devicesUsed > *account.deviceLimit)
            options.valueColor = StatusColors::of(this).warn;
    }
    auto* row = new G1Row(s.get(QStringLiteral("devices_title")), options);
    row->setObjectName(QStringLiteral("g1_profile_devices_row"));
    return row;
}

QWidget* G1ProfileView::subscriptionCard()
{
    const Strings& s = in_.strings;
    const AccountInfo& account = *in_.account;
    const AppThemeData& theme = AppTheme::of(this);
    const StatusColors& status = StatusColors::of(this);
    const bool live = account.status == AccountStatus::trial || account.status == AccountStatus::active;
    const bool hasTitle = present(account.planTitle);
    const std::optional<QDateTime> endedAt =
        account.status == AccountStatus::expired ? account.expiry : std::optional<QDateTime>();

    // Top row: title, refresh slot, chevron.
    QString title;
    if (account.status == AccountStatus::trial)
        title = g1s(s, QStringLiteral("g1_trial"));
    else if (hasTitle)
        title = *account.planTitle;
    else if (live)
        title = s.get(QStringLiteral("account_status_active"));
    else
        title = s.get(QStringLiteral("profile_section_subscription"));
    auto* top = new QWidget;
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new TextLabel(title, theme.text.titleMedium);
    titleLabel->setMaxLines(1);
    titleLabel->setObjectName(QStringLiteral("g1_profile_plan"));
    topRow->addWidget(titleLabel, 1);
    KitButton* refresh = iconButton(kRefreshGlyph, s.get(QStringLiteral("refresh")), in_.onRefresh,
                                    QStringLiteral("g1_profile_refresh"));
    if (in_.refreshing)
        refresh->setBusy(true);
    topRow->addWidget(refresh);
    topRow->addWidget(new KitGlyph(kChevronGlyph, 18, DesignVariants::muted(theme)));

    QList<QWidget*> body{top};
    std::optional<QColor> tint;
    if (endedAt) {
        TextStyle errorStyle = theme.text.bodyMedium;
        errorStyle.color = status.error;
        auto* ended = new TextLabel(g1s(s, hasTitle ? QStringLiteral("g1_sub_ended_on") : QStringLiteral("g1_access_ended_on"),
                                        {{QStringLiteral("date"), s.date(*endedAt)}}),
                                    errorStyle);
        ended->setObjectName(QStringLiteral("profile_link_value"));
        auto* line = new QWidget;
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->addWidget(new KitGlyph(kAlertGlyph, 18, status.error));
        lineRow->addWidget(ended, 1);
        body << line;
        TextStyle muted = theme.text.bodySmall;
        muted.color = DesignVariants::muted(theme);
        body << new TextLabel(g1s(s, QStringLiteral("g1_back_after_pay")), muted);
        tint = status.errorBg;
    } else if (live) {
        const bool isUrgent = urgent(account);
        QWidget* figure;
        std::optional<QString> note;
        if (account.daysLeft > 0) {
            // The number and its unit: both in the error colour when the end is near, else the unit muted.
            const TextStyle numberStyle =
                DesignVariants::figureStyle(36, isUrgent ? status.error : theme.scheme.onSurface);
            const TextStyle unitStyle =
                DesignVariants::figureStyle(36, isUrgent ? status.error : DesignVariants::muted(theme));
            auto* number = new TextLabel(QString::number(account.daysLeft), numberStyle);
            number->setObjectName(QStringLiteral("g1_profile_days"));
            auto* unit = new TextLabel(s.daysUnit(account.daysLeft), unitStyle);
            unit->setObjectName(QStringLiteral("g1_profile_days_unit"));
            figure = new NumberAndUnit(number, unit);
            if (account.expiry)
                note = g1s(s, QStringLiteral("g1_until"), {{QStringLiteral("date"), g1Unbroken(s.date(*account.expiry))}});
        } else {
            figure = new TextLabel(account.expiry ? s.date(*account.expiry) : QStringLiteral("—"),
                                   DesignVariants::figureStyle(24, theme.scheme.onSurface));
        }
        G1Stat::Options termOptions;
        termOptions.note = note;
        auto* term = new G1Stat(g1s(s, QStringLiteral("g1_term_label")), figure, termOptions);
        term->setObjectName(QStringLiteral("profile_link_value"));

        QWidget* traffic = nullptr;
        if (const std::optional<TrafficLeft> left = trafficLeftOf(in_.account)) {
            G1Stat::Options trafficOptions;
            if (account.trafficResetAt)
                trafficOptions.note = s.fill(QStringLiteral("bento_traffic_resets"), QStringLiteral("date"),
                                             s.plansStamp(*account.trafficResetAt));
            auto* bar = new TrafficLeftBar(*left, 6, left->bytesLeft <= 0);
            bar->setObjectName(QStringLiteral("profile_traffic_bar"));
            trafficOptions.bar = bar;
            const QString templ = g1KeepTail(
                s.fill(QStringLiteral("myplan_traffic_left"), QStringLiteral("limit"), left->limitGb));
            traffic = new G1Stat(s.get(QStringLiteral("myplan_row_traffic")),
                                 BentoFigure::fromTemplate(templ, left->bytesLeft > 0 ? formatGb(left->bytesLeft)
                                                                                      : QStringLiteral("0")),
                                 trafficOptions);
        } else if (account.trafficLimitGb && *account.trafficLimitGb >= 1) {
            traffic = new G1Stat(s.get(QStringLiteral("myplan_row_traffic")),
                                 new BentoFigure(QString::number(*account.trafficLimitGb), std::nullopt,
                                                 QStringLiteral(" ") + s.get(QStringLiteral("bento_gb_per_month"))),
                                 {});
        }
        if (traffic)
            traffic->setObjectName(QStringLiteral("g1_profile_traffic"));
        if (!traffic) {
            body << term;
        } else {
            auto* figures = new FigurePair(term, traffic);
            figures->setObjectName(QStringLiteral("g1_profile_figures"));
            body << figures;
        }
    } else {
        auto* text = new TextLabel(account.status == AccountStatus::disabled
                                       ? s.get(QStringLiteral("account_status_disabled"))
                                       : s.get(QStringLiteral("profile_sub_row_none")),
                                   theme.text.bodyMedium);
        text->setObjectName(QStringLiteral("profile_link_value"));
        body << text;
    }
    G1Card::Options card;
    card.padding = QMarginsF(24, 20, 20, 20);
    card.onTap = in_.onPlan;
    card.inkKey = QStringLiteral("profile_sub_row");
    card.color = tint;
    auto* subscription = new G1Card(vbox(body, 12, this), card);
    subscription->setObjectName(QStringLiteral("profile_sub_tile"));
    return subscription;
}
