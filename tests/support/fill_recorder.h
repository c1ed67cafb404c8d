// A paint device that keeps the colours a widget painted with instead of
// pixels: the brush of every filled shape and the pen of every run of text
// and stroked shape, in order. A badge or a plate rendered onto it shows the
// colours its paint event chose, exactly (no blending with what lies under).
#pragma once

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QSize>
#include <QWidget>

class FillRecorder : public QPaintDevice {
public:
    explicit FillRecorder(QSize size) : size_(size) {}

    QPaintEngine* paintEngine() const override { return &engine_; }

    // Brush colours of the filled shapes, in the order they were drawn.
    const QList<QColor>& fills() const { return engine_.fills; }
    // Pen colours of text runs and stroked shapes (what an icon is drawn in).
    const QList<QColor>& inks() const { return engine_.inks; }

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
        QList<QColor> fills;
        QList<QColor> inks;

        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override { note(); }
        void drawRects(const QRectF*, int) override { note(); }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { note(); }
        void drawTextItem(const QPointF&, const QTextItem&) override { inks << state->pen().color(); }
        Type type() const override { return User; }

    private:
        void note()
        {
            if (state->brush().style() != Qt::NoBrush)
                fills << state->brush().color();
            if (state->pen().style() != Qt::NoPen)
                inks << state->pen().color();
        }
    };

    QSize size_;
    mutable Engine engine_;
};

// The colours `widget` paints with, rendered on its own.
struct PaintedColours {
    QList<QColor> fills;
    QList<QColor> inks;
};

inline PaintedColours paintedColours(QWidget* widget)
{
    FillRecorder device(widget->size());
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return {device.fills(), device.inks()};
}
