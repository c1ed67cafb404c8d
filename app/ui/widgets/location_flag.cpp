#include "ui/widgets/location_flag.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

namespace {

QString& flagFolderOverride()
{
    static QString folder;
    return folder;
}

// Decoded flags by path; a failed load is remembered as a null image.
QHash<QString, QImage>& flagCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

QImage loadFlag(const QString& code)
{
    if (!LocationFlag::hasFlag(code))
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
    : QWidget(parent), code_(code.toLower()), size_(size), image_(loadFlag(code_))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = qRound(size_);
    setFixedSize(side, side);
}

const QStringList& LocationFlag::flagCodes()
{
    static const QStringList codes = QStringLiteral(
        "ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw "
        "by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz de dj dk dm do dz ec ee eg eh er es et fi "
        "fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu id ie il im in "
        "io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me "
        "mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf "
        "pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv "
        "sx sy sz tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug um us uy uz va vc ve vg vi vn vu wf ws ye "
        "yt za zm zw xk").split(QLatin1Char(' '));
    return codes;
}

bool LocationFlag::hasFlag(const QString& code)
{
    static const QSet<QString> set(flagCodes().begin(), flagCodes().end());
    return set.contains(code.toLower());
}

QString LocationFlag::flagFolder()
{
    if (!flagFolderOverride().isEmpty())
        return flagFolderOverride();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/flags"));
}

void LocationFlag::setFlagFolder(const QString& folder)
{
    flagFolderOverride() = folder;
    flagCache().clear();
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
