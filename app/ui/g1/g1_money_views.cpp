#include "ui/g1/g1_money_views.h"

#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/screens/my_plan_view.h"
#include "ui/state/traffic_left.h"
#include "ui/theme.h"
#include "ui/theme_follow.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/ink_well.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/styled_text.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/traffic_left_bar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

QList<TariffFact> tariffFacts(const Strings& strings, std::optional<int> deviceLimit, std::optional<int> trafficGb)
{
    QList<TariffFact> facts;
    if (deviceLimit && *deviceLimit > 0)
        facts.append({QStringLiteral("devices"), strings.devicesLabel(*deviceLimit)});
    if (trafficGb && *trafficGb > 0)
        facts.append({QStringLiteral("traffic"),
                      strings.fill(QStringLiteral("traffic_per_month"), QStringLiteral("gb"), QString::number(*trafficGb))});
    return facts;
}

std::optional<QString> g1OrderLine(const Strings& strings, qint64 rub, const std::optional<QString>& line, bool topup)
{
    if (!line || line->isEmpty())
        return std::nullopt;
    return strings.fillAll(topup ? QStringLiteral("pay_success_topup") : QStringLiteral("pay_success_plan"),
                           {{QStringLiteral("plan"), *line}, {QStringLiteral("price"), formatRub(rub)}});
}

namespace {

constexpr IconGlyph kLinkGlyph = Lucide::link;
constexpr IconGlyph kCheckGlyph = Lucide::check;

// `button` centred in a row of its own, stretched to the row but at most
// `cap` px wide; a label longer than that widens it rather than being cut.
QWidget* centredUpTo(KitButton* button, double cap)
{
    button->setMaxWidth(cap);
    return centredRow(button);
}

// The air between a page's texts and its first button.
constexpr int kButtonsGap = 12;

TextLabel* centredText(const QString& text, const TextStyle& style, const QString& key)
{
    auto* label = new TextLabel(text, style);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// A page made before it joins the window learns its scale there: the sizes
// given in logical pixels are set again when it is polished or shown.
bool rescaleEvent(const QEvent* event)
{
    return event->type() == QEvent::Polish || event->type() == QEvent::ParentChange || event->type() == QEvent::Show;
}

// The check of the success page: a 64 px circle in the success tint with the
// check in the success colour, both read from the window's theme as they are drawn.
class SuccessMark : public QWidget {
public:
    explicit SuccessMark(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pay_success_mark"));
        fit();
    }

protected:
    bool event(QEvent* event) override
    {
        if (rescaleEvent(event))
            fit();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const StatusColors& status = StatusColors::of(this);
        p.setBrush(status.successBg);
        p.drawEllipse(QRectF(rect()));
        const double glyph = width() / 2.0;
        paintIcon(p, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), kCheckGlyph, status.success);
    }

private:
    void fit()
    {
        const int side = int(std::round(UiScaleBox::px(this, 64)));
        setFixedSize(side, side);
    }
};

}  // namespace

G1PayWaitingView::G1PayWaitingView(Inputs inputs, bool animate, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("g1_pay_waiting"));
    setMaximumWidth(464);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(2);
    animation_ = new PayingAnimation(56);
    animation_->setActive(animate);
    column->addWidget(animation_, 0, Qt::AlignHCenter);
    buildContent();
    column->addStretch(3);   // slightly above the middle
}

bool G1PayWaitingView::event(QEvent* event)
{
    if (rescaleEvent(event)) {
        setMaximumWidth(int(std::round(UiScaleBox::px(this, 464))));
        layout()->setSpacing(int(std::round(UiScaleBox::px(this, 16))));
    }
    return QWidget::event(event);
}

void G1PayWaitingView::setAnimate(bool animate)
{
    animation_->setActive(animate);
}

QString G1PayWaitingView::partsOf(const Inputs& in)
{
    const auto shown = [](const QString& label, const std::function<void()>& action) {
        return !label.isEmpty() && action ? QStringLiteral("1") : QStringLiteral("0");
    };
    return QStringList{in.orderLine ? QStringLiteral("1") : QStringLiteral("0"),
                       in.extraNote ? QStringLiteral("1") : QStringLiteral("0"), QString::number(in.notes.size()),
                       shown(in.openAgainLabel, in.onOpenAgain), shown(in.copyLabel, in.onCopy),
                       shown(in.cancelLabel, in.onCancel)}
        .join(QLatin1Char('/'));
}

void G1PayWaitingView::setInputs(Inputs inputs)
{
    const bool sameParts = content_ && partsOf(inputs) == partsOf(inputs_);
    inputs_ = std::move(inputs);
    // The same parts take the new texts: a button under the pointer or the
    // keyboard stays the button it is.
    if (sameParts) {
        refreshContent();
        return;
    }
    // The old part may hold the button whose tap led here: it goes later.
    if (content_) {
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
        content_ = nullptr;
    }
    buildContent();
}

void G1PayWaitingView::buildContent()
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle muted = theme.text.bodyMedium;
    muted.color = DesignVariants::muted(theme);
    TextStyle small = theme.text.bodySmall;
    small.color = DesignVariants::muted(theme);

    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("pay_waiting_title");
    heading.lines = {inputs_.subtitle};
    auto* head = new G1Heading(inputs_.title, heading, this);
    if (!head->lines().isEmpty())
        head->lines().first()->setObjectName(QStringLiteral("pay_waiting_sub"));
    column->addWidget(head);
    if (inputs_.orderLine) {
        auto* pill = new G1Pill(*inputs_.orderLine, G1Tone::neutral);
        pill->setObjectName(QStringLiteral("pay_order_line"));
        column->addWidget(pill, 0, Qt::AlignHCenter);
    }
    if (inputs_.extraNote)
        column->addWidget(centredText(*inputs_.extraNote, muted, QStringLiteral("pay_extra_note")));
    for (int i = 0; i < inputs_.notes.size(); ++i)
        column->addWidget(centredText(inputs_.notes[i], small, QStringLiteral("pay_note_%1").arg(i)));

    bool firstButton = true;
    auto addButton = [&](KitButtonKind kind, const QString& label, const std::function<void()>& action,
                         const QString& key) -> KitButton* {
        if (label.isEmpty() || !action)
            return nullptr;
        if (std::exchange(firstButton, false))
            column->addSpacing(kButtonsGap);
        auto* button = new KitButton(kind, label, action);
        button->setObjectName(key);
        column->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    if (!inputs_.openAgainLabel.isEmpty() && inputs_.onOpenAgain) {
        firstButton = false;
        column->addSpacing(kButtonsGap);
        auto* open = new KitButton(KitButtonKind::filled, inputs_.openAgainLabel, [this] {
            if (inputs_.onOpenAgain)
                inputs_.onOpenAgain();
        });
        open->setObjectName(QStringLiteral("pay_open_again"));
        // Tonal: the primary colour on a light tint of it.
        ButtonStyle tonal;
        QColor tint = theme.scheme.primary;
        tint.setAlphaF(0.16);
        tonal.background = tint;
        tonal.foreground = theme.scheme.primary;
        open->setOwnStyle(tonal);
        open->setMinimumLogical({64, 48});
        column->addWidget(centredUpTo(open, 344));
    }
    const std::function<void()> copyNow = [this] {
        if (inputs_.onCopy)
            inputs_.onCopy();
    };
    if (KitButton* copy = addButton(KitButtonKind::text, inputs_.copyLabel, inputs_.onCopy ? copyNow : nullptr,
                                    QStringLiteral("pay_copy_link")))
        copy->setGlyph(kLinkGlyph);
    if (!inputs_.cancelLabel.isEmpty() && inputs_.onCancel) {
        if (firstButton)
            column->addSpacing(kButtonsGap);
        auto* cancel = new G1QuietButton(inputs_.cancelLabel, [this] {
            if (inputs_.onCancel)
                inputs_.onCancel();
        }, this);   // in this view's theme
        cancel->setObjectName(QStringLiteral("pay_waiting_cancel"));
        column->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, content_);
}

void G1PayWaitingView::refreshContent()
{
    if (auto* title = content_->findChild<TextLabel*>(QStringLiteral("pay_waiting_title")))
        title->setText(inputs_.title);
    if (auto* sub = content_->findChild<TextLabel*>(QStringLiteral("pay_waiting_sub")))
        sub->setText(g1HeadingLine(inputs_.subtitle));
    if (auto* pill = content_->findChild<G1Pill*>(QStringLiteral("pay_order_line")); pill && inputs_.orderLine)
        pill->setText(*inputs_.orderLine);
    if (auto* extra = content_->findChild<TextLabel*>(QStringLiteral("pay_extra_note")); extra && inputs_.extraNote)
        extra->setText(*inputs_.extraNote);
    for (int i = 0; i < inputs_.notes.size(); ++i)
        if (auto* note = content_->findChild<TextLabel*>(QStringLiteral("pay_note_%1").arg(i)))
            note->setText(inputs_.notes[i]);
    const std::pair<const char*, QString> labels[] = {{"pay_open_again", inputs_.openAgainLabel},
                                                      {"pay_copy_link", inputs_.copyLabel},
                                                      {"pay_waiting_cancel", inputs_.cancelLabel}};
    for (const auto& [key, label] : labels)
        if (auto* button = content_->findChild<KitButton*>(QString::fromLatin1(key)))
            button->setLabel(label);
}

G1PaySuccessView::G1PaySuccessView(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("g1_pay_success"));
    setMaximumWidth(464);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(2);
    // The heading's top element is the check in the success tint.
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("pay_success_title");
    heading.top = new SuccessMark;
    heading.lines = inputs_.lines;
    auto* head = new G1Heading(inputs_.title, heading, this);
    for (TextLabel* line : head->lines())
        line->setObjectName(QStringLiteral("pay_success_line"));
    column->addWidget(head);
    column->addSpacing(kButtonsGap);
    auto* main = new G1PrimaryButton(inputs_.buttonLabel, inputs_.onButton, 344, this);
    main->setObjectName(inputs_.buttonKey);
    column->addWidget(centredUpTo(main, 344));
    auto* phone = new KitButton(KitButtonKind::text, inputs_.phoneLabel, inputs_.onPhone);
    phone->setObjectName(QStringLiteral("pay_success_phone"));
    column->addWidget(phone, 0, Qt::AlignHCenter);
    column->addStretch(3);
}

bool G1PaySuccessView::event(QEvent* event)
{
    if (rescaleEvent(event)) {
        setMaximumWidth(int(std::round(UiScaleBox::px(this, 464))));
        layout()->setSpacing(int(std::round(UiScaleBox::px(this, 12))));
    }
    return QWidget::event(event);
}

// ---- my plan ---------------------------------------------------------------------------------

namespace {

// The status chip stands beside the title block when the card is wide and both fit there.
bool chipFitsBeside(double contentWidth, double titleWidth, double chipWidth)
{
    if (contentWidth < G1MyPlanView::kNarrowCard)
        return false;
    // Beside the title block: badge 44 and the gaps 16 and 12 come off the width.
    return titleWidth + chipWidth + 4 <= contentWidth - 72;
}

constexpr IconGlyph kPlanGlyph = Lucide::gem;
constexpr IconGlyph kActiveGlyph = Lucide::circleCheck;
constexpr IconGlyph kEndingGlyph = Lucide::clock;
constexpr IconGlyph kProblemGlyph = Lucide::circleAlert;
constexpr IconGlyph kDevicesGlyph = Lucide::monitorSmartphone;
constexpr IconGlyph kTrafficGlyph = Lucide::gauge;
constexpr IconGlyph kServersGlyph = Lucide::globe;
constexpr IconGlyph kTgGlyph = Lucide::send;
constexpr IconGlyph kUpgradeGlyph = Lucide::circleArrowUp;
constexpr IconGlyph kChevronGlyph = Lucide::chevronRight;

double upx(const QWidget* w, double logical)
{
    return UiScaleBox::px(w, logical);
}

int iupx(const QWidget* w, double logical)
{
    return int(std::round(upx(w, logical)));
}

TextStyle mutedOf(TextStyle style, const AppThemeData& theme)
{
    style.color = DesignVariants::muted(theme);
    return style;
}

QColor toneColor(const QWidget* context, G1Tone tone)
{
    const StatusColors& status = StatusColors::of(context);
    switch (tone) {
    case G1Tone::success:
        return status.success;
    case G1Tone::warn:
        return status.warn;
    case G1Tone::error:
        return status.error;
    case G1Tone::neutral:
        break;
    }
    return DesignVariants::muted(AppTheme::of(context));
}

QColor primaryContainerOf(const AppThemeData& theme)
{
    return theme.scheme.primaryContainer.value_or(withAlpha(theme.scheme.primary, 0.14));
}

// The width of a one-line text at text scale 1, in logical px: the layout
// rules compare it with logical widths.
double textWidth(const QString& text, const TextStyle& style)
{
    return QFontMetricsF(style.font(1.0)).horizontalAdvance(text);
}

TextStyle chipTextStyle(const AppThemeData& theme)
{
    TextStyle style = theme.text.bodyMedium;
    style.size = 13.5;
    style.weight = 600;
    style.height = 1.2;
    return style;
}

TextStyle planTitleStyle(const AppThemeData& theme)
{
    TextStyle style = theme.text.titleLarge;
    style.weight = 600;
    return style;
}

IconGlyph glyphOf(G1PlanState state)
{
    switch (state) {
    case G1PlanState::active:
        return kActiveGlyph;
    case G1PlanState::ending:
        return kEndingGlyph;
    case G1PlanState::problem:
        break;
    }
    return kProblemGlyph;
}

// The plan's status: a 32 px stadium in its tone at 10 %, a glyph and one line of text.
// Its parts are placed at the scale the chip is shown at (it is made before
// it joins the window), and it is one line high whatever width it gets.
class StatusChip : public QWidget {
public:
    explicit StatusChip(const G1PlanStatus& status, QWidget* parent = nullptr) : QWidget(parent), status_(status)
    {
        setObjectName(QStringLiteral("myplan_status"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The words in the page's ink: the tone's colour on its own 10 % tint
        // is too faint to read in the light theme; the glyph and the tint
        // carry the tone.
        text_ = new TextLabel(status.text, textStyle(), this);
        text_->setMaxLines(1);
    }

    // The chip's width for a status: its text and 44 px of glyph and padding.
    static double widthOf(const G1PlanStatus& status, const TextStyle& style)
    {
        return textWidth(status.text, style) + kLeadPx + kGlyphPx + kGapPx + kEndPx;
    }

    QSize sizeHint() const override
    {
        const double logical = std::max(widthOf(status_, chipTextStyle(AppTheme::of(this))),
                                        kLeadPx + kGlyphPx + kGapPx + kEndPx +
                                            text_->sizeHint().width() / UiScaleBox::scaleOf(this));
        return {int(std::ceil(upx(this, logical))), iupx(this, 32)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return false; }

protected:
    bool event(QEvent* e) override
    {
        // Made before it knows its window: the words take the window's theme and scale once there.
        if (e->type() == QEvent::Polish || e->type() == QEvent::ParentChange || e->type() == themeChangeEventType()) {
            text_->setStyle(textStyle());
            updateGeometry();
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent*) override
    {
        const int x = iupx(this, kLeadPx + kGlyphPx + kGapPx);
        const int h = std::min(text_->sizeHint().height(), height());
        text_->setGeometry(x, (height() - h) / 2, std::max(0, width() - x - iupx(this, kEndPx)), h);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor tone = toneColor(this, status_.tone);
        p.setBrush(withAlpha(tone, 0.10));
        const double r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
        const double glyph = upx(this, kGlyphPx);
        paintIcon(p, QRectF(upx(this, kLeadPx), (height() - glyph) / 2, glyph, glyph), glyphOf(status_.state), tone);
    }

private:
    static constexpr double kLeadPx = 12;
    static constexpr double kGlyphPx = 16;
    static constexpr double kGapPx = 6;
    static constexpr double kEndPx = 10;

    TextStyle textStyle() const
    {
        TextStyle style = chipTextStyle(AppTheme::of(this));
        style.color = AppTheme::of(this).scheme.onSurface;
        return style;
    }

    G1PlanStatus status_;
    TextLabel* text_;
};

// The plan card: badge, title, expiry and status chip, the renew buttons.
// The chip and the second button move under the rest when the card is narrow.
class PlanCard : public QWidget {
public:
    PlanCard(const G1MyPlanView::Inputs& in, bool compact, QWidget* parent = nullptr)
        : QWidget(parent), padding_(compact ? 16 : 20)
    {
        setObjectName(QStringLiteral("myplan_card"));
        const Strings& s = in.strings;
        const AppThemeData& theme = AppTheme::of(this);
        status_ = myPlanStatus(s, in.account, in.hasEmail);
        title_ = in.title.isEmpty() ? s.get(QStringLiteral("myplan_title"))
                                    : s.fill(QStringLiteral("upgrade_card_title"), QStringLiteral("plan"), in.title);

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(iupx(this, 24), iupx(this, padding_), iupx(this, 24), iupx(this, padding_));
        outer->setSpacing(0);

        auto* header = new QHBoxLayout;
        header->setSpacing(0);
        BentoBadge::Look look;
        look.size = 44;
        look.iconSize = 22;
        look.background = theme.brightness == Brightness::dark ? withAlpha(theme.scheme.primary, 0.18)
                                                                : primaryContainerOf(theme);
        look.foreground = theme.scheme.primary;
        header->addWidget(new BentoBadge(kPlanGlyph, look), 0, Qt::AlignTop);
        header->addSpacing(iupx(this, 16));
        auto* titles = new QVBoxLayout;
        titles->setSpacing(iupx(this, 2));
        auto* title = new TextLabel(title_, planTitleStyle(theme));
        title->setObjectName(QStringLiteral("g1_myplan_title"));
        titles->addWidget(title);
        if (in.account.expiry) {
            auto* until = new TextLabel(
                s.fill(QStringLiteral("valid_until"), QStringLiteral("date"), g1Unbroken(s.date(*in.account.expiry))),
                mutedOf(theme.text.bodyMedium, theme));
            until->setObjectName(QStringLiteral("myplan_until"));
            titles->addWidget(until);
        }
        below_ = new QVBoxLayout;
        below_->setContentsMargins(0, 0, 0, 0);
        titles->addLayout(below_);
        header->addLayout(titles, 1);
        beside_ = new QVBoxLayout;
        beside_->setContentsMargins(iupx(this, 12), 0, 0, 0);
        header->addLayout(beside_);
        chip_ = new StatusChip(status_);
        beside_->addWidget(chip_, 0, Qt::AlignTop);
        outer->addLayout(header);

        outer->addSpacing(iupx(this, compact ? 16 : 20));
        buttons_ = new QBoxLayout(QBoxLayout::LeftToRight);
        buttons_->setSpacing(iupx(this, 8));
        auto* renew = new G1PrimaryButton(myPlanRenewLabel(s, in.renew), in.onRenew, 344);
        renew->setObjectName(QStringLiteral("myplan_renew"));
        buttons_->addWidget(renew);
        if (in.renew) {
            auto* other = new KitButton(KitButtonKind::text, g1s(s, QStringLiteral("g1_myplan_renew_other")), in.onRenew);
            other->setObjectName(QStringLiteral("myplan_renew_other"));
            buttons_->addWidget(other, 0, Qt::AlignLeft);
        }
        buttons_->addStretch(1);
        outer->addLayout(buttons_);
        if (in.renew) {
            outer->addSpacing(iupx(this, 8));
            auto* note = new TextLabel(s.get(QStringLiteral("plan_change_same_plain")), mutedOf(theme.text.bodySmall, theme));
            note->setObjectName(QStringLiteral("myplan_renew_note"));
            outer->addWidget(note);
        }
    }

    bool chipBeside() const { return beside_->indexOf(chip_) >= 0; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::cardColor(AppTheme::of(this)));
        p.drawRoundedRect(QRectF(rect()), upx(this, 16), upx(this, 16));
    }

private:
    void place()
    {
        const double content = UiScaleBox::logicalWidth(this) - 2 * 24;
        const AppThemeData& theme = AppTheme::of(this);
        const bool beside = chipFitsBeside(content, textWidth(title_, planTitleStyle(theme)),
                                           StatusChip::widthOf(status_, chipTextStyle(theme)));
        if (beside != chipBeside()) {
            (beside ? below_ : beside_)->removeWidget(chip_);
            if (beside) {
                below_->setContentsMargins(0, 0, 0, 0);
                beside_->addWidget(chip_, 0, Qt::AlignTop);
            } else {
                below_->setContentsMargins(0, iupx(this, 6), 0, 0);
                below_->addWidget(chip_, 0, Qt::AlignLeft);
            }
        }
        const auto direction = content < G1MyPlanView::kNarrowCard ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (buttons_->direction() != direction)
            buttons_->setDirection(direction);
    }

    double padding_;
    G1PlanStatus status_;
    QString title_;
    StatusChip* chip_;
    QVBoxLayout* below_;
    QVBoxLayout* beside_;
    QBoxLayout* buttons_;
};

// A pill-shaped action label of a row that needs attention.
class ActionPill : public KitButton {
public:
    ActionPill(const QString& label, std::function<void()> action) : KitButton(KitButtonKind::filled, label, std::move(action))
    {
        const AppThemeData& theme = AppTheme::of(this);
        ButtonStyle style;
        style.background = primaryContainerOf(theme);
        style.foreground = theme.scheme.onPrimaryContainer.isValid() ? theme.scheme.onPrimaryContainer : theme.scheme.primary;
        style.radius = 14;
        setOwnStyle(style);
        setMinimumLogical({40, 28});
        setPaddingH(12);
    }
};

int heightAt(const QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// A title with a second part after it, or under it when both do not fit
// the width (title + gap + part + slack, in logical px).
class BesideOrUnder : public QWidget {
public:
    struct Fit {
        double titleWidth = 0;
        double partWidth = 0;
        double gap = 0;
        double slack = 0;
        Qt::Alignment beside = Qt::AlignVCenter;
        QString underKey;   // the pair's key while the part stands under the title
    };

    BesideOrUnder(QWidget* title, QWidget* part, Fit fit) : title_(title), part_(part), fit_(std::move(fit))
    {
        layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(iupx(this, fit_.gap));
        layout_->addWidget(title_, 0, fit_.beside);
        if (part_)
            layout_->addWidget(part_, 0, fit_.beside);
        layout_->addStretch(1);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    static bool fits(const Fit& fit, double width) { return fit.titleWidth + fit.gap + fit.partWidth + fit.slack <= width; }

    // The height of the arrangement the width gives, whichever one shows now.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (!part_)
            return heightAt(title_, width);
        if (fits(fit_, width / UiScaleBox::scaleOf(this)))
            return std::max(heightAt(title_, title_->sizeHint().width()), heightAt(part_, part_->sizeHint().width()));
        return heightAt(title_, width) + iupx(this, 2) + heightAt(part_, width);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (!part_)
            return;
        const bool beside = fits(fit_, UiScaleBox::logicalWidth(this));
        const auto direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (layout_->direction() == direction)
            return;
        layout_->setDirection(direction);
        layout_->setSpacing(iupx(this, beside ? fit_.gap : 2));
        layout_->setAlignment(title_, beside ? fit_.beside : Qt::AlignLeft);
        layout_->setAlignment(part_, beside ? fit_.beside : Qt::AlignLeft);
        setObjectName(beside ? QString() : fit_.underKey);
    }

private:
    QWidget* title_;
    QWidget* part_;
    Fit fit_;
    QBoxLayout* layout_;
};

struct IncludeRowSpec {
    QString id;
    IconGlyph icon = kDevicesGlyph;
    QString title;
    std::optional<QString> note;
    QWidget* bar = nullptr;
    QWidget* value = nullptr;
    std::optional<G1Tone> tone;
    QString actionLabel;
    QString actionKey;
    std::function<void()> action;
    QString rowKey;
};

QWidget* includeRow(IncludeRowSpec r, bool compact)
{
    auto* face = new QWidget;
    const AppThemeData& theme = AppTheme::of(face);
    auto* row = new QHBoxLayout(face);
    const double v = compact ? 12 : 16;
    row->setContentsMargins(iupx(face, 24), iupx(face, v), iupx(face, 24), iupx(face, v));
    row->setSpacing(0);
    BentoBadge::Look look;
    look.size = 36;
    look.iconSize = 18;
    row->addWidget(new BentoBadge(r.icon, look), 0, Qt::AlignTop);
    row->addSpacing(iupx(face, 16));
    auto* column = new QVBoxLayout;
    column->setSpacing(iupx(face, 4));
    TextStyle titleStyle = theme.text.bodyLarge;
    titleStyle.weight = 500;
    auto* title = new TextLabel(r.title, titleStyle);
    title->setObjectName(QStringLiteral("myplan_include_") + r.id);
    if (r.note) {
        // The note stands beside the title while both fit on one line, else under it.
        const TextStyle noteStyle = mutedOf(theme.text.bodySmall, theme);
        auto* note = new TextLabel(*r.note, noteStyle);
        note->setObjectName(QStringLiteral("myplan_include_") + r.id + QStringLiteral("_note"));
        BesideOrUnder::Fit fit;
        fit.titleWidth = textWidth(r.title, titleStyle);
        fit.partWidth = textWidth(*r.note, noteStyle);
        fit.gap = 8;
        fit.slack = 1;
        column->addWidget(new BesideOrUnder(title, note, fit));
    } else {
        column->addWidget(title);
    }
    if (r.bar)
        column->addWidget(r.bar);
    if (r.value)
        column->addWidget(r.value);
    row->addLayout(column, 1);
    if (r.action && !r.actionLabel.isEmpty()) {
        row->addSpacing(iupx(face, 12));
        KitButton* action = nullptr;
        if (r.tone) {
            action = new ActionPill(r.actionLabel, r.action);
            action->setObjectName(r.actionKey);
            row->addWidget(action, 0, Qt::AlignVCenter);
        } else {
            action = new KitButton(KitButtonKind::text, r.actionLabel, r.action);
            ButtonStyle quiet;
            quiet.foreground = DesignVariants::muted(theme);
            action->setOwnStyle(quiet);
            action->setPaddingH(4);
            action->setObjectName(r.actionKey);
            row->addWidget(action, 0, Qt::AlignVCenter);
            row->addWidget(new KitGlyph(kChevronGlyph, 18, DesignVariants::muted(theme)), 0, Qt::AlignVCenter);
        }
    }
    if (!r.action) {
        face->setObjectName(r.rowKey);
        return face;
    }
    auto* ink = new InkWell(face, 0, r.action);
    ink->setObjectName(r.rowKey);
    return ink;
}

TextStyle valueStyle(const QWidget* context, const std::optional<G1Tone>& tone)
{
    const AppThemeData& theme = AppTheme::of(context);
    TextStyle style = theme.text.bodyMedium;
    if (tone) {
        style.color = toneColor(context, *tone);
        style.weight = 500;
    } else {
        style.color = DesignVariants::muted(theme);
    }
    return style;
}

const G1Include* includeOf(const QList<G1Include>& includes, const QString& id)
{
    for (const G1Include& include : includes)
        if (include.id == id)
            return &include;
    return nullptr;
}

// What the plan includes, one row per part that applies; null when none does.
QWidget* includesCard(const G1MyPlanView::Inputs& in, bool compact)
{
    const Strings& s = in.strings;
    const AccountInfo& account = in.account;
    QList<QWidget*> rows;
    // The rows are made before they have a parent: their styles read the default theme.
    const QWidget* const context = nullptr;
    const AppThemeData& theme = AppTheme::of(context);

    const G1Include* devices = includeOf(in.includes, QStringLiteral("devices"));
    const int limit = account.deviceLimit.value_or(0);
    if (devices || limit > 0) {
        const bool over = in.hasEmail && account.deviceLimit && account.devicesUsed && *account.devicesUsed > limit;
        IncludeRowSpec r;
        r.id = QStringLiteral("devices");
        r.icon = kDevicesGlyph;
        r.title = devices ? devices->text : s.get(QStringLiteral("myplan_row_devices"));
        if (over)
            r.tone = G1Tone::warn;
        if (in.hasEmail && account.devicesUsed && limit >= 1) {
            auto* value = new TextLabel(s.fillAll(QStringLiteral("g2_devices_used"),
                                                  {{QStringLiteral("n"), *account.devicesUsed}, {QStringLiteral("m"), limit}}),
                                        valueStyle(context, r.tone));
            value->setObjectName(QStringLiteral("myplan_devices_value"));
            r.value = value;
        }
        r.actionLabel = over ? g1s(s, QStringLiteral("g1_myplan_unbind_extra")) : s.get(QStringLiteral("home_fact_manage"));
        r.actionKey = QStringLiteral("myplan_devices_action");
        r.action = in.onDevices;
        r.rowKey = QStringLiteral("myplan_devices_row");
        rows << includeRow(std::move(r), compact);
    }

    const G1Include* trafficEntry = includeOf(in.includes, QStringLiteral("traffic"));
    const std::optional<TrafficLeft> traffic = trafficLeftOf(account);
    // The limit the account has now, packs bought included: the counted one,
    // else the account's own figure (the plan's figure says only what the
    // plan gives).
    const bool accountLimited = account.trafficLimitGb && *account.trafficLimitGb >= 1;
    // 0: no limit known.
    const qint64 limitNow = traffic ? traffic->limitGb : accountLimited ? qint64(*account.trafficLimitGb) : 0;
    // Traffic without a limit has nothing to top up.
    const bool unlimited = limitNow < 1 && !trafficEntry;
    if (trafficEntry || traffic || in.onTopup) {
        IncludeRowSpec r;
        r.id = QStringLiteral("traffic");
        r.icon = kTrafficGlyph;
        r.title = trafficEntry ? trafficEntry->text : s.get(QStringLiteral("myplan_row_traffic"));
        const bool exhausted = traffic && traffic->bytesLeft < 1;
        if (traffic && exhausted)
            r.tone = G1Tone::error;
        else if (traffic && traffic->fraction <= 0.1)
            r.tone = G1Tone::warn;
        if (limitNow >= 1 && in.planTrafficGb && trafficEntry && limitNow - *in.planTrafficGb >= 1)
            r.note = g1s(s, QStringLiteral("g1_myplan_topped_up"),
                         {{QStringLiteral("gb"), limitNow - *in.planTrafficGb}});
        if (traffic) {
            auto* bar = new TrafficLeftBar(*traffic, 4, exhausted);
            bar->setObjectName(QStringLiteral("myplan_traffic_bar"));
            bar->setMaximumWidth(iupx(bar, 280));
            r.bar = bar;
            const TextStyle base = valueStyle(context, r.tone);
            const QColor figure = r.tone ? toneColor(context, *r.tone) : theme.scheme.onSurface;
            const QString templ = g1KeepTail(
                s.fill(QStringLiteral("myplan_traffic_left"), QStringLiteral("limit"), QString::number(traffic->limitGb)));
            const qsizetype at = templ.indexOf(QStringLiteral("{left}"));
            StyledText text;
            if (at >= 0) {
                text.runs << StyledRun{templ.left(at), QColor(), false}
                          << StyledRun{traffic->leftGb(), figure, true}
                          << StyledRun{templ.mid(at + 6), QColor(), false};
            } else {
                text.runs << StyledRun{traffic->label(s), QColor(), false};
            }
            if (account.trafficResetAt) {
                const QString resets = g1Unbroken(g1s(s, QStringLiteral("g1_myplan_resets"),
                                                      {{QStringLiteral("date"), s.plansStamp(*account.trafficResetAt)}}));
                text.runs << StyledRun{QStringLiteral(" · ") + resets, DesignVariants::muted(theme), false};
            }
            auto* value = new StyledTextLabel(text, base);
            value->setObjectName(QStringLiteral("myplan_traffic_left"));
            r.value = value;
        } else if (!trafficEntry || (limitNow >= 1 && (!in.planTrafficGb || limitNow != *in.planTrafficGb))) {
            // No usage counted: the row still says what the account has, a
            // monthly allowance when it names one (packs bought included, where
            // it differs from the plan's title), else traffic without a limit.
            auto* value = new TextLabel(limitNow >= 1 ? s.fill(QStringLiteral("traffic_per_month"), QStringLiteral("gb"),
                                                               limitNow)
                                                 : s.get(QStringLiteral("traffic_total")),
                                        valueStyle(context, std::nullopt));
            value->setObjectName(QStringLiteral("myplan_traffic_total"));
            r.value = value;
        }
        r.actionLabel = r.tone ? s.get(QStringLiteral("upgrade_topup_title")) : s.get(QStringLiteral("home_fact_topup"));
        r.actionKey = QStringLiteral("myplan_topup_action");
        if (!unlimited)
            r.action = in.onTopup;
        r.rowKey = QStringLiteral("myplan_topup");
        rows << includeRow(std::move(r), compact);
    }

    if (const G1Include* servers = includeOf(in.includes, QStringLiteral("servers"))) {
        IncludeRowSpec r;
        r.id = QStringLiteral("servers");
        r.icon = kServersGlyph;
        r.title = servers->text;
        if (servers->hint && !servers->hint->isEmpty()) {
            auto* value = new TextLabel(*servers->hint, valueStyle(context, std::nullopt));
            value->setObjectName(QStringLiteral("myplan_countries"));
            r.value = value;
        }
        r.rowKey = QStringLiteral("myplan_servers_row");
        rows << includeRow(std::move(r), compact);
    }

    if (const G1Include* tg = includeOf(in.includes, QStringLiteral("tg"))) {
        IncludeRowSpec r;
        r.id = QStringLiteral("tg");
        r.icon = kTgGlyph;
        r.title = tg->text;
        r.actionLabel = g1s(s, QStringLiteral("g1_myplan_open"));
        r.actionKey = QStringLiteral("myplan_tg_action");
        r.action = in.onTg;
        r.rowKey = QStringLiteral("myplan_tg_row");
        rows << includeRow(std::move(r), compact);
    }

    if (rows.isEmpty())
        return nullptr;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, iupx(column, compact ? 12 : 16), 0, iupx(column, compact ? 4 : 8));
    layout->setSpacing(0);
    TextStyle headStyle = theme.text.titleMedium;
    headStyle.weight = 600;
    auto* title = new TextLabel(g1s(s, QStringLiteral("g1_myplan_includes")), headStyle);
    title->setObjectName(QStringLiteral("myplan_includes_title"));
    title->setContentsMargins(iupx(column, 24), 0, iupx(column, 24), iupx(column, 4));
    layout->addWidget(title);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            layout->addWidget(new G1Divider);
        layout->addWidget(rows[i]);
    }
    auto* card = new G1Card(column, {});
    card->setObjectName(QStringLiteral("myplan_includes"));
    return card;
}

// Facts joined by " · " break only between facts.
QString keepComparisons(const QString& line)
{
    static const QString separator = QStringLiteral(" · ");
    if (!line.contains(separator))
        return line;
    QStringList parts = line.split(separator);
    for (QString& part : parts)
        part = g1Unbroken(part);
    return parts.join(separator);
}

QWidget* upgradeCard(const Strings& s, const G1UpgradeOffer& offer, bool compact, const std::optional<QString>& fits)
{
    auto* body = new QWidget;
    const AppThemeData& theme = AppTheme::of(body);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    BentoBadge::Look look;
    look.size = 44;
    look.iconSize = 22;
    look.background = primaryContainerOf(theme);
    look.foreground = theme.scheme.primary;
    row->addWidget(new BentoBadge(kUpgradeGlyph, look), 0, Qt::AlignTop);
    row->addSpacing(iupx(body, 16));
    auto* column = new QVBoxLayout;
    column->setSpacing(iupx(body, 4));

    TextStyle titleStyle = theme.text.titleMedium;
    titleStyle.weight = 600;
    const QString titleText = upgradeCtaLabel(s, offer.familyTitle);
    auto* title = new TextLabel(titleText, titleStyle);
    title->setObjectName(QStringLiteral("upgrade_card_title"));
    QWidget* price = nullptr;
    double priceWidth = 0;
    if (offer.price) {
        const TextStyle small = mutedOf(theme.text.bodySmall, theme);
        const QString templ = myPlanUpgradePriceTemplate(s, offer.price->months);
        const qsizetype at = templ.indexOf(QStringLiteral("{p}"));
        if (at >= 0) {
            // The sum in tabular figures between the template's words.
            TextStyle figure = small;
            figure.weight = 600;
            figure.color = theme.scheme.onSurface;
            const QString before = templ.left(at);
            const QString sum = formatRub(offer.price->price);
            const QString after = g1Unbroken(templ.mid(at + 3));
            // Each part is a label of its own, which drops spaces at its ends: the gaps become spacing.
            const int space = iupx(body, textWidth(QStringLiteral(" "), small));
            auto* line = new QWidget;
            auto* parts = new QHBoxLayout(line);
            parts->setContentsMargins(0, 0, 0, 0);
            parts->setSpacing(0);
            if (!before.trimmed().isEmpty())
                parts->addWidget(new TextLabel(before.trimmed(), small), 0, Qt::AlignVCenter);
            if (!before.isEmpty() && before.back().isSpace())
                parts->addSpacing(space);
            QWidget* figureText = g1FigureText(sum, figure);
            figureText->setObjectName(QStringLiteral("upgrade_card_sum"));
            parts->addWidget(figureText, 0, Qt::AlignVCenter);
            if (!after.isEmpty() && after.front().isSpace())
                parts->addSpacing(space);
            if (!after.trimmed().isEmpty())
                parts->addWidget(new TextLabel(after.trimmed(), small), 0, Qt::AlignVCenter);
            priceWidth = textWidth(before, small) + tabularWidth(figure.font(1.0), sum) + textWidth(after, small);
            line->setProperty("text", before + sum + after);
            price = line;
        } else {
            const QString text = myPlanUpgradePrice(s, *offer.price);
            price = new TextLabel(text, small);
            priceWidth = textWidth(text, small);
        }
        price->setObjectName(QStringLiteral("upgrade_card_price"));
    }
    BesideOrUnder::Fit fit;
    fit.titleWidth = textWidth(titleText, titleStyle);
    fit.partWidth = priceWidth;
    fit.gap = 12;
    fit.slack = 4;
    fit.beside = Qt::AlignBottom;
    fit.underKey = QStringLiteral("upgrade_card_price_below");
    column->addWidget(new BesideOrUnder(title, price, fit));
    if (offer.facts) {
        auto* facts = new TextLabel(keepComparisons(*offer.facts), mutedOf(theme.text.bodyMedium, theme));
        facts->setObjectName(QStringLiteral("upgrade_card_facts"));
        column->addWidget(facts);
    }
    if (fits) {
        const QColor success = StatusColors::of(body).success;
        auto* line = new QHBoxLayout;
        line->setSpacing(iupx(body, 6));
        line->addWidget(new KitGlyph(kCheckGlyph, 16, success), 0, Qt::AlignVCenter);
        TextStyle style = theme.text.bodySmall;
        style.color = success;
        style.weight = 500;
        auto* text = new TextLabel(*fits, style);
        text->setObjectName(QStringLiteral("upgrade_card_fits"));
        line->addWidget(text, 1, Qt::AlignVCenter);
        column->addLayout(line);
    }
    row->addLayout(column, 1);
    row->addSpacing(iupx(body, 8));
    row->addWidget(new KitGlyph(kChevronGlyph, 18, DesignVariants::muted(theme)), 0, Qt::AlignVCenter);

    G1Card::Options options;
    const double v = compact ? 14 : 18;
    options.padding = QMarginsF(24, v, 20, v);
    options.onTap = offer.open;
    options.inkKey = QStringLiteral("myplan_upgrade");
    auto* card = new G1Card(body, options);
    card->setObjectName(QStringLiteral("myplan_upgrade_card"));
    return card;
}

}  // namespace

G1MyPlanView::G1MyPlanView(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs))
{
    setObjectName(QStringLiteral("G1MyPlanView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    compact_ = compactNow();
    shown_ = shownOf(in_);
    rebuild();
}

namespace {

QString optText(const std::optional<QString>& text)
{
    return text ? QStringLiteral("1") + *text : QStringLiteral("0");
}

template <class T>
QString optNumber(const std::optional<T>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

QString optTime(const std::optional<QDateTime>& time)
{
    return time ? QString::number(time->toMSecsSinceEpoch()) : QStringLiteral("-");
}

}  // namespace

QString G1MyPlanView::shownOf(const Inputs& in)
{
    const AccountInfo& a = in.account;
    QStringList parts{QString::number(static_cast<int>(in.strings.language)),
                      QString::number(static_cast<int>(a.status)), optText(a.planTitle), optTime(a.expiry),
                      QString::number(a.daysLeft), optNumber(a.deviceLimit), optNumber(a.devicesUsed),
                      a.autoRenew ? (*a.autoRenew ? QStringLiteral("y") : QStringLiteral("n")) : QStringLiteral("-"),
                      optNumber(a.trafficUsedBytes), optNumber(a.trafficLimitGb), optTime(a.trafficResetAt),
                      in.title, in.hasEmail ? QStringLiteral("e") : QString(),
                      in.onTopup ? QStringLiteral("t") : QString(), in.onTg ? QStringLiteral("g") : QString(),
                      in.renew ? QString::number(in.renew->months) + QLatin1Char('/') + QString::number(in.renew->price)
                               : QStringLiteral("-"),
                      optNumber(in.planTrafficGb), in.banner ? QStringLiteral("b") + in.bannerKey : QString()};
    for (const G1Include& include : in.includes)
        parts << optText(include.hint) << include.id << include.text;
    if (in.upgrade) {
        const G1UpgradeOffer& u = *in.upgrade;
        parts << QStringLiteral("u") << optNumber(u.deviceLimit) << optText(u.facts) << u.familyTitle
              << (u.price ? QString::number(u.price->months) + QLatin1Char('/') + QString::number(u.price->price)
                          : QStringLiteral("-"));
    }
    return parts.join(QChar(0x1F));
}

void G1MyPlanView::setInputs(Inputs inputs)
{
    const QString shown = shownOf(inputs);
    if (shown == shown_) {
        // Same page: the new banner widget is not needed; the old one stays.
        if (inputs.banner && inputs.banner != in_.banner)
            inputs.banner->deleteLater();
        inputs.banner = in_.banner;
        in_ = std::move(inputs);
        return;
    }
    if (in_.banner && in_.banner != inputs.banner) {
        in_.banner->hide();
        in_.banner->deleteLater();
    }
    in_ = std::move(inputs);
    shown_ = shown;
    rebuild();
}

bool G1MyPlanView::compactNow() const
{
    const QWidget* top = window();
    return top->height() / UiScaleBox::scaleOf(this) < kCompactBelow;
}

void G1MyPlanView::resizeEvent(QResizeEvent*)
{
    if (compactNow() != compact_) {
        compact_ = !compact_;
        rebuild();
    }
}

void G1MyPlanView::showEvent(QShowEvent*)
{
    if (compactNow() != compact_) {
        compact_ = !compact_;
        rebuild();
    }
}

bool G1MyPlanView::event(QEvent* event)
{
    // The cards take their colours when they are made: a theme switch makes them again.
    if (event->type() == themeChangeEventType())
        rebuild();
    return QWidget::event(event);
}

void G1MyPlanView::rebuild()
{
    if (!page_) {
        column_ = new QWidget;
        column_->setObjectName(QStringLiteral("g1_my_plan"));
        auto* layout = new QVBoxLayout(column_);
        layout->setContentsMargins(0, 0, 0, 0);
        G1Page::Options options;
        options.maxWidth = 640;
        options.top = false;
        options.scrollKey = QStringLiteral("myplan_list");
        page_ = new G1Page(column_, options);
        this->layout()->addWidget(page_);
    }
    // The page and its scroll area stay; only the cards inside are made again.
    QScrollArea* area = page_->findChild<QScrollArea*>();
    const int offset = area ? area->verticalScrollBar()->value() : 0;
    auto* layout = static_cast<QVBoxLayout*>(column_->layout());
    if (in_.banner)
        in_.banner->setParent(nullptr);
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    layout->setSpacing(iupx(this, compact_ ? 12 : 16));
    layout->addWidget(new PlanCard(in_, compact_));
    if (in_.banner)
        layout->addWidget(in_.banner);
    if (QWidget* includes = includesCard(in_, compact_))
        layout->addWidget(includes);
    if (in_.upgrade)
        layout->addWidget(upgradeCard(in_.strings, *in_.upgrade, compact_,
                                      myPlanUpgradeFits(in_.strings, in_.account, in_.hasEmail, in_.upgrade->deviceLimit)));
    // The new cards count at the next layout pass (a child added to a shown
    // column would only show a turn later, and the column would shrink under
    // the reader for that pass); then the reader goes back where they were.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* card = layout->itemAt(i)->widget())
            card->setVisible(true);
    if (area) {
        for (QWidget* w = column_; w && w != area; w = w->parentWidget())
            if (w->layout())
                w->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        area->verticalScrollBar()->setValue(offset);
    }
}

// ---- top-up ----------------------------------------------------------------------------------

namespace {

// Per pack, in order, the percent it saves against the dearest gigabyte
// (shown from 5 %), nothing for the rest.
QList<std::optional<int>> savingsOf(const QList<TopupItem>& packs)
{
    // The dearest gigabyte as a fraction maxPrice / maxGb; a pack without GB counts 0.
    qint64 maxPrice = 0, maxGb = 1;
    for (const TopupItem& pack : packs) {
        if (pack.gb <= 0)
            continue;
        if (maxPrice == 0 || pack.priceRub * maxGb > maxPrice * pack.gb) {
            maxPrice = pack.priceRub;
            maxGb = pack.gb;
        }
    }
    QList<std::optional<int>> savings;
    for (const TopupItem& pack : packs) {
        std::optional<int> saving;
        // A pack without gigabytes has no price per GB to compare: it saves nothing.
        if (maxPrice > 0 && pack.gb > 0) {
            // (max - its) / max in whole numbers: 100 * (gb * maxPrice - price * maxGb) / (gb * maxPrice).
            const qint64 gb = pack.gb;
            const qint64 den = gb * maxPrice;
            const qint64 num = 100 * (gb * maxPrice - pack.priceRub * maxGb);
            const qint64 mag = num < 0 ? -num : num;
            const qint64 rounded = (2 * mag + den) / (2 * den);   // halves away from zero
            const qint64 percent = num < 0 ? -rounded : rounded;
            if (percent >= 5)
                saving = int(percent);
        }
        savings << saving;
    }
    return savings;
}

// The price of a gigabyte: one decimal with a comma and " ₽" (an ordinary
// space), or the whole roubles through formatRub.
QString rubFraction(qint64 priceRub, qint64 gb)
{
    if (gb <= 0)
        return formatRub(0);
    // Tenths of a rouble, halves away from zero, without a double's rounding.
    const qint64 mag = priceRub < 0 ? -priceRub : priceRub;
    const qint64 tenths = (20 * mag + gb) / (2 * gb);
    const qint64 signedTenths = priceRub < 0 ? -tenths : tenths;
    if (tenths % 10 == 0)
        return formatRub(signedTenths / 10);
    return QStringLiteral("%1%2,%3 ₽").arg(priceRub < 0 ? QStringLiteral("-") : QString()).arg(tenths / 10).arg(tenths % 10);
}

bool samePack(const TopupItem& a, const TopupItem& b)
{
    return a.code == b.code && a.title == b.title && a.gb == b.gb && a.priceRub == b.priceRub;
}

// One traffic pack: the whole card is one checkable button. A change of
// choice moves its tint and border over 150 ms.
class PackCard : public QAbstractButton {
public:
    static constexpr Millis kSelectionRun{150};

    PackCard(const Strings& s, const TopupItem& pack, bool selected, std::optional<int> saving, int index,
             bool compact, std::function<void()> onTap)
        : selected_(selected), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("topup_") + pack.code);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        setProperty("compact", compact);
        setAccessibleName(s.fill(QStringLiteral("topup_gb"), QStringLiteral("gb"), pack.gb));
        connect(this, &QAbstractButton::clicked, this, [this] {
            setChecked(selected_);   // the screen decides what is selected
            if (onTap_)
                onTap_();
        });
        selection_ = new AnimationValue(kSelectionRun, QEasingCurve::OutCubic, false, this);
        connect(selection_, &AnimationValue::valueChanged, this, qOverload<>(&QWidget::update));
        from_ = to_ = selected ? 1 : 0;

        const AppThemeData& theme = AppTheme::of(this);
        TextStyle titleStyle = theme.text.titleMedium;
        titleStyle.weight = 600;
        auto* title = new TextLabel(s.fill(QStringLiteral("topup_gb"), QStringLiteral("gb"), pack.gb), titleStyle);
        title->setMaxLines(1);
        title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        const double size = compact ? 24 : 34;
        TextStyle figure = DesignVariants::figureStyle(size, theme.scheme.onSurface);
        figure.letterSpacing = -0.025 * size;
        QWidget* price = g1FigureText(formatRub(pack.priceRub), figure);
        price->setObjectName(QStringLiteral("topup_price"));
        QString perGbText;
        if (pack.gb > 0)
            perGbText = g1s(s, QStringLiteral("g1_topup_per_gb"),
                            {{QStringLiteral("p"), rubFraction(pack.priceRub, pack.gb)}});
        PvSavingPill* pill = saving ? new PvSavingPill(*saving, index, false) : nullptr;
        mark_ = new ChoiceMark(selected, 20);

        auto* head = new QHBoxLayout;
        head->setContentsMargins(0, 0, 0, 0);
        head->setSpacing(iupx(this, 8));
        auto* frame = new QVBoxLayout(this);
        frame->setSpacing(0);
        TextLabel* perGb = nullptr;
        if (compact) {
            frame->setContentsMargins(iupx(this, 16), iupx(this, 12), iupx(this, 16), iupx(this, 12));
            auto* row = new QHBoxLayout;
            row->setSpacing(0);
            row->addWidget(mark_, 0, Qt::AlignVCenter);
            row->addSpacing(iupx(this, 12));
            auto* column = new QVBoxLayout;
            column->setSpacing(iupx(this, 2));
            head->addWidget(title, 0, Qt::AlignVCenter);
            if (pill)
                head->addWidget(pill, 0, Qt::AlignVCenter);
            head->addStretch(1);
            column->addLayout(head);
            if (!perGbText.isEmpty()) {
                perGb = new TextLabel(perGbText, mutedOf(theme.text.bodySmall, theme));
                column->addWidget(perGb);
            }
            row->addLayout(column, 1);
            row->addSpacing(iupx(this, 12));
            row->addWidget(price, 0, Qt::AlignVCenter);
            frame->addLayout(row);
        } else {
            frame->setContentsMargins(iupx(this, 20), iupx(this, 20), iupx(this, 20), iupx(this, 20));
            head->addWidget(mark_, 0, Qt::AlignVCenter);
            head->addWidget(title, 0, Qt::AlignVCenter);
            if (pill)
                head->addWidget(pill, 0, Qt::AlignVCenter);
            head->addStretch(1);
            frame->addLayout(head);
            frame->addSpacing(iupx(this, 16));
            frame->addWidget(price);
            frame->addSpacing(iupx(this, 4));
            // A one-space line keeps the cards of a row equally high.
            perGb = new TextLabel(perGbText.isEmpty() ? QStringLiteral(" ") : perGbText, mutedOf(theme.text.bodySmall, theme));
            frame->addWidget(perGb);
            frame->addStretch(1);
        }
        if (perGb)
            perGb->setObjectName(QStringLiteral("topup_per_gb"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The screen's new choice: a change starts the move from where the tint stands now.
    void setChoice(bool selected, std::function<void()> onTap)
    {
        onTap_ = std::move(onTap);
        if (selected == selected_)
            return;
        from_ = level();
        to_ = selected ? 1 : 0;
        selected_ = selected;
        mark_->setSelected(selected);
        setChecked(selected);
        selection_->start();
        update();
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        const double u = UiScaleBox::scaleOf(this);
        const QRectF box = QRectF(rect()).adjusted(u, u, -u, -u);
        const QColor card = DesignVariants::cardColor(theme);
        const QColor primary = theme.scheme.primary;
        const double t = level();
        // The primary colour at 6 % over the card colour, and the border fading in with it.
        const double a = 0.06 * t;
        const QColor fill = QColor::fromRgbF(float(card.redF() * (1 - a) + primary.redF() * a),
                                             float(card.greenF() * (1 - a) + primary.greenF() * a),
                                             float(card.blueF() * (1 - a) + primary.blueF() * a), card.alphaF());
        p.setPen(QPen(withAlpha(primary, t), 2 * u));
        p.setBrush(fill);
        p.drawRoundedRect(box, 15 * u, 15 * u);
    }

private:
    double level() const
    {
        return selection_->isRunning() ? from_ + (to_ - from_) * selection_->value() : to_;
    }

    bool selected_;
    std::function<void()> onTap_;
    AnimationValue* selection_ = nullptr;
    double from_ = 0, to_ = 0;
    ChoiceMark* mark_ = nullptr;
};

struct PackSpec {
    TopupItem pack;
    bool selected = false;
    std::optional<int> saving;
    std::function<void()> onTap;
};

// The pack cards: one row of equal cards from 700 px, else a column of compact ones.
class PackCards : public QWidget {
public:
    PackCards(Strings strings, QList<PackSpec> packs) : strings_(std::move(strings)), packs_(std::move(packs))
    {
        setObjectName(QStringLiteral("topup_packs"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        build(false);
    }

    // Whether `packs` shows the same packs with the same savings, so the cards can stay.
    bool holds(const QList<PackSpec>& packs) const
    {
        if (packs.size() != packs_.size())
            return false;
        for (qsizetype i = 0; i < packs.size(); ++i)
            if (!samePack(packs[i].pack, packs_[i].pack) || packs[i].saving != packs_[i].saving)
                return false;
        return true;
    }
    // The new choice and tap actions of the same packs.
    void follow(const QList<PackSpec>& packs)
    {
        for (qsizetype i = 0; i < packs.size(); ++i) {
            packs_[i].selected = packs[i].selected;
            packs_[i].onTap = packs[i].onTap;
            if (i < cards_.size())
                cards_[i]->setChoice(packs[i].selected, packs[i].onTap);
        }
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const bool wide = UiScaleBox::logicalWidth(this) >= G1TopupView::kRowFrom;
        if (wide != wide_)
            build(wide);
    }

private:
    void build(bool wide)
    {
        wide_ = wide;
        delete layout();
        qDeleteAll(cards_);
        cards_.clear();
        QBoxLayout* layout = wide ? static_cast<QBoxLayout*>(new QHBoxLayout(this)) : new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(iupx(this, wide ? 12 : 8));
        for (int i = 0; i < packs_.size(); ++i) {
            const PackSpec& spec = packs_[i];
            auto* card = new PackCard(strings_, spec.pack, spec.selected, spec.saving, i, !wide, spec.onTap);
            cards_ << card;
            if (wide)
                layout->addWidget(card, 1);
            else
                layout->addWidget(card);
            // A switch of layout while shown: the new cards show at once, not after the next event round.
            card->show();
        }
    }

    Strings strings_;
    QList<PackSpec> packs_;
    QList<PackCard*> cards_;
    bool wide_ = false;
};

QList<PackSpec> packSpecsOf(const G1TopupView::Inputs& in)
{
    const QList<std::optional<int>> savings = savingsOf(in.packs);
    QList<PackSpec> specs;
    for (int i = 0; i < in.packs.size(); ++i) {
        PackSpec spec;
        spec.pack = in.packs[i];
        spec.selected = in.chosen && in.chosen->code == spec.pack.code;
        spec.saving = savings[i];
        if (in.onSelect) {
            const TopupItem pack = spec.pack;
            const std::function<void(const TopupItem&)> select = in.onSelect;
            spec.onTap = [select, pack] { select(pack); };
        }
        specs << spec;
    }
    return specs;
}

QString payLabelOf(const G1TopupView::Inputs& in)
{
    const qint64 price = in.chosen ? in.chosen->priceRub : 0;
    return g1s(in.strings, QStringLiteral("g1_pay_sum"), {{QStringLiteral("p"), formatRub(price)}});
}

}  // namespace

G1TopupView::G1TopupView(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs))
{
    setObjectName(QStringLiteral("G1TopupView"));
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("g1_topup"));
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(iupx(this, 16));

    heading_ = makeHeading();
    column_->addWidget(heading_);
    cards_ = new PackCards(in_.strings, packSpecsOf(in_));
    column_->addWidget(cards_);
    pay_ = new PvPayButton(QStringLiteral("plans_pay"), payLabelOf(in_), in_.busy, in_.busyLabel, in_.onPay, 344);
    // Centred and as wide as the column lets it be, up to its cap.
    column_->addWidget(centredUpTo(pay_, 344));
    // The banner comes and goes inside a slot of its own, so the parts after it keep their places.
    bannerSlot_ = new QWidget;
    auto* slot = new QVBoxLayout(bannerSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    if (in_.banner)
        slot->addWidget(in_.banner);
    bannerSlot_->setVisible(in_.banner != nullptr);
    column_->addWidget(bannerSlot_);
    const AppThemeData& theme = AppTheme::of(this);
    note_ = new TextLabel(noteText(), mutedOf(theme.text.bodySmall, theme));
    note_->setObjectName(QStringLiteral("topup_note"));
    note_->setAlignment(Qt::AlignHCenter);
    column_->addWidget(note_);
    finePrint_ = makeFinePrint();
    column_->addWidget(finePrint_);

    G1Page::Options options;
    options.maxWidth = 760;
    options.top = false;
    options.onBack = in_.onBack;
    options.backLabel = in_.strings.get(QStringLiteral("back"));
    options.backKey = QStringLiteral("topup_back");
    options.scrollKey = QStringLiteral("topup_list");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new G1Page(column, options));
}

QStringList G1TopupView::headingLinesOf(const Inputs& in)
{
    const std::optional<TrafficLeft> left = trafficLeftOf(in.account);
    if (!left)
        return {};
    return {g1s(in.strings, QStringLiteral("g1_topup_left"),
                {{QStringLiteral("left"), left->leftGb()}, {QStringLiteral("limit"), left->limitGb}})};
}

QWidget* G1TopupView::makeHeading() const
{
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("topup_title");
    heading.lines = headingLinesOf(in_);
    return new G1Heading(in_.strings.get(QStringLiteral("plan_block_add_traffic")), heading);
}

QWidget* G1TopupView::makeFinePrint()
{
    return new PvFinePrint(in_.strings, in_.legal, in_.receiptNote, true);
}

QString G1TopupView::noteText() const
{
    const Strings& s = in_.strings;
    if (in_.account.trafficResetAt)
        return s.fill(QStringLiteral("topup_note_until"), QStringLiteral("date"),
                      formatDayMonth(in_.account.trafficResetAt->toLocalTime(), s.language == AppLanguage::en));
    return s.get(QStringLiteral("topup_note"));
}

void G1TopupView::swap(QWidget*& current, QWidget* next)
{
    column_->replaceWidget(current, next);
    current->hide();
    current->deleteLater();
    current = next;
}

void G1TopupView::setInputs(Inputs inputs)
{
    Inputs previous = std::move(in_);
    in_ = std::move(inputs);
    const bool sameLanguage = in_.strings.language == previous.strings.language;

    if (!sameLanguage || headingLinesOf(in_) != headingLinesOf(previous))
        swap(heading_, makeHeading());

    const QList<PackSpec> specs = packSpecsOf(in_);
    auto* cards = static_cast<PackCards*>(cards_);
    if (sameLanguage && cards->holds(specs))
        cards->follow(specs);
    else
        swap(cards_, new PackCards(in_.strings, specs));

    pay_->setState(payLabelOf(in_), in_.busy, in_.busyLabel, in_.onPay);

    if (previous.banner) {
        previous.banner->hide();
        previous.banner->deleteLater();
    }
    if (in_.banner)
        bannerSlot_->layout()->addWidget(in_.banner);
    bannerSlot_->setVisible(in_.banner != nullptr);

    note_->setText(noteText());

    if (sameLanguage && in_.receiptNote == previous.receiptNote) {
        // The shown fine print says the same: its legal line stays.
        delete in_.legal;
        in_.legal = previous.legal;
    } else {
        swap(finePrint_, makeFinePrint());
    }
}
