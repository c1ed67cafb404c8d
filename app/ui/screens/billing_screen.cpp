#include "ui/screens/billing_screen.h"

#include "core/shared_task.h"
#include "core/trial_api.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/strings.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr IconGlyph kLockGlyph = Lucide::lock;
constexpr Millis kErrorSnackTime = 6s;
constexpr Millis kSwitchedSnackTime = 2s;
const QString kSnackKey = QStringLiteral("billing_snack");

TextStyle mutedText(TextStyle style, const QWidget* context)
{
    style.color = DesignVariants::muted(AppTheme::of(context));
    return style;
}

// The snack-bar text of a failed auto-renew change.
QString autoRenewFailure(const Strings& s, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (e.code() == QLatin1String("no_card"))
            return s.get(QStringLiteral("autorenew_err_no_card"));
        if (e.code() == QLatin1String("recurrents_disabled"))
            return s.get(QStringLiteral("autorenew_err_unavailable"));
        if (e.code() == QLatin1String("sub_not_found"))
            return s.get(QStringLiteral("autorenew_err_no_sub"));
        return s.get(QStringLiteral("autorenew_err_generic"));
    } catch (const RateLimited& e) {
        return s.rateLimited(e.retryAfterS() ? std::optional<qint64>(*e.retryAfterS()) : std::nullopt);
    } catch (const InvalidToken&) {
        return s.get(QStringLiteral("auth_err_session"));
    } catch (const UpstreamError&) {
        return s.get(QStringLiteral("trial_err_upstream"));
    } catch (...) {
        return s.get(QStringLiteral("trial_err_network"));
    }
}

// The snack-bar text of a failed removal; upstream failures read as network trouble here.
QString detachFailure(const Strings& s, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError&) {
        return s.get(QStringLiteral("billing_detach_failed"));
    } catch (const RateLimited& e) {
        return s.rateLimited(e.retryAfterS() ? std::optional<qint64>(*e.retryAfterS()) : std::nullopt);
    } catch (const InvalidToken&) {
        return s.get(QStringLiteral("auth_err_session"));
    } catch (...) {
        return s.get(QStringLiteral("trial_err_network"));
    }
}

// The rounded badge with the method's short brand.
class BrandBadge : public QWidget {
public:
    explicit BrandBadge(QString label) : label_(std::move(label))
    {
        setObjectName(QStringLiteral("billing_card_brand"));
        setProperty("label", label_);
        setFixedSize(ipx(this, 44), ipx(this, 30));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::neutralSurface(theme.brightness));
        const double r = UiScaleBox::px(this, 6);
        p.drawRoundedRect(QRectF(rect()), r, r);
        TextStyle style = theme.text.labelSmall;
        style.weight = 700;
        style.letterSpacing = 0.4;
        p.setFont(style.font(UiScaleBox::scaleOf(this)));
        p.setPen(theme.scheme.onSurface);
        p.drawText(rect(), Qt::AlignCenter, label_);
    }

private:
    QString label_;
};

// The first trust line: the lock right before the centred text, the two kept
// together as a group however the text wraps.
class LockedLine : public QWidget {
public:
    LockedLine(TextLabel* label, QWidget* lock) : label_(label), lock_(lock)
    {
        label_->setParent(this);
        lock_->setParent(this);
        lock_->adjustSize();
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return std::max(label_->heightForWidth(textWidth(width)), lock_->height());
    }
    QSize sizeHint() const override
    {
        const QSize text = label_->sizeHint();
        return {lock_->width() + gap() + text.width(), std::max(text.height(), lock_->height())};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int text = textWidth(width());
        const int x = std::max(0, (width() - (lock_->width() + gap() + text)) / 2);
        lock_->move(x, std::max(0, int(std::round((label_->lineHeight() - lock_->height()) / 2))));
        label_->setGeometry(x + lock_->width() + gap(), 0, text, label_->heightForWidth(text));
    }

private:
    int gap() const { return ipx(this, 6); }
    // The width the text takes when it wraps into what is left beside the
    // lock, in lines of even length, so the lock stays at the text's side.
    int textWidth(int width) const
    {
        const int room = std::max(1, width - lock_->width() - gap());
        const double scale = std::max(UiScaleBox::scaleOf(this), 0.01);
        const LayoutAt layoutAt = layoutAtFor(label_, label_->text(), label_->style());
        const TextLayoutStep step = layoutAt(room / scale);
        const double needed = step.lines >= 2 ? narrowestWidthKeepingLines(layoutAt, room / scale, step.lines) : step.widest;
        return std::min(room, int(std::ceil(needed * scale)) + 1);
    }

    TextLabel* label_;
    QWidget* lock_;
};

// The badge text of a saved method: "СБП", the card network's short name,
// or the first four letters of an unknown brand.
QString brandOf(const Strings& strings, const BillingCard& card)
{
    if (card.kind == QLatin1String("sbp"))
        return QStringLiteral("СБП");
    const QString brand = card.brand.value_or(QString()).trimmed().toUpper();
    if (brand == QLatin1String("MIR"))
        return strings.isRussian() ? QStringLiteral("МИР") : QStringLiteral("Mir");
    if (brand == QLatin1String("VISA"))
        return brand;
    if (brand == QLatin1String("MASTERCARD") || brand == QLatin1String("MC"))
        return QStringLiteral("MC");
    if (brand == QLatin1String("UNIONPAY"))
        return QStringLiteral("UP");
    if (brand.isEmpty())
        return QStringLiteral("••");
    return brand.left(4);
}

// The title of a saved method's row.
QString cardTitle(const Strings& strings, const BillingCard& card)
{
    const QString last4 = card.last4.value_or(QString());
    if (!last4.isEmpty())
        return brandOf(strings, card) + QStringLiteral(" •• ") + last4;
    const QString label = card.label();
    if (!label.isEmpty())
        return label;
    return strings.get(QStringLiteral("billing_method_unnamed"));
}

// The lines under the card: the trust text cut after each sentence, then
// the refund note; the last two words of each line kept together.
QStringList trustLines(const QString& trust, const QString& refundNote)
{
    static const QRegularExpression afterStop(QStringLiteral("(?<=\\.)\\s+"));
    QStringList lines;
    for (const QString& piece : trust.split(afterStop))
        if (!piece.trimmed().isEmpty())
            lines << g1HeadingLine(piece);
    lines << g1HeadingLine(refundNote);
    return lines;
}

// One saved method: badge, title with the default pill, expiry, and its remove action.
class CardRow : public QWidget {
public:
    CardRow(const Strings& strings, const BillingCard& card, bool busy, std::function<void()> onDetach)
    {
        setObjectName(QStringLiteral("billing_card"));
        setProperty("cardId", card.id);
        const AppThemeData& theme = AppTheme::of(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ipx(this, 24), ipx(this, 14), ipx(this, 16), ipx(this, 14));
        row->setSpacing(0);
        row->addWidget(new BrandBadge(brandOf(strings, card)), 0, Qt::AlignVCenter);
        row->addSpacing(ipx(this, 14));

        auto* column = new QVBoxLayout;
        column->setSpacing(ipx(this, 2));
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(ipx(this, 8));
        TextStyle titleStyle = theme.text.bodyLarge;
        titleStyle.weight = 500;
        QWidget* title = g1FigureText(cardTitle(strings, card), titleStyle);
        title->setObjectName(QStringLiteral("billing_card_title"));
        titleLine->addWidget(title, 0, Qt::AlignVCenter);
        if (card.isDefault) {
            auto* pill = new G1Pill(g1s(strings, QStringLiteral("g1_card_default")), G1Tone::neutral);
            pill->setObjectName(QStringLiteral("billing_card_default"));
            titleLine->addWidget(pill, 0, Qt::AlignVCenter);
        }
        titleLine->addStretch(1);
        column->addLayout(titleLine);
        if (card.expMonth && card.expYear) {
            const QString mm = QStringLiteral("%1").arg(*card.expMonth, 2, 10, QLatin1Char('0'));
            const QString yy = QStringLiteral("%1").arg(((*card.expYear % 100) + 100) % 100, 2, 10, QLatin1Char('0'));
            auto* expires = new TextLabel(
                g1s(strings, QStringLiteral("g1_card_expires"), {{QStringLiteral("mm"), mm}, {QStringLiteral("yy"), yy}}),
                mutedText(theme.text.bodySmall, this));
            expires->setObjectName(QStringLiteral("billing_card_expires"));
            column->addWidget(expires);
        }
        row->addLayout(column, 1);
        row->addSpacing(ipx(this, 8));
        if (busy) {
            QWidget* ring = g1ProgressCircle(20);
            ring->setObjectName(QStringLiteral("billing_card_busy"));
            row->addWidget(ring, 0, Qt::AlignVCenter);
        } else {
            auto* remove = new G1QuietButton(strings.get(QStringLiteral("billing_detach_action")), std::move(onDetach));
            remove->setObjectName(QStringLiteral("billing_card_detach"));
            row->addWidget(remove, 0, Qt::AlignVCenter);
        }
    }
};

}  // namespace

std::optional<bool> BillingScreen::autoRenew() const
{
    if (autoRenewOverride_)
        return autoRenewOverride_;
    if (info_ && info_->autoRenew)
        return info_->autoRenew;
    if (const std::optional<AccountInfo>& account = account_.account(); account && account->autoRenew)
        return account->autoRenew;
    return std::nullopt;
}

QString BillingScreen::subtitle(const Strings& s) const
{
    if (info_ && !info_->recurrentsAvailable)
        return s.get(QStringLiteral("autorenew_err_unavailable"));
    const std::optional<bool> on = autoRenew();
    if (!on)
        return s.get(loadFailed_ ? QStringLiteral("autorenew_unknown") : QStringLiteral("autorenew_checking"));
    if (!*on)
        return s.get(QStringLiteral("billing_autorenew_off"));
    std::optional<QString> price;
    if (info_ && info_->nextChargeRub)
        price = formatRub(*info_->nextChargeRub);
    std::optional<QDateTime> when = info_ ? info_->nextChargeAt : std::nullopt;
    if (!when)
        if (const std::optional<AccountInfo>& account = account_.account(); account)
            when = account->expiry;
    const std::optional<QString> date = when ? std::optional<QString>(s.date(*when)) : std::nullopt;
    if (price && date)
        return s.fillAll(QStringLiteral("billing_autorenew_on_full"),
                         {{QStringLiteral("price"), *price}, {QStringLiteral("date"), *date}});
    if (price)
        return s.fill(QStringLiteral("billing_autorenew_on_price"), QStringLiteral("price"), *price);
    if (date)
        return s.fill(QStringLiteral("billing_autorenew_on_next"), QStringLiteral("date"), *date);
    return s.get(QStringLiteral("billing_autorenew_on_no_date"));
}

// ---- the page ---------------------------------------------------------------------------------

BillingScreen::BillingScreen(AppController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      screen_(facadeOf<ScreenFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller))
{
    setObjectName(QStringLiteral("BillingScreen"));
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connectChanged(controller_, this, [this] { refresh_->request(); });
    applyModel();
    startLoad();
}

BillingScreen::~BillingScreen() = default;

std::optional<QString> BillingScreen::token() const
{
    const std::optional<QString>& token = account_.clientToken();
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

BillingApiClient& BillingScreen::billing()
{
    if (!billing_)
        billing_ = account_.billingClient();
    return *billing_;
}

void BillingScreen::startLoad()
{
    startDetached(load(), screen_.logSink(), QStringLiteral("billing load"));
}

void BillingScreen::applyModel()
{
    const Strings s(settings_.language());
    // Made again only when something it shows changed: the switch, the
    // buttons and the scroll survive a connected session's notifications.
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    const bool session = token().has_value();
    inputs << settings_.language() << session << loads_ << loading_ << loadFailed_ << toggling_ << detaching_
           << autoRenew() << (session ? subtitle(s) : QString());
    if (!built_.renew(inputs) && face_)
        return;
    if (face_) {
        face_->hide();
        face_->deleteLater();
    }
    G1Page::Options options;
    options.maxWidth = 640;
    options.top = false;
    QWidget* column = page(s);
    column->setObjectName(QStringLiteral("g1_billing"));
    face_ = new G1Page(column, options);
    layout()->addWidget(face_);
}

QWidget* BillingScreen::page(const Strings& s)
{
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("billing_title");
    auto* title = new G1Heading(s.get(QStringLiteral("billing_title")), heading);
    auto* card = new G1Card(stack({methodsPart(s), new G1Divider, autoRenewRow(s)}, 0, this), {});
    card->setObjectName(QStringLiteral("billing_card_list"));
    return stack({title, card, trustPart(s)}, 20, this);
}

QWidget* BillingScreen::methodsPart(const Strings& s)
{
    if (!token()) {
        // Nothing is read without a session: say so instead of waiting for ever.
        auto* row = new G1Row(s.get(QStringLiteral("pay_err_no_session")), {});
        row->setObjectName(QStringLiteral("billing_no_session"));
        return row;
    }
    if (!info_) {
        G1Row::Options options;
        if (loadFailed_) {
            auto* retry = new KitButton(KitButtonKind::text, s.get(QStringLiteral("update_action_retry")),
                                        loading_ ? std::function<void()>() : std::function<void()>([this] { startLoad(); }));
            retry->setObjectName(QStringLiteral("billing_retry"));
            options.trailing = retry;
        } else {
            options.trailing = g1ProgressCircle(20);
            options.trailing->setObjectName(QStringLiteral("billing_methods_busy"));
        }
        auto* row = new G1Row(s.get(loadFailed_ ? QStringLiteral("billing_methods_offline") : QStringLiteral("plans_loading")),
                              options);
        row->setObjectName(loadFailed_ ? QStringLiteral("billing_methods_offline") : QStringLiteral("billing_methods_loading"));
        return row;
    }
    if (info_->methods.isEmpty()) {
        auto* row = new G1Row(s.get(QStringLiteral("billing_methods_empty_title")), {});
        row->setObjectName(QStringLiteral("billing_no_cards"));
        return row;
    }
    QList<QWidget*> rows;
    for (const BillingCard& card : info_->methods) {
        if (!rows.isEmpty())
            rows << new G1Divider;
        std::function<void()> onDetach;
        if (!detaching_)
            onDetach = [this, card] { startDetached(detach(card), screen_.logSink(), QStringLiteral("billing detach")); };
        rows << new CardRow(s, card, detaching_ == card.id, std::move(onDetach));
    }
    return stack(rows, 0, this);
}

QWidget* BillingScreen::autoRenewRow(const Strings& s)
{
    const bool session = token().has_value();
    const std::optional<bool> on = autoRenew();
    auto* box = new QWidget;
    box->setFixedSize(ipx(this, 52), ipx(this, 32));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    if (toggling_ || (!on && loading_)) {
        QWidget* ring = g1ProgressCircle(16);
        ring->setObjectName(QStringLiteral("billing_autorenew_busy"));
        boxLayout->addWidget(ring, 0, Qt::AlignCenter);
    } else {
        auto* toggle = new whitelist_parts::ToggleSwitch(on.value_or(false));
        toggle->setObjectName(QStringLiteral("billing_autorenew_switch"));
        toggle->setEnabled(session && on.has_value());
        connect(toggle, &QAbstractButton::toggled, this, [this](bool wanted) {
            startDetached(setAutoRenew(wanted), screen_.logSink(), QStringLiteral("billing auto-renew"));
        });
        boxLayout->addWidget(toggle, 0, Qt::AlignCenter);
    }
    G1Row::Options options;
    options.subtitle = session ? subtitle(s) : s.get(QStringLiteral("autorenew_no_session"));
    options.trailing = box;
    auto* row = new G1Row(s.get(QStringLiteral("autorenew_title")), options);
    row->setObjectName(QStringLiteral("billing_autorenew_row"));
    row->setProperty("subtitle", *options.subtitle);
    return row;
}

QWidget* BillingScreen::trustPart(const Strings& s)
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle style = mutedText(theme.text.bodySmall, this);
    style.height = 1.5;
    QList<QWidget*> lines;
    const QStringList texts =
        trustLines(s.get(QStringLiteral("billing_trust")), s.get(QStringLiteral("billing_refund_note")));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        auto* label = new TextLabel(texts[i], style);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setBalanced(true);
        label->setObjectName(QStringLiteral("billing_trust_line"));
        if (i > 0) {
            lines << label;
            continue;
        }
        auto* lock = new KitGlyph(kLockGlyph, 13, style.color);
        lock->setObjectName(QStringLiteral("billing_trust_lock"));
        lines << new LockedLine(label, lock);
    }
    auto* part = stack(lines, 4, this);
    part->setObjectName(QStringLiteral("billing_trust"));
    return part;
}

// ---- actions ----------------------------------------------------------------------------------

QCoro::Task<> BillingScreen::load()
{
    if (loading_) {
        reloadPending_ = true;
        co_return;
    }
    QPointer<BillingScreen> self(this);
    for (;;) {
        const std::optional<QString> session = token();
        if (!session)
            co_return;
        const int generation = generation_;
        loading_ = true;
        refresh_->request();
        std::optional<BillingInfo> answer;
        try {
            QCoro::Task<BillingInfo> reading = billing().billing(*session);
            BillingInfo read = co_await std::move(reading);
            answer = std::move(read);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (answer) {
            info_ = std::move(answer);
            ++loads_;
            loadFailed_ = false;
            // The server's value wins unless the user switched again while it was read.
            if (generation_ == generation)
                autoRenewOverride_.reset();
        } else {
            loadFailed_ = true;
        }
        loading_ = false;
        refresh_->request();
        if (!reloadPending_)
            co_return;
        reloadPending_ = false;
    }
}

QCoro::Task<> BillingScreen::setAutoRenew(bool wanted)
{
    const std::optional<QString> session = token();
    if (!session || toggling_)
        co_return;
    QPointer<BillingScreen> self(this);
    const std::optional<bool> previous = autoRenew();
    autoRenewOverride_ = wanted;
    toggling_ = true;
    ++generation_;
    refresh_->request();
    std::exception_ptr failure;
    try {
        QCoro::Task<> switching = billing().setAutoRenew(*session, wanted);
        co_await std::move(switching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    toggling_ = false;
    if (failure)
        autoRenewOverride_ = previous;
    refresh_->request();
    const Strings s(settings_.language());
    if (!failure) {
        startDetached(account_.refreshAccount(), screen_.logSink(), QStringLiteral("billing account"));
        startLoad();
        showSnackBar(this, s.get(wanted ? QStringLiteral("autorenew_on_toast") : QStringLiteral("autorenew_off_toast")),
                     kSnackKey, kSwitchedSnackTime);
        co_return;
    }
    showSnackBar(this, autoRenewFailure(s, failure), kSnackKey, kErrorSnackTime);
}

QCoro::Task<> BillingScreen::detach(BillingCard card)
{
    if (!token() || detaching_)
        co_return;
    QPointer<BillingScreen> self(this);
    const Strings s(settings_.language());
    G1ConfirmDialog::Options ask;
    ask.key = QStringLiteral("billing_detach_dialog");
    ask.title = s.get(QStringLiteral("billing_detach_title"));
    ask.body = s.get(QStringLiteral("billing_detach_body"));
    ask.cancelLabel = s.get(QStringLiteral("cancel"));
    ask.cancelKey = QStringLiteral("billing_detach_cancel");
    ask.confirmLabel = s.get(QStringLiteral("billing_detach_action"));
    ask.confirmKey = QStringLiteral("billing_detach_confirm");
    ask.destructive = true;
    ask.cancelIsPrimary = false;
    QCoro::Task<bool> asking = G1ConfirmDialog::ask(this, std::move(ask));
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    // The session may have ended, or another removal begun, while the dialog was open.
    const std::optional<QString> session = token();
    if (!session || detaching_)
        co_return;
    detaching_ = card.id;
    refresh_->request();
    std::exception_ptr failure;
    try {
        QCoro::Task<> removing = billing().deleteCard(*session, card.id);
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    detaching_.reset();
    refresh_->request();
    QCoro::Task<> reading = load();
    co_await std::move(reading);
    if (!self)
        co_return;
    showSnackBar(this, failure ? detachFailure(s, failure) : s.get(QStringLiteral("billing_detach_done")), kSnackKey);
}
