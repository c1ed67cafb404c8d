// The picker view: the automatic tile, the country tiles in one or two
// columns, and the link to the request form.
#include "ui/screens/location_picker_views.h"

#include "ui/icon_font.h"
#include "ui/state/app_controller.h"
#include "ui/theme.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/location_flag.h"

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

PickerHeader::PickerHeader(const QString& title, const QString& lead, const QString& closeTip, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 8);
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("loc_picker_close"));
    close->setIcon(glyphIcon(Lucide::x, [close = QPointer<QPushButton>(close)] {
        return mutedOf(AppTheme::of(close.data()));
    }));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(closeTip);
    close->setFlat(true);
    close->setFixedSize(32, 32);
    layout->addWidget(close, 0, Qt::AlignRight);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("loc_header_title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setWeight(QFont::DemiBold);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    auto* leadLabel = new QLabel(lead, this);
    leadLabel->setAlignment(Qt::AlignCenter);
    leadLabel->setWordWrap(true);
    layout->addWidget(leadLabel);
    connect(close, &QPushButton::clicked, this, &PickerHeader::closeRequested);
}

// ---- signal bars ----------------------------------------------------------------------

SignalBars::SignalBars(int count, QWidget* parent) : QWidget(parent), count_(std::clamp(count, 0, 3))
{
    setFixedSize(3 * 4 + 2 * 2, 14);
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
    if (spec_.selected)
        row->addSpacing(24);
    if (spec_.tappable)
        setCursor(Qt::PointingHandCursor);
    setToolTip({});
}

QSize ChoiceTile::sizeHint() const
{
    return {200, 64};
}

QSize ChoiceTile::minimumSizeHint() const
{
    return {120, 40};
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
    // Text between the leading view and the trailing column.
    const double left = leading_ ? leading_->geometry().right() + 13 : 14;
    const double right = (trailing_ ? trailing_->geometry().left() : width() - (spec_.selected ? 38 : 14)) - 8;
    QFont titleFont = font();
    titleFont.setWeight(QFont::DemiBold);
    p.setFont(titleFont);
    p.setPen(spec_.selected ? primary : theme.scheme.onSurface);
    const QFontMetricsF fm(titleFont);
    const double titleTop = spec_.subtitle ? height() / 2.0 - fm.height() : (height() - fm.height()) / 2.0;
    const QString title = fm.elidedText(spec_.title, Qt::ElideRight, std::max(0.0, right - left - (spec_.pill ? 90 : 0)));
    p.drawText(QPointF(left, titleTop + fm.ascent()), title);
    if (spec_.pill) {
        // The pill: 20 px high, success text on the success tint.
        const StatusColors& palette = StatusColors::of(this);
        QFont pillFont = font();
        pillFont.setPixelSize(11);
        pillFont.setWeight(QFont::DemiBold);
        const QFontMetricsF pm(pillFont);
        const QRectF pill(left + fm.horizontalAdvance(title) + 8, titleTop + (fm.height() - 20) / 2,
                          pm.horizontalAdvance(*spec_.pill) + 16, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(palette.successBg);
        p.drawRoundedRect(pill, 10, 10);
        p.setFont(pillFont);
        p.setPen(palette.success);
        p.drawText(pill, Qt::AlignCenter, *spec_.pill);
    }
    if (spec_.subtitle) {
        QFont subFont = font();
        subFont.setWeight(spec_.subtitleBold ? QFont::DemiBold : QFont::Normal);
        p.setFont(subFont);
        p.setPen(spec_.subtitleColor.value_or(mutedOf(theme)));
        const QFontMetricsF sm(subFont);
        p.drawText(QPointF(left, height() / 2.0 + 2 + sm.ascent()),
                   sm.elidedText(*spec_.subtitle, Qt::ElideRight, std::max(0.0, right - left)));
    }
    if (spec_.selected) {
        p.setPen(QPen(primary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c(width() - 26, height() / 2.0);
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
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    frame.content = new QWidget(scroll);
    frame.column = new QVBoxLayout(frame.content);
    frame.column->setContentsMargins(24, 8, 24, bottomMargin);
    frame.column->setSpacing(spacing);
    scroll->setWidget(frame.content);
    frame.outer->addWidget(scroll, 1);
    return frame;
}

// ---- picker view ----------------------------------------------------------------------

PickerView::PickerView(AppController& controller, QWidget* parent) : QWidget(parent)
{
    const Strings strings = controller.strings();
    const bool english = controller.language() == AppLanguage::en;
    const StatusColors& palette = StatusColors::of(parent ? parent : this);

    auto* header = new PickerHeader(strings.get(QStringLiteral("loc_picker_title")),
                                    strings.get(QStringLiteral("loc_picker_lead")),
                                    strings.get(QStringLiteral("loc_close")), this);
    connect(header, &PickerHeader::closeRequested, this, &PickerView::closeRequested);
    const PickerFrame frame = buildPickerFrame(this, header, 24, 12);
    QWidget* content = frame.content;
    QVBoxLayout* column = frame.column;

    // The automatic tile.
    const std::optional<QString>& chosen = controller.serverLocation();
    const std::optional<ServerLocation> autoInfo = controller.autoLocationInfo();
    ChoiceTile::Spec autoSpec;
    autoSpec.selected = !chosen;
    autoSpec.title = strings.get(QStringLiteral("loc_auto_title"));
    autoSpec.pill = strings.get(QStringLiteral("loc_recommended"));
    autoSpec.subtitle = chosen || !autoInfo ? strings.get(QStringLiteral("loc_auto_text"))
                                            : strings.fill(QStringLiteral("loc_auto_now"), QStringLiteral("name"),
                                                           locationDisplayName(*autoInfo, english));
    auto* autoTile = new ChoiceTile(autoSpec, new AutoBadge(nullptr), nullptr, content);
    autoTile->setObjectName(QStringLiteral("loc_auto_tile"));
    connect(autoTile, &ChoiceTile::tapped, this, [this] { emit selected(std::nullopt); });
    column->addWidget(autoTile);

    // The country tiles, in catalogue order.
    const LocationsCatalog& catalog = controller.locationsCatalog();
    const std::optional<PingRound>& pings = controller.locationPings();
    const std::optional<QString> fastest = fastestLocation(catalog, pings);
    for (const ServerLocation& location : catalog.locations()) {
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

        QWidget* trailing = nullptr;
        if (!m.down && (m.pingText || m.bars)) {
            trailing = new QWidget;
            auto* tcol = new QVBoxLayout(trailing);
            tcol->setContentsMargins(0, 0, 0, 0);
            tcol->setSpacing(4);
            if (m.pingText) {
                auto* time = new QLabel(*m.pingText, trailing);
                time->setObjectName(QStringLiteral("loc_ping_") + location.code);
                time->setToolTip(strings.get(QStringLiteral("loc_ping_tooltip")));
                time->setStyleSheet(QStringLiteral("color: %1").arg(pingColor(palette, *m.pingMs).name()));
                time->setAlignment(Qt::AlignRight);
                tcol->addWidget(time, 0, Qt::AlignRight);
            }
            if (m.bars) {
                auto* bars = new SignalBars(*m.bars, trailing);
                bars->setObjectName(QStringLiteral("loc_bars_") + location.code);
                bars->setToolTip(m.barsTooltip);
                tcol->addWidget(bars, 0, Qt::AlignRight);
            }
        }
        auto* tile = new ChoiceTile(spec, new LocationFlag(location.code, 32), trailing, content);
        tile->setObjectName(QStringLiteral("loc_tile_") + location.code);
        const QString code = location.code;
        connect(tile, &ChoiceTile::tapped, this, [this, code] { emit selected(code); });
        tiles_ << tile;
    }
    auto* gridHost = new QWidget(content);
    grid_ = new QGridLayout(gridHost);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(kColumnGap);
    grid_->setVerticalSpacing(12);
    column->addWidget(gridHost);

    if (controller.canRequestLocation()) {
        auto* link = new QPushButton(strings.get(QStringLiteral("loc_request_open")), content);
        link->setObjectName(QStringLiteral("loc_request_open"));
        link->setFlat(true);
        connect(link, &QPushButton::clicked, this, &PickerView::requestOpened);
        column->addWidget(link, 0, Qt::AlignHCenter);
        auto* line = new QLabel(strings.get(QStringLiteral("loc_request_open_text")), content);
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    column->addStretch(1);
    placeTiles();
}

void PickerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTiles();
}

void PickerView::placeTiles()
{
    // The width the tiles share: the view less the content's side padding.
    const int columns = pickerColumns(width() - 48);
    if (columns == columns_)
        return;
    columns_ = columns;
    for (QWidget* tile : tiles_)
        grid_->removeWidget(tile);
    for (int i = 0; i < tiles_.size(); ++i)
        grid_->addWidget(tiles_[i], i / columns, i % columns);
    for (int c = 0; c < 2; ++c)
        grid_->setColumnStretch(c, c < columns ? 1 : 0);
}
