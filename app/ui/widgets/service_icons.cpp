#include "ui/widgets/service_icons.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/paint_colors.h"

#include <QEasingCurve>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

namespace {

constexpr double kRowWidth = 288;
constexpr double kGap = 12;
constexpr double kTitleGap = 12;
constexpr double kCaptionGap = 8;

QColor blend(const QColor& a, const QColor& b, double t)
{
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t), float(x.greenF() + (y.greenF() - x.greenF()) * t),
                            float(x.blueF() + (y.blueF() - x.blueF()) * t),
                            float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
}

TextStyle titleStyle(const AppThemeData& theme)
{
    TextStyle style = theme.text.bodyMedium;
    style.color = mutedOf(theme);
    return style;
}

TextStyle captionStyle(const AppThemeData& theme)
{
    TextStyle style = theme.text.bodySmall;
    style.weight = 500;
    style.color = mutedOf(theme);
    return style;
}

}  // namespace

const QList<ServiceBrand>& serviceBrands()
{
    static const QList<ServiceBrand> brands = {
        {QStringLiteral("Telegram"), QString(QChar(0xf2c6)), QColor::fromRgba(0xFF26A5E4), false},
        {QStringLiteral("YouTube"), QString(QChar(0xf16a)), QColor::fromRgba(0xFFFF0000), false},
        {QStringLiteral("X (Twitter)"), QString(QChar(0xf099)), QColor::fromRgba(0xFF24292F), true},
        {QStringLiteral("Discord"), QString(QChar(0xf2ee)), QColor::fromRgba(0xFF5865F2), false},
        {QStringLiteral("Steam"), QString(QChar(0xf1b6)), QColor::fromRgba(0xFF1B2838), false},
    };
    return brands;
}

QString serviceLogoFamily()
{
    static const QString family = [] {
        const QString path = QStringLiteral("/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf");
        if (!QFile::exists(path))
            return QString();
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QColor liftedColor(const QColor& c)
{
    const QColor hsl = c.toHsl();
    if (hsl.lightnessF() >= 0.42)
        return c;
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), 0.42f, hsl.alphaF()).toRgb();
}

// ---- one tile ------------------------------------------------------------------------------

ServiceTile::ServiceTile(const ServiceBrand& service, bool active, int index, QWidget* parent)
    : QWidget(parent), service_(service), active_(active), index_(index), value_(active ? 1 : 0)
{
    setFixedSize(int(kSize), int(kSize));
    setToolTip(service_.name);
}

ServiceTile::~ServiceTile()
{
    startTimer_.reset();
}

QSize ServiceTile::sizeHint() const
{
    return QSize(int(kSize), int(kSize));
}

void ServiceTile::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    startTimer_.reset();
    if (active_) {
        QPointer<ServiceTile> self(this);
        startTimer_ = motionTimers(this)(kStagger * index_, [self] {
            if (self)
                self->runTo(1);
        });
    } else {
        runTo(0);
    }
}

void ServiceTile::runTo(double target)
{
    if (run_)
        run_->stop();
    from_ = value_;
    to_ = target;
    if (reduceMotion(this)) {
        value_ = target;
        update();
        return;
    }
    // A new run's duration follows its direction.
    if (run_)
        run_->deleteLater();
    run_ = new AnimationValue(target > from_ ? kForward : kBackward, QEasingCurve::Linear, false, this);
    connect(run_, &AnimationValue::valueChanged, this, [this](double t) {
        const bool forward = to_ > from_;
        const QEasingCurve curve(forward ? QEasingCurve::OutCubic : QEasingCurve::InQuad);
        value_ = from_ + (to_ - from_) * curve.valueForProgress(std::clamp(t, 0.0, 1.0));
        update();
    });
    run_->start();
}

QColor ServiceTile::litColor(const AppThemeData& theme) const
{
    if (service_.monochrome)
        return theme.scheme.onSurface;
    if (theme.brightness == Brightness::dark)
        return liftedColor(service_.brand);
    return service_.brand;
}

QColor ServiceTile::restingColor(const AppThemeData& theme) const
{
    return withAlpha(blend(litColor(theme), mutedOf(theme), 0.62), 0.55);
}

QColor ServiceTile::glowColor(const AppThemeData& theme) const
{
    return service_.monochrome ? theme.scheme.onSurface : service_.brand;
}

void ServiceTile::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double v = value_;
    const double b = 4 * v * (1 - v);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Drawn in the tile's 48 units, scaled to the size the strip gave it.
    const double unit = width() / kSize;
    p.scale(unit, unit);
    const QPointF centre(kSize / 2, kSize / 2);
    p.translate(centre);
    p.scale(1 + 0.06 * b, 1 + 0.06 * b);
    p.translate(-centre);

    // The round glow behind the logo.
    const double k = theme.brightness == Brightness::dark ? 0.16 : 0.10;
    const double glowOpacity = std::clamp(0.22 * b + k * v, 0.0, 1.0);
    if (glowOpacity > 0) {
        const double blur = 7 + 4 * b;
        const double radius = kSize * 0.58 / 2 + blur;
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0, withAlpha(glowColor(theme), glowOpacity));
        glow.setColorAt(1, withAlpha(glowColor(theme), 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, radius, radius);
    }

    QFont font(serviceLogoFamily());
    font.setPixelSize(qRound(kSize * 0.58));
    p.setFont(font);
    p.setPen(blend(restingColor(theme), litColor(theme), v));
    p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, service_.glyph);
}

// ---- the strip -------------------------------------------------------------------------------

ServiceIconsStrip::ServiceIconsStrip(bool active, const QString& title, const QString& caption, QWidget* parent)
    : QWidget(parent), active_(active), title_(title), caption_(caption),
      titleFade_(new AnimationValue(kTitleFade, QEasingCurve::Linear, false, this))
{
    setObjectName(QStringLiteral("home_services_strip"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    int index = 0;
    for (const ServiceBrand& brand : serviceBrands())
        tiles_ << new ServiceTile(brand, active, index++, this);
    titleFade_->setValue(1);
    connect(titleFade_, &AnimationValue::valueChanged, this, [this] { update(); });
}

void ServiceIconsStrip::setInputs(bool active, const QString& title, const QString& caption)
{
    // The home passes its inputs on every notification; the strip repaints
    // only when one of them changed.
    const bool changed = title != title_ || caption != caption_ || active != active_;
    if (title != title_) {
        previousTitle_ = title_;
        title_ = title;
        if (reduceMotion(this))
            titleFade_->setValue(1);
        else
            titleFade_->start();
    }
    if (caption != caption_) {
        caption_ = caption;
        updateGeometry();
    }
    active_ = active;
    for (ServiceTile* tile : tiles_)
        tile->setActive(active);
    if (changed)
        update();
}

double ServiceIconsStrip::scale() const
{
    return UiScaleBox::scaleOf(this);
}

int ServiceIconsStrip::titleHeight() const
{
    const QFontMetricsF m(titleStyle(AppTheme::of(this)).font(scale()));
    return qCeil(m.height());
}

int ServiceIconsStrip::captionHeight() const
{
    const QFontMetricsF m(captionStyle(AppTheme::of(this)).font(scale()));
    return qCeil(m.height());
}

double ServiceIconsStrip::rowScale(int width) const
{
    // The 288 x 48 row at the route's scale, scaled down (never up) to the width.
    const double k = scale();
    return k * std::min(1.0, std::max(0, width) / (kRowWidth * k));
}

int ServiceIconsStrip::heightForWidth(int width) const
{
    const double k = scale();
    return titleHeight() + qRound(kTitleGap * k) + qCeil(ServiceTile::kSize * rowScale(width)) +
           qRound(kCaptionGap * k) + captionHeight();
}

QSize ServiceIconsStrip::sizeHint() const
{
    const int width = qCeil(kRowWidth * scale());
    return QSize(width, heightForWidth(width));
}

void ServiceIconsStrip::resizeEvent(QResizeEvent*)
{
    // The whole row scales: the tiles and the gaps between them.
    const double scale = rowScale(width());
    const double rowWidth = kRowWidth * scale;
    const double left = (width() - rowWidth) / 2;
    const double top = titleHeight() + qRound(kTitleGap * this->scale());
    const int side = qRound(ServiceTile::kSize * scale);
    for (int i = 0; i < tiles_.size(); ++i) {
        const double x = left + (ServiceTile::kSize + kGap) * i * scale;
        tiles_[i]->setFixedSize(side, side);
        tiles_[i]->move(qRound(x), qRound(top));
    }
}

void ServiceIconsStrip::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const TextStyle title = titleStyle(theme);
    p.setFont(title.font(scale()));
    const QRectF titleRect(0, 0, width(), titleHeight());
    const double t = titleFade_->value();
    if (t < 1 && !previousTitle_.isEmpty()) {
        p.setPen(withAlpha(title.color, title.color.alphaF() * (1 - t)));
        p.drawText(titleRect, Qt::AlignCenter, previousTitle_);
    }
    p.setPen(withAlpha(title.color, title.color.alphaF() * t));
    p.drawText(titleRect, Qt::AlignCenter, title_);

    const TextStyle caption = captionStyle(theme);
    p.setFont(caption.font(scale()));
    p.setPen(caption.color);
    const double captionTop = height() - captionHeight();
    p.drawText(QRectF(0, captionTop, width(), captionHeight()), Qt::AlignCenter, caption_);
}
