// A paint device that keeps what was drawn on it instead of pixels: the
// images blitted (by their cache key, so the same picture drawn again is
// told apart from a new one) and the runs of text with where and how each was
// drawn. A widget rendered onto it shows what its paint event does, seen from
// outside.
#pragma once

#include "ui/icons.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

class PaintRecorder : public QPaintDevice {
public:
    // One run of text as the painter drew it: its characters, the box from
    // ascent to descent on the device, the font and the pen's colour.
    struct Text {
        QString text;
        QRectF box;
        QFont font;
        QColor color;
        bool underlined = false;
    };

    explicit PaintRecorder(QSize size) : size_(size) {}

    QPaintEngine* paintEngine() const override { return &engine_; }

    // The cache keys of the images drawn, in order.
    const QList<qint64>& images() const { return engine_.images; }
    int textRuns() const { return engine_.textRuns; }
    const QList<Text>& texts() const { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        default: return QPaintDevice::metric(metric);
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QList<qint64> images;
        int textRuns = 0;
        QList<Text> texts;

        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override
        {
            images << image.cacheKey();
        }
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            ++textRuns;
            const QPointF origin = state->transform().map(at);
            texts << Text{item.text(),
                          QRectF(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent()),
                          item.font(), state->pen().color(),
                          item.font().underline() || item.renderFlags().testFlag(QTextItem::Underline)};
        }
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        Type type() const override { return QPaintEngine::User; }
    };

    QSize size_;
    mutable Engine engine_;
};

// The text `widget` paints, its runs joined in the order they are drawn.
inline QString paintedTextOf(QWidget* widget)
{
    PaintRecorder recorder(widget->size());
    widget->render(&recorder);
    QString text;
    for (const PaintRecorder::Text& run : recorder.texts())
        text += run.text;
    return text;
}

// The icons `widget` paints: the runs drawn in the icon font, in order.
inline QList<IconGlyph> paintedIconsOf(QWidget* widget)
{
    PaintRecorder recorder(widget->size());
    widget->render(&recorder);
    QList<IconGlyph> icons;
    for (const PaintRecorder::Text& run : recorder.texts())
        if (run.font.family() == QLatin1String(Lucide::kFamily))
            for (QChar c : run.text)
                icons << IconGlyph(c.unicode());
    return icons;
}
