// The picker view: the automatic tile, the country tiles in one or two
// columns, and the link to the request form.
#include "ui/screens/location_picker_views.h"

#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/icon_font.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/locations_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/theme.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/location_flag.h"
#include "ui/widgets/plain_label.h"
#include "ui/widgets/kit_accessible.h"

#include <algorithm>
#include <cmath>

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kColumnGap = 12;

// A square badge with the globe of the automatic choice in the primary colour.
class AutoBadge : public QWidget {
public:
    explicit AutoBadge(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = AppTheme::of(this).scheme.primary;
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.12));
        p.drawRoundedRect(rect(), 12, 12);
        paintIcon(p, QRectF(9, 9, 22, 22), Lucide::globe, primary);
    }
};

}  // namespace

// ---- header -------------------------------------------------------------------------

PickerHeader::PickerHeader(IconGlyph icon, const QString& title, const QString& lead, const QString& closeTip,
                           QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 8);
    layout->setSpacing(4);
    // The close button sits in the corner, over the header's margin: the
    // badge below it starts the column.
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("loc_picker_close"));
    close_->setIcon(glyphIcon(Lucide::x, [close = QPointer<QPushButton>(close_)] {
        return mutedOf(AppTheme::of(close.data()));
    }));
    close_->setIconSize(QSize(18, 18));
    close_->setToolTip(closeTip);
    makeKitControl(close_, {.ringRadius = 8});
    close_->setFlat(true);
    close_->setFixedSize(32, 32);
    auto* badge = new G3Badge(icon, G3Tone::brand, 52, 24, true, this);
    badge->setObjectName(QStringLiteral("loc_header_badge"));
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    const AppThemeData& theme = AppTheme::of(this);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("loc_header_title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setFont(theme.text.titleLarge.font());
    layout->addWidget(titleLabel);
    // The lead under it, centred, in the muted text colour.
    auto* leadLabel = new QLabel(lead, this);
    leadLabel->setObjectName(QStringLiteral("loc_header_lead"));
    leadLabel->setAlignment(Qt::AlignCenter);
    leadLabel->setWordWrap(true);
    leadLabel->setFont(theme.text.bodyMedium.font());
    setTextColor(leadLabel, mutedOf(theme));
    layout->addWidget(leadLabel);
    connect(close_, &QPushButton::clicked, this, &PickerHeader::closeRequested);
}

void PickerHeader::resizeEvent(QResizeEvent* event)
{
    close_->move(width() - 16 - close_->width(), 16);
    close_->raise();
    QWidget::resizeEvent(event);
}

// ---- signal bars ----------------------------------------------------------------------

SignalBars::SignalBars(int count, QWidget* parent) : QWidget(parent), count_(std::clamp(count, 0, 3))
{
    setFixedSize(3 * 4 + 2 * 2, 14);
}

void SignalBars::setCount(int count)
{
    count = std::clamp(count, 0, 3);
    if (count == count_)
        return;
    count_ = count;
    update();
}

void SignalBars::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const StatusColors& palette = StatusColors::of(this);
    const QColor lit = count_ == 3 ? palette.success : count_ == 2 ? palette.warn : palette.error;
    const QColor off = withAlpha(mutedOf(AppTheme::of(this)), 0.25);
    static constexpr int kHeights[] = {6, 10, 14};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i < count_ ? lit : off);
        p.drawRoundedRect(QRectF(i * 6, 14 - kHeights[i], 4, kHeights[i]), 2, 2);
    }
}

// ---- choice tile ----------------------------------------------------------------------

ChoiceTile::ChoiceTile(Spec spec, QWidget* leading, QWidget* trailing, QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)), leading_(leading), trailing_(trailing)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    if (leading_) {
        leading_->setParent(this);
        row->addWidget(leading_, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    if (trailing_) {
        trailing_->setParent(this);
        row->addWidget(trailing_, 0, Qt::AlignVCenter);
    }
    // Room for the check of the selected tile; kept for all so a selection
    // change does not move the trailing column.
    row->addSpacing(24);
    setSpec(spec_);
    setToolTip({});
    makeKitControl(this, {.name = [this] { return spec_.title; },
                          .description = [this] {
                              QStringList parts;
                              if (spec_.pill)
                                  parts << *spec_.pill;
                              if (spec_.subtitle)
                                  parts << *spec_.subtitle;
                              return parts.join(QStringLiteral(", "));
                          },
                          .state = [this] {
                              QAccessible::State s;
                              s.selectable = true;
                              s.selected = spec_.selected;
                              return s;
                          },
                          .press = [this] {
                              if (spec_.tappable)
                                  emit tapped();
                          }});
}

void ChoiceTile::setSpec(Spec spec)
{
    spec_ = std::move(spec);
    if (spec_.tappable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

QSize ChoiceTile::sizeHint() const
{
    return {200, 64};
}

QSize ChoiceTile::minimumSizeHint() const
{
    return {120, 40};
}

double ChoiceTile::textLeft() const
{
    return leading_ ? leading_->geometry().right() + 13 : 14;
}

double ChoiceTile::textRight() const
{
    // Clear of the trailing column, and of the check a selected tile shows.
    return (trailing_ ? trailing_->geometry().left() : width() - (spec_.selected ? 38 : 14)) - 8;
}

QFont ChoiceTile::titleFont() const
{
    TextStyle style = AppTheme::of(this).text.bodyMedium;
    style.weight = 600;
    return style.font();
}

QFont ChoiceTile::pillFont() const
{
    // 11.5 px semi-bold.
    TextStyle style = AppTheme::of(this).text.labelSmall;
    style.weight = 600;
    return style.font();
}

double ChoiceTile::pillWidth() const
{
    return spec_.pill ? QFontMetricsF(pillFont()).horizontalAdvance(*spec_.pill) + 16 : 0;
}

QFont ChoiceTile::subtitleFont() const
{
    TextStyle style = AppTheme::of(this).text.bodySmall;
    if (spec_.subtitleBold)
        style.weight = 600;
    return style.font();
}

std::optional<QString> ChoiceTile::shownSubtitle() const
{
    if (!spec_.subtitle)
        return std::nullopt;
    return QFontMetricsF(subtitleFont())
        .elidedText(*spec_.subtitle, Qt::ElideRight, std::max(0.0, textRight() - textLeft()));
}

ChoiceTile::TitleFit ChoiceTile::titleFit() const
{
    TitleFit fit;
    fit.font = titleFont();
    // The pill keeps its size beside the title; the title takes the rest and
    // is shrunk to fit it rather than cut.
    fit.room = std::max(0.0, textRight() - textLeft() - (spec_.pill ? pillWidth() + 8 : 0));
    // Glyphs do not scale exactly with the size: shrink until the title
    // fits, to no less than 60 % of its size.
    const double full = fit.font.pointSizeF();
    for (int step = 0; step < 8; ++step) {
        const double natural = QFontMetricsF(fit.font).horizontalAdvance(spec_.title);
        if (natural <= fit.room || natural <= 0 || fit.font.pointSizeF() <= 0.6 * full + 1e-6)
            break;
        fit.font.setPointSizeF(std::max(0.6 * full, fit.font.pointSizeF() * fit.room / natural * 0.995));
    }
    fit.text = QFontMetricsF(fit.font).elidedText(spec_.title, Qt::ElideRight, fit.room);
    return fit;
}

double ChoiceTile::titleTop() const
{
    const double row = QFontMetricsF(titleFont()).height();
    return spec_.subtitle ? height() / 2.0 - row : (height() - row) / 2.0;
}

QRectF ChoiceTile::pillRect() const
{
    if (!spec_.pill)
        return {};
    // Beside the title, and never past the text's right edge (so clear of
    // the trailing column and of the check).
    const TitleFit fit = titleFit();
    const double left = textLeft();
    const double w = pillWidth();
    const double x = std::min(left + QFontMetricsF(fit.font).horizontalAdvance(fit.text) + 8,
                              std::max(left, textRight() - w));
    const double row = QFontMetricsF(titleFont()).height();
    return QRectF(x, titleTop() + (row - 20) / 2, w, 20);
}

QRectF ChoiceTile::checkRect() const
{
    if (!spec_.selected)
        return {};
    return QRectF(width() - 26 - 7, height() / 2.0 - 5, 14, 10);
}

void ChoiceTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (spec_.dimmed)
        p.setOpacity(0.5);
    const AppThemeData& theme = AppTheme::of(this);
    const QColor primary = theme.scheme.primary;
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(spec_.selected ? QPen(primary, 2) : Qt::NoPen);
    p.setBrush(theme.card);
    p.drawRoundedRect(box, 16, 16);
    if (spec_.selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.06));
        p.drawRoundedRect(box, 16, 16);
    }
    const double left = textLeft();
    const TitleFit fit = titleFit();
    p.setFont(fit.font);
    p.setPen(spec_.selected ? primary : theme.scheme.onSurface);
    const QFontMetricsF fm(fit.font);
    const QFontMetricsF rowMetrics(titleFont());
    const double top = titleTop();
    p.drawText(QPointF(left, top + (rowMetrics.height() - fm.height()) / 2.0 + fm.ascent()), fit.text);
    if (spec_.pill) {
        // The pill: 20 px high, success text on the success tint.
        const StatusColors& palette = StatusColors::of(this);
        const QRectF pill = pillRect();
        p.setPen(Qt::NoPen);
        p.setBrush(palette.successBg);
        p.drawRoundedRect(pill, 10, 10);
        p.setFont(pillFont());
        p.setPen(palette.success);
        p.drawText(pill, Qt::AlignCenter, *spec_.pill);
    }
    if (const std::optional<QString> subtitle = shownSubtitle()) {
        p.setFont(subtitleFont());
        p.setPen(spec_.subtitleColor.value_or(mutedOf(theme)));
        p.drawText(QPointF(left, height() / 2.0 + 2 + QFontMetricsF(subtitleFont()).ascent()), *subtitle);
    }
    if (spec_.selected) {
        p.setPen(QPen(primary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = checkRect().center();
        p.drawPolyline(QPolygonF({c + QPointF(-6, 0), c + QPointF(-2, 4), c + QPointF(6, -4)}));
    }
}

void ChoiceTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (spec_.tappable && rect().contains(event->position().toPoint()))
        emit tapped();
}

PickerFrame buildPickerFrame(QWidget* view, PickerHeader* header, int bottomMargin, int spacing)
{
    PickerFrame frame;
    frame.outer = new QVBoxLayout(view);
    frame.outer->setContentsMargins(0, 0, 0, 0);
    frame.outer->addWidget(header);
    auto* scroll = new QScrollArea(view);
    leaveTabsToContent(scroll);
    scroll->setObjectName(QStringLiteral("loc_picker_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the dialog's width and wraps; only the height scrolls.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame.content = new QWidget(scroll);
    // Never squeezed below what it holds: past the dialog's height limit the
    // column scrolls, rather than pressing its parts (the form's error line
    // would be pushed out of reach below the fold).
    frame.content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    frame.column = new QVBoxLayout(frame.content);
    frame.column->setContentsMargins(24, 8, 24, bottomMargin);
    frame.column->setSpacing(spacing);
    scroll->setWidget(frame.content);
    // Transparent over the dialog, which paints its rounded panel.
    scroll->viewport()->setAutoFillBackground(false);
    frame.content->setAutoFillBackground(false);
    frame.outer->addWidget(scroll, 1);
    return frame;
}

// ---- picker view ----------------------------------------------------------------------

PickerView::PickerView(AppController& controller, QWidget* parent)
    : QWidget(parent),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      locations_(facadeOf<LocationsFacade>(controller))
{
    const Strings strings = screen_.strings();
    auto* header = new PickerHeader(Lucide::globe, strings.get(QStringLiteral("loc_picker_title")),
                                    strings.get(QStringLiteral("loc_picker_lead")),
                                    strings.get(QStringLiteral("loc_close")), this);
    connect(header, &PickerHeader::closeRequested, this, &PickerView::closeRequested);
    const PickerFrame frame = buildPickerFrame(this, header, 24, 12);
    QWidget* content = frame.content;
    QVBoxLayout* column = frame.column;

    autoTile_ = new ChoiceTile({}, new AutoBadge(nullptr), nullptr, content);
    autoTile_->setObjectName(QStringLiteral("loc_auto_tile"));
    connect(autoTile_, &ChoiceTile::tapped, this, [this] { emit selected(std::nullopt); });
    column->addWidget(autoTile_);

    auto* gridHost = new QWidget(content);
    gridHost->setObjectName(QStringLiteral("loc_tiles"));
    grid_ = new QGridLayout(gridHost);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(kColumnGap);
    grid_->setVerticalSpacing(12);
    column->addWidget(gridHost);
    // The arrows walk the automatic choice and the grid as one.
    KitControl::of(autoTile_)->setArrowGroup(content);

    // The way to a country the catalogue lacks: a quiet button with its
    // icon, and a small muted line under it.
    auto* link = new KitButton(KitButtonKind::text, strings.get(QStringLiteral("loc_request_open")),
                               [this] { emit requestOpened(); }, content);
    link->setObjectName(QStringLiteral("loc_request_open"));
    link->setGlyph(Lucide::plus, 18);
    requestLink_ = link;
    auto* requestGroup = new QVBoxLayout;
    requestGroup->setSpacing(0);
    requestGroup->addWidget(requestLink_, 0, Qt::AlignHCenter);
    const AppThemeData& theme = AppTheme::of(this);
    requestLine_ = plainLabel(strings.get(QStringLiteral("loc_request_open_text")), theme.text.bodySmall.font(),
                              mutedOf(theme), content, QStringLiteral("loc_request_open_text"));
    requestLine_->setAlignment(Qt::AlignCenter);
    requestLine_->setWordWrap(true);
    requestGroup->addWidget(requestLine_);
    column->addLayout(requestGroup);
    column->addStretch(1);
    refresh();
}

PickerView::Country PickerView::makeCountry(const QString& code)
{
    Country c;
    c.trailing = new QWidget;
    auto* tcol = new QVBoxLayout(c.trailing);
    tcol->setContentsMargins(0, 0, 0, 0);
    tcol->setSpacing(4);
    c.time = new QLabel(c.trailing);
    c.time->setObjectName(QStringLiteral("loc_ping_") + code);
    c.time->setAlignment(Qt::AlignRight);
    TextStyle timeStyle = AppTheme::of(this).text.bodySmall;
    timeStyle.weight = 600;
    c.time->setFont(timeStyle.font());
    tcol->addWidget(c.time, 0, Qt::AlignRight);
    c.bars = new SignalBars(0, c.trailing);
    c.bars->setObjectName(QStringLiteral("loc_bars_") + code);
    tcol->addWidget(c.bars, 0, Qt::AlignRight);
    c.tile = new ChoiceTile({}, new LocationFlag(code, 32), c.trailing, grid_->parentWidget());
    KitControl::of(c.tile)->setArrowGroup(grid_->parentWidget()->parentWidget());
    c.tile->setObjectName(QStringLiteral("loc_tile_") + code);
    connect(c.tile, &ChoiceTile::tapped, this, [this, code] { emit selected(code); });
    return c;
}

void PickerView::refresh()
{
    const Strings strings = screen_.strings();
    const bool english = settings_.language() == AppLanguage::en;
    const StatusColors& palette = StatusColors::of(this);

    // The automatic tile.
    const std::optional<QString>& chosen = locations_.serverLocation();
    const std::optional<ServerLocation> autoInfo = locations_.autoLocationInfo();
    ChoiceTile::Spec autoSpec;
    autoSpec.selected = !chosen;
    autoSpec.title = strings.get(QStringLiteral("loc_auto_title"));
    autoSpec.pill = strings.get(QStringLiteral("loc_recommended"));
    autoSpec.subtitle = chosen || !autoInfo ? strings.get(QStringLiteral("loc_auto_text"))
                                            : strings.fill(QStringLiteral("loc_auto_now"), QStringLiteral("name"),
                                                           locationDisplayName(*autoInfo, english));
    autoTile_->setSpec(autoSpec);

    // The country tiles, in catalogue order, one per code for as long as the code is listed.
    const LocationsCatalog& catalog = locations_.locationsCatalog();
    const std::optional<PingRound>& pings = locations_.locationPings();
    const std::optional<QString> fastest = fastestLocation(catalog, pings);
    QList<QWidget*> order;
    QHash<QString, Country> next;
    for (const ServerLocation& location : catalog.locations()) {
        if (next.contains(location.code))
            continue;
        Country c = countries_.take(location.code);
        if (!c.tile)
            c = makeCountry(location.code);
        const std::optional<CountryPing> ping = pings ? (*pings)[location.code] : std::nullopt;
        const CountryTileModel m = countryTileModel(location, ping, fastest == location.code, english, strings);
        ChoiceTile::Spec spec;
        spec.selected = chosen == location.code;
        spec.tappable = !m.down;
        spec.title = m.title;
        spec.subtitle = m.subtitle;
        spec.subtitleBold = m.subtitleBold;
        if (m.subtitleTone == TileTone::warn)
            spec.subtitleColor = palette.warn;
        else if (m.subtitleTone == TileTone::success)
            spec.subtitleColor = palette.success;
        spec.dimmed = m.down;
        c.tile->setSpec(spec);

        const bool timeShown = !m.down && m.pingText.has_value();
        const bool barsShown = !m.down && m.bars.has_value();
        if (timeShown) {
            c.time->setText(*m.pingText);
            c.time->setToolTip(strings.get(QStringLiteral("loc_ping_tooltip")));
            setTextColor(c.time, pingColor(palette, *m.pingMs));
        }
        c.time->setVisible(timeShown);
        if (barsShown) {
            c.bars->setCount(*m.bars);
            c.bars->setToolTip(m.barsTooltip);
        }
        c.bars->setVisible(barsShown);
        c.trailing->setVisible(timeShown || barsShown);
        order << c.tile;
        next.insert(location.code, c);
    }
    // Countries no longer listed leave; later, as one of them may be the sender.
    for (const Country& gone : std::as_const(countries_)) {
        grid_->removeWidget(gone.tile);
        gone.tile->hide();
        gone.tile->deleteLater();
    }
    countries_ = std::move(next);
    if (order != tiles_) {
        // Tab walks the tiles as they read: the automatic choice, the
        // countries row by row, then the request link.
        QWidget* previous = autoTile_;
        for (QWidget* tile : std::as_const(order)) {
            QWidget::setTabOrder(previous, tile);
            previous = tile;
        }
        QWidget::setTabOrder(previous, requestLink_);
    }
    const bool reorder = order != tiles_;
    tiles_ = order;
    placeTiles(reorder);

    const bool canRequest = locations_.canRequestLocation();
    requestLink_->setVisible(canRequest);
    requestLine_->setVisible(canRequest);
}

void PickerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTiles();
}

void PickerView::placeTiles(bool force)
{
    // The width the tiles share: the view less the content's side padding.
    const int columns = pickerColumns(width() - 48);
    if (columns == columns_ && !force)
        return;
    columns_ = columns;
    for (QWidget* tile : tiles_)
        grid_->removeWidget(tile);
    for (int i = 0; i < tiles_.size(); ++i)
        grid_->addWidget(tiles_[i], i / columns, i % columns);
    for (int c = 0; c < 2; ++c)
        grid_->setColumnStretch(c, c < columns ? 1 : 0);
}
