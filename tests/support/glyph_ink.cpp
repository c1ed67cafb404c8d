#include "glyph_ink.h"

#include "ui/icon_font.h"
#include "ui/widgets/layout.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

}  // namespace

QImage renderedWidget(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

QImage inkMask(const QImage& image, const QRect& area, QPoint background)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb ground = rgb.pixel(background);
    const QRect box = area.intersected(rgb.rect());
    int furthest = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            furthest = std::max(furthest, distance(rgb.pixel(x, y), ground));
    }
    QImage mask(rgb.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    if (furthest == 0)
        return mask;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // Straight into the grey bytes: setPixel would read 255 as an RGB value (blue).
            if (2 * distance(rgb.pixel(x, y), ground) > furthest)
                mask.scanLine(y)[x] = 255;
        }
    }
    return mask;
}

double inkMismatch(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1;
    int either = 0;
    int one = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool inA = qGray(a.pixel(x, y)) > 127;
            const bool inB = qGray(b.pixel(x, y)) > 127;
            either += inA || inB;
            one += inA != inB;
        }
    }
    return either == 0 ? 0 : double(one) / either;
}

int inkCount(const QImage& mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x)
            count += qGray(mask.pixel(x, y)) > 127;
    }
    return count;
}

QImage paintedGlyph(IconGlyph glyph, QSize size, double side, bool fallback)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QRectF(QPointF(0, 0), QSizeF(size)).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    if (fallback)
        paintIconFallback(p, box, glyph, Qt::black);
    else
        paintIcon(p, box, glyph, Qt::black);
    return image;
}

QImage glyphInk(const QImage& image, double side, QPoint background)
{
    const QPointF centre = QRectF(image.rect()).center();
    const QRect area = QRectF(centre - QPointF(side / 2 + 2, side / 2 + 2), QSizeF(side + 4, side + 4)).toAlignedRect();
    return inkMask(image, area, background);
}

std::pair<int, int> inkRowsOf(const QImage& mask, const QRect& area)
{
    int first = -1, last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(mask.pixel(x, y)) > 128) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

std::pair<int, int> inkColumnsOf(const QImage& mask, const QRect& area)
{
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (qGray(mask.pixel(x, y)) > 128) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

double drawnMiddleRow(const QImage& image, const QRect& box)
{
    const QColor ground = image.pixelColor(box.topRight() + QPoint(-1, 1));
    int first = -1, last = -1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x < box.right(); ++x)
            if (std::abs(image.pixelColor(x, y).lightness() - ground.lightness()) > 60) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
    return first < 0 ? -1.0 : (first + last) / 2.0;
}

std::pair<int, int> drawnColumns(const QImage& image, const QRect& box, QPoint ground, int threshold)
{
    const int lightness = image.pixelColor(ground).lightness();
    int left = -1, right = -1;
    for (int x = box.left(); x <= box.right(); ++x)
        for (int y = box.top(); y <= box.bottom(); ++y)
            if (std::abs(image.pixelColor(x, y).lightness() - lightness) > threshold) {
                left = left < 0 ? x : left;
                right = x;
                break;
            }
    return {left, right};
}

int widestChannelDifference(const QImage& a, const QImage& b)
{
    int widest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            widest = std::max({widest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                               std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return widest;
}
