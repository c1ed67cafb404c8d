#include "ui/widgets/location_flag.h"

#include "ui/widgets/flag_codes.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

namespace {

// Decoded flags by path; a failed load is remembered as a null image.
QHash<QString, QImage>& flagCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

// The 250 codes that have a flag: every ISO 3166-1 alpha-2 code and "xk".
bool hasFlag(const QString& code)
{
    static const QSet<QString> set = [] {
        const QStringList codes = QString::fromLatin1(kFlagCodes).split(QLatin1Char(' '));
        return QSet<QString>(codes.begin(), codes.end());
    }();
    return set.contains(code.toLower());
}

QImage loadFlag(const QString& code)
{
    if (!hasFlag(code))
        return {};
    const QString path = QDir(LocationFlag::flagFolder()).filePath(code + QStringLiteral(".png"));
    auto& cache = flagCache();
    auto it = cache.find(path);
    if (it == cache.end())
        it = cache.insert(path, QImage(path));
    return *it;
}

}  // namespace

LocationFlag::LocationFlag(QString code, double size, QWidget* parent)
    : QWidget(parent), code_(code.toLower()), image_(loadFlag(code_))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = qRound(size);
    setFixedSize(side, side);
}

QString LocationFlag::flagFolder()
{
    const QStringList named = QDir::searchPaths(QStringLiteral("flags"));
    if (!named.isEmpty() && !named.first().isEmpty())
        return named.first();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/flags"));
}

QSize LocationFlag::sizeHint() const
{
    return size();
}

void LocationFlag::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    const QRectF box(0, 0, width(), height());
    if (!image_.isNull()) {
        QPainterPath circle;
        circle.addEllipse(box);
        p.save();
        p.setClipPath(circle);
        // Cover fit: the shorter side fills the circle.
        const QSizeF scaled = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.drawImage(target, image_);
        p.restore();
        QColor outline = theme.scheme.outline;
        outline.setAlphaF(0.7);
        p.setPen(QPen(outline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    // The globe: a circle, its equator and a meridian ellipse, at 90 % of the size.
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    const double d = box.width() * 0.9;
    const QRectF globe(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    const double stroke = std::max(1.0, d / 14);
    const QRectF inner = globe.adjusted(stroke, stroke, -stroke, -stroke);
    p.setPen(QPen(muted, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(inner);
    p.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
    p.drawEllipse(QRectF(inner.center().x() - inner.width() / 4, inner.top(), inner.width() / 2, inner.height()));
}
