// Draws one round 128 px PNG per flag code from the colour emoji font's
// regional-indicator pairs: tarnwick-flag-images <output folder>.
#include "ui/widgets/flag_codes.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cstdio>

namespace {

constexpr int kSide = 128;


QString flagText(const QString& code)
{
    QString text;
    for (QChar c : code) {
        const char32_t indicator = 0x1F1E6 + (c.toLower().unicode() - u'a');
        text += QString::fromUcs4(&indicator, 1);
    }
    return text;
}

// One glyph means the font joined the pair into a flag; two mean it did not.
bool hasFlagGlyph(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        glyphs += run.glyphIndexes().size();
    return glyphs == 1;
}

QImage roundFlag(const QFont& font, const QString& text)
{
    QImage canvas(kSide * 2, kSide * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setFont(font);
        p.drawText(canvas.rect(), Qt::AlignCenter, text);
    }
    // The drawn part's bounds.
    QRect box;
    for (int y = 0; y < canvas.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(line[x]) > 16)
                box |= QRect(x, y, 1, 1);
        }
    }
    if (box.isEmpty())
        return {};
    // Cover the circle with the flag's middle; the glyph's waving edges stay out.
    const int dx = box.width() * 8 / 100, dy = box.height() * 10 / 100;
    const QImage flag = canvas.copy(box.adjusted(dx, dy, -dx, -dy));
    QImage out(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, kSide, kSide));
    p.setClipPath(circle);
    const QSizeF scaled = QSizeF(flag.size()).scaled(QSizeF(kSide, kSide), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF((kSide - scaled.width()) / 2, (kSide - scaled.height()) / 2, scaled.width(), scaled.height()),
                flag);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-flag-images <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QString family;
    for (const QString& f : QFontDatabase::families()) {
        if (f.contains(QLatin1String("Color Emoji"), Qt::CaseInsensitive))
            family = f;
    }
    if (family.isEmpty()) {
        // Without the font every view shows its fallback icon.
        std::printf("flag images: no colour emoji font, no flags drawn\n");
        return 0;
    }
    QFont font(family);
    font.setPixelSize(kSide);
    int written = 0;
    for (const QString& code : QString::fromLatin1(kFlagCodes).split(QLatin1Char(' '))) {
        const QString text = flagText(code);
        if (!hasFlagGlyph(font, text))
            continue;
        const QImage image = roundFlag(font, text);
        if (!image.isNull() && image.save(out.filePath(code + QStringLiteral(".png"))))
            ++written;
    }
    std::printf("flag images: %d written with %s\n", written, qPrintable(family));
    return 0;
}
