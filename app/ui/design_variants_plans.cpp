#include "ui/design_variants_plans.h"
#include "ui/widgets/page_background.h"

#include "ui/format.h"
#include "ui/icons.h"
#include "ui/widgets/benefit_pulse.h"
#include "ui/widgets/column_stack.h"
#include "ui/ui_scale.h"
#include "ui/theme_follow.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/scroll_controller.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr IconGlyph kCheckGlyph = Lucide::check;
constexpr IconGlyph kLockGlyph = Lucide::lock;
constexpr IconGlyph kRecapGlyph = Lucide::gauge;
constexpr QChar kNoBreak(0x00A0);

int heightOf(QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

TextStyle variantStyle(TextStyle s, const AppThemeData& theme)
{
    s.color = DesignVariants::muted(theme);
    return s;
}

QWidget* spacer(double logical)
{
    auto* w = new QWidget;
    w->setFixedHeight(ipx(w, logical));
    return w;
}

// The usage recap chip: a stadium in the neutral surface with an icon and the text.
class RecapChip : public QWidget {
public:
    explicit RecapChip(const QString& text)
    {
        setObjectName(QStringLiteral("plans_usage_recap"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(ipx(this, 12), ipx(this, 4), ipx(this, 12), ipx(this, 4));
        row->setSpacing(ipx(this, 8));
        label_ = new TextLabel(text, TextStyle{});
        row->addWidget(glyph_ = new QWidget, 0, Qt::AlignVCenter);
        glyph_->setFixedSize(ipx(this, 14), ipx(this, 14));
        glyph_->installEventFilter(this);
        row->addWidget(label_, 0, Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::Polish || e->type() == QEvent::ParentChange) {
            const AppThemeData& theme = AppTheme::of(this);
            TextStyle s = theme.text.bodySmall;
            s.weight = 500;
            s.color = theme.scheme.onSurface;
            label_->setStyle(s);
        }
        return QWidget::event(e);
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == glyph_ && e->type() == QEvent::Paint) {
            QPainter p(glyph_);
            paintIcon(p, QRectF(glyph_->rect()), kRecapGlyph, DesignVariants::muted(AppTheme::of(this)));
            return true;
        }
        return QWidget::eventFilter(watched, e);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::neutralSurface(AppTheme::of(this).brightness));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    QWidget* glyph_;
    TextLabel* label_;
};

}  // namespace

std::optional<qint64> pvRecapGb(std::optional<qint64> bytes)
{
    if (!bytes || *bytes <= 0)
        return std::nullopt;
    const qint64 gb = qint64(std::llround(double(*bytes) / double(1ll << 30)));
    if (gb == 0)
        return std::nullopt;
    return gb;
}

// ---- heading -----------------------------------------------------------------------------------

PvHeading::PvHeading(const PvHeader& header, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    titleText_ = header.title;
    suffix_ = header.suffix;
    urgent_ = header.urgent;
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("plans_title"));
    title_->setTextFormat(Qt::RichText);
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setFont(theme.text.headlineSmall.font(UiScaleBox::scaleOf(parent)));
    applyTitleColours();
    column->addWidget(title_);
    for (int i = 0; i < header.lines.size(); ++i) {
        column->addSpacing(ipx(this, i == 0 ? 8 : 4));
        auto* line = new TextLabel(header.lines[i], variantStyle(theme.text.bodyMedium, theme));
        line->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(line);
    }
    if (header.extra) {
        column->addSpacing(ipx(this, 8));
        column->addWidget(header.extra);
    }
    if (header.recap) {
        column->addSpacing(ipx(this, 12));
        column->addWidget(new RecapChip(*header.recap), 0, Qt::AlignHCenter);
    }
    if (header.badge) {
        column->addSpacing(ipx(this, 12));
        column->addWidget(header.badge, 0, Qt::AlignHCenter);
    }
}

bool PvHeading::event(QEvent* event)
{
    // The heading outlives theme switches and may be made before it knows its
    // window: the title's ink and the urgent suffix's colour are read again.
    if (event->type() == themeChangeEventType() || event->type() == QEvent::Show ||
        event->type() == QEvent::ParentChange)
        applyTitleColours();
    return QWidget::event(event);
}

void PvHeading::applyTitleColours()
{
    const AppThemeData& theme = AppTheme::of(this);
    QString html = titleText_.toHtmlEscaped();
    if (suffix_) {
        const QString suffix = QString::fromUtf8(" \u2014 ").toHtmlEscaped() + suffix_->toHtmlEscaped();
        html += urgent_ ? QStringLiteral("<span style=\"color:%1\">%2</span>")
                              .arg(StatusColors::of(this).error.name(QColor::HexRgb), suffix)
                        : suffix;
    }
    if (title_->text() != html)
        title_->setText(html);
    QPalette pal = title_->palette();
    if (pal.color(QPalette::WindowText) != theme.text.headlineSmall.color) {
        pal.setColor(QPalette::WindowText, theme.text.headlineSmall.color);
        title_->setPalette(pal);
    }
}

// ---- family toggle -----------------------------------------------------------------------------

SegmentedMetrics PvFamilyToggle::toggleMetrics()
{
    SegmentedMetrics m;
    m.padding = 4;
    m.radius = 12;
    m.segmentHeight = 40;
    m.segmentPaddingH = 8;
    m.segmentRadius = 8;
    m.trackDark = QColor(0xFF1B1F29u);
    m.trackLight = QColor(0xFFE8EAF1u);
    m.fillDark = QColor(0xFF2E3446u);
    m.fillLight = QColor(Qt::white);
    m.segmentMaxWidth = 168;
    m.labelSize = 15;
    m.shrinkLabel = true;
    return m;
}

namespace {
QStringList titlesOf(const QList<PvFamily>& families)
{
    QStringList out;
    for (const PvFamily& f : families)
        out << f.title;
    return out;
}
QStringList keysOf(const QList<PvFamily>& families, const QString& prefix)
{
    QStringList out;
    for (const PvFamily& f : families)
        out << prefix + QStringLiteral("_family_tab_") + f.family;
    return out;
}
int indexOf(const QList<PvFamily>& families, const QString& family)
{
    for (int i = 0; i < families.size(); ++i)
        if (families[i].family == family)
            return i;
    return -1;
}
}  // namespace

PvFamilyToggle::PvFamilyToggle(const QList<PvFamily>& families, const QString& selected,
                               std::function<void(const QString&)> onSelect, const QString& keyPrefix,
                               QWidget* parent)
    : PvFamilyToggle(families, selected, std::make_shared<std::function<void(const QString&)>>(std::move(onSelect)),
                     keyPrefix, parent)
{
}

PvFamilyToggle::PvFamilyToggle(const QList<PvFamily>& families, const QString& selected,
                               std::shared_ptr<std::function<void(const QString&)>> onSelect,
                               const QString& keyPrefix, QWidget* parent)
    : SegmentedControl(titlesOf(families), indexOf(families, selected),
                       [onSelect, families](int i) {
                           if (*onSelect)
                               (*onSelect)(families[i].family);
                       },
                       toggleMetrics(), keysOf(families, keyPrefix), parent),
      onSelect_(std::move(onSelect))
{
    for (const PvFamily& f : families)
        families_ << f.family;
    setObjectName(keyPrefix + QStringLiteral("_family_toggle"));
}

void PvFamilyToggle::setSelectedFamily(const QString& family)
{
    setSelected(int(families_.indexOf(family)));
}

void PvFamilyToggle::setOnSelect(std::function<void(const QString&)> onSelect)
{
    *onSelect_ = std::move(onSelect);
}

// ---- checks ------------------------------------------------------------------------------------

PvChecks::PvChecks(const QStringList& lines, const QString& keyPrefix, QWidget* parent) : QWidget(parent)
{
    setObjectName(keyPrefix + QStringLiteral("_family_checks"));
    const AppThemeData& theme = AppTheme::of(parent);
    TextStyle style = theme.text.bodyMedium;
    style.color = theme.scheme.onSurface;
    style.height = 1.3;
    QList<QWidget*> items;
    for (const QString& line : lines) {
        auto* item = new QWidget;
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(ipx(item, 8));
        row->addWidget(new KitGlyph(kCheckGlyph, 16, theme.scheme.primary), 0, Qt::AlignVCenter);
        QString unbroken = line;
        unbroken.replace(QLatin1Char(' '), kNoBreak);
        auto* label = new TextLabel(unbroken, style);
        label->setMaxLines(1);
        row->addWidget(label, 0, Qt::AlignVCenter);
        item->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        items << item;
    }
    auto* wrap = new CentredWrap(items, 24, 8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(wrap);
}

// ---- per month ---------------------------------------------------------------------------------

struct PvPerMonth::Parts {
    QString old, figure, unit;
    QFont oldFont, figureFont, unitFont;
    QColor oldColor, figureColor, unitColor;
    double oldW = 0, figureW = 0, unitW = 0, gap = 0, height = 0, ascent = 0;
};

PvPerMonth::PvPerMonth(const ShownPrice& price, const Strings& strings, double fontSize, const QString& key,
                       QWidget* parent)
    : QWidget(parent), price_(price), strings_(strings), fontSize_(fontSize)
{
    setObjectName(key);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PvPerMonth::setPrice(const ShownPrice& price)
{
    if (price == price_)
        return;
    price_ = price;
    updateGeometry();
    update();
}

PvPerMonth::Parts PvPerMonth::parts() const
{
    const AppThemeData& theme = AppTheme::of(this);
    const double u = UiScaleBox::scaleOf(this);
    Parts p;
    TextStyle figure = DesignVariants::figureStyle(fontSize_, theme.scheme.onSurface);
    figure.letterSpacing = -0.025 * fontSize_;
    p.figure = formatRub(price_.perMonthRub());
    p.figureFont = figure.font(u);
    p.figureColor = figure.color;
    p.figureW = tabularWidth(p.figureFont, p.figure);
    TextStyle unit = variantStyle(theme.text.bodyMedium, theme);
    unit.size = 15;
    p.unit = strings_.get(QStringLiteral("pv_per_month"));
    p.unitFont = unit.font(u);
    p.unitColor = unit.color;
    p.gap = 8 * u;
    p.unitW = QFontMetricsF(p.unitFont).horizontalAdvance(QLatin1Char(' ') + p.unit);
    if (auto full = price_.fullPerMonthRub()) {
        TextStyle old = variantStyle(theme.text.bodyMedium, theme);
        p.old = formatRub(*full);
        p.oldFont = old.font(u);
        p.oldColor = old.color;
        p.oldW = QFontMetricsF(p.oldFont).horizontalAdvance(p.old);
    }
    const QFontMetricsF fm(p.figureFont);
    p.ascent = fm.ascent();
    p.height = std::max(fm.height(), *figure.height * fontSize_ * u);
    return p;
}

double PvPerMonth::naturalWidth() const
{
    const Parts p = parts();
    return (p.old.isEmpty() ? 0 : p.oldW + p.gap) + p.figureW + p.unitW;
}

double PvPerMonth::fitScale() const
{
    const double natural = naturalWidth();
    if (natural <= 0 || width() <= 0)
        return 1;
    return std::min(1.0, width() / natural);
}

QSize PvPerMonth::sizeHint() const
{
    return {int(std::ceil(naturalWidth())), int(std::ceil(parts().height))};
}

QSize PvPerMonth::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void PvPerMonth::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Parts p = parts();
    const double scale = fitScale();
    // Scaled as a whole at the start, centred in the height.
    painter.translate(0, (height() - p.height * scale) / 2);
    painter.scale(scale, scale);
    const double baseline = (p.height - QFontMetricsF(p.figureFont).height()) / 2 + p.ascent;
    double x = 0;
    if (!p.old.isEmpty()) {
        painter.setFont(p.oldFont);
        painter.setPen(p.oldColor);
        painter.drawText(QPointF(0, baseline), p.old);
        const double strike = baseline - QFontMetricsF(p.oldFont).xHeight() / 2;
        painter.drawLine(QPointF(0, strike), QPointF(p.oldW, strike));
        x = p.oldW + p.gap;
    }
    painter.setFont(p.figureFont);
    painter.setPen(p.figureColor);
    x += drawTabularText(painter, QPointF(x, baseline), p.figure);
    painter.setFont(p.unitFont);
    painter.setPen(p.unitColor);
    painter.drawText(QPointF(x, baseline), QLatin1Char(' ') + p.unit);
}

// ---- saving pill -------------------------------------------------------------------------------

namespace {
class SavingChip : public QWidget {
public:
    explicit SavingChip(QString text) : text_(std::move(text)) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    QSize sizeHint() const override
    {
        return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_) + px(this, 16))), ipx(this, 22)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const StatusColors& status = StatusColors::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(status.successBg);
        p.drawRoundedRect(QRectF(rect()), px(this, 11), px(this, 11));
        p.setFont(font());
        p.setPen(status.success);
        p.drawText(QRectF(rect()), Qt::AlignCenter, text_);
    }

private:
    QFont font() const
    {
        TextStyle s = AppTheme::of(this).text.bodySmall;
        s.size = 12.5;
        s.height = 1.2;
        s.weight = 700;
        return s.font(UiScaleBox::scaleOf(this));
    }
    QString text_;
};
}  // namespace

PvSavingPill::PvSavingPill(int percent, int index, bool pulse, QWidget* parent)
    : QWidget(parent)
{
    auto* decoration =
        new BenefitPulse(new SavingChip(QChar(0x2212) + QString::number(percent) + QLatin1Char('%')), pulse, index);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(decoration);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// ---- term card ---------------------------------------------------------------------------------

namespace {
QString totalOf(const PvTerm& term, const Strings& strings)
{
    if (term.months < 2)
        return {};
    return strings.fillAll(QStringLiteral("plan_period_total"),
                           {{QStringLiteral("price"), formatRub(term.price.totalRub)},
                            {QStringLiteral("period"), strings.monthsLabel(term.months)}});
}
}  // namespace

namespace {
// The wide card's head: the mark, 8 px, the title and (8 px and) the saving
// pill on one 24 px row. A card too narrow for the whole row (a long month
// label beside a pill) moves the pill under the title instead of cutting the title.
class TermHead : public QWidget {
public:
    TermHead(QWidget* mark, QWidget* title, QWidget* pill) : mark_(mark), title_(title), pill_(pill)
    {
        for (QWidget* w : {mark, title, pill})
            if (w)
                w->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return oneRow(width) ? rowHeight(width) : rowHeight(width) + ipx(this, 4) + pill_->sizeHint().height();
    }
    // The height follows the width the head has (a box layout sizes a fixed-height part by its hint).
    QSize sizeHint() const override { return {rowWidth(), heightForWidth(width() > 0 ? width() : rowWidth())}; }
    QSize minimumSizeHint() const override { return {titleStart(), rowHeight(0)}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (std::exchange(wrapped_, !oneRow(width())) != wrapped_)
            updateGeometry();
        const int row = rowHeight(width());
        const QSize markSize = sizeOf(mark_);
        mark_->setGeometry(0, (row - markSize.height()) / 2, markSize.width(), markSize.height());
        const int x = titleStart();
        const int titleH = title_->sizeHint().height();
        const int titleW = std::min(title_->sizeHint().width(), std::max(0, width() - x));
        title_->setGeometry(x, (row - titleH) / 2, titleW, titleH);
        if (!pill_)
            return;
        const QSize pillSize = pill_->sizeHint();
        if (oneRow(width()))
            pill_->setGeometry(x + titleW + gap(), (row - pillSize.height()) / 2, pillSize.width(), pillSize.height());
        else
            pill_->setGeometry(x, row + ipx(this, 4), pillSize.width(), pillSize.height());
    }

private:
    int gap() const { return ipx(this, 8); }
    // A part's size: its hint, or its fixed size when it gives none.
    static QSize sizeOf(const QWidget* w) { return w->sizeHint().isValid() ? w->sizeHint() : w->minimumSize(); }
    int titleStart() const { return sizeOf(mark_).width() + gap(); }
    // The first row's height at `width`.
    int rowHeight(int width) const
    {
        const int h = std::max({ipx(this, 24), sizeOf(mark_).height(), title_->sizeHint().height()});
        return pill_ && oneRow(width) ? std::max(h, pill_->sizeHint().height()) : h;
    }
    // All of it on one row.
    int rowWidth() const
    {
        int w = titleStart() + title_->sizeHint().width();
        if (pill_)
            w += gap() + pill_->sizeHint().width();
        return w;
    }
    bool oneRow(int width) const { return !pill_ || rowWidth() <= width; }

    QWidget* mark_;
    QWidget* title_;
    QWidget* pill_;
    bool wrapped_ = false;
};
}  // namespace

PvTermCard::PvTermCard(const PvTerm& term, const Strings& strings, int index, std::optional<QString> note,
                       bool compact, const QString& keyPrefix, QWidget* parent)
    : QAbstractButton(parent), term_(term), strings_(strings), compact_(compact)
{
    setObjectName(term.key);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // One of a radio group: the arrows move the choice among the terms.
    makeKitControl(this, {.role = QAccessible::RadioButton,
                          .ringRadius = 16,
                          .arrowGroup = parent,
                          .arrowsChoose = true});
    connect(this, &QAbstractButton::clicked, this, [this] {
        setChecked(term_.selected);   // the screen decides what is selected
        if (term_.onTap)
            term_.onTap();
    });
    selection_ = new AnimationValue(Millis(150), QEasingCurve::OutCubic, false, this);
    connect(selection_, &AnimationValue::valueChanged, this, qOverload<>(&QWidget::update));
    from_ = to_ = term.selected ? 1 : 0;

    const AppThemeData& theme = AppTheme::of(parent);
    TextStyle titleStyle = theme.text.titleMedium;
    titleStyle.height = 1.25;
    auto* title = new TextLabel(strings.monthsLabel(term.months), titleStyle);
    title->setMaxLines(1);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    mark_ = new ChoiceMark(term.selected, 20);
    perMonth_ = new PvPerMonth(term.price, strings, compact ? 24 : 34,
                               keyPrefix + QStringLiteral("_term_price_") + QString::number(term.months));
    PvSavingPill* pill = term.saving ? new PvSavingPill(*term.saving, index, true) : nullptr;
    const QString total = totalOf(term, strings);
    const TextStyle totalStyle = variantStyle(theme.text.bodySmall, theme);

    frame_ = new QVBoxLayout(this);
    frame_->setSpacing(0);
    if (!compact) {
        frame_->setContentsMargins(ipx(this, 20), ipx(this, 20), ipx(this, 20), ipx(this, 20));
        frame_->addWidget(new TermHead(mark_, title, pill));
        frame_->addSpacing(ipx(this, 20));
        frame_->addWidget(perMonth_);
        frame_->addSpacing(ipx(this, 4));
        total_ = new TextLabel(total.isEmpty() ? QStringLiteral(" ") : total, totalStyle);
        total_->setObjectName(keyPrefix + QStringLiteral("_term_total"));
        frame_->addWidget(total_);
    } else {
        frame_->setContentsMargins(ipx(this, 16), ipx(this, 12), ipx(this, 16), ipx(this, 12));
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(mark_, 0, Qt::AlignVCenter);
        row->addSpacing(ipx(this, 12));
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        QList<QWidget*> heads{title};
        if (pill)
            heads << pill;
        auto* headWrap = new QWidget;
        auto* headRow = new QHBoxLayout(headWrap);
        headRow->setContentsMargins(0, 0, 0, 0);
        headRow->setSpacing(ipx(this, 8));
        for (QWidget* w : heads)
            headRow->addWidget(w, 0, Qt::AlignVCenter);
        headRow->addStretch(1);
        column->addWidget(headWrap);
        if (note && !note->isEmpty()) {
            column->addSpacing(ipx(this, 2));
            TextStyle noteStyle = theme.text.bodyMedium;
            noteStyle.weight = 600;
            auto* noteLabel = new TextLabel(*note, noteStyle);
            noteLabel->setObjectName(keyPrefix + QStringLiteral("_term_plan"));
            column->addWidget(noteLabel);
        }
        if (!total.isEmpty()) {
            column->addSpacing(ipx(this, 2));
            total_ = new TextLabel(total, totalStyle);
            total_->setObjectName(keyPrefix + QStringLiteral("_term_total"));
            column->addWidget(total_);
        }
        row->addLayout(column, 1);
        row->addSpacing(ipx(this, 12));
        perMonth_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        row->addWidget(perMonth_, 0, Qt::AlignVCenter);
        frame_->addLayout(row);
        setMinimumHeight(ipx(this, 40));
    }
    setChecked(term.selected);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PvTermCard::setTerm(const PvTerm& term)
{
    const bool was = term_.selected;
    term_ = term;
    setObjectName(term.key);
    perMonth_->setPrice(term.price);
    if (total_) {
        const QString total = totalOf(term, strings_);
        total_->setText(total.isEmpty() && !compact_ ? QStringLiteral(" ") : total);
    }
    if (was != term.selected) {
        from_ = selection_->isRunning() ? from_ + (to_ - from_) * selection_->value() : to_;
        to_ = term.selected ? 1 : 0;
        selection_->start();
    }
    applyTerm();
}

void PvTermCard::applyTerm()
{
    mark_->setSelected(term_.selected);
    setChecked(term_.selected);
    update();
}

namespace {
double levelOf(double from, double to, double t)
{
    return from + (to - from) * t;
}
}  // namespace

QColor PvTermCard::borderColor() const
{
    const double level = selection_->isRunning() ? levelOf(from_, to_, selection_->value()) : to_;
    return withAlpha(AppTheme::of(this).scheme.primary, level);
}

QColor PvTermCard::fillColor() const
{
    const double level = selection_->isRunning() ? levelOf(from_, to_, selection_->value()) : to_;
    // The primary colour at 6 % over the card colour.
    const QColor card = DesignVariants::cardColor(AppTheme::of(this));
    const QColor primary = AppTheme::of(this).scheme.primary;
    const double a = 0.06 * level;
    return QColor::fromRgbF(float(card.redF() * (1 - a) + primary.redF() * a),
                            float(card.greenF() * (1 - a) + primary.greenF() * a),
                            float(card.blueF() * (1 - a) + primary.blueF() * a), card.alphaF());
}

QSize PvTermCard::sizeHint() const
{
    return layout()->sizeHint();
}

int PvTermCard::heightForWidth(int width) const
{
    return layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
}

void PvTermCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(this);
    const QRectF box = QRectF(rect()).adjusted(u, u, -u, -u);
    p.setPen(QPen(borderColor(), 2 * u));
    p.setBrush(fillColor());
    p.drawRoundedRect(box, 16 * u - u, 16 * u - u);
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(AppTheme::of(this).scheme.onSurface, isDown() ? 0.08 : 0.04));
        p.drawRoundedRect(box, 15 * u, 15 * u);
    }
}

// ---- term cards --------------------------------------------------------------------------------

QList<std::pair<PvTerm, int>> PvTermCards::ordered(QList<PvTerm> terms)
{
    std::stable_sort(terms.begin(), terms.end(), [](const PvTerm& a, const PvTerm& b) { return a.months > b.months; });
    QList<std::pair<PvTerm, int>> out;
    int next = 0;
    for (PvTerm& t : terms)
        out.append({t, t.saving ? next++ : 0});
    return out;
}

PvTermCards::PvTermCards(QList<PvTerm> terms, const Strings& strings, const QString& keyPrefix, QWidget* parent)
    : QWidget(parent), terms_(std::move(terms)), strings_(strings), prefix_(keyPrefix)
{
    setObjectName(keyPrefix + QStringLiteral("_term_cards"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    build(false);
}

void PvTermCards::build(bool row)
{
    // Made again for a row or a column (the window's width crossed the
    // line): the focused term keeps the keyboard, and its ring.
    const FocusCarry focus(this);
    qDeleteAll(cards_);
    cards_.clear();
    row_ = row;
    for (const auto& [term, index] : ordered(terms_)) {
        auto* card = new PvTermCard(term, strings_, index, std::nullopt, !row, prefix_, this);
        card->show();
        cards_ << card;
    }
    syncTabStop();
    focus.restore(this);
}

void PvTermCards::syncTabStop()
{
    QList<QWidget*> group;
    const QWidget* chosen = nullptr;
    for (PvTermCard* c : cards_) {
        group << c;
        if (c->isChecked())
            chosen = c;
    }
    kitRadioTabStop(group, chosen);
}

void PvTermCards::setTerms(QList<PvTerm> terms)
{
    if (terms.size() != terms_.size()) {
        terms_ = std::move(terms);
        build(row_);
        arrange(width(), true);
        updateGeometry();
        return;
    }
    terms_ = std::move(terms);
    const auto order = ordered(terms_);
    for (int i = 0; i < cards_.size(); ++i)
        cards_[i]->setTerm(order[i].first);
    syncTabStop();
}

int PvTermCards::arrange(int width, bool apply) const
{
    if (cards_.isEmpty())
        return 0;
    const double u = UiScaleBox::scaleOf(this);
    const bool row = width / u >= kRowFrom;
    if (row) {
        const int gap = ipx(this, 12);
        const int n = int(cards_.size());
        const double cell = double(width - gap * (n - 1)) / n;
        int h = 0;
        for (PvTermCard* c : cards_)
            h = std::max(h, c->heightForWidth(int(cell)));
        if (apply)
            for (int i = 0; i < n; ++i) {
                const int left = int(std::round(i * (cell + gap)));
                const int right = int(std::round(i * (cell + gap) + cell));
                cards_[i]->setGeometry(left, 0, right - left, h);
            }
        return h;
    }
    int y = 0;
    for (int i = 0; i < cards_.size(); ++i) {
        if (i > 0)
            y += ipx(this, 8);
        const int h = cards_[i]->heightForWidth(width);
        if (apply)
            cards_[i]->setGeometry(0, y, width, h);
        y += h;
    }
    return y;
}

int PvTermCards::heightForWidth(int width) const
{
    // Measured with the cards of the current form: a layout asks at many
    // widths, and only a real resize across the breakpoint builds the other
    // form (which then asks for its own height again).
    return arrange(width, false);
}

QSize PvTermCards::sizeHint() const
{
    int w = 0;
    for (PvTermCard* c : cards_)
        w = std::max(w, c->sizeHint().width());
    return {w, heightForWidth(std::max(1, w))};
}

void PvTermCards::resizeEvent(QResizeEvent*)
{
    const bool row = width() / UiScaleBox::scaleOf(this) >= kRowFrom;
    if (row != row_) {
        build(row);
        updateGeometry();
    }
    arrange(width(), true);
}

// ---- pay button --------------------------------------------------------------------------------

PvPayButton::PvPayButton(const QString& key, QString label, bool busy, QString busyLabel, std::function<void()> onPay,
                         double maxWidth, QWidget* parent)
    : PvPayButton(std::make_shared<std::function<void()>>(), key, std::move(label), busy, std::move(busyLabel),
                  std::move(onPay), maxWidth, parent)
{
}

PvPayButton::PvPayButton(std::shared_ptr<std::function<void()>> slot, const QString& key, QString label, bool busy,
                         QString busyLabel, std::function<void()> onPay, double maxWidth, QWidget* parent)
    : KitButton(KitButtonKind::filled, label,
                [slot] {
                    if (*slot)
                        (*slot)();
                },
                parent),
      onPay_(std::move(slot))
{
    setObjectName(key);
    setMainFrameStyle();
    setMinimumLogical({64, 48});
    setMaxWidth(maxWidth);
    animation_ = new PayingAnimation(16, this);
    animation_->hide();
    setState(std::move(label), busy, std::move(busyLabel), std::move(onPay));
}

void PvPayButton::setState(QString label, bool busy, QString busyLabel, std::function<void()> onPay)
{
    label_ = std::move(label);
    busyLabel_ = std::move(busyLabel);
    busyShown_ = busy;
    *onPay_ = std::move(onPay);
    // Enabled exactly when there is an action, busy or not.
    setEnabled(bool(*onPay_));
    setLabel(busy ? busyLabel_ : label_);
    animation_->setVisible(busy);
    place();
    QWidget::update();
}

void PvPayButton::place()
{
    if (!busyShown_)
        return;
    const QFontMetricsF fm(DesignVariants::mainButtonLabel(foreground()).font(UiScaleBox::scaleOf(this)));
    const double u = UiScaleBox::scaleOf(this);
    const double total = 16 * u + 8 * u + fm.horizontalAdvance(busyLabel_);
    const int x = int(std::round((width() - total) / 2));
    animation_->setGeometry(x, int(std::round((height() - 16 * u) / 2)), ipx(this, 16), ipx(this, 16));
}

void PvPayButton::resizeEvent(QResizeEvent*)
{
    place();
}

void PvPayButton::paintEvent(QPaintEvent* event)
{
    if (!busyShown_) {
        KitButton::paintEvent(event);
        return;
    }
    // The button's box, then the busy label after the animation's room.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    const double r = AppTheme::of(this).buttonRadius * u;
    p.drawRoundedRect(box, r, r);
    const QFont font = DesignVariants::mainButtonLabel(foreground()).font(u);
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(foreground());
    const double x = animation_->geometry().right() + 1 + 8 * u;
    p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()),
               fm.elidedText(busyLabel_, Qt::ElideRight, std::max(0.0, width() - x - 16 * u)));
}

// ---- fine print --------------------------------------------------------------------------------

PvTrustLine::PvTrustLine(const Strings& strings, QWidget* parent)
    : QWidget(parent), text_(strings.get(QStringLiteral("payment_trust")))
{
    setObjectName(QStringLiteral("payment_trust"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString PvTrustLine::textFor(const QString& text, double oneLine, double available)
{
    if (oneLine + 13 + 8 <= available)
        return text;
    const QString dash = QString::fromUtf8(" \u2014 ");
    const qsizetype at = text.indexOf(dash);
    if (at < 0)
        return text;
    return text.left(at) + QString::fromUtf8(" \u2014") + QLatin1Char('\n') + text.mid(at + dash.size());
}

TextStyle PvTrustLine::style() const
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle s = variantStyle(theme.text.bodySmall, theme);
    s.height = 1.45;
    return s;
}

QString PvTrustLine::shownText() const
{
    const double available = width() > 0 ? width() / UiScaleBox::scaleOf(this) : 1e9;
    return textFor(text_, oneLineWidth(this, text_, style()), available);
}

int PvTrustLine::heightForWidth(int width) const
{
    const double u = UiScaleBox::scaleOf(this);
    const QString shown = textFor(text_, oneLineWidth(this, text_, style()), width / u);
    const int lines = int(shown.count(QLatin1Char('\n'))) + 1;
    return int(std::ceil(lines * *style().height * style().size * u));
}

QSize PvTrustLine::sizeHint() const
{
    const double u = UiScaleBox::scaleOf(this);
    const int w = int(std::ceil((oneLineWidth(this, text_, style()) + 21) * u));
    return {w, heightForWidth(w)};
}

void PvTrustLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = UiScaleBox::scaleOf(this);
    const TextStyle s = style();
    const QFont font = s.font(u);
    const QFontMetricsF fm(font);
    const QStringList lines = shownText().split(QLatin1Char('\n'));
    const double lineH = *s.height * s.size * u;
    double widest = 0;
    for (const QString& l : lines)
        widest = std::max(widest, fm.horizontalAdvance(l));
    const double total = 13 * u + 8 * u + widest;
    const double left = (width() - total) / 2;
    paintIcon(p, QRectF(left, (height() - 13 * u) / 2, 13 * u, 13 * u), kLockGlyph, s.color);
    p.setFont(font);
    p.setPen(s.color);
    for (int i = 0; i < lines.size(); ++i) {
        const double lw = fm.horizontalAdvance(lines[i]);
        const double x = left + 21 * u + (widest - lw) / 2;
        p.drawText(QPointF(x, i * lineH + (lineH - fm.height()) / 2 + fm.ascent()), lines[i]);
    }
}

PvFinePrint::PvFinePrint(const Strings& strings, PaymentLegalLine* legal, std::optional<QString> receiptNote,
                         bool trust, QWidget* parent)
    : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (legal)
        column->addWidget(legal);
    if (receiptNote) {
        column->addSpacing(ipx(this, 4));
        TextStyle s = variantStyle(theme.text.bodySmall, theme);
        s.height = 1.45;
        auto* note = new TextLabel(*receiptNote, s);
        note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(note);
    }
    trustGap_ = spacer(12);
    trust_ = new PvTrustLine(strings);
    column->addWidget(trustGap_);
    column->addWidget(trust_);
    setTrust(trust);
}

void PvFinePrint::setTrust(bool trust)
{
    trustGap_->setVisible(trust);
    trust_->setVisible(trust);
}

// ---- abandoned hint ----------------------------------------------------------------------------

PvAbandonedHint::PvAbandonedHint(const Strings& strings, std::function<void()> onTap, QWidget* parent)
    : QLabel(parent), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("plans_abandoned_hint"));
    const AppThemeData& theme = AppTheme::of(parent);
    const TextStyle s = variantStyle(theme.text.bodyMedium, theme);
    setFont(s.font(UiScaleBox::scaleOf(parent)));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, s.color);
    setPalette(pal);
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setText(strings.get(QStringLiteral("pv_abandoned")).toHtmlEscaped() + QLatin1Char(' ') +
            QStringLiteral("<a href=\"support\" style=\"color:%1; font-weight:600; text-decoration:none\">%2</a>")
                .arg(theme.scheme.primary.name(QColor::HexRgb),
                     strings.get(QStringLiteral("pv_abandoned_link")).toHtmlEscaped()));
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QLabel::linkActivated, this, [this](const QString&) { activate(); });
}

void PvAbandonedHint::setOnTap(std::function<void()> onTap)
{
    onTap_ = std::move(onTap);
}

void PvAbandonedHint::activate()
{
    if (onTap_)
        onTap_();
}

// ---- the body ----------------------------------------------------------------------------------

struct PlansKassaBody::Shape {
    QString source;
    QList<PvFamily> families;
    int terms = 0;
    QStringList factLines;
    bool pay = false, close = false, abandoned = false, offerNote = false, signIn = false, receipt = false,
         legal = false, recap = false, extra = false, badge = false;
    QString title;
    std::optional<QString> suffix;
    bool urgent = false;
    QStringList lines;
    std::optional<QString> recapText, offerText, receiptText;
    int banners = 0;
    bool operator==(const Shape&) const = default;
};

PlansKassaBody::Shape PlansKassaBody::shapeOf(const PvCheckout& c) const
{
    Shape s;
    s.source = c.source;
    s.families = c.families;
    s.terms = int(c.terms.size());
    s.factLines = c.factLines;
    s.pay = c.payLabel.has_value();
    s.close = bool(c.onClose);
    s.abandoned = c.abandoned;
    s.offerNote = c.offerNote.has_value();
    s.offerText = c.offerNote;
    s.signIn = c.signInLink != nullptr;
    s.receipt = c.receiptNote.has_value();
    s.receiptText = c.receiptNote;
    s.legal = c.legal != nullptr;
    s.recap = c.header.recap.has_value();
    s.recapText = c.header.recap;
    s.extra = c.header.extra != nullptr;
    s.badge = c.header.badge != nullptr;
    s.title = c.header.title;
    s.suffix = c.header.suffix;
    s.urgent = c.header.urgent;
    s.lines = c.header.lines;
    s.banners = int(c.banners.size());
    return s;
}

PlansKassaBody::PlansKassaBody(PvCheckout checkout, bool inSheet, QWidget* parent)
    : QWidget(parent), checkout_(std::move(checkout)), inSheet_(inSheet)
{
    onClose_ = std::make_shared<std::function<void()>>();
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    build();
}

void PlansKassaBody::build()
{
    // The caller's views of the new checkout may sit in the old sections: take them out first.
    QList<QWidget*> handed{checkout_.header.extra, checkout_.header.badge, checkout_.legal, checkout_.signInLink};
    handed += checkout_.banners;
    for (QWidget* w : handed)
        if (w && w->parentWidget())
            w->setParent(nullptr);
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget(); w && !handed.contains(w))
            w->deleteLater();
        delete item;
    }
    const PvCheckout& c = checkout_;
    const AppThemeData& theme = AppTheme::of(this);
    const QString prefix = c.source;
    setObjectName(prefix + QStringLiteral("_kassa"));
    toggle_ = nullptr;
    pay_ = nullptr;
    hint_ = nullptr;
    const auto gap = [&](double logical) { column_->addSpacing(ipx(this, logical)); };

    // Full width: its texts centre themselves, and a wrapped title gets the
    // height of the width it is drawn at (an aligned one would be cut).
    column_->addWidget(new PvHeading(c.header, this));
    gap(inSheet_ ? 24 : 32);
    if (c.families.size() >= 2) {
        toggle_ = new PvFamilyToggle(c.families, c.selectedFamily, c.onFamily, prefix);
        column_->addWidget(toggle_, 0, Qt::AlignHCenter);
        gap(12);
    } else if (c.families.size() == 1 && !c.families.front().title.trimmed().isEmpty()) {
        TextStyle s = theme.text.titleMedium;
        s.weight = 600;
        auto* name = new TextLabel(c.families.front().title, s);
        name->setObjectName(prefix + QStringLiteral("_family_name"));
        name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column_->addWidget(name);
        gap(8);
    }
    if (!c.factLines.isEmpty()) {
        column_->addWidget(new PvChecks(c.factLines, prefix, this));
        gap(inSheet_ ? 20 : 24);
    }
    cards_ = new PvTermCards(c.terms, c.strings, prefix, this);
    column_->addWidget(cards_);
    gap(inSheet_ ? 20 : 28);
    if (c.offerNote) {
        TextStyle s = theme.text.bodySmall;
        s.weight = 600;
        s.color = theme.scheme.primary;
        auto* note = new TextLabel(*c.offerNote, s);
        note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column_->addWidget(note);
        gap(8);
    }
    if (c.payLabel) {
        pay_ = new PvPayButton(c.payKey, *c.payLabel, c.busy, c.busyLabel, c.onPay, 344, this);
        // Centred and as wide as the column lets it be, up to its cap.
        column_->addWidget(centredRow(pay_));
    }
    *onClose_ = c.onClose;
    if (c.onClose) {
        gap(4);
        auto slot = onClose_;
        auto* later = new KitButton(KitButtonKind::text, c.strings.get(QStringLiteral("pv_not_now")), [slot] {
            if (*slot)
                (*slot)();
        });
        ButtonStyle style;
        style.foreground = DesignVariants::muted(theme);
        later->setFrameStyle(style);
        later->setMinimumLogical({64, 40});
        later->setObjectName(QStringLiteral("checkout_sheet_later"));
        column_->addWidget(later, 0, Qt::AlignHCenter);
    }
    if (c.abandoned) {
        gap(12);
        hint_ = new PvAbandonedHint(c.strings, c.onSupport, this);
        column_->addWidget(hint_);
    }
    for (QWidget* banner : c.banners) {
        gap(12);
        column_->addWidget(banner);
    }
    gap(c.onClose ? 8 : 16);
    fine_ = new PvFinePrint(c.strings, c.legal, c.receiptNote, true, this);
    column_->addWidget(fine_);
    if (c.signInLink) {
        gap(8);
        column_->addWidget(c.signInLink, 0, Qt::AlignHCenter);
    }
    refreshTrust();
}

void PlansKassaBody::setCheckout(PvCheckout checkout)
{
    const bool same = shapeOf(checkout) == shapeOf(checkout_) && checkout.header.extra == checkout_.header.extra &&
                      checkout.header.badge == checkout_.header.badge && checkout.legal == checkout_.legal &&
                      checkout.signInLink == checkout_.signInLink && checkout.banners == checkout_.banners;
    checkout_ = std::move(checkout);
    if (!same) {
        build();
        return;
    }
    // Same structure: the parts take the new values where they are.
    const PvCheckout& c = checkout_;
    if (toggle_) {
        toggle_->setSelectedFamily(c.selectedFamily);
        toggle_->setOnSelect(c.onFamily);
    }
    cards_->setTerms(c.terms);
    if (pay_)
        pay_->setState(*c.payLabel, c.busy, c.busyLabel, c.onPay);
    *onClose_ = c.onClose;
    if (hint_)
        hint_->setOnTap(c.onSupport);
}

void PlansKassaBody::refreshTrust()
{
    QWidget* window = this->window();
    if (window != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window;
        if (window && window != this)
            window->installEventFilter(this);
    }
    if (!fine_)
        return;
    const double height = window ? window->height() / UiScaleBox::scaleOf(this) : kTrustMinHeight;
    fine_->setTrust(!(inSheet_ && height < kTrustMinHeight));
}

bool PlansKassaBody::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        refreshTrust();
    return QWidget::event(event);
}

bool PlansKassaBody::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::Resize)
        refreshTrust();
    return QWidget::eventFilter(watched, event);
}

// ---- centred pane ------------------------------------------------------------------------------

PvCenteredPane::PvCenteredPane(PlansKassaBody* child, double maxWidth, ScrollController* controller, double top,
                               QWidget* parent)
    : QWidget(parent), child_(child), maxWidth_(maxWidth), top_(top)
{
    scroll_ = new QScrollArea;
    leaveTabsToContent(scroll_);
    scroll_->setObjectName(QStringLiteral("plans_variant_scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    child_->setParent(content_);
    child_->installEventFilter(this);
    scroll_->setWidget(content_);
    usePageBackground(scroll_);
    if (controller)
        controller->attach(scroll_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
}

void PvCenteredPane::setTop(double top)
{
    top_ = top;
    place();
}

void PvCenteredPane::place()
{
    const double u = UiScaleBox::scaleOf(this);
    const double inset = ContentPane::horizontalPaddingFor(screenWidthOf(this));
    const int viewW = scroll_->viewport()->width();
    const int viewH = scroll_->viewport()->height();
    const int colW = std::max(1, std::min(int(std::round(maxWidth_ * u)), viewW - int(std::round(2 * inset * u))));
    const int colH = heightOf(child_, colW);
    const double minH = std::max(0.0, viewH / u - top_ - 24);
    const double free = std::max(0.0, minH - colH / u);
    content_->resize(viewW, int(std::round((top_ + 24) * u + std::max(minH * u, double(colH)))));
    // Alignment (0, −0.2): 40 % of the free height above the body.
    child_->setGeometry((viewW - colW) / 2, int(std::round((top_ + free * 0.4) * u)), colW, colH);
}

void PvCenteredPane::resizeEvent(QResizeEvent*)
{
    place();
}

void PvCenteredPane::showEvent(QShowEvent*)
{
    place();
}

bool PvCenteredPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == child_ && event->type() == QEvent::LayoutRequest)
        place();
    return QWidget::eventFilter(watched, event);
}
