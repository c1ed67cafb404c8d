#include "ui/design_variants_screens_g1.h"
#include "ui/widgets/page_background.h"

#include "ui/widgets/busy_ring.h"

#include "ui/format.h"
#include "ui/icons.h"
#include "ui/text_fill.h"
#include "ui/ui_scale.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/ink_well.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/layout.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr IconGlyph kChevron = Lucide::chevronRight;
constexpr QChar kNoBreak(0x00A0);

QMargins pxMargins(const QWidget* w, const QMarginsF& m)
{
    return QMargins(ipx(w, m.left()), ipx(w, m.top()), ipx(w, m.right()), ipx(w, m.bottom()));
}

int heightOf(QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// The rows of the kit's table. "•• " is two bullets (U+2022) and a space; the dashes are em dashes.
constexpr G1TextRow kG1Texts[] = {
    {"g1_until", "до {date}", "until {date}"},
    {"g1_term_label", "Срок", "Time left"},
    {"g1_trial", "Пробный доступ", "Trial"},
    {"g1_back_after_pay", "Подключение вернётся сразу после оплаты", "Access comes back right after payment"},
    {"g1_this_device", "Этот компьютер", "This computer"},
    {"g1_support_code", "Код поддержки {code}", "Support code {code}"},
#ifdef Q_OS_MACOS
    {"g1_signin_body",
     "Тогда подписка будет на всех ваших устройствах и вернётся после переустановки macOS",
     "Your subscription will then work on all your devices and come back after reinstalling macOS"},
#else
    {"g1_signin_body",
     "Тогда подписка будет на всех ваших устройствах и вернётся после переустановки системы",
     "Your subscription will then work on all your devices and come back after reinstalling the system"},
#endif
    {"g1_devices_none", "Пока только этот компьютер", "Only this computer so far"},
    {"g1_topup_left", "Сейчас осталось {left} из {limit} ГБ", "{left} of {limit} GB left now"},
    {"g1_topup_per_gb", "{p} за ГБ", "{p} per GB"},
    {"g1_myplan_includes", "Что входит в тариф", "What your plan includes"},
    {"g1_myplan_devices_over", "Устройств больше, чем мест", "More devices than seats"},
    {"g1_myplan_unbind_extra", "Отвязать лишние", "Remove extra"},
    {"g1_myplan_family_fits", "Хватит на ваши {devices}", "Enough for your {devices}"},
    {"g1_myplan_price_month", "{p} за месяц", "{p} for a month"},
    {"g1_myplan_price_period", "{p} за {period}", "{p} for {period}"},
    {"g1_myplan_servers_one", "Серверы в {n} стране", "Servers in {n} country"},
    {"g1_myplan_servers_many", "Серверы в {n} странах", "Servers in {n} countries"},
    {"g1_myplan_renew", "Продлить на {period} — {p}", "Renew for {period} — {p}"},
    {"g1_myplan_renew_pick", "Выбрать срок и продлить", "Choose a period and renew"},
    {"g1_myplan_renew_other", "Другой срок", "Another period"},
    {"g1_myplan_renew_until", "Срок продлится до {date}.", "Your plan will run until {date}."},
    {"g1_myplan_topped_up", "+{gb} ГБ докуплено", "+{gb} GB added"},
    {"g1_myplan_resets", "обновится {date}", "resets on {date}"},
    {"g1_myplan_open", "Открыть", "Open"},
    {"g1_pay_done_title", "Оплата прошла", "Payment complete"},
    {"g1_pay_sum", "Оплатить {p}", "Pay {p}"},
    {"g1_pay_card", "Оплатить {p} картой •• {n}", "Pay {p} with card •• {n}"},
    {"g1_leave_title", "Перейти на другой аккаунт?", "Switch to another account?"},
    {"g1_leave_body",
     "На этом компьютере — аккаунт с подпиской до {date}. Подписка останется на нём: вернуться можно, войдя с его "
     "почтой.",
     "This computer is signed in to an account with a subscription until {date}. The subscription stays with it — "
     "sign in with its email to come back."},
    {"g1_repeat_title", "Оплата уже прошла", "Already paid"},
    {"g1_price_body", "Пока вы выбирали, цена обновилась.", "The price was updated while you were choosing."},
    {"g1_price_was", "Было", "Was"},
    {"g1_price_now", "Стало", "Now"},
    {"g1_price_cancel_note", "Не согласны — ничего не спишется.", "If you cancel, nothing will be charged."},
    {"g1_sub_ended_on", "Подписка закончилась {date}", "Subscription ended on {date}"},
    {"g1_access_ended_on", "Доступ закончился {date}", "Access ended on {date}"},
    {"g1_charge_card", "с карты •• {n}", "from card •• {n}"},
    {"g1_charge_saved", "с сохранённой карты", "from your saved card"},
    {"g1_card_default", "Основная", "Default"},
    {"g1_card_expires", "Действует до {mm}/{yy}", "Expires {mm}/{yy}"},
    {"g1_pay_status_paid", "Оплачен", "Paid"},
    {"g1_pay_status_pending", "Ждёт оплаты", "Pending"},
    {"g1_pay_status_canceled", "Не оплачен", "Not paid"},
    {"g1_pay_status_refund", "Возврат", "Refunded"},
    {"g1_pay_status_refund_pending", "Возврат оформлен", "Refund pending"},
    {"g1_pay_kind_buy", "Покупка", "Purchase"},
    {"g1_pay_kind_renew", "Продление", "Renewal"},
    {"g1_pay_kind_topup", "Пакет трафика", "Traffic pack"},
    {"g1_pay_kind_other", "Платёж", "Payment"},
    {"g1_pay_discount", "скидка {p}", "{p} off"},
    {"g1_pay_refunded_sum", "вернули {p}", "{p} refunded"},
    {"g1_pay_method_sbp", "СБП", "SBP"},
    {"g1_pay_method_card", "Карта", "Card"},
    {"g1_payments_empty_body", "Здесь появятся оплаты подписки и пакетов трафика",
     "Subscription and traffic pack payments will appear here"},
    {"g1_payments_empty_cta", "Выбрать тариф", "Choose a plan"},
    {"g1_invite_toggle", "Есть код приглашения", "I have an invite code"},
    {"g1_offer_until", "Скидка действует до {date}", "Discount valid until {date}"},
};

TextStyle mutedStyle(TextStyle s, const AppThemeData& theme)
{
    s.color = DesignVariants::muted(theme);
    return s;
}

// A line of text drawn with tabular figures (a sum that does not jitter as it changes).
class FigureText : public QWidget {
public:
    FigureText(QString text, TextStyle style, bool struck = false)
        : text_(std::move(text)), style_(std::move(style)), struck_(struck)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFont font = style_.font(UiScaleBox::scaleOf(this));
        const QFontMetricsF fm(font);
        const double h = style_.height ? *style_.height * style_.size * UiScaleBox::scaleOf(this) : fm.height();
        return {int(std::ceil(tabularWidth(font, text_))), int(std::ceil(h))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = style_.font(UiScaleBox::scaleOf(this));
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(style_.color);
        const double baseline = (height() - fm.height()) / 2 + fm.ascent();
        const double w = drawTabularText(p, QPointF(0, baseline), text_);
        if (struck_) {
            p.setPen(QPen(style_.color, std::max(1.0, px(this, 1))));
            const double y = baseline - fm.xHeight() / 2;
            p.drawLine(QPointF(0, y), QPointF(w, y));
        }
    }

private:
    QString text_;
    TextStyle style_;
    bool struck_;
};

}  // namespace

QString textOf(G1Tone tone)
{
    static const char* const names[] = {"success", "neutral", "warn", "error"};
    return QStringLiteral("G1Tone.") + QLatin1String(names[int(tone)]);
}

// ---- the text table ----------------------------------------------------------------------------

std::span<const G1TextRow> g1TextTable()
{
    return kG1Texts;
}

QString g1TextIn(std::span<const G1TextRow> table, AppLanguage language, const QString& key, const TextValues& params)
{
    QString text = key;
    for (const G1TextRow& row : table) {
        if (key != QLatin1String(row.key))
            continue;
        const char* own = language == AppLanguage::en ? row.en : row.ru;
        text = QString::fromUtf8(own ? own : row.ru);
        break;
    }
    return params.empty() ? text : fillPlaceholders(text, params);
}

QString g1s(const Strings& strings, const QString& key, const TextValues& params)
{
    return g1TextIn(g1TextTable(), strings.language, key, params);
}

QString g1Unbroken(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char(' '), kNoBreak);
    return out;
}

QString g1KeepTail(const QString& templateText)
{
    static const QString placeholder = QStringLiteral("{left}");
    const qsizetype at = templateText.indexOf(placeholder);
    if (at < 0)
        return templateText;
    const qsizetype split = at + placeholder.size();
    QString head = templateText.left(split);
    QString tail = templateText.mid(split);
    if (tail.isEmpty())
        return templateText;
    QString kept;
    if (tail.startsWith(QLatin1Char(' '))) {
        kept = QStringLiteral(" ");
        tail.remove(0, 1);
    }
    tail.replace(QLatin1Char(' '), kNoBreak);
    return head + kept + tail;
}

QString g1HeadingLine(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    const qsizetype last = QStringView(line).left(end).lastIndexOf(QLatin1Char(' '));
    if (last <= 0)
        return line;
    QString out = line;
    out[last] = kNoBreak;
    return out;
}

// ---- page --------------------------------------------------------------------------------------

namespace {

// Runs `onRequest` when the watched widget asks for a new layout (its height may have changed).
class LayoutRequestWatch : public QObject {
public:
    LayoutRequestWatch(QObject* parent, std::function<void()> onRequest) : QObject(parent), onRequest_(std::move(onRequest)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            onRequest_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onRequest_;
};

}  // namespace

G1Page::G1Page(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), child_(child)
{
    // A column whose parts rearrange themselves (a narrow card, a note that
    // moves under its title) gets its new height at once.
    child_->installEventFilter(new LayoutRequestWatch(this, [this] { place(); }));
    auto* controller = new ScrollController(this);
    scroll_ = new QScrollArea;
    leaveTabsToContent(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    if (!options_.scrollKey.isEmpty())
        scroll_->setObjectName(options_.scrollKey);
    content_ = new QWidget;
    child_->setParent(content_);
    scroll_->setWidget(content_);
    usePageBackground(scroll_);
    controller->attach(scroll_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (options_.onBack) {
        QString label = options_.backLabel.value_or(QString());
        if (!options_.backLabel)
            if (const DetailBackScope* scope = DetailBackScope::maybeOf(parent))
                label = scope->label();
        outer->addWidget(new SubPageBack(scroll_, options_.onBack, label, options_.backKey));
    } else {
        outer->addWidget(scroll_);
    }
}

void G1Page::place()
{
    const bool backShown = SubPageBack::shown(this, bool(options_.onBack));
    const double u = UiScaleBox::scaleOf(this);
    const double shift = backShown ? 56 : 0;
    const double top = backShown ? 12 : 24;
    const double bottom = 24;
    const double inset = ContentPane::horizontalPaddingFor(screenWidthOf(this));
    const int viewW = scroll_->viewport()->width();
    const int viewH = scroll_->viewport()->height();
    const int colW =
        std::max(1, std::min(int(std::round(options_.maxWidth * u)), viewW - int(std::round(2 * inset * u))));
    const int colH = heightOf(child_, colW);
    const double minH = std::max(0.0, viewH / u - shift - top - bottom);
    const double free = std::max(0.0, minH - colH / u);
    const int contentH = int(std::round((shift + top + bottom) * u + std::max(minH * u, double(colH))));
    content_->resize(viewW, contentH);
    const double y = shift + top + (options_.top ? 0 : free * 0.4);
    child_->setGeometry((viewW - colW) / 2, int(std::round(y * u)), colW, colH);
}

void G1Page::resizeEvent(QResizeEvent*)
{
    place();
}

void G1Page::showEvent(QShowEvent*)
{
    place();
}

// ---- text parts --------------------------------------------------------------------------------

G1Heading::G1Heading(QString title, Options options, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (options.top) {
        column->addWidget(options.top, 0, Qt::AlignHCenter);
        column->addSpacing(ipx(this, 16));
    }
    auto* titleLabel = new TextLabel(std::move(title), theme.text.headlineSmall);
    titleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (!options.titleKey.isEmpty())
        titleLabel->setObjectName(options.titleKey);
    column->addWidget(titleLabel);
    TextStyle lineStyle = mutedStyle(theme.text.bodyMedium, theme);
    lineStyle.height = 1.45;
    for (int i = 0; i < options.lines.size(); ++i) {
        column->addSpacing(ipx(this, i == 0 ? 8 : 4));
        auto* line = new TextLabel(g1HeadingLine(options.lines[i]), lineStyle);
        line->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        line->setMaxTextWidth(460);
        line->setMaximumWidth(ipx(this, 460));
        column->addWidget(line, 0, Qt::AlignHCenter);
        lines_ << line;
    }
    if (options.identity) {
        column->addSpacing(ipx(this, 12));
        column->addWidget(options.identity, 0, Qt::AlignHCenter);
    }
}

ToneColors G1Pill::colorsOf(const QWidget* context, G1Tone tone)
{
    const AppThemeData& theme = AppTheme::of(context);
    const StatusColors& status = StatusColors::of(context);
    switch (tone) {
    case G1Tone::success:
        return {status.successBg, status.success};
    case G1Tone::warn:
        return {status.warnBg, status.warn};
    case G1Tone::error:
        return {status.errorBg, status.error};
    case G1Tone::neutral:
        break;
    }
    return {DesignVariants::neutralSurface(theme.brightness), DesignVariants::muted(theme)};
}

G1Pill::G1Pill(QString text, G1Tone tone, bool large, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tone_(tone), large_(large)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void G1Pill::setText(QString text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    updateGeometry();
    update();
}

TextStyle G1Pill::textStyle() const
{
    TextStyle s = AppTheme::of(this).text.bodySmall;
    s.size = large_ ? 15 : 12.5;
    s.weight = 600;
    s.height = 1.2;
    return s;
}

QSize G1Pill::sizeHint() const
{
    const QFontMetricsF fm(textStyle().font(UiScaleBox::scaleOf(this)));
    const double w = fm.horizontalAdvance(text_) + 2 * px(this, large_ ? 12 : 8);
    return {int(std::ceil(w)), ipx(this, large_ ? 32 : 24)};
}

void G1Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ToneColors colors = colorsOf(this, tone_);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.background);
    const double r = height() / 2.0;
    p.drawRoundedRect(QRectF(rect()), r, r);
    const QFont font = textStyle().font(UiScaleBox::scaleOf(this));
    p.setFont(font);
    p.setPen(colors.foreground);
    p.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

G1Card::G1Card(QWidget* child, Options options, QWidget* parent) : QWidget(parent), color_(options.color)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* padded = new QWidget;
    auto* inner = new QVBoxLayout(padded);
    inner->setContentsMargins(pxMargins(this, options.padding));
    inner->setSpacing(0);
    if (child)
        inner->addWidget(child);
    QWidget* face = padded;
    if (options.onTap) {
        auto* ink = new InkWell(padded, 16, std::move(options.onTap));
        if (!options.inkKey.isEmpty())
            ink->setObjectName(options.inkKey);
        face = ink;
    }
    layout->addWidget(face);
    // The content (and the press ripple) stays inside the rounded corners.
    face->installEventFilter(this);
}

bool G1Card::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        auto* face = static_cast<QWidget*>(watched);
        QPainterPath path;
        path.addRoundedRect(QRectF(face->rect()), px(this, 16), px(this, 16));
        face->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    return QWidget::eventFilter(watched, event);
}

void G1Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_.value_or(DesignVariants::cardColor(AppTheme::of(this))));
    p.drawRoundedRect(QRectF(rect()), px(this, 16), px(this, 16));
}

G1Row::G1Row(QString title, Options options, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* face = new QWidget;
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(pxMargins(this, QMarginsF(24, 16, 24, 16)));
    row->setSpacing(0);
    if (options.icon) {
        BentoBadge::Look look;
        look.size = 36;
        look.iconSize = 18;
        row->addWidget(new BentoBadge(*options.icon, look), 0, Qt::AlignVCenter);
        row->addSpacing(ipx(this, 16));
    }
    // The texts in a box of their own that takes the row's height: a layout
    // aligned in its row is laid out at its one-line hint, which would cut a
    // subtitle that wraps. The stretches around them keep a taller end (a copy
    // button) level with the title instead of leaving the title at its top.
    auto* texts = new QWidget;
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    TextStyle titleStyle = theme.text.bodyLarge;
    titleStyle.weight = 500;
    titleStyle.height = 1.3;
    column->addWidget(new TextLabel(std::move(title), titleStyle));
    if (options.subtitle) {
        column->addSpacing(ipx(this, 4));
        column->addWidget(new TextLabel(*options.subtitle, mutedStyle(theme.text.bodySmall, theme)));
    }
    column->addStretch(1);
    row->addWidget(texts, 1);
    if (options.value) {
        row->addSpacing(ipx(this, 12));
        TextStyle valueStyle = theme.text.bodyMedium;
        if (options.valueColor) {
            valueStyle.color = *options.valueColor;
            valueStyle.weight = 600;
        } else {
            valueStyle.color = DesignVariants::muted(theme);
        }
        auto* value = new FigureText(*options.value, valueStyle);
        if (!options.valueKey.isEmpty())
            value->setObjectName(options.valueKey);
        row->addWidget(value, 0, Qt::AlignVCenter);
    }
    if (options.trailing) {
        row->addSpacing(ipx(this, 12));
        row->addWidget(options.trailing, 0, Qt::AlignVCenter);
    } else if (options.onTap) {
        row->addSpacing(ipx(this, 8));
        row->addWidget(new KitGlyph(kChevron, 18, DesignVariants::muted(theme)), 0, Qt::AlignVCenter);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (options.onTap) {
        auto* ink = new InkWell(face, 0, std::move(options.onTap));
        if (!options.inkKey.isEmpty())
            ink->setObjectName(options.inkKey);
        layout->addWidget(ink);
    } else {
        layout->addWidget(face);
    }
}

G1Divider::G1Divider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void G1Divider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppThemeData& theme = AppTheme::of(this);
    const QColor c = theme.divider.isValid() ? theme.divider : theme.scheme.outlineVariant;
    p.fillRect(QRectF(px(this, 24), 0, width() - px(this, 48), 1), c);
}

G1Stat::G1Stat(QString label, QWidget* value, Options options, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    TextStyle labelStyle = mutedStyle(theme.text.bodySmall, theme);
    labelStyle.weight = 500;
    column->addWidget(new TextLabel(std::move(label), labelStyle));
    column->addSpacing(ipx(this, 8));
    if (value)
        column->addWidget(value);
    if (options.bar) {
        column->addSpacing(ipx(this, 12));
        column->addWidget(options.bar);
    }
    if (options.note) {
        column->addSpacing(ipx(this, 8));
        auto* note = new TextLabel(*options.note, mutedStyle(theme.text.bodySmall, theme));
        if (!options.noteKey.isEmpty())
            note->setObjectName(options.noteKey);
        column->addWidget(note);
    }
}

G1QuietButton::G1QuietButton(QString label, std::function<void()> onPressed, QWidget* parent)
    : KitButton(KitButtonKind::text, std::move(label), std::move(onPressed), parent)
{
    ButtonStyle style;
    style.foreground = DesignVariants::muted(AppTheme::of(parent));
    setFrameStyle(style);
    setMinimumLogical({64, 40});
}

G1PrimaryButton::G1PrimaryButton(QString label, std::function<void()> onPressed, double maxWidth, QWidget* parent)
    : KitButton(KitButtonKind::filled, std::move(label), std::move(onPressed), parent)
{
    setMainFrameStyle();
    setMinimumLogical({64, 48});
    setMaxWidth(maxWidth);
}

// ---- amounts -----------------------------------------------------------------------------------

namespace {
TextStyle amountFigure(const AppThemeData& theme)
{
    return DesignVariants::figureStyle(32, theme.scheme.onSurface);
}
TextStyle oldAmountStyle(const AppThemeData& theme)
{
    TextStyle s = mutedStyle(theme.text.titleMedium, theme);
    s.weight = 500;
    return s;
}
}  // namespace

G1Amount::G1Amount(QString amount, std::optional<QString> oldAmount, QString caption, QWidget* parent)
    : QWidget(parent), amount_(std::move(amount)), old_(std::move(oldAmount))
{
    const AppThemeData& theme = AppTheme::of(parent);
    caption_ = new TextLabel(std::move(caption), mutedStyle(theme.text.bodyMedium, theme), this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize G1Amount::sizeHint() const
{
    const AppThemeData& theme = AppTheme::of(this);
    const double u = UiScaleBox::scaleOf(this);
    const TextStyle figure = amountFigure(theme);
    const QFont figureFont = figure.font(u);
    double w = tabularWidth(figureFont, amount_);
    if (old_)
        w += QFontMetricsF(oldAmountStyle(theme).font(u)).horizontalAdvance(*old_) + px(this, 8);
    const int rowH = int(std::ceil(*figure.height * figure.size * u));
    const int capW = caption_->sizeHint().width();
    const int w2 = std::max(int(std::ceil(w)), capW);
    return {w2, rowH + ipx(this, 4) + caption_->heightForWidth(std::max(1, w2))};
}

void G1Amount::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    const double u = UiScaleBox::scaleOf(this);
    const TextStyle figure = amountFigure(theme);
    const QFont figureFont = figure.font(u);
    const QFontMetricsF ffm(figureFont);
    const double rowH = *figure.height * figure.size * u;
    const double baseline = (rowH - ffm.height()) / 2 + ffm.ascent();
    double x = 0;
    if (old_) {
        const TextStyle s = oldAmountStyle(theme);
        const QFont font = s.font(u);
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(s.color);
        p.drawText(QPointF(0, baseline), *old_);
        const double w = fm.horizontalAdvance(*old_);
        p.setPen(QPen(s.color, std::max(1.0, u)));
        p.drawLine(QPointF(0, baseline - fm.xHeight() / 2), QPointF(w, baseline - fm.xHeight() / 2));
        x = w + 8 * u;
    }
    p.setFont(figureFont);
    p.setPen(figure.color);
    drawTabularText(p, QPointF(x, baseline), amount_);
    caption_->setGeometry(0, int(std::ceil(rowH)) + ipx(this, 4), width(),
                          caption_->heightForWidth(std::max(1, width())));
}

G1PriceChange::G1PriceChange(const Strings& strings, qint64 wasRub, qint64 nowRub, QString what, QWidget* parent)
    : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!what.isEmpty()) {
        TextStyle s = theme.text.bodyLarge;
        s.weight = 600;
        s.height = 1.3;
        auto* label = new TextLabel(what, s);
        label->setObjectName(QStringLiteral("pay_price_changed_what"));
        column->addWidget(label);
        column->addSpacing(ipx(this, 8));
    }
    const auto divider = [&] {
        auto* line = new QWidget;
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, theme.divider.isValid() ? theme.divider : theme.scheme.outlineVariant);
        line->setPalette(pal);
        column->addWidget(line);
    };
    const auto nameRow = [&](const char* key, const QString& name) {
        auto* row = new QWidget;
        row->setObjectName(QLatin1String(key));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, ipx(this, 12), 0, ipx(this, 12));
        layout->setSpacing(0);
        layout->addWidget(new TextLabel(name, mutedStyle(theme.text.bodyMedium, theme)), 1, Qt::AlignVCenter);
        column->addWidget(row);
        return layout;
    };
    divider();
    QHBoxLayout* was = nameRow("pay_price_changed_was", g1s(strings, QStringLiteral("g1_price_was")));
    was->addWidget(new FigureText(formatRub(wasRub), oldAmountStyle(theme)), 0, Qt::AlignVCenter);
    divider();
    QHBoxLayout* now = nameRow("pay_price_changed_now", g1s(strings, QStringLiteral("g1_price_now")));
    if (nowRub - wasRub > 0) {
        now->addWidget(new G1Pill(QStringLiteral("+") + formatRub(nowRub - wasRub), G1Tone::neutral), 0,
                       Qt::AlignVCenter);
        now->addSpacing(ipx(this, 12));
    }
    now->addWidget(new FigureText(formatRub(nowRub), DesignVariants::figureStyle(26, theme.scheme.onSurface)), 0,
                   Qt::AlignVCenter);
    divider();
}

G1LinksRow::G1LinksRow(QList<QWidget*> links, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    QList<QWidget*> views;
    for (int i = 0; i < links.size(); ++i) {
        if (i > 0) {
            // The muted ink, not the outline: the dot is read as text.
            TextStyle dot = theme.text.bodyMedium;
            dot.color = DesignVariants::muted(theme);
            auto* separator = new TextLabel(QStringLiteral("·"), dot);
            // A dot never ends a line when the row wraps (see CentredWrap).
            separator->setProperty("wrapSeparator", true);
            views << separator;
        }
        views << links[i];
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CentredWrap(views, 4, 4));
}

// ---- code boxes --------------------------------------------------------------------------------

namespace {
constexpr int kBoxes = 6;
constexpr double kBoxW = 52, kBoxH = 60, kBoxGap = 8;

// The code field draws no text cursor: the boxes show where the next digit goes.
class NoTextCursorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};
}  // namespace

G1CodeBoxes::G1CodeBoxes(QLineEdit* field, Options options, QWidget* parent) : QWidget(parent), field_(field)
{
    fitToScale();
    field_->setParent(this);
    field_->setObjectName(QStringLiteral("auth_code_field"));
    // One node for the six boxes: the field a screen reader lands on says what it asks for.
    field_->setAccessibleName(options.strings.get(QStringLiteral("auth_code")));
    field_->setMaxLength(kBoxes);
    field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), field_));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    field_->setFrame(false);
    field_->setEnabled(options.enabled);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Invisible but present: clicks, keys and accessibility reach it; the boxes show its text.
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: transparent; border: none; "
                                         "selection-background-color: transparent; selection-color: transparent; }"));
    if (!field_->findChild<QProxyStyle*>(QStringLiteral("g1_no_text_cursor"), Qt::FindDirectChildrenOnly)) {
        auto* noCursor = new NoTextCursorStyle;
        noCursor->setObjectName(QStringLiteral("g1_no_text_cursor"));
        noCursor->setParent(field_);
        field_->setStyle(noCursor);
    }
    field_->setCursor(Qt::IBeamCursor);
    field_->setCursorMoveStyle(Qt::LogicalMoveStyle);
    field_->installEventFilter(this);
    field_->setGeometry(rect());
    connect(field_, &QLineEdit::textChanged, this, [this, cb = options.onChanged](const QString& text) {
        update();
        if (cb)
            cb(text);
    });
    connect(field_, &QLineEdit::returnPressed, this, [this, cb = options.onSubmitted] {
        if (cb)
            cb(field_->text());
    });
}

int G1CodeBoxes::activeBox() const
{
    return std::min<int>(field_->text().size(), kBoxes - 1);
}

QRectF G1CodeBoxes::boxRect(int box) const
{
    return QRectF(px(this, box * (kBoxW + kBoxGap)), 0, px(this, kBoxW), px(this, kBoxH));
}

std::pair<QColor, double> G1CodeBoxes::borderOf(int box) const
{
    const AppThemeData& theme = AppTheme::of(this);
    if (field_->hasFocus() && box == activeBox())
        return {theme.scheme.primary, 2};
    return {theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.pageBackground, 1};
}

QSize G1CodeBoxes::sizeHint() const
{
    return size();
}

void G1CodeBoxes::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    const double u = UiScaleBox::scaleOf(this);
    const QColor fill = theme.fieldFill.isValid() ? theme.fieldFill : DesignVariants::neutralSurface(theme.brightness);
    const TextStyle figure = DesignVariants::figureStyle(26, theme.scheme.onSurface);
    const QFont font = figure.font(u);
    const QFontMetricsF fm(font);
    const QString text = field_->text();
    for (int i = 0; i < kBoxes; ++i) {
        const auto [color, width] = borderOf(i);
        const QRectF box = boxRect(i).adjusted(width * u / 2, width * u / 2, -width * u / 2, -width * u / 2);
        p.setPen(QPen(color, width * u));
        p.setBrush(fill);
        p.drawRoundedRect(box, 12 * u, 12 * u);
        if (i < text.size()) {
            p.setFont(font);
            p.setPen(figure.color);
            const QString digit = text.mid(i, 1);
            const double w = tabularWidth(font, digit);
            drawTabularText(p, QPointF(box.center().x() - w / 2, box.center().y() - fm.height() / 2 + fm.ascent()),
                            digit);
        }
    }
}

bool G1CodeBoxes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void G1CodeBoxes::resizeEvent(QResizeEvent*)
{
    field_->setGeometry(rect());
}

void G1CodeBoxes::fitToScale()
{
    // Made before it stands in a scaled page: the size follows the page's scale once shown there.
    setFixedSize(ipx(this, kBoxes * kBoxW + (kBoxes - 1) * kBoxGap), ipx(this, kBoxH));
}

void G1CodeBoxes::showEvent(QShowEvent*)
{
    fitToScale();
    if (field_->isEnabled())
        field_->setFocus(Qt::OtherFocusReason);
}

// ---- the confirmation dialog -------------------------------------------------------------------

namespace {

// The frame's options; the buttons' answers are wired once the dialog exists.
G3Dialog::Options confirmOptions(const G1ConfirmDialog::Options& o)
{
    auto* filled = new KitButton(KitButtonKind::filled, o.cancelIsPrimary ? o.cancelLabel : o.confirmLabel, [] {});
    filled->setObjectName(o.cancelIsPrimary ? o.cancelKey : o.confirmKey);
    filled->setProperty("g1_answer", !o.cancelIsPrimary);
    auto* text = new KitButton(KitButtonKind::text, o.cancelIsPrimary ? o.confirmLabel : o.cancelLabel, [] {});
    text->setObjectName(o.cancelIsPrimary ? o.confirmKey : o.cancelKey);
    text->setProperty("g1_answer", o.cancelIsPrimary);
    if (!o.cancelIsPrimary && o.destructive) {
        filled->setOwnDangerStyle();
        filled->setMinimumLogical({64, 48});
    }
    G3Dialog::Options d;
    d.icon = o.icon;
    d.tone = o.destructive ? G3Tone::error : G3Tone::brand;
    d.title = o.title;
    d.body = o.body;
    d.bodyKey = o.bodyKey;
    d.content = o.extra;
    d.actions = {filled, text};
    d.maxWidth = 480;
    d.scrollContent = true;
    d.contentAlignment = Qt::AlignHCenter;
    return d;
}

}  // namespace

G1ConfirmDialog::G1ConfirmDialog(Options options, QWidget* parent) : G3Dialog(confirmOptions(options), parent)
{
    if (!options.key.isEmpty())
        setObjectName(options.key);
    for (KitButton* button : {filledColumn()->findChild<KitButton*>(), otherRow()->findChild<KitButton*>()}) {
        const bool yes = button->property("g1_answer").toBool();
        connect(button, &QAbstractButton::clicked, this, [this, yes] { yes ? accept() : reject(); });
    }
}

QCoro::Task<bool> G1ConfirmDialog::ask(QWidget* context, Options options)
{
    auto* dialog = new G1ConfirmDialog(std::move(options), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QDialog> guard(dialog);
    auto wait = openDialog(guard);
    const int result = co_await std::move(wait);
    co_return result == QDialog::Accepted;
}

// ---- saved cards and payment history ---------------------------------------------------------

namespace {



}  // namespace

QWidget* g1FigureText(QString text, TextStyle style)
{
    auto* figure = new FigureText(text, std::move(style));
    figure->setProperty("text", text);
    return figure;
}

QWidget* g1ProgressCircle(double size)
{
    // The kit's ring: a tenth of its size thick, at least 2 px.
    auto* circle = new BusyRing(size, std::max(2.0, size / 10));
    circle->setFixedSize(ipx(circle, size), ipx(circle, size));
    circle->setProperty("size", size);
    return circle;
}
