// The Bento parts of the page layout: the column rule, the grid and its tiles.
#include "ui/icons.h"
#include "ui/widgets/page_background.h"
#include "ui/widgets/ink_well.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/ui_scale.h"
#include "ui/widgets/kit_accessible.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr IconGlyph kChevronRight = Lucide::chevronRight;
const QString kMarker = QStringLiteral("{left}");

// Keeps a container's children inside its rounded corners.
void clipToCorners(QWidget* w, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(w->rect()), radius, radius);
    w->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QColor neutralSurface(const AppThemeData& theme)
{
    return theme.brightness == Brightness::dark ? QColor(0xFF232836u) : QColor(0xFFF0F2F8u);
}

// A thin rule between section rows.
class RowDivider : public QWidget {
public:
    RowDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::of(this).divider);
    }
};

// One glyph at a fixed size.
class IconView : public QWidget {
public:
    IconView(IconGlyph icon, double size, bool muted) : icon_(icon), muted_(muted)
    {
        setFixedSize(ipx(this, size), ipx(this, size));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        paintIcon(p, QRectF(rect()), icon_, muted_ ? mutedOf(theme) : theme.scheme.onSurface);
    }

private:
    IconGlyph icon_;
    bool muted_;
};

}  // namespace

// ---- columns and packing ------------------------------------------------------------------------

int AppBento::columnsFor(double width)
{
    if (std::isnan(width))
        return 1;
    if (width >= 960)
        return 4;
    return width >= 560 ? 2 : 1;
}

namespace {

// One placed tile: the item's index and its span after clamping and widening.
struct BentoCell {
    int index = 0;
    int span = 1;
};

// The rows of spans (span4, span2) at `cols` columns, the last of each row widened.
std::vector<std::vector<BentoCell>> rowsFor(const std::vector<std::pair<int, int>>& spans, int cols)
{
    std::vector<std::vector<BentoCell>> rows;
    std::vector<BentoCell> open;
    int used = 0;
    auto close = [&] {
        if (open.empty())
            return;
        open.back().span += cols - used;   // the last tile takes the free columns
        rows.push_back(std::move(open));
        open.clear();
        used = 0;
    };
    for (int i = 0; i < int(spans.size()); ++i) {
        const int wanted = cols == 4 ? spans[i].first : cols == 2 ? spans[i].second : 1;
        const int span = std::clamp(wanted, 1, cols);
        if (!open.empty() && used + span > cols)
            close();
        open.push_back({i, span});
        used += span;
    }
    close();
    return rows;
}

double cellWidth(double width, int cols)
{
    return (width - (cols - 1) * BentoGrid::kGap) / cols;
}

double spanWidth(int span, double cell)
{
    return span * cell + (span - 1) * BentoGrid::kGap;
}

}  // namespace

// ---- the grid ----------------------------------------------------------------------------------

namespace {

constexpr size_t kKeptWidths = 4;
const QString kBuiltTilesName = QStringLiteral("bento_built_tiles");

// The tiles a grid's builders made, per item and width, the most recently
// used last, and the tile each item got at the last width measured. A
// scroll area measures its page at more than one width on every pass: each
// width is built once and kept, hidden until a layout at it places the tile.
class BuiltTiles : public QObject {
public:
    struct Built {
        double width;
        QPointer<QWidget> tile;
    };
    explicit BuiltTiles(QObject* grid) : QObject(grid) { setObjectName(kBuiltTilesName); }
    ~BuiltTiles() override
    {
        // Tiles built before the grid had a widget belong to no one else.
        for (auto& [index, list] : byItem)
            for (Built& b : list)
                if (b.tile && !b.tile->parentWidget())
                    delete b.tile;
    }
    std::map<int, std::vector<Built>> byItem;
    std::map<int, QPointer<QWidget>> measured;
};

BuiltTiles& builtTilesOf(const QLayout* grid)
{
    auto* own = grid->findChild<QObject*>(kBuiltTilesName, Qt::FindDirectChildrenOnly);
    if (!own)
        own = new BuiltTiles(const_cast<QLayout*>(grid));
    return *static_cast<BuiltTiles*>(own);
}

}  // namespace

BentoGrid::BentoGrid(std::vector<BentoItem> items, QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    for (BentoItem& item : items) {
        Slot slot;
        slot.widget = item.child;
        slot.item = std::move(item);
        if (slot.widget && parent)
            slot.widget->setParent(parent);
        slots_.push_back(std::move(slot));
    }
}

BentoGrid::~BentoGrid() = default;

void BentoGrid::addItem(QLayoutItem* item)
{
    // Tiles come only as Bento items.
    delete item;
}

QWidget* BentoGrid::tileFor(int index, double width, bool build) const
{
    Slot& slot = slots_[index];
    BuiltTiles& cache = builtTilesOf(this);
    QWidget* host = parentWidget();
    auto adopt = [&](QWidget* w) {
        if (w && host && w->parentWidget() != host)
            w->setParent(host);   // hidden under a shown host until it is placed
        cache.measured[index] = w;
        return w;
    };
    if (!slot.item.builder)
        return adopt(slot.item.child);
    const double rounded = std::round(width * 100) / 100;
    auto& built = cache.byItem[index];
    std::erase_if(built, [](const BuiltTiles::Built& b) { return !b.tile; });
    const auto known = std::find_if(built.begin(), built.end(),
                                    [rounded](const BuiltTiles::Built& b) { return b.width == rounded; });
    if (known != built.end()) {
        const BuiltTiles::Built hit = *known;
        built.erase(known);
        built.push_back(hit);
        return adopt(hit.tile);
    }
    if (!build)
        return slot.widget ? adopt(slot.widget) : adopt(slot.item.child);
    QWidget* made = slot.item.builder(rounded);
    if (!made)
        return adopt(slot.item.child);
    // Measuring shows nothing: a tile is shown only where a layout places it,
    // and a parentless widget that got shown would be a window of its own.
    made->hide();
    adopt(made);
    built.push_back({rounded, made});
    for (auto it = built.begin(); built.size() > kKeptWidths && it != built.end();) {
        if (it->tile == slot.widget) {
            ++it;
            continue;
        }
        it->tile->hide();
        it->tile->deleteLater();
        it = built.erase(it);
    }
    return made;
}

std::vector<BentoGrid::Placed> BentoGrid::arrange(int width, bool build) const
{
    const double k = UiScaleBox::scaleOf(parentWidget());
    const double W = width / k;
    const int cols = AppBento::columnsFor(W);
    const double cell = cellWidth(W, cols);
    std::vector<std::pair<int, int>> spans;
    for (const Slot& slot : slots_)
        spans.emplace_back(slot.item.span4, slot.item.span2);
    std::vector<Placed> placed;
    const int gap = qRound(kGap * k);
    int y = 0;
    for (const auto& row : rowsFor(spans, cols)) {
        int x = 0;
        int rowHeight = 0;
        const size_t first = placed.size();
        for (size_t i = 0; i < row.size(); ++i) {
            const double w = spanWidth(row[i].span, cell);
            // Every tile but the last gets its exact width; the last takes what is left.
            const int realW = i + 1 == row.size() ? width - x : qRound(w * k);
            QWidget* t = tileFor(row[i].index, w, build);
            int h = 0;
            if (t)
                h = t->hasHeightForWidth() ? t->heightForWidth(realW) : t->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
            placed.push_back({row[i].index, QRect(x, y, realW, 0)});
            x += realW + gap;
        }
        for (size_t i = first; i < placed.size(); ++i)
            placed[i].rect.setHeight(rowHeight);
        y += rowHeight + gap;
    }
    return placed;
}

int BentoGrid::heightForWidth(int width) const
{
    const auto placed = arrange(width, true);
    return placed.empty() ? 0 : placed.back().rect.bottom() + 1;
}

QSize BentoGrid::sizeHint() const
{
    const int w = parentWidget() && parentWidget()->width() > 0 ? parentWidget()->width() : 960;
    return {w, heightForWidth(w)};
}

QSize BentoGrid::minimumSize() const
{
    return {0, 0};
}

void BentoGrid::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QWidget* host = parentWidget();
    const std::vector<Placed> placed = arrange(rect.width(), true);
    BuiltTiles& cache = builtTilesOf(this);
    for (const Placed& p : placed) {
        Slot& slot = slots_[p.index];
        QWidget* t = cache.measured[p.index];
        if (slot.widget && slot.widget != t)
            slot.widget->hide();   // kept for its own width
        slot.widget = t;
        if (!t)
            continue;
        t->setGeometry(p.rect.translated(rect.topLeft()));
        if (host && t->parentWidget() == host)
            t->show();
    }
}

// ---- tiles ---------------------------------------------------------------------------------------

namespace {

// The gradient's ends (top-left, bottom-right) of a highlighted tile.
std::pair<QColor, QColor> gradientOf(Brightness brightness)
{
    if (brightness == Brightness::dark)
        return {QColor(0xFF4338CAu), QColor(0xFF6D28D9u)};
    return {QColor(0xFF4F46E5u), QColor(0xFF7C3AEDu)};
}

}  // namespace

BentoTile::BentoTile(QWidget* child, Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    clip_ = new QWidget(this);
    auto* clipLayout = new QVBoxLayout(clip_);
    clipLayout->setContentsMargins(0, 0, 0, 0);
    auto* padded = new QWidget;
    auto* padLayout = new QVBoxLayout(padded);
    const QMarginsF& m = options_.padding;
    padLayout->setContentsMargins(ipx(this, m.left()), ipx(this, m.top()), ipx(this, m.right()), ipx(this, m.bottom()));
    if (child)
        padLayout->addWidget(child);
    if (options_.onTap) {
        auto* ink = new InkWell(padded, 20, options_.onTap);
        ink->setObjectName(options_.inkKey);
        clipLayout->addWidget(ink);
    } else {
        clipLayout->addWidget(padded);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(clip_);
}

void BentoTile::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    clipToCorners(clip_, px(this, 20));
}

void BentoTile::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = px(this, 20);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    if (options_.highlighted) {
        const auto [from, to] = gradientOf(theme.brightness);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, from);
        g.setColorAt(1, to);
        p.fillPath(path, g);
    } else {
        p.fillPath(path, theme.card);
    }
}

// ---- header, label, figure, link row ------------------------------------------------------------------

BentoHeader::BentoHeader(IconGlyph icon, QString title, std::optional<QString> subtitle, QList<QWidget*> actions,
                         QWidget* parent)
    : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(this);
    row_ = new QWidget;
    row_->setMinimumHeight(ipx(this, 48));
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setSpacing(0);
    rowLayout->addWidget(new HeaderBadge(icon), 0, Qt::AlignVCenter);
    rowLayout->addSpacing(ipx(this, 12));
    TextStyle titleStyle = theme.text.headlineSmall;
    titleStyle.weight = 600;
    rowLayout->addWidget(new TextLabel(std::move(title), titleStyle), 1, Qt::AlignVCenter);
    for (QWidget* action : actions) {
        rowLayout->addSpacing(ipx(this, 8));
        rowLayout->addWidget(action, 0, Qt::AlignVCenter);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, ipx(this, 24));
    layout->setSpacing(0);
    layout->addWidget(row_);
    if (subtitle && !subtitle->trimmed().isEmpty()) {
        TextStyle style = theme.text.bodyMedium;
        style.color = mutedOf(theme);
        style.height = 1.5;
        auto* line = new TextLabel(*subtitle, style);
        line->setObjectName(QStringLiteral("bento_header_subtitle"));
        line->setMaxTextWidth(640);
        auto* indent = new QHBoxLayout;
        indent->setContentsMargins(ipx(this, 52), 0, 0, 0);
        indent->addWidget(line, 0, Qt::AlignLeading);
        indent->addStretch(1);
        layout->addLayout(indent);
    }
    new ScopeWatch(this, [this] { applyModel(); });
    applyModel();
}

void BentoHeader::applyModel()
{
    const bool pill = DetailBackScope::maybeOf(this) != nullptr;
    row_->layout()->setContentsMargins(pill ? BackPill::rowInset(this) : QMargins());
}

BentoLabel::BentoLabel(IconGlyph icon, QString text, QWidget* trailing, bool emphasised, QWidget* parent)
    : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle style = theme.text.bodyMedium;
    style.weight = 500;
    style.height = 1.25;
    style.color = emphasised ? QColor(0xE0FFFFFFu) : mutedOf(theme);
    label_ = new TextLabel(std::move(text), style);
    label_->setMaxLines(2);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new BentoBadge(icon, {36, 20, emphasised, {}, {}}));
    layout->addSpacing(ipx(this, 12));
    layout->addWidget(label_, 1, Qt::AlignVCenter);
    if (trailing) {
        layout->addSpacing(ipx(this, 8));
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

TextStyle BentoFigure::figureStyle()
{
    TextStyle style;
    style.family = QStringLiteral("InterDisplay");
    style.size = 36;
    style.weight = 500;
    style.letterSpacing = -0.9;
    style.height = 1.1;
    return style;
}

BentoFigure* BentoFigure::fromTemplate(const QString& text, const QString& value, QWidget* parent)
{
    const QStringList parts = text.split(kMarker);
    std::optional<QString> before;
    if (!parts.first().isEmpty())
        before = parts.first();
    std::optional<QString> after;
    if (const QString rest = parts.mid(1).join(kMarker); !rest.isEmpty())
        after = rest;
    return new BentoFigure(value, std::move(before), std::move(after), false, parent);
}

BentoFigure::BentoFigure(QString value, std::optional<QString> before, std::optional<QString> after, bool onDark,
                         QWidget* parent)
    : QWidget(parent), value_(std::move(value)), before_(std::move(before)), after_(std::move(after)), onDark_(onDark)
{
}

namespace {

TextStyle figureWordsStyle(const AppThemeData& theme, bool onDark)
{
    TextStyle style = theme.text.bodyMedium;
    style.weight = 500;
    style.letterSpacing = 0;
    style.height = 1.0;
    style.color = onDark ? QColor(0xE0FFFFFFu) : mutedOf(theme);
    return style;
}

}  // namespace

QSize BentoFigure::sizeHint() const
{
    const double k = UiScaleBox::scaleOf(this);
    const TextStyle words = figureWordsStyle(AppTheme::of(this), onDark_);
    const QFontMetricsF wm(words.font(k));
    const QFont valueFont = figureStyle().font(k);
    double w = tabularWidth(valueFont, value_);
    if (before_)
        w += wm.horizontalAdvance(*before_);
    if (after_)
        w += wm.horizontalAdvance(*after_);
    return {int(std::ceil(w)), int(std::ceil(figureStyle().size * 1.1 * k))};
}

void BentoFigure::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double k = UiScaleBox::scaleOf(this);
    const TextStyle words = figureWordsStyle(theme, onDark_);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont valueFont = figureStyle().font(k);
    const QFontMetricsF vm(valueFont);
    const double baseline = (height() + vm.ascent() - vm.descent()) / 2;
    double x = 0;
    auto drawWords = [&](const QString& text) {
        p.setFont(words.font(k));
        p.setPen(words.color);
        p.drawText(QPointF(x, baseline), text);
        x += QFontMetricsF(p.font()).horizontalAdvance(text);
    };
    if (before_)
        drawWords(*before_);
    p.setFont(valueFont);
    p.setPen(onDark_ ? QColor(Qt::white) : theme.scheme.onSurface);
    x += drawTabularText(p, QPointF(x, baseline), value_);
    if (after_)
        drawWords(*after_);
}

BentoLinkRow::BentoLinkRow(QString label, std::function<void()> onTap, QWidget* parent) : QWidget(parent)
{
    TextStyle style = AppTheme::of(this).text.bodyMedium;
    style.weight = 500;
    auto* text = new TextLabel(std::move(label), style);
    // Two links share a row of a narrow tile: a label that does not fit
    // takes a second line rather than losing its end.
    text->setMaxLines(2);
    text->setObjectName(QStringLiteral("bento_link_text"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(ipx(this, 12), ipx(this, 12), ipx(this, 12), ipx(this, 12));
    row->setSpacing(ipx(this, 4));
    row->addWidget(text, 1, Qt::AlignVCenter);
    row->addWidget(new IconView(kChevronRight, 18, true), 0, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new InkWell(content, 12, std::move(onTap)));
}

void BentoLinkRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), px(this, 12), px(this, 12));
    p.fillPath(path, neutralSurface(AppTheme::of(this)));
}

// ---- section -------------------------------------------------------------------------------------------

BentoSection::BentoSection(IconGlyph icon, QString label, QList<QWidget*> rows, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(this);
    head_ = new QWidget;
    auto* headLayout = new QHBoxLayout(head_);
    headLayout->setSpacing(ipx(this, 12));
    headLayout->addWidget(new BentoBadge(icon, {36, 20, false, {}, {}}), 0, Qt::AlignTop);
    TextStyle style = theme.text.bodyMedium;
    style.weight = 600;
    style.height = 1.3;
    headLayout->addWidget(new TextLabel(std::move(label), style), 1);

    rows_ = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            rowsLayout->addWidget(new RowDivider);
        rowsLayout->addWidget(rows.at(i));
    }

    body_ = new QWidget;
    tile_ = new BentoTile(body_, {QMarginsF(0, 8, 0, 8), false, {}, {}});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, ipx(this, 16));
    layout->addWidget(tile_);
    arrange(false);
}

void BentoSection::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool split = UiScaleBox::logicalWidth(this) >= kSplitWidth;
    if (split != split_)
        arrange(split);
}

void BentoSection::arrange(bool split)
{
    if (arranged_ && split == split_)
        return;
    // The rows leave the tile for a moment: a focused switch or drop-down keeps the keyboard.
    const FocusKeep focus(this);
    arranged_ = true;
    split_ = split;
    head_->setParent(nullptr);
    rows_->setParent(nullptr);
    delete body_->layout();
    auto* headLayout = static_cast<QHBoxLayout*>(head_->layout());
    QWidget* label = headLayout->itemAt(1)->widget();
    if (split) {
        headLayout->setContentsMargins(ipx(this, 24), ipx(this, 16), 0, ipx(this, 16));
        headLayout->setAlignment(label, Qt::AlignTop);
        label->setContentsMargins(0, ipx(this, 8), 0, 0);
        // The head is 200 wide unless a word of the label is longer than
        // its room: a word broken in the middle reads as a fault.
        auto* text = static_cast<TextLabel*>(label);
        int longestWord = 0;
        for (const QString& word : text->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            const TextLabel probe(word, text->style(), head_);
            longestWord = std::max(longestWord, probe.sizeHint().width() + 1);
        }
        head_->setFixedWidth(std::max(ipx(this, 200), ipx(this, 24 + 36 + 12) + longestWord));
        auto* row = new QHBoxLayout(body_);
        row->setContentsMargins(0, 0, ipx(this, 8), 0);
        row->setSpacing(ipx(this, 8));
        row->addWidget(head_, 0, Qt::AlignTop);
        row->addWidget(rows_, 1);
    } else {
        headLayout->setContentsMargins(ipx(this, 24), ipx(this, 12), ipx(this, 16), ipx(this, 4));
        headLayout->setAlignment(label, Qt::AlignVCenter);
        label->setContentsMargins(0, 0, 0, 0);
        head_->setMinimumWidth(0);
        head_->setMaximumWidth(QWIDGETSIZE_MAX);
        auto* column = new QVBoxLayout(body_);
        column->setContentsMargins(ipx(this, 8), 0, ipx(this, 8), 0);
        column->setSpacing(0);
        column->addWidget(head_);
        column->addWidget(rows_);
    }
    head_->show();
    rows_->show();
}

// ---- page ------------------------------------------------------------------------------------------

namespace {

// The header fixed above the list, the list reaching 12 px up under the header's bottom spacing.
class HeldHeaderColumn : public QWidget {
public:
    HeldHeaderColumn(QWidget* header, QWidget* list) : header_(header), list_(list)
    {
        list_->setParent(this);
        header_->setParent(this);
        header_->raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int headerH = header_->hasHeightForWidth() ? header_->heightForWidth(width())
                                                          : header_->sizeHint().height();
        header_->setGeometry(0, 0, width(), headerH);
        const int overlap = ipx(this, 12);
        const int top = std::max(0, headerH - overlap);
        list_->setGeometry(0, top, width(), height() - top);
    }

private:
    QWidget* header_;
    QWidget* list_;
};

}  // namespace

BentoPage::BentoPage(QList<QWidget*> children, const QString& key, QWidget* parent)
    : QWidget(parent), children_(std::move(children))
{
    if (!key.isEmpty())
        setObjectName(key);
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    new ScopeWatch(this, [this] { applyModel(); });
    applyModel();
}

void BentoPage::applyModel()
{
    const bool pill = DetailBackScope::maybeOf(this) != nullptr;
    const bool held = pill && !children_.isEmpty() && qobject_cast<BentoHeader*>(children_.first());
    if (heldApart_ == held && pane_)
        return;
    heldApart_ = held;
    for (QWidget* child : children_)
        child->setParent(nullptr);
    delete pane_;

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(0);
    for (int i = held ? 1 : 0; i < children_.size(); ++i)
        columnLayout->addWidget(children_.at(i));
    columnLayout->addStretch(1);
    listColumn_ = columnLayout;
    auto* scroll = new QScrollArea;
    leaveTabsToContent(scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(column);
    usePageBackground(scroll);
    fade_ = new ScrollFade(scroll, held ? 12 : 0);

    QWidget* body = fade_;
    headerBox_ = nullptr;
    if (held) {
        auto* headerWrap = new QWidget;
        auto* wrapLayout = new QVBoxLayout(headerWrap);
        wrapLayout->setSpacing(0);
        wrapLayout->addWidget(children_.first());
        headerBox_ = wrapLayout;
        body = new HeldHeaderColumn(headerWrap, fade_);
    }
    pane_ = new ContentPane(body, {1164, QMarginsF(0, pill ? 12 : 24, 0, 24), 24, 24,
                                   Qt::AlignTop | Qt::AlignHCenter});
    layout()->addWidget(pane_);
    applyMargins();
}

void BentoPage::applyMargins()
{
    const int m = ipx(this, ContentPane::horizontalPaddingFor(screenWidthOf(this)));
    if (listColumn_)
        listColumn_->setContentsMargins(m, heldApart_.value_or(false) ? ipx(this, 12) : 0, m, ipx(this, 28));
    if (headerBox_)
        headerBox_->setContentsMargins(m, 0, m, 0);
}

void BentoPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyMargins();
}
