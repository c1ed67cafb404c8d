// A paint device that keeps the colours a widget painted with instead of
// pixels: the brush of every filled shape and the pen of every run of text
// and stroked shape, in order. A badge or a plate rendered onto it shows the
// colours its paint event chose, exactly (no blending with what lies under).
#pragma once

#include "support/paint_recorder.h"

#include <QColor>
#include <QList>
#include <QPaintEngine>
#include <QPainterPath>
#include <QWidget>

// The same device as PaintRecorder (its size and metrics), with an engine
// that keeps colours.
class FillRecorder : public PaintRecorder {
public:
    using PaintRecorder::PaintRecorder;

    QPaintEngine* paintEngine() const override { return &fillEngine_; }

    // Brush colours of the filled shapes, in the order they were drawn.
    const QList<QColor>& fills() const { return fillEngine_.fills; }
    // Pen colours of text runs and stroked shapes (what an icon is drawn in).
    const QList<QColor>& inks() const { return fillEngine_.inks; }
    // Pen widths of the stroked shapes, in the order they were drawn.
    const QList<double>& strokeWidths() const { return fillEngine_.strokeWidths; }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QList<QColor> fills;
        QList<QColor> inks;
        QList<double> strokeWidths;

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
            if (state->pen().style() != Qt::NoPen) {
                inks << state->pen().color();
                strokeWidths << state->pen().widthF();
            }
        }
    };

    mutable Engine fillEngine_;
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
