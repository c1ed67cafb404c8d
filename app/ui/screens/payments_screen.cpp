#include "ui/screens/payments_screen.h"

#include "core/shared_task.h"
#include "ui/design_variants.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/services_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/support_facade.h"
#include "ui/strings.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr IconGlyph kReceiptGlyph = Lucide::receipt;
constexpr double kDateColumn = 140;
constexpr double kAmountColumn = 76;
const QString kJoin = QStringLiteral(" · ");

TextStyle mutedText(TextStyle style, const QWidget* context)
{
    style.color = DesignVariants::muted(AppTheme::of(context));
    return style;
}

bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

QString kindText(const Strings& s, PaymentKind kind)
{
    switch (kind) {
    case PaymentKind::subscription:
        return g1s(s, QStringLiteral("g1_pay_kind_buy"));
    case PaymentKind::autoRenewal:
    case PaymentKind::manualRenewal:
        return g1s(s, QStringLiteral("g1_pay_kind_renew"));
    case PaymentKind::trafficTopup:
        return g1s(s, QStringLiteral("g1_pay_kind_topup"));
    case PaymentKind::other:
        break;
    }
    return g1s(s, QStringLiteral("g1_pay_kind_other"));
}

QStringList detailParts(const Strings& strings, const PaymentEntry& entry);

// The title of a row: the plan (with its months), else the kind.
QString rowTitle(const Strings& strings, const PaymentEntry& entry)
{
    QString title = present(entry.planTitle) ? *entry.planTitle : kindText(strings, entry.kind);
    static const QRegularExpression months(QStringLiteral("^(\\d+)m$"));
    if (entry.periodCode) {
        const QRegularExpressionMatch match = months.match(*entry.periodCode);
        bool ok = false;
        const qint64 n = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok)
            title += kJoin + strings.monthsLabel(n);
    }
    return title;
}

// The status pill of a row: its text and tone.
std::pair<QString, G1Tone> rowStatus(const Strings& strings, const PaymentEntry& entry)
{
    if (entry.refundPending)
        return {g1s(strings, QStringLiteral("g1_pay_status_refund_pending")), G1Tone::warn};
    if (entry.refundedAmountRub && *entry.refundedAmountRub > 0)
        return {g1s(strings, QStringLiteral("g1_pay_status_refund")), G1Tone::neutral};
    if (entry.isPending())
        return {g1s(strings, QStringLiteral("g1_pay_status_pending")), G1Tone::warn};
    if (entry.isCanceled())
        return {g1s(strings, QStringLiteral("g1_pay_status_canceled")), G1Tone::neutral};
    return {g1s(strings, QStringLiteral("g1_pay_status_paid")), G1Tone::success};
}

// Paid, else created, in local time; "" without either.
QString rowDate(const Strings& strings, const PaymentEntry& entry)
{
    const std::optional<QDateTime>& when = entry.paidAt ? entry.paidAt : entry.createdAt;
    return when ? strings.date(when->toLocalTime()) : QString();
}

// One payment: date (its own column when wide), title and details, status pill, amount.
class PaymentRow : public QWidget {
public:
    PaymentRow(const Strings& s, const PaymentEntry& entry, bool wide)
    {
        setObjectName(QStringLiteral("g1_payment_row"));
        setProperty("wide", wide);
        const AppThemeData& theme = AppTheme::of(this);
        const bool canceled = entry.isCanceled();
        const QString date = rowDate(s, entry);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ipx(this, 24), ipx(this, 14), ipx(this, 24), ipx(this, 14));
        row->setSpacing(ipx(this, 12));
        if (wide) {
            QWidget* figure = g1FigureText(date, mutedText(theme.text.bodySmall, this));
            figure->setObjectName(QStringLiteral("payment_date"));
            auto* column = new QWidget;
            column->setFixedWidth(ipx(this, kDateColumn));
            auto* columnLayout = new QHBoxLayout(column);
            columnLayout->setContentsMargins(0, 0, 0, 0);
            columnLayout->addWidget(figure, 0, Qt::AlignLeft | Qt::AlignVCenter);
            row->addWidget(column, 0, Qt::AlignVCenter);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(ipx(this, 2));
        TextStyle titleStyle = theme.text.bodyLarge;
        titleStyle.weight = 500;
        auto* title = new TextLabel(rowTitle(s, entry),
                                    canceled ? mutedText(titleStyle, this) : titleStyle);
        title->setObjectName(QStringLiteral("payment_title"));
        texts->addWidget(title);
        // Each part stays whole on a narrow row: the line breaks only between parts.
        QStringList second;
        if (!wide && !date.isEmpty())
            second << g1Unbroken(date);
        for (const QString& part : detailParts(s, entry))
            second << g1Unbroken(part);
        if (!second.isEmpty()) {
            auto* line = new TextLabel(second.join(kJoin), mutedText(theme.text.bodySmall, this));
            line->setObjectName(QStringLiteral("payment_second_line"));
            texts->addWidget(line);
        }
        row->addLayout(texts, 1);
        const auto [statusText, tone] = rowStatus(s, entry);
        auto* pill = new G1Pill(statusText, tone);
        pill->setObjectName(QStringLiteral("payment_status"));
        pill->setProperty("tone", textOf(tone));
        pill->setProperty("text", statusText);
        row->addWidget(pill, 0, Qt::AlignVCenter);
        auto* amountColumn = new QWidget;
        amountColumn->setFixedWidth(ipx(this, kAmountColumn));
        auto* amountLayout = new QHBoxLayout(amountColumn);
        amountLayout->setContentsMargins(0, 0, 0, 0);
        amountLayout->addStretch(1);
        if (entry.amountRub) {
            TextStyle amountStyle = theme.text.bodyLarge;
            amountStyle.weight = 600;
            QWidget* amount =
                g1FigureText(formatRub(*entry.amountRub), canceled ? mutedText(amountStyle, this) : amountStyle);
            amount->setObjectName(QStringLiteral("payment_amount"));
            amountLayout->addWidget(amount, 0, Qt::AlignVCenter);
        }
        row->addWidget(amountColumn, 0, Qt::AlignVCenter);
    }
};

// The rows in a card, built in both arrangements; the one for the current
// width shows, so the page's height-for-width asks the right one.
class PaymentList : public QWidget {
public:
    PaymentList(const Strings& s, const QList<PaymentEntry>& entries)
    {
        setObjectName(QStringLiteral("g1_payments_list"));
        narrow_ = cardOf(s, entries, false);
        wide_ = cardOf(s, entries, true);
        wide_->hide();
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        QWidget* card = pick(width);
        return card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
    }
    QSize sizeHint() const override { return narrow_->sizeHint(); }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        QWidget* shown = pick(width());
        QWidget* other = shown == wide_ ? narrow_ : wide_;
        other->hide();
        shown->setGeometry(rect());
        shown->show();
    }

private:
    QWidget* pick(int width) const
    {
        const double scale = std::max(UiScaleBox::scaleOf(this), 0.01);
        return width / scale >= PaymentsScreen::kWideFrom ? wide_ : narrow_;
    }

    QWidget* cardOf(const Strings& s, const QList<PaymentEntry>& entries, bool wide)
    {
        QList<QWidget*> rows;
        for (const PaymentEntry& entry : entries) {
            if (!rows.isEmpty())
                rows << new G1Divider;
            rows << new PaymentRow(s, entry, wide);
        }
        auto* card = new G1Card(stack(rows, 0, this), {});
        card->setParent(this);
        return card;
    }

    QWidget* narrow_;
    QWidget* wide_;
};

// No payments yet: an invitation to the Plans tab.
QWidget* emptyCard(const Strings& s, std::function<void()> onPlans, const QWidget* context)
{
    const AppThemeData& theme = AppTheme::of(context);
    BentoBadge::Look look;
    look.size = 56;
    look.iconSize = 26;
    auto* badge = new BentoBadge(kReceiptGlyph, look);
    TextStyle titleStyle = theme.text.titleMedium;
    titleStyle.size = 17;
    auto* title = new TextLabel(s.get(QStringLiteral("payments_empty")), titleStyle);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setObjectName(QStringLiteral("payments_empty"));
    auto* body = new TextLabel(g1s(s, QStringLiteral("g1_payments_empty_body")), mutedText(theme.text.bodyMedium, context));
    body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* button = new KitButton(KitButtonKind::filled, g1s(s, QStringLiteral("g1_payments_empty_cta")), std::move(onPlans));
    ButtonStyle tonal;
    tonal.background = theme.scheme.secondaryContainer;
    tonal.foreground = theme.scheme.onSecondaryContainer;
    button->setOwnStyle(tonal);
    button->setMinimumLogical({64, 44});
    button->setObjectName(QStringLiteral("g1_payments_to_plans"));

    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ipx(context, 12));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(body);
    column->addSpacing(ipx(context, 4));
    column->addWidget(button, 0, Qt::AlignHCenter);
    G1Card::Options options;
    options.padding = QMarginsF(24, 28, 24, 28);
    auto* card = new G1Card(inner, options);
    card->setObjectName(QStringLiteral("g1_payments_empty"));
    return card;
}

}  // namespace

// ---- texts ------------------------------------------------------------------------------------

std::optional<QString> cardBrandName(const Strings& strings, const std::optional<QString>& brand)
{
    if (!brand || brand->trimmed().isEmpty())
        return std::nullopt;
    const QString trimmed = brand->trimmed();
    static const QRegularExpression ignored(QStringLiteral("[\\s_-]"));
    const QString key = trimmed.toUpper().remove(ignored);
    if (key == QLatin1String("MIR"))
        return strings.isRussian() ? QStringLiteral("МИР") : QStringLiteral("Mir");
    if (key == QLatin1String("VISA"))
        return QStringLiteral("Visa");
    if (key == QLatin1String("MASTERCARD") || key == QLatin1String("MC"))
        return QStringLiteral("Mastercard");
    if (key == QLatin1String("UNIONPAY"))
        return QStringLiteral("UnionPay");
    return trimmed;
}

QString paymentMethodLabel(const Strings& strings, const PaymentMethod& method)
{
    if (method.kind == QLatin1String("sbp"))
        return g1s(strings, QStringLiteral("g1_pay_method_sbp"));
    const QString name = cardBrandName(strings, method.brand).value_or(g1s(strings, QStringLiteral("g1_pay_method_card")));
    if (!present(method.last4))
        return name;
    return name + QStringLiteral(" •• ") + *method.last4;
}

namespace {

QStringList detailParts(const Strings& strings, const PaymentEntry& entry)
{
    QStringList parts;
    if (present(entry.planTitle) && entry.kind != PaymentKind::trafficTopup)
        parts << kindText(strings, entry.kind);
    if (entry.method)
        parts << paymentMethodLabel(strings, *entry.method);
    if (entry.discountRub && *entry.discountRub > 0)
        parts << g1s(strings, QStringLiteral("g1_pay_discount"), {{QStringLiteral("p"), formatRub(*entry.discountRub)}});
    if (entry.refundedAmountRub && *entry.refundedAmountRub > 0)
        parts << g1s(strings, QStringLiteral("g1_pay_refunded_sum"),
                     {{QStringLiteral("p"), formatRub(*entry.refundedAmountRub)}});
    return parts;
}

}  // namespace

// ---- the page ---------------------------------------------------------------------------------

PaymentsScreen::PaymentsScreen(AppController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      screen_(facadeOf<ScreenFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      services_(facadeOf<ServicesFacade>(controller)),
      support_(facadeOf<SupportFacade>(controller))
{
    setObjectName(QStringLiteral("PaymentsScreen"));
    refresh_ = new RefreshCoalescer([this] { applyModel(); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connectChanged(controller_, this, [this] { refresh_->request(); });
    applyModel();
    startLoad(false);
}

PaymentsScreen::~PaymentsScreen() = default;

PaymentsApiClient& PaymentsScreen::api()
{
    if (!api_) {
        QPointer<QObject> guard(controllerObject(controller_));
        ServicesFacade* services = &services_;
        // The pipeline moves the primary origin to the active host; the function is read at each call.
        ApiHttpFunction http = [guard, services](QString method, QUrl url, HttpHeaders headers,
                                                 std::optional<QString> body) {
            if (!guard)
                return AppControllerPorts::answer(HttpResult{503, {}, {}});
            return services->apiHttp()(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        api_.emplace(std::move(http), support_.apiBase(), realRetryDelay, Millis(20'000), defaultTimerFactory());
    }
    return *api_;
}

void PaymentsScreen::startLoad(bool more)
{
    startDetached(load(more), screen_.logSink(), QStringLiteral("payments load"));
}

void PaymentsScreen::openPlans()
{
    SignalsFacade& navigation = signals_;
    if (RouteStack* routes = RouteStack::around(this); routes && routes->top() && routes->top()->isAncestorOf(this))
        routes->maybePop();
    navigation.requestPlansTab();
}

void PaymentsScreen::applyModel()
{
    const Strings s(settings_.language());
    // Made again only when what it shows changed: a connected session's
    // notifications leave the list, its buttons and the scroll alone.
    BuildKey inputs;
    // A theme switch makes it again with the other theme's colours.
    inputs << AppTheme::of(this).brightness;
    inputs << settings_.language() << loads_ << items_.size() << loaded_ << hasMore_ << loading_ << failed_;
    if (!built_.renew(inputs) && face_)
        return;
    // A rebuild keeps the reader where they were in the list.
    int scrolled = 0;
    if (face_) {
        scrolled = face_->scroll()->verticalScrollBar()->value();
        face_->hide();
        face_->deleteLater();
    }
    G1Page::Options options;
    options.maxWidth = 760;
    options.top = true;
    options.scrollKey = QStringLiteral("payments_list");
    QWidget* column = page(s);
    column->setObjectName(QStringLiteral("g1_payments"));
    face_ = new G1Page(column, options);
    layout()->addWidget(face_);
    // Shown with the page at once: the catch-up refresh of a page being shown
    // runs before it paints, and a layout would show the new face a turn later.
    face_->show();
    if (scrolled > 0) {
        QPointer<G1Page> page(face_);
        QMetaObject::invokeMethod(
            this,
            [page, scrolled] {
                if (page)
                    page->scroll()->verticalScrollBar()->setValue(scrolled);
            },
            Qt::QueuedConnection);
    }
}

QWidget* PaymentsScreen::page(const Strings& s)
{
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("payments_title");
    auto* title = new G1Heading(s.get(QStringLiteral("payments_title")), heading);
    return stack({title, content(s)}, 20, this);
}

QWidget* PaymentsScreen::content(const Strings& s)
{
    if (loaded_ && !items_.isEmpty()) {
        QList<QWidget*> parts{new PaymentList(s, items_)};
        if (hasMore_) {
            QWidget* more = nullptr;
            if (loading_) {
                more = g1ProgressCircle(20);
                more->setObjectName(QStringLiteral("payments_more_busy"));
            } else {
                more = new KitButton(KitButtonKind::text, s.get(QStringLiteral("payments_show_more")),
                                     [this] { startLoad(true); });
                more->setObjectName(QStringLiteral("payments_show_more"));
            }
            auto* line = new QWidget;
            auto* lineLayout = new QHBoxLayout(line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            lineLayout->addWidget(more, 0, Qt::AlignHCenter);
            parts << line;
        }
        return stack(parts, 12, this);
    }
    if (loaded_)
        return emptyCard(s, [this] { openPlans(); }, this);
    if (failed_) {
        G1Row::Options options;
        auto* retry = new KitButton(KitButtonKind::text, s.get(QStringLiteral("update_action_retry")),
                                    loading_ ? std::function<void()>() : std::function<void()>([this] { startLoad(false); }));
        retry->setObjectName(QStringLiteral("payments_retry"));
        options.trailing = retry;
        auto* row = new G1Row(s.get(QStringLiteral("payments_load_failed")), options);
        auto* card = new G1Card(row, {});
        card->setObjectName(QStringLiteral("payments_load_failed"));
        return card;
    }
    QWidget* ring = g1ProgressCircle(24);
    ring->setObjectName(QStringLiteral("payments_loading"));
    auto* line = new QWidget;
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, ipx(this, 24), 0, 0);
    lineLayout->addWidget(ring, 0, Qt::AlignHCenter);
    return line;
}

QCoro::Task<> PaymentsScreen::load(bool more)
{
    if (loading_)
        co_return;
    QPointer<PaymentsScreen> self(this);
    loading_ = true;
    if (!more)
        failed_ = false;
    refresh_->request();
    // Sent as it stands: without a session the server's refusal ends in the failure card.
    const std::optional<QString> token = account_.clientToken();
    const std::optional<QString> cursor = more ? cursor_ : std::nullopt;
    std::optional<PaymentsPage> answer;
    try {
        QCoro::Task<PaymentsPage> reading = api().payments(token, cursor);
        PaymentsPage read = co_await std::move(reading);
        answer = std::move(read);
    } catch (...) {
    }
    if (!self)
        co_return;
    if (answer) {
        if (!more)
            items_.clear();
        items_ += answer->payments;
        ++loads_;
        hasMore_ = answer->hasMore && answer->nextCursor.has_value();
        cursor_ = answer->nextCursor;
        loaded_ = true;
    } else {
        // A later page that fails leaves the list and its button as they were.
        failed_ = !loaded_;
    }
    loading_ = false;
    refresh_->request();
}
