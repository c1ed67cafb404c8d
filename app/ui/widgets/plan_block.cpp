#include "ui/widgets/plan_block.h"

#include "ui/design_variants.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/keyed_list.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/traffic_left_bar.h"
#include "ui/widgets/veil_fade.h"
#include "ui/widgets/kit_accessible.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr double kMaxBlockWidth = 1080;
constexpr double kWideFrom = 648;
constexpr double kCardMax = 820;
constexpr double kCardShare = 0.8;
constexpr double kInnerPad = 4;
constexpr double kRowHeight = 56;
constexpr int kFadeMs = 220;
constexpr double kLinkMaxWidth = 200;

// The card's width for an available width.
double cardWidthFor(double available)
{
    const double w = std::min(available, kMaxBlockWidth);
    return w > kWideFrom ? std::clamp(kCardShare * w, kWideFrom, kCardMax) : w;
}

bool wideFor(double available)
{
    return cardWidthFor(available) - 2 * kInnerPad >= 640;
}

// The cells of the wide row: each natural width plus an equal share of
// the room left, or, without room, shares in proportion. The row fills the
// card from its inner edge: two or three facts start where four do, rather
// than stand centred with a wide margin at both ends.
QList<double> rowWidths(const QList<double>& natural, double available)
{
    QList<double> out;
    if (natural.isEmpty())
        return out;
    const double sum = std::accumulate(natural.begin(), natural.end(), 0.0);
    const double extra = (available - sum) / natural.size();
    for (double n : natural)
        out << (extra >= 0 ? n + extra : (sum > 0 ? std::round(available * n / sum) : 0.0));
    return out;
}

bool paidLive(PlanBlockKind kind)
{
    return kind == PlanBlockKind::a1 || kind == PlanBlockKind::a2 || kind == PlanBlockKind::a3 ||
           kind == PlanBlockKind::x1;
}

bool trialLive(PlanBlockKind kind)
{
    return kind == PlanBlockKind::t1 || kind == PlanBlockKind::t2 || kind == PlanBlockKind::t3 ||
           kind == PlanBlockKind::x2;
}

PlanBar::Tone toneOf(PlanAccent accent)
{
    switch (accent) {
    case PlanAccent::none: return PlanBar::Tone::none;
    case PlanAccent::warning: return PlanBar::Tone::warn;
    case PlanAccent::critical: return PlanBar::Tone::critical;
    }
    return PlanBar::Tone::none;
}

QString weightName(PlanCtaWeight weight)
{
    switch (weight) {
    case PlanCtaWeight::filled: return QStringLiteral("filled");
    case PlanCtaWeight::tonal: return QStringLiteral("tonal");
    case PlanCtaWeight::text: return QStringLiteral("text");
    case PlanCtaWeight::none: return QStringLiteral("none");
    }
    return {};
}

QColor muted(const AppThemeData& theme)
{
    return theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
}

QFont sizedFont(const QWidget* context, double size, int weight)
{
    const AppThemeData& theme = AppTheme::of(context);
    QFont font = theme.text.bodyMedium.font(1.0);
    font.setPixelSize(qMax(1, qRound(size * UiScaleBox::scaleOf(context))));
    font.setWeight(QFont::Weight(weight));
    return font;
}

// One-line text width in logical units at text scale one. Fonts take whole
// pixel sizes, so the text is measured eight times larger (12.5 px stays exact).
constexpr int kMeasureScale = 8;

double textWidth(const QWidget* context, double size, int weight, const QString& text, bool tabular = false)
{
    QFont font = AppTheme::of(context).text.bodyMedium.font(1.0);
    font.setPixelSize(qRound(size * kMeasureScale));
    font.setWeight(QFont::Weight(weight));
    // The bar is placed again on every notification with the same few
    // texts; shaping them at eight times their size each time is the
    // costliest part of it. A width depends on nothing but these inputs.
    static QHash<QString, double> measured;
    const QString key = font.key() + QLatin1Char(tabular ? 't' : 'p') + text;
    if (const auto it = measured.constFind(key); it != measured.constEnd())
        return *it;
    const double wide = tabular ? tabularWidth(font, text) : QFontMetricsF(font).horizontalAdvance(text);
    if (measured.size() >= 512)
        measured.clear();
    measured.insert(key, wide / kMeasureScale);
    return wide / kMeasureScale;
}

// One line of a fact: cut with an ellipsis when its cell has less room than
// it asks for (a plain label would clip it mid-letter); text() keeps it whole.
class OneLineLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QString shownText() const
    {
        return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
    }
};

QLabel* oneLine(const QString& text, const QFont& font, const QColor& color, QWidget* parent, const QString& key = {})
{
    auto* label = new OneLineLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColor(label, color);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// A tappable cell: a rounded hover tint over its content.
class FactCell : public QWidget {
public:
    FactCell(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap))
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.press = [this] {
            if (onTap_)
                onTap_();
        }});
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor tint = AppTheme::of(this).scheme.onSurface;
        tint.setAlphaF(0.05);
        p.setBrush(tint);
        const double r = UiScaleBox::px(this, 12);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).card);
        const double r = UiScaleBox::px(this, 16);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

}  // namespace

PlanBar::PlanBar(std::optional<PlanBlockModel> model, Strings strings, std::function<void(PlanAction)> onAction,
                 bool quietCta, std::optional<QDateTime> until, bool endingSoon, QWidget* parent)
    : QWidget(parent), strings_(std::move(strings))
{
    setObjectName(QStringLiteral("home_plan_block"));
    card_ = new Card(this);
    card_->setObjectName(QStringLiteral("home_plan_tile"));
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kFadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (auto* veil = VeilFade::of(content_))
            veil->setOpacity(v.toDouble());
    });
    setInputs(std::move(model), strings_, std::move(onAction), quietCta, std::move(until), endingSoon);
}

void PlanBar::setInputs(std::optional<PlanBlockModel> model, Strings strings,
                        std::function<void(PlanAction)> onAction, bool quietCta, std::optional<QDateTime> until,
                        bool endingSoon)
{
    model_ = std::move(model);
    strings_ = std::move(strings);
    onAction_ = std::move(onAction);
    quietCta_ = quietCta;
    until_ = std::move(until);
    endingSoon_ = endingSoon;
    rebuildContent();
}

bool PlanBar::showsCta(const PlanBlockModel& model)
{
    return !isLivePlanBlock(model.kind);
}

PlanCtaWeight PlanBar::effectiveWeight() const
{
    if (!model_)
        return PlanCtaWeight::none;
    if (quietCta_ && model_->ctaWeight != PlanCtaWeight::none)
        return PlanCtaWeight::text;
    return model_->ctaWeight;
}

QString PlanBar::contentKey() const
{
    if (!model_)
        return QStringLiteral("plan-none");
    return planBlockKindName(model_->kind) + QLatin1Char('-') + weightName(effectiveWeight()) + QLatin1Char('-') +
           (wide_ ? QStringLiteral("true") : QStringLiteral("false"));
}

QColor PlanBar::toneColor(Tone tone) const
{
    const AppThemeData& theme = AppTheme::of(this);
    switch (tone) {
    case Tone::none: return theme.scheme.onSurface;
    case Tone::warn: return StatusColors::of(this).warn;
    case Tone::critical: return theme.scheme.error;
    }
    return theme.scheme.onSurface;
}

QList<PlanBar::Fact> PlanBar::factsOf() const
{
    QList<Fact> out;
    const PlanBlockModel& m = *model_;
    const bool live = isLivePlanBlock(m.kind);
    const PlanAction plansOrSupport = m.kind == PlanBlockKind::s1 ? PlanAction::support : PlanAction::plans;
    if (m.tariffWord) {
        out << Fact{QStringLiteral("tariff"), strings_.get(QStringLiteral("home_card_tariff")), *m.tariffWord,
                    QStringLiteral("home_plan_tariff"), plansOrSupport, Tone::none, std::nullopt, false, std::nullopt};
    }
    if (m.statusWord) {
        Fact f{QStringLiteral("status"), strings_.get(QStringLiteral("home_card_status")), *m.statusWord,
               QStringLiteral("home_plan_status"), paidLive(m.kind) ? PlanAction::renew : plansOrSupport,
               Tone::none, std::nullopt, false, std::nullopt};
        if (live && until_) {
            // The short date: day and month, the year only when it is not this year's.
            f.value = strings_.fill(QStringLiteral("home_fact_until"), QStringLiteral("date"),
                                    formatShortDate(*until_, strings_.language == AppLanguage::en));
        } else if (m.statusAlert) {
            f.tone = toneOf(m.accent);
        } else if (endingSoon_ && paidLive(m.kind)) {
            f.tone = Tone::warn;
        }
        out << f;
    }
    if (m.devicesLine) {
        out << Fact{QStringLiteral("devices"), strings_.get(QStringLiteral("home_card_devices")), *m.devicesLine,
                    QStringLiteral("home_plan_devices"), PlanAction::devices, toneOf(m.devicesAccent), std::nullopt,
                    false, std::nullopt};
    }
    if (m.traffic) {
        Fact f{QStringLiteral("traffic"), strings_.get(QStringLiteral("home_card_traffic")), {},
               QStringLiteral("home_traffic_label"), trialLive(m.kind) ? PlanAction::plans : PlanAction::plansTopup,
               Tone::none, m.traffic, m.trafficOut, std::nullopt};
        if (m.trafficOut) {
            f.value = strings_.get(QStringLiteral("plan_block_trial_traffic_out_nodate"));
            f.tone = Tone::critical;
            f.tooltip = m.status;
        } else {
            f.value = strings_.fillAll(QStringLiteral("home_card_traffic_value"),
                                       {{QStringLiteral("left"), m.traffic->leftGb()},
                                        {QStringLiteral("limit"), QString::number(m.traffic->limitGb)}});
            if (m.traffic->fraction <= 0.1)
                f.tone = Tone::warn;
        }
        out << f;
    }
    return out;
}

std::optional<PlanBar::Capsule> PlanBar::capsuleOf(const QList<Fact>& facts) const
{
    const PlanBlockKind kind = model_->kind;
    auto find = [&](const char* id, Tone tone) {
        return std::any_of(facts.begin(), facts.end(),
                           [&](const Fact& f) { return f.id == QLatin1String(id) && f.tone == tone; });
    };
    auto traffic = [&]() {
        if (trialLive(kind))
            return Capsule{QStringLiteral("traffic"), strings_.get(QStringLiteral("choose_plan")), PlanAction::plans};
        return Capsule{QStringLiteral("traffic"), strings_.get(QStringLiteral("home_fact_topup")),
                       PlanAction::plansTopup};
    };
    if (find("traffic", Tone::critical))
        return traffic();
    if (find("devices", Tone::warn))
        return Capsule{QStringLiteral("devices"), strings_.get(QStringLiteral("home_fact_manage")),
                       PlanAction::devices};
    if (paidLive(kind) && find("status", Tone::warn))
        return Capsule{QStringLiteral("status"), strings_.get(QStringLiteral("renew")), PlanAction::renew};
    if (find("traffic", Tone::warn))
        return traffic();
    return std::nullopt;
}

void PlanBar::rebuildContent()
{
    const double available = width() > 0 ? width() / UiScaleBox::scaleOf(this) : kWideFrom;
    wide_ = wideFor(available);
    facts_.clear();
    capsule_.reset();
    if (model_ && (model_->tariffWord || model_->statusWord || model_->devicesLine)) {
        facts_ = factsOf();
        if (isLivePlanBlock(model_->kind)) {
            capsule_ = capsuleOf(facts_);
            // Only the fact that carries the capsule keeps the warn colour.
            for (Fact& f : facts_) {
                if (f.tone == Tone::warn && (!capsule_ || capsule_->factId != f.id))
                    f.tone = Tone::none;
            }
        }
    }
    const QString key = contentKey();
    // Everything the content is made from: a notification that changes none
    // of it keeps the cells (a press on one, its tooltip, hover).
    BuildKey inputs;
    inputs << key << quietCta_ << AppTheme::of(this).brightness;
    if (model_) {
        const PlanBlockModel& m = *model_;
        inputs << m.kind << m.title << m.status << m.trafficLabel << m.trafficOut << m.ctaText << m.ctaWeight
               << m.action << m.secondaryText << m.secondaryAction << m.accent << m.titleTinted << m.statusTinted
               << m.dialHint << m.tariffWord << m.statusWord << m.statusAlert << m.daysLeft << m.devicesLine
               << m.devicesAccent << m.serverNote;
        if (m.traffic)
            inputs << m.traffic->fraction << m.traffic->bytesLeft << m.traffic->limitGb;
    }
    for (const Fact& f : facts_) {
        inputs << f.id << f.label << f.value << f.key << f.action << f.tone << f.exhausted << f.tooltip;
        if (f.trafficLeft)
            inputs << f.trafficLeft->fraction << f.trafficLeft->bytesLeft << f.trafficLeft->limitGb;
    }
    if (capsule_)
        inputs << capsule_->factId << capsule_->label << capsule_->action;
    if (content_ && !built_.renew(inputs)) {
        place();
        return;
    }
    if (!content_)
        built_.renew(inputs);
    const bool changed = key != shownKey_;
    if (content_) {
        // Out of the tree at once; deleted later (a tap in it may have started this rebuild).
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    cells_.clear();
    content_ = buildContent();
    content_->setObjectName(key);
    // Until the first real width the content is only a draft: nothing fades in.
    if (changed && laidOut_) {
        // The old content went at once; the new one fades in.
        cardVeil()->setOpacity(0.0);
        fade_->stop();
        fade_->start();
    } else if (fade_->state() == QAbstractAnimation::Running) {
        cardVeil()->setOpacity(fade_->currentValue().toDouble());
    }
    shownKey_ = key;
    content_->show();
    place();
    updateGeometry();
}

VeilFade* PlanBar::cardVeil()
{
    // The content stands on the card's own colour.
    QPointer<QWidget> card = card_;
    return new VeilFade(content_, [card] { return AppTheme::of(card).card; });
}

QWidget* PlanBar::buildContent()
{
    auto* content = new QWidget(card_);
    left_ = nullptr;
    actions_ = nullptr;
    note_ = nullptr;
    if (!model_)
        return content;
    const AppThemeData& theme = AppTheme::of(this);
    if (facts_.isEmpty()) {
        // The title and the second line.
        auto* note = new QWidget(content);
        auto* column = new QVBoxLayout(note);
        column->setContentsMargins(qRound(UiScaleBox::px(this, 12)), 0, 0, 0);
        column->setSpacing(qRound(UiScaleBox::px(this, 2)));
        column->addStretch();
        const QColor accent = toneColor(toneOf(model_->accent));
        const bool accentColoured = model_->accent != PlanAccent::none;
        if (!model_->title.isEmpty()) {
            auto* title = plainLabel(model_->title, sizedFont(this, 14, 500),
                                    model_->titleTinted && accentColoured ? accent : theme.scheme.onSurface, note,
                                    QStringLiteral("home_plan_title"));
            title->setWordWrap(true);
            column->addWidget(title);
        }
        if (model_->status) {
            auto* sub = plainLabel(*model_->status, theme.text.bodySmall.font(UiScaleBox::scaleOf(this)),
                                  model_->statusTinted ? accent : muted(theme), note, QStringLiteral("home_plan_sub"));
            sub->setWordWrap(true);
            column->addWidget(sub);
        }
        column->addStretch();
        left_ = note;
    } else {
        left_ = new QWidget(content);
        for (const Fact& fact : facts_)
            cells_ << buildCell(fact);
    }
    actions_ = showsCta(*model_) ? buildActions(!wide_, content) : nullptr;
    if (model_->serverNote) {
        auto* note = plainLabel(*model_->serverNote, theme.text.bodySmall.font(UiScaleBox::scaleOf(this)),
                               muted(theme), content, QStringLiteral("home_plan_note"));
        note->setWordWrap(true);
        note_ = note;
    }
    return content;
}

QWidget* PlanBar::buildCell(const Fact& fact)
{
    const AppThemeData& theme = AppTheme::of(this);
    const PlanAction action = fact.action;
    auto* cell = new FactCell([this, action] { if (onAction_) onAction_(action); }, left_);
    cell->setObjectName(QStringLiteral("home_fact_") + fact.id);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(qRound(UiScaleBox::px(this, 12)), 0, qRound(UiScaleBox::px(this, 8)), 0);
    row->setSpacing(qRound(UiScaleBox::px(this, 4)));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    QLabel* label = oneLine(fact.label, theme.text.bodySmall.font(UiScaleBox::scaleOf(this)), muted(theme), cell);
    column->addWidget(label);
    column->addSpacing(qRound(UiScaleBox::px(this, 2)));
    QLabel* value = oneLine(fact.value, sizedFont(this, 14, 500), toneColor(fact.tone), cell, fact.key);
    if (fact.tooltip)
        value->setToolTip(*fact.tooltip);
    column->addWidget(value);
    if (fact.trafficLeft) {
        column->addSpacing(qRound(UiScaleBox::px(this, 6)));
        auto* bar = new TrafficLeftBar(*fact.trafficLeft, 3, fact.exhausted, cell);
        bar->setObjectName(QStringLiteral("home_plan_bar"));
        column->addWidget(bar);
    } else {
        column->addSpacing(qRound(UiScaleBox::px(this, 9)));
    }
    column->addStretch();
    row->addLayout(column, 1);
    if (capsule_ && capsule_->factId == fact.id) {
        // A small tonal button: the secondary container under its own ink.
        auto* capsule = new QPushButton(capsule_->label, cell);
        capsule->setObjectName(QStringLiteral("home_plan_cta"));
        capsule->setCursor(Qt::PointingHandCursor);
        capsule->setFont(sizedFont(this, 12.5, 600));
        const int capsuleHeight = qRound(UiScaleBox::px(this, 28));
        capsule->setFixedHeight(capsuleHeight);
        capsule->setStyleSheet(
            QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:%3px;padding:0 %4px;}")
                .arg(theme.scheme.secondaryContainer.name(), theme.scheme.onSecondaryContainer.name())
                .arg(capsuleHeight / 2)
                .arg(qRound(UiScaleBox::px(this, 12))));
        const PlanAction capsuleAction = capsule_->action;
        connect(capsule, &QPushButton::clicked, this, [this, capsuleAction] {
            if (onAction_)
                onAction_(capsuleAction);
        });
        row->addWidget(capsule, 0, Qt::AlignVCenter);
    } else {
        // The chevron glyph, 16 px in the muted ink at 55 %.
        QColor ink = muted(theme);
        ink.setAlphaF(0.55);
        auto* chevron = new KitGlyph(Lucide::chevronRight, 16, ink, cell);
        chevron->setObjectName(QStringLiteral("home_fact_chevron"));
        row->addWidget(chevron, 0, Qt::AlignVCenter);
    }
    return cell;
}

QWidget* PlanBar::buildActions(bool stacked, QWidget* parent)
{
    const bool button = model_->ctaText && effectiveWeight() != PlanCtaWeight::none;
    const bool link = model_->secondaryText.has_value();
    if (!button && !link)
        return nullptr;
    auto* box = new QWidget(parent);
    QBoxLayout* layout = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(box))
                                 : static_cast<QBoxLayout*>(new QHBoxLayout(box));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(UiScaleBox::px(this, 4)));
    const AppThemeData& theme = AppTheme::of(this);
    QPushButton* cta = nullptr;
    QPushButton* secondary = nullptr;
    if (button) {
        cta = new QPushButton(*model_->ctaText, box);
        cta->setObjectName(QStringLiteral("home_plan_cta"));
        cta->setProperty("weight", weightName(effectiveWeight()));
        cta->setFont(sizedFont(this, 13.5, 600));
        cta->setFixedHeight(qRound(UiScaleBox::px(this, 36)));
        const QColor primary = theme.scheme.primary;
        switch (effectiveWeight()) {
        case PlanCtaWeight::filled:
            cta->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:%3px;padding:0 16px;}")
                                   .arg(primary.name(), theme.scheme.onPrimary.name())
                                   .arg(qRound(UiScaleBox::px(this, 12))));
            break;
        case PlanCtaWeight::tonal: {
            QColor border = primary;
            border.setAlphaF(0.45);
            cta->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:%1;border:1px solid %2;border-radius:%3px;padding:0 16px;}")
                                   .arg(primary.name(), border.name(QColor::HexArgb))
                                   .arg(qRound(UiScaleBox::px(this, 12))));
            break;
        }
        default:
            cta->setFlat(true);
            setTextColor(cta, primary);
            break;
        }
        const PlanAction action = model_->action;
        connect(cta, &QPushButton::clicked, this, [this, action] {
            if (onAction_)
                onAction_(action);
        });
    }
    if (link) {
        secondary = new QPushButton(*model_->secondaryText, box);
        secondary->setObjectName(QStringLiteral("home_plan_link"));
        secondary->setFlat(true);
        secondary->setFont(sizedFont(this, 13.5, 500));
        setTextColor(secondary, theme.scheme.primary);
        secondary->setMaximumWidth(qRound(UiScaleBox::px(this, kLinkMaxWidth)));
        secondary->setFixedHeight(qRound(UiScaleBox::px(this, stacked ? 28 : 36)));
        const PlanAction action = model_->secondaryAction;
        connect(secondary, &QPushButton::clicked, this, [this, action] {
            if (onAction_)
                onAction_(action);
        });
    }
    if (stacked) {
        if (cta)
            layout->addWidget(cta, 0, Qt::AlignRight);
        if (secondary)
            layout->addWidget(secondary, 0, Qt::AlignRight);
    } else {
        if (secondary)
            layout->addWidget(secondary);
        if (cta)
            layout->addWidget(cta);
    }
    return box;
}

double PlanBar::contentHeight(bool wide) const
{
    const double k = UiScaleBox::scaleOf(this);
    double h = 0;
    if (!facts_.isEmpty() && !wide)
        h = kRowHeight * ((facts_.size() + 1) / 2);
    else
        h = kRowHeight;
    if (!wide && facts_.isEmpty() && model_ && showsCta(*model_)) {
        if (actions_ && !wide_) {
            h = std::max(h, actions_->sizeHint().height() / k);
        } else {
            // Not stacked yet: the button above the link, at their fixed heights.
            const bool button = model_->ctaText && effectiveWeight() != PlanCtaWeight::none;
            const bool link = model_->secondaryText.has_value();
            h = std::max(h, (button ? 36.0 : 0.0) + (link ? 28.0 : 0.0) + (button && link ? 4.0 : 0.0));
        }
    }
    if (note_)
        h += note_->sizeHint().height() / k + 4;
    return h;
}

int PlanBar::heightForWidth(int width) const
{
    const double k = UiScaleBox::scaleOf(this);
    if (!model_)
        return 12 * k;
    // Asked before a resize reaches the block: the height of the form that
    // width gets (the facts in one row or in pairs), not of the form built now.
    const bool wide = wideFor(width / k);
    const double cardHeight = std::max(cardMinHeightFor(wide), contentHeight(wide) + 2 * kInnerPad);
    return qRound((cardHeight + 12) * k);
}

QSize PlanBar::sizeHint() const
{
    const int w = width() > 0 ? width() : 820;
    return {w, heightForWidth(w)};
}

void PlanBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double k = UiScaleBox::scaleOf(this);
    if (wideFor(width() / k) != wide_)
        rebuildContent();
    else
        place();
    if (width() > 0)
        laidOut_ = true;
}

void PlanBar::place()
{
    const double k = UiScaleBox::scaleOf(this);
    auto px = [k](double v) { return int(std::round(v * k)); };
    const double available = std::min(width() / k, kMaxBlockWidth);
    const double cardWidth = cardWidthFor(available);
    if (!model_) {
        card_->setGeometry(0, 0, 0, 0);
        card_->hide();
        if (content_)
            content_->setGeometry(0, 0, 0, 0);
        return;
    }
    card_->show();
    const double cardHeight = std::max(cardMinHeight(), contentHeight(wide_) + 2 * kInnerPad);
    card_->setGeometry(px((width() / k - cardWidth) / 2), 0, px(cardWidth), px(cardHeight));
    if (!content_)
        return;
    const double innerWidth = cardWidth - 2 * kInnerPad;
    const double noteHeight = note_ ? note_->sizeHint().height() / k + 4 : 0;
    const double rowHeight = cardHeight - 2 * kInnerPad - noteHeight;
    content_->setGeometry(px(kInnerPad), px(kInnerPad), px(innerWidth), px(cardHeight - 2 * kInnerPad));
    double actionsWidth = 0;
    if (actions_) {
        const QSize hint = actions_->sizeHint();
        actionsWidth = hint.width() / k + 16;
        actions_->setGeometry(px(innerWidth - 8 - hint.width() / k), px((rowHeight - hint.height() / k) / 2),
                              hint.width(), hint.height());
    }
    const double leftWidth = std::max(0.0, innerWidth - actionsWidth);
    if (left_)
        left_->setGeometry(0, 0, px(leftWidth), px(rowHeight));
    if (note_)
        note_->setGeometry(px(12), px(rowHeight + 4), px(innerWidth - 24), px(noteHeight - 4));
    if (cells_.isEmpty())
        return;
    if (wide_) {
        // Natural widths in logical units, at text scale one.
        const TextStyle& labelStyle = AppTheme::of(this).text.bodySmall;
        QList<double> natural;
        for (const Fact& f : facts_) {
            const double text = std::max(textWidth(this, labelStyle.size, labelStyle.weight, f.label),
                                         textWidth(this, 14, 500, f.value, true));
            const bool hasCapsule = capsule_ && capsule_->factId == f.id;
            natural << text + 24 + (hasCapsule ? textWidth(this, 12.5, 600, capsule_->label) + 24 : 16);
        }
        const QList<double> widths = rowWidths(natural, leftWidth);
        const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
        double x = std::max(0.0, (leftWidth - total) / 2);
        const double y = (rowHeight - kRowHeight) / 2;
        for (int i = 0; i < cells_.size(); ++i) {
            cells_[i]->setGeometry(px(x), px(y), px(widths[i]), px(kRowHeight));
            x += widths[i];
        }
    } else {
        const double half = leftWidth / 2;
        for (int i = 0; i < cells_.size(); ++i)
            cells_[i]->setGeometry(px((i % 2) * half), px((i / 2) * kRowHeight), px(half), px(kRowHeight));
    }
}
