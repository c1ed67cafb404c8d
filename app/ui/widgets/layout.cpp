#include "ui/widgets/layout.h"

#include "ui/icon_font.h"
#include "ui/main_shell.h"
#include "ui/ui_scale.h"
#include "ui/widgets/page_background.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QIconEngine>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kRowInsetEnd = 120;

QMargins pxMargins(const QWidget* w, const QMarginsF& m)
{
    return QMargins(qRound(px(w, m.left())), qRound(px(w, m.top())), qRound(px(w, m.right())),
                    qRound(px(w, m.bottom())));
}

// The scaffold behind a pushed page.
void paintPage(QWidget* w)
{
    QPainter p(w);
    p.fillRect(w->rect(), AppTheme::of(w).pageBackground);
}

}  // namespace

namespace {

class PageBackgroundPainter : public QObject {
public:
    explicit PageBackgroundPainter(QWidget* viewport) : QObject(viewport) { viewport->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* viewport = static_cast<QWidget*>(watched);
            QPainter p(viewport);
            p.fillRect(static_cast<QPaintEvent*>(event)->rect(), AppTheme::of(viewport).pageBackground);
        }
        return false;
    }
};

}  // namespace

void usePageBackground(QAbstractScrollArea* area)
{
    QWidget* viewport = area->viewport();
    viewport->setAutoFillBackground(false);
    if (!viewport->property("pageBackground").toBool()) {
        viewport->setProperty("pageBackground", true);
        new PageBackgroundPainter(viewport);
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && scroll->widget())
        scroll->widget()->setAutoFillBackground(false);
}

double screenWidthOf(const QWidget* context)
{
    if (!context)
        return std::numeric_limits<double>::infinity();
    return context->window()->width() / UiScaleBox::scaleOf(context);
}

void paintIcon(QPainter& p, const QRectF& box, IconGlyph icon, const QColor& color)
{
    if (!iconFontReady()) {
        paintIconFallback(p, box, icon, color);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QString::fromLatin1(Lucide::kFamily));
    f.setPixelSize(std::max(1, int(box.height())));
    // A code point the font lacks shows the font's own empty box, never a
    // look-alike from another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(icon)));
    p.restore();
}

void paintIconFallback(QPainter& p, const QRectF& box, IconGlyph icon, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (icon == Lucide::chevronLeft || icon == Lucide::chevronRight) {
        QPen pen(color, std::max(1.0, box.width() / 12));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const double u = box.width() / 24;
        const double dir = icon == Lucide::chevronLeft ? 1 : -1;
        const QPointF c = box.center();
        const QPointF pts[3] = {c + QPointF(dir * 3 * u, -6 * u), c + QPointF(-dir * 3 * u, 0),
                                c + QPointF(dir * 3 * u, 6 * u)};
        p.drawPolyline(pts, 3);
    } else {
        // Without the icon font a quiet ring marks the place.
        p.setPen(QPen(color, std::max(1.0, box.width() / 12)));
        p.drawEllipse(box.adjusted(box.width() / 4, box.height() / 4, -box.width() / 4, -box.height() / 4));
    }
    p.restore();
}

namespace {

// Draws the glyph at whatever size the button asks for, in the colour of the moment.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(IconGlyph icon, std::function<QColor()> color) : icon_(icon), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = color_ ? color_() : QColor(Qt::black);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4);
        paintIcon(*painter, QRectF(rect), icon_, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(icon_, color_); }

private:
    IconGlyph icon_;
    std::function<QColor()> color_;
};

}  // namespace

QIcon glyphIcon(IconGlyph icon, std::function<QColor()> color)
{
    return QIcon(new GlyphIconEngine(icon, std::move(color)));
}

// ---- back routing ------------------------------------------------------------------------

bool BackAction::sameAs(const BackAction& other) const
{
    if (!run && !other.run)
        return true;
    return owner && owner == other.owner && qstrcmp(name, other.name) == 0;
}

std::function<void()> BackHost::step() const
{
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (*it && (*it)->visibleEntry())
            return (*it)->onBack();
    }
    return {};
}

void BackHost::append(SubPageBack* entry)
{
    entries_.emplace_back(entry);
}

void BackHost::remove(SubPageBack* entry)
{
    std::erase_if(entries_, [entry](const QPointer<SubPageBack>& e) { return !e || e == entry; });
}

DetailBackScope::DetailBackScope(QWidget* child, Value value, QWidget* parent)
    : QWidget(parent), value_(std::move(value))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

bool DetailBackScope::updateShouldNotify(const Value& now, const Value& previous)
{
    return now.label != previous.label || !now.onBack.sameAs(previous.onBack) || now.host != previous.host ||
           now.enabled != previous.enabled;
}

void DetailBackScope::setValue(Value value)
{
    const bool notify = updateShouldNotify(value, value_);
    value_ = std::move(value);
    if (notify)
        emit changed();
}

void DetailBackScope::setEnabledScope(bool enabled)
{
    Value next = value_;
    next.enabled = enabled;
    setValue(std::move(next));
}

DetailBackScope* DetailBackScope::nearest(const QWidget* context)
{
    for (QWidget* w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<DetailBackScope*>(w))
            return scope;
    }
    return nullptr;
}

DetailBackScope* DetailBackScope::maybeOf(const QWidget* context)
{
    DetailBackScope* scope = nearest(context);
    return scope && scope->enabledScope() ? scope : nullptr;
}

BackHost* DetailBackScope::hostOf(const QWidget* context)
{
    DetailBackScope* scope = nearest(context);
    return scope ? scope->host() : nullptr;
}

ScopeWatch::ScopeWatch(QWidget* view, std::function<void()> refresh)
    : QObject(view), view_(view), refresh_(std::move(refresh))
{
    view_->installEventFilter(this);
    scope_ = DetailBackScope::nearest(view_);
    if (scope_)
        connection_ = connect(scope_, &DetailBackScope::changed, this, [this] { refresh_(); });
}

void ScopeWatch::recheck()
{
    DetailBackScope* now = DetailBackScope::nearest(view_);
    if (now == scope_)
        return;
    disconnect(connection_);
    scope_ = now;
    if (scope_)
        connection_ = connect(scope_, &DetailBackScope::changed, this, [this] { refresh_(); });
    refresh_();
}

bool ScopeWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange))
        recheck();
    return false;
}

SubPageBack::SubPageBack(QWidget* child, std::function<void()> onBack, QString label, QString pillKey,
                         QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack))
{
    corner_ = new BackCorner(child, std::move(label), std::move(pillKey));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(corner_);
    new ScopeWatch(this, [this] { refresh(); });
    refresh();
}

SubPageBack::~SubPageBack()
{
    attach(nullptr);
}

bool SubPageBack::shown(const QWidget* context, bool force)
{
    return force || DetailBackScope::maybeOf(context) != nullptr;
}

bool SubPageBack::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        refresh();
        break;
    default:
        break;
    }
    return handled;
}

void SubPageBack::refresh()
{
    visible_ = isVisible();
    attach(DetailBackScope::hostOf(this));
    // Under a host the enclosing pill serves this view; alone it draws its own.
    if (host_)
        corner_->setOnBack({});
    else
        corner_->setOnBack(onBack_);
}

void SubPageBack::attach(BackHost* host)
{
    if (host == host_)
        return;
    if (host_)
        host_->remove(this);
    host_ = host;
    if (host_)
        host_->append(this);
}

// ---- the pill -------------------------------------------------------------------------------

BackPill::BackPill(QString label, std::function<void()> onTap, QWidget* parent) : QAbstractButton(parent)
{
    setText(std::move(label));
    setCursor(Qt::PointingHandCursor);
    makeKitControl(this, {.ringRadius = FocusRing::kStadium});
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

QMargins BackPill::rowInset(const QWidget* context)
{
    const int end = qRound(px(context, kRowInsetEnd));
    return QMargins(0, 0, end, 0);
}

QFont BackPill::labelFont() const
{
    TextStyle style = AppTheme::of(this).text.bodyMedium;
    style.weight = 500;
    style.height = 1.2;
    return style.font(UiScaleBox::scaleOf(this));
}

namespace {
constexpr double kPillLeft = 10, kPillRight = 16, kPillIcon = 18, kPillGap = 8;
}

double BackPill::textRoom() const
{
    const double w = (width() > 0 ? width() : sizeHint().width()) / UiScaleBox::scaleOf(this);
    return std::max(0.0, w - kPillLeft - kPillIcon - kPillGap - kPillRight);
}

QString BackPill::shownLabel() const
{
    return QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, px(this, textRoom()));
}

QSize BackPill::sizeHint() const
{
    const double textW = QFontMetricsF(labelFont()).horizontalAdvance(text()) / UiScaleBox::scaleOf(this);
    const double w = std::min(kMaxWidth, kPillLeft + kPillIcon + kPillGap + std::ceil(textW) + kPillRight);
    return {qRound(px(this, w)), qRound(px(this, kHeight))};
}

void BackPill::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double k = UiScaleBox::scaleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    QPainterPath stadium;
    stadium.addRoundedRect(area, area.height() / 2, area.height() / 2);
    p.fillPath(stadium, theme.card);
    if (isDown())
        p.fillPath(stadium, withAlpha(theme.scheme.onSurface, 0.12));
    const QColor ink = theme.scheme.onSurface;
    const double iconLeft = kPillLeft * k;
    paintIcon(p, QRectF(iconLeft, (area.height() - kPillIcon * k) / 2, kPillIcon * k, kPillIcon * k),
              Lucide::chevronLeft, ink);
    p.setFont(labelFont());
    p.setPen(ink);
    const double textLeft = iconLeft + (kPillIcon + kPillGap) * k;
    p.drawText(QRectF(textLeft, 0, px(this, textRoom()), area.height()), Qt::AlignVCenter | Qt::AlignLeft,
               shownLabel());
}

namespace {

// The page-coloured stadium behind the pill, so it stands out from content scrolling beneath.
class PillBacking : public QWidget {
public:
    explicit PillBacking(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(path, AppTheme::of(this).pageBackground);
    }
};

}  // namespace

BackCorner::BackCorner(QWidget* child, QString label, QString pillKey, std::function<void()> onBack,
                       QWidget* parent)
    : QWidget(parent), child_(child), label_(std::move(label))
{
    if (child_)
        child_->setParent(this);
    backing_ = new PillBacking(this);
    pill_ = new BackPill(label_, [this] {
        if (onBack_)
            onBack_();
    }, backing_);
    pill_->setObjectName(std::move(pillKey));
    setOnBack(std::move(onBack));
}

void BackCorner::setOnBack(std::function<void()> onBack)
{
    onBack_ = std::move(onBack);
    backing_->setVisible(bool(onBack_));
    backing_->raise();
    place();
}

void BackCorner::setLabel(const QString& label)
{
    label_ = label;
    pill_->setText(label);
    place();
}

void BackCorner::resizeEvent(QResizeEvent*)
{
    place();
}

void BackCorner::place()
{
    if (child_)
        child_->setGeometry(rect());
    const QSize pill = pill_->sizeHint();
    const int pad = qRound(px(this, 4));
    pill_->setGeometry(pad, pad, pill.width(), pill.height());
    const QSize backing(pill.width() + 2 * pad, pill.height() + 2 * pad);
    // The page margin of the window, less the backing's own padding: the
    // same end edge whatever column the page below centres.
    const int end = qRound(px(this, ContentPane::horizontalPaddingFor(screenWidthOf(this)) - 4));
    const int x = isRightToLeft() ? end : width() - end - backing.width();
    backing_->setGeometry(QRect(QPoint(x, qRound(px(this, 16))), backing));
}

// ---- the detail route ---------------------------------------------------------------------------

DetailRoute::DetailRoute(const QString& backLabel, QWidget* page, QWidget* context, int)
    : page_(page)
{
    setObjectName(QStringLiteral("DetailRoute"));
    auto* scope = new DetailBackScope(page, {backLabel, BackAction{[this] { popRoute(); }, this, "pop"}, &host_, true});
    auto* corner = new BackCorner(scope, backLabel, QStringLiteral("detail_back"), [this] { back(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The chrome is measured where the route lives (over the shell, never
    // inside its body), not where it was pushed from.
    layout->addWidget(context ? ShellChrome::wrap(this, corner) : corner);
}

void DetailRoute::back()
{
    if (const auto step = host_.step()) {
        step();
        return;
    }
    popRoute();
}

void DetailRoute::popRoute()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<RouteStack*>(w)) {
            if (stack->top() == this)
                stack->maybePop();
            return;
        }
    }
}

bool DetailRoute::willPop()
{
    auto* guard = dynamic_cast<RoutePopGuard*>(page_);
    return !guard || guard->willPop();
}

void DetailRoute::paintEvent(QPaintEvent*)
{
    paintPage(this);
}

// ---- page chrome ---------------------------------------------------------------------------------

double ContentPane::horizontalPaddingFor(double width)
{
    return !std::isfinite(width) || width >= 900 ? 32 : 16;
}

namespace {
// A pane has no layout of its own, so a child that changes its height for
// a width (a strip that reflows its columns, a text that rewraps) would not
// reach the scroll area around the pane: this asks the area to measure again.
class PaneRemeasure : public QObject {
public:
    explicit PaneRemeasure(QWidget* pane) : QObject(pane), pane_(pane) { pane->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == pane_ && event->type() == QEvent::LayoutRequest) {
            pane_->updateGeometry();
            QWidget* viewport = pane_->parentWidget();
            auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
            if (area && area->widget() == pane_)
                QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
        }
        return false;
    }

private:
    QWidget* pane_;
};
}  // namespace

ContentPane::ContentPane(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), child_(child), options_(std::move(options))
{
    if (child_)
        child_->setParent(this);
    // A scroll area without a layout on its widget reads this from the policy.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(child_ != nullptr);
    setSizePolicy(policy);
    new PaneRemeasure(this);
}

void ContentPane::setOptions(const Options& options)
{
    options_ = options;
    place();
}

QRectF ContentPane::childRect(const QSizeF& area, double screenWidth, const QSizeF& childHint, const Options& o)
{
    const double h = horizontalPaddingFor(screenWidth);
    const QMarginsF insets = o.padding.value_or(QMarginsF(h, o.top, h, o.bottom));
    const double boxW = std::min(area.width(), o.maxWidth);
    double x = 0;
    if (o.alignment & Qt::AlignHCenter)
        x = (area.width() - boxW) / 2;
    else if (o.alignment & Qt::AlignRight)
        x = area.width() - boxW;
    QRectF box(x, 0, boxW, area.height());
    if (o.alignment & Qt::AlignVCenter) {
        const double boxH = std::min(area.height(), childHint.height() + insets.top() + insets.bottom());
        box = QRectF(x, (area.height() - boxH) / 2, boxW, boxH);
    }
    QRectF inner = box.marginsRemoved(insets);
    inner.setWidth(std::max(0.0, inner.width()));
    inner.setHeight(std::max(0.0, inner.height()));
    return inner;
}

void ContentPane::resizeEvent(QResizeEvent*)
{
    place();
}

void ContentPane::place()
{
    if (!child_)
        return;
    const double k = UiScaleBox::scaleOf(this);
    const QSizeF area(width() / k, height() / k);
    const QSizeF hint = QSizeF(child_->sizeHint()) / k;
    QRectF r = childRect(area, screenWidthOf(this), hint, options_);
    if (isRightToLeft())
        r.moveLeft(area.width() - r.right());
    child_->setGeometry(QRectF(r.topLeft() * k, r.size() * k).toRect());
}

int ContentPane::heightForWidth(int width) const
{
    if (!child_)
        return -1;
    const double k = UiScaleBox::scaleOf(this);
    const double h = horizontalPaddingFor(screenWidthOf(this));
    const QMarginsF insets = options_.padding.value_or(QMarginsF(h, options_.top, h, options_.bottom));
    const QRectF r = childRect(QSizeF(width / k, 0), screenWidthOf(this), QSizeF(), options_);
    const int childWidth = std::max(0, int(r.width() * k));
    int childHeight = child_->hasHeightForWidth() ? child_->heightForWidth(childWidth) : child_->sizeHint().height();
    childHeight = std::max(childHeight, child_->minimumSizeHint().height());
    return childHeight + qRound(px(this, insets.top() + insets.bottom()));
}

QSize ContentPane::sizeHint() const
{
    const QSize hint = child_ ? child_->sizeHint() : QSize();
    const double h = horizontalPaddingFor(screenWidthOf(this));
    const QMarginsF insets = options_.padding.value_or(QMarginsF(h, options_.top, h, options_.bottom));
    return hint + QSize(qRound(px(this, insets.left() + insets.right())), qRound(px(this, insets.top() + insets.bottom())));
}

BentoBadge::BentoBadge(IconGlyph icon, Look look, QWidget* parent) : QWidget(parent), icon_(icon), look_(look)
{
    setFixedSize(qRound(px(this, look_.size)), qRound(px(this, look_.size)));
}

QColor BentoBadge::backgroundOf(const AppThemeData& theme, const Look& look)
{
    if (look.background)
        return *look.background;
    if (look.cardBackground)
        return theme.card;
    if (look.onDark)
        return withAlpha(Qt::white, 0.16);
    return theme.brightness == Brightness::dark ? QColor(0xFF232836u) : QColor(0xFFF0F2F8u);
}

QColor BentoBadge::foregroundOf(const AppThemeData& theme, const Look& look)
{
    if (look.foreground)
        return *look.foreground;
    return look.onDark ? QColor(Qt::white) : theme.scheme.onSurface;
}

void BentoBadge::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double k = UiScaleBox::scaleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12 * k, 12 * k);
    p.fillPath(path, backgroundOf(theme, look_));
    const double icon = look_.iconSize * k;
    paintIcon(p, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), icon_, foregroundOf(theme, look_));
}

HeaderBadge::HeaderBadge(IconGlyph icon, QWidget* parent) : BentoBadge(icon, {40, 22, false, {}, {}, true}, parent)
{
    setObjectName(QStringLiteral("page_header_badge"));
}

ScreenHeader::ScreenHeader(QString title, std::optional<IconGlyph> icon, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle style = theme.text.headlineSmall;
    style.weight = 600;
    auto* titleLabel = new TextLabel(std::move(title), style);
    auto* row = new QWidget;
    row->setMinimumHeight(qRound(px(this, 48)));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(qRound(px(this, 12)));
    if (icon) {
        auto* badge = new HeaderBadge(*icon);
        rowLayout->addWidget(badge, 0, Qt::AlignVCenter);
    }
    rowLayout->addWidget(titleLabel, 1, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(row);
    new ScopeWatch(this, [this] { applyModel(); });
    applyModel();
}

void ScreenHeader::applyModel()
{
    const double endInset = DetailBackScope::maybeOf(this) ? kRowInsetEnd : 0;
    layout()->setContentsMargins(0, 0, qRound(px(this, endInset)), qRound(px(this, 24)));
}

Eyebrow::Eyebrow(QString text, QMarginsF padding, QWidget* parent) : QWidget(parent)
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle style = theme.text.titleSmall;
    style.color = mutedOf(theme);
    style.weight = 600;
    style.letterSpacing = 0;
    label_ = new TextLabel(std::move(text), style);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(pxMargins(this, padding));
    layout->addWidget(label_);
}

SurfaceCard::SurfaceCard(QWidget* child, std::optional<QMarginsF> padding, QWidget* parent)
    : CardFrame(parent), child_(child)
{
    clip_ = new QWidget(this);
    auto* inner = new QVBoxLayout(clip_);
    inner->setContentsMargins(pxMargins(this, padding.value_or(QMarginsF())));
    if (child_)
        inner->addWidget(child_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(clip_);
}

void SurfaceCard::resizeEvent(QResizeEvent* event)
{
    CardFrame::resizeEvent(event);
    // Children never paint over the rounded corners.
    const double r = px(this, AppTheme::of(this).cardRadius);
    QPainterPath path;
    path.addRoundedRect(QRectF(clip_->rect()), r, r);
    clip_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// ---- the list fade ---------------------------------------------------------------------------------

std::vector<double> ScrollFade::stopsFor(double h, double topFade, double fade)
{
    if (topFade > 0) {
        const double height = h <= 0 ? 1 : h;
        return {0, std::clamp(topFade / height, 0.0, 0.5), 1 - std::clamp(fade / height, 0.0, 0.5), 1};
    }
    if (h <= 0)
        return {};
    return {std::clamp(1 - fade / h, 0.0, 1.0), 1};
}

double ScrollFade::opacityAt(double y, double h, double topFade, double fade)
{
    const std::vector<double> stops = stopsFor(h, topFade, fade);
    if (stops.empty())
        return 1;
    const double t = std::clamp(y / (h <= 0 ? 1 : h), 0.0, 1.0);
    // Mask values at the stops: a top fade runs 0, 1, 1, 0; the bottom edge alone 1, 0.
    const std::vector<double> values = stops.size() == 4 ? std::vector<double>{0, 1, 1, 0} : std::vector<double>{1, 0};
    if (t <= stops.front())
        return stops.size() == 4 ? values.front() : 1;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i]) {
            const double span = stops[i] - stops[i - 1];
            const double f = span <= 0 ? 1 : (t - stops[i - 1]) / span;
            return values[i - 1] + (values[i] - values[i - 1]) * f;
        }
    }
    return values.back();
}

namespace {

// The page background laid over the list's edges as a gradient: the
// inverse of the list's opacity, so the list seems to fade into the page.
class FadeOverlay : public QWidget {
public:
    FadeOverlay(ScrollFade* owner) : QWidget(owner), owner_(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double k = UiScaleBox::scaleOf(this);
        const double h = height() / k;
        const std::vector<double> stops = ScrollFade::stopsFor(h, owner_->topFade());
        if (stops.empty())
            return;
        const QColor bg = AppTheme::of(this).pageBackground;
        QLinearGradient g(0, 0, 0, height());
        for (double s : stops)
            g.setColorAt(s, withAlpha(bg, 1 - ScrollFade::opacityAt(s * h, h, owner_->topFade())));
        if (stops.size() == 2)
            g.setColorAt(0, withAlpha(bg, 0));
        QPainter p(this);
        p.fillRect(rect(), g);
    }

private:
    ScrollFade* owner_;
};

}  // namespace

ScrollFade::ScrollFade(QAbstractScrollArea* list, double topFade, QWidget* parent)
    : QWidget(parent), list_(list), topFade_(topFade)
{
    list_->setParent(this);
    overlay_ = new FadeOverlay(this);
    overlay_->raise();
}

void ScrollFade::setTopBand(double band, double fade)
{
    if (band == topBand_ && fade == topFade_)
        return;
    topBand_ = band;
    topFade_ = fade;
    place();
    update();
}

void ScrollFade::place()
{
    const QRect below = rect().adjusted(0, std::min(height(), int(std::lround(px(this, topBand_)))), 0, 0);
    list_->setGeometry(below);
    overlay_->setGeometry(below);
    overlay_->raise();
}

void ScrollFade::resizeEvent(QResizeEvent*)
{
    place();
}

void ScrollFade::paintEvent(QPaintEvent*)
{
    if (topBand_ <= 0)
        return;
    // The band is the page itself, in the colours of the theme shown now.
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), list_->y()), AppTheme::of(this).pageBackground);
}

// ---- the action column ------------------------------------------------------------------------------

PaneActions::PaneActions(QList<QWidget*> buttons, double minButtonWidth, QWidget* parent)
    : QWidget(parent), buttons_(std::move(buttons)), minButtonWidth_(minButtonWidth)
{
    for (QWidget* b : buttons_)
        b->setParent(this);
    if (buttons_.isEmpty())
        setFixedSize(0, 0);
}

double PaneActions::columnWidth() const
{
    if (buttons_.isEmpty())
        return 0;
    double widest = minButtonWidth_;
    for (QWidget* b : buttons_)
        widest = std::max(widest, b->sizeHint().width() / UiScaleBox::scaleOf(this));
    return widest;
}

QSize PaneActions::sizeHint() const
{
    if (buttons_.isEmpty())
        return {0, 0};
    int h = 0;
    for (QWidget* b : buttons_)
        h += b->sizeHint().height();
    h += qRound(px(this, 12)) * (buttons_.size() - 1);
    return {qRound(px(this, columnWidth())), h};
}

void PaneActions::resizeEvent(QResizeEvent*)
{
    place();
}

void PaneActions::place()
{
    const int w = qRound(px(this, columnWidth()));
    const int x = (width() - w) / 2;
    int y = 0;
    for (QWidget* b : buttons_) {
        b->setGeometry(x, y, w, b->sizeHint().height());
        y += b->sizeHint().height() + qRound(px(this, 12));
    }
}

LabeledField::LabeledField(QString label, QWidget* field, QWidget* parent) : QWidget(parent)
{
    TextStyle style = AppTheme::of(this).text.bodyMedium;
    style.weight = 500;
    style.height = 1.2;
    auto* title = new TextLabel(label, style);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(px(this, 8)));
    layout->addWidget(title);
    layout->addWidget(field);
    // One node for assistive tools: the field speaks with its label's name.
    field->setAccessibleName(label);
    // A decorated field (a frame around the edit) names the edit inside it,
    // a one-line or a multi-line one: that is where the focus and the reader land.
    if (!qobject_cast<QLineEdit*>(field)) {
        if (auto* edit = field->findChild<QLineEdit*>();
            edit && (edit->accessibleName().isEmpty() || edit->accessibleName() == edit->placeholderText()))
            edit->setAccessibleName(label);
        else if (auto* area = field->findChild<QPlainTextEdit*>(); area && area->accessibleName().isEmpty())
            area->setAccessibleName(label);
        else if (auto* rich = field->findChild<QTextEdit*>(); rich && rich->accessibleName().isEmpty())
            rich->setAccessibleName(label);
    }
    title->setAccessibleName(QString());
}

ChoiceMark::ChoiceMark(bool selected, double size, QWidget* parent) : QWidget(parent), size_(size)
{
    setFixedSize(qRound(px(this, size_)), qRound(px(this, size_)));
    selected_ = !selected;
    setSelected(selected);
}

void ChoiceMark::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    setObjectName(selected_ ? QStringLiteral("choice_mark_on") : QStringLiteral("choice_mark_off"));
    update();
}

void ChoiceMark::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double k = UiScaleBox::scaleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = (selected_ ? 2 : 1.5) * k;
    const QColor ring = selected_ ? theme.scheme.primary : mutedOf(theme);
    p.setPen(QPen(ring, border));
    p.setBrush(Qt::NoBrush);
    const QRectF area = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    p.drawEllipse(area);
    if (selected_) {
        const double dot = 10 * k;
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawEllipse(QRectF(QRectF(rect()).center() - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)));
    }
}
