#include "ui/g1/g1_money_views.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/theme.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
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

std::optional<QString> g1OrderLine(const Strings& strings, qint64 rub, const std::optional<QString>& line)
{
    if (!line || line->isEmpty())
        return std::nullopt;
    return strings.fillAll(QStringLiteral("pay_success_plan"),
                           {{QStringLiteral("plan"), *line}, {QStringLiteral("price"), formatRub(rub)}});
}

namespace {

constexpr IconGlyph kLinkGlyph = 0xE157;
constexpr IconGlyph kCheckGlyph = 0xE5CA;

// `button` centred in a row of its own, stretched to the row but at most
// `cap` px wide; a label longer than that widens it rather than being cut.
QWidget* centredUpTo(KitButton* button, double cap)
{
    button->setMaxWidth(cap);
    button->setMaximumWidth(std::max(button->maximumWidth(), button->sizeHint().width()));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(button, 1000);
    layout->addStretch(1);
    return row;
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

// The check of the success page: a 64 px circle in the success tint.
class SuccessMark : public QWidget {
public:
    explicit SuccessMark(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color)
    {
        setFixedSize(64, 64);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new KitGlyph(kCheckGlyph, 32, color), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor tint = color_;
        tint.setAlphaF(0.14);
        p.setBrush(tint);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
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

void G1PayWaitingView::setAnimate(bool animate)
{
    animation_->setActive(animate);
}

void G1PayWaitingView::setInputs(Inputs inputs)
{
    inputs_ = std::move(inputs);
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
        auto* open = new KitButton(KitButtonKind::filled, inputs_.openAgainLabel, inputs_.onOpenAgain);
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
    if (KitButton* copy = addButton(KitButtonKind::text, inputs_.copyLabel, inputs_.onCopy, QStringLiteral("pay_copy_link")))
        copy->setGlyph(kLinkGlyph);
    if (!inputs_.cancelLabel.isEmpty() && inputs_.onCancel) {
        if (firstButton)
            column->addSpacing(kButtonsGap);
        auto* cancel = new G1QuietButton(inputs_.cancelLabel, inputs_.onCancel, this);   // in this view's theme
        cancel->setObjectName(QStringLiteral("pay_waiting_cancel"));
        column->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, content_);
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
    heading.top = new SuccessMark(StatusColors::of(this).success);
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
